#pragma once

#include <exception>
#include <optional>
#include <string>

namespace qv {

// The order is the index the circuit breaker distinguishes members by.
enum class MarketDataErrorType {
    noDataForRange,
    symbolNotFound,
    rateLimited,
    notSupported,
    providerError,
    timeout,
    resolutionFailed,
    allProvidersFailed,
    noProvidersAvailable,
    validationFailed,
};

const char* marketDataErrorTypeName(MarketDataErrorType type);

// The one error type the market-data layer raises itself.
class MarketDataException : public std::exception {
public:
    explicit MarketDataException(MarketDataErrorType type, std::optional<std::string> providerId = std::nullopt,
                                 std::optional<std::string> message = std::nullopt);

    MarketDataErrorType type() const { return type_; }
    const std::optional<std::string>& providerId() const { return providerId_; }
    const std::optional<std::string>& message() const { return message_; }

    // MarketDataException(type: PROVIDER: message), absent parts left out.
    const std::string& toString() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    MarketDataErrorType type_;
    std::optional<std::string> providerId_;
    std::optional<std::string> message_;
    std::string text_;
};

}  // namespace qv
