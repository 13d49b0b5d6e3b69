/*
 * Refuses search and profile lookups under the derived provider's id, so a provider overrides only
 * the ones its service can answer.
 */
#include "core/market_data/provider/market_data_provider.h"

#include "core/market_data/models/market_data_error.h"

namespace qv {

std::vector<SearchResult> MarketDataProvider::search(const std::string&) {
    throw MarketDataException(MarketDataErrorType::notSupported, id(), "search");
}

AssetProfile MarketDataProvider::getProfile(const std::string&) {
    throw MarketDataException(MarketDataErrorType::notSupported, id(), "profile");
}

}  // namespace qv
