/*
 * Names the market-data error types and builds the exception's text, which starts with the name of
 * its type.
 */
#include "core/market_data/models/market_data_error.h"

#include "core/text/enum_lookup.h"

#include <utility>

namespace qv {

const char* marketDataErrorTypeName(MarketDataErrorType type) {
    // Must follow the order of the enum's members, which serve as the index.
    static constexpr std::array<const char*, 10> kNames{
        "noDataForRange", "symbolNotFound",   "rateLimited",        "notSupported",         "providerError",
        "timeout",        "resolutionFailed", "allProvidersFailed", "noProvidersAvailable", "validationFailed"};
    return lookupByEnum(kNames, type, "providerError");
}

MarketDataException::MarketDataException(MarketDataErrorType type, std::optional<std::string> providerId,
                                         std::optional<std::string> message)
    : type_(type), providerId_(std::move(providerId)), message_(std::move(message)) {
    // Built once here so that what() can return a pointer without allocating. It reads the
    // members, because the parameters have already been moved from.
    text_ = std::string("MarketDataException(") + marketDataErrorTypeName(type_);
    if (providerId_) text_ += ": " + *providerId_;
    if (message_) text_ += ": " + *message_;
    text_ += ")";
}

}  // namespace qv
