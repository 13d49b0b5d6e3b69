#pragma once

#include "core/logging/app_logger.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class MarketDataClient;
struct MarketQuote;
struct SearchResult;

// What the asset form looks instruments up with: the client's search and price of a hit, timed and
// logged. A search failure reaches the caller; a price failure never does. Calls block: run them on a
// worker.
class AssetSearchService {
public:
    AssetSearchService(std::shared_ptr<MarketDataClient> client, std::optional<AppLogger> logger, const Clock& clock);

    // Exactly the client's answer.
    std::vector<SearchResult> search(const std::string& query);
    // The current price of a hit, or none when it cannot be had.
    std::optional<MarketQuote> latest(const SearchResult& hit);

private:
    void log(int level, const std::string& message, std::optional<std::string> error = std::nullopt) const;

    std::shared_ptr<MarketDataClient> client_;
    std::optional<AppLogger> logger_;
    const Clock& clock_;
};

}  // namespace qv
