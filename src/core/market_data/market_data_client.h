#pragma once

#include "core/logging/app_logger.h"
#include "core/market_data/models/instrument_id.h"
#include "core/market_data/registry/provider_health.h"
#include "core/time/clock.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class MarketDataProvider;
class ProviderRegistry;
struct AssetRecord;
struct MarketQuote;
struct SearchResult;

// The application's one way into market data: it owns the providers, their health service and the
// failover registry, and turns asset rows and search hits into request contexts. Calls block (they make
// blocking requests): run them on a worker.
class MarketDataClient {
public:
    using Providers = std::vector<std::shared_ptr<MarketDataProvider>>;

    // Builds the services, each with its own HTTP client and (but for the currency dataset) a child logger
    // tagged with its id, registered in the order YAHOO, TENCENT, SINA, CURRENCY_API.
    MarketDataClient(std::map<std::string, int> priorities, std::optional<AppLogger> logger,
                     const Clock& clock = systemClock());
    // Over the given providers, in registration order.
    MarketDataClient(Providers providers, std::map<std::string, int> priorities, std::optional<AppLogger> logger,
                     const Clock& clock = systemClock());
    ~MarketDataClient();

    QuoteContext contextForAsset(const AssetRecord& asset) const;
    std::vector<MarketQuote> history(const AssetRecord& asset, const DateTime& from, const DateTime& to);
    // None when the hit cannot be turned into an instrument.
    std::optional<QuoteContext> contextForSearchResult(const SearchResult& hit) const;
    // The hit's own provider by its native symbol first, then the usual failover.
    MarketQuote latestForSearchResult(const SearchResult& hit);
    std::vector<SearchResult> search(const std::string& query);
    ProviderHealthService::Results probe(bool force = false);

    const Providers& providers() const { return providers_; }
    ProviderRegistry& registry() { return *registry_; }
    ProviderHealthService& health() { return *health_; }

    // The provider priorities the user set, from key-value rows "provider.priority.<ID>" = integer.
    static std::map<std::string, int> prioritiesFromKeyValues(const std::map<std::string, std::string>& rows);

private:
    void debug(const std::string& message) const;
    void warning(const std::string& message) const;
    void error(const std::string& message, const std::string& errorText) const;

    Providers providers_;
    std::shared_ptr<ProviderHealthService> health_;
    std::unique_ptr<ProviderRegistry> registry_;
    std::optional<AppLogger> logger_;
};

}  // namespace qv
