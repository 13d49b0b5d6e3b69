#pragma once

#include "core/logging/app_logger.h"
#include "core/market_data/registry/circuit_breaker.h"
#include "core/market_data/registry/rate_limiter.h"
#include "core/market_data/resolver/symbol_resolver.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class DateTime;
class MarketDataException;
class MarketDataProvider;
class ProviderHealthService;
struct AssetProfile;
struct MarketQuote;
struct SearchResult;

// The failover engine of market data: per request it picks the providers that can serve it, orders them
// by reachability, preference and priority, and tries them in turn until one gives a usable answer,
// feeding a per-provider circuit breaker and spacing the request starts to each provider. Calls block
// (each provider call is a blocking request) and may run on several workers at once.
class ProviderRegistry {
public:
    using Provider = std::shared_ptr<MarketDataProvider>;

    ProviderRegistry(std::map<std::string, int> priorities, std::shared_ptr<const ProviderHealthService> health,
                     std::optional<AppLogger> logger, std::vector<Provider> providers, const Clock& clock);

    // Daily quotes sorted by time; invalid quotes are dropped one by one.
    std::vector<MarketQuote> fetchHistorical(const QuoteContext& context, const DateTime& from, const DateTime& to);
    MarketQuote fetchLatest(const QuoteContext& context);
    // The latest quote of one named provider for a search hit, by its native symbol (no resolution).
    MarketQuote fetchLatestFromProvider(const QuoteContext& context, const std::string& providerId,
                                        const std::string& nativeSymbol);
    // The first non-empty answer, exactly as its provider gave it; empty when all answered nothing.
    std::vector<SearchResult> search(const std::string& query);
    AssetProfile getProfile(const QuoteContext& context);

    // The candidates for an instrument in the order they are tried. `historical` does not change it.
    std::vector<Provider> orderedProviders(const QuoteContext& context, bool historical) const;

    const std::vector<Provider>& providers() const { return providers_; }
    CircuitBreaker& breaker() { return breaker_; }

private:
    std::vector<Provider> reachableCandidates(std::vector<Provider> providers) const;
    bool compareByHealthAndPriority(const Provider& a, const Provider& b) const;
    int priority(const MarketDataProvider& provider) const;
    int reachabilityRank(const MarketDataProvider& provider) const;
    Provider providerById(const std::string& id) const;
    void handleFailure(const std::string& providerId, const MarketDataException& error);
    void raiseAllFailed(const QuoteContext& context, const std::optional<MarketDataException>& lastError);
    // The providers that `wanted` admits, the reachable ones only (unless none is), best first by health
    // and priority.
    std::vector<Provider> rankedCandidates(const std::function<bool(const MarketDataProvider&)>& wanted) const;
    // Asks the instrument's candidates in turn, passing over those whose breaker is open or that cannot
    // resolve it, until `ask` returns true; a failure it throws is logged, counted and kept as the last
    // error, which is thrown (or allProvidersFailed) when none answered. `what` names the request in the log.
    using Ask = std::function<bool(MarketDataProvider& provider, const ResolvedInstrument& resolved,
                                   std::optional<MarketDataException>& lastError)>;
    void askInTurn(const QuoteContext& context, const std::string& what, const Ask& ask);

    void debug(const std::string& message) const;
    void info(const std::string& message) const;
    void warning(const std::string& message) const;

    const std::vector<Provider> providers_;
    const SymbolResolver resolver_{};
    const std::map<std::string, int> priorities_;
    const std::shared_ptr<const ProviderHealthService> health_;
    const std::optional<AppLogger> logger_;
    ProviderRateLimiter limiter_;
    CircuitBreaker breaker_;
};

}  // namespace qv
