#include "core/market_data/models/market_data_error.h"

#include <utility>

namespace qv {

const char* marketDataErrorTypeName(MarketDataErrorType type) {
    switch (type) {
    case MarketDataErrorType::noDataForRange:
        return "noDataForRange";
    case MarketDataErrorType::symbolNotFound:
        return "symbolNotFound";
    case MarketDataErrorType::rateLimited:
        return "rateLimited";
    case MarketDataErrorType::notSupported:
        return "notSupported";
    case MarketDataErrorType::providerError:
        return "providerError";
    case MarketDataErrorType::timeout:
        return "timeout";
    case MarketDataErrorType::resolutionFailed:
        return "resolutionFailed";
    case MarketDataErrorType::allProvidersFailed:
        return "allProvidersFailed";
    case MarketDataErrorType::noProvidersAvailable:
        return "noProvidersAvailable";
    case MarketDataErrorType::validationFailed:
        return "validationFailed";
    }
    return "providerError";
}

MarketDataException::MarketDataException(MarketDataErrorType type, std::optional<std::string> providerId,
                                         std::optional<std::string> message)
    : type_(type), providerId_(std::move(providerId)), message_(std::move(message)) {
    text_ = std::string("MarketDataException(") + marketDataErrorTypeName(type_);
    if (providerId_) text_ += ": " + *providerId_;
    if (message_) text_ += ": " + *message_;
    text_ += ")";
}

}  // namespace qv
