#pragma once

#include "core/market_data/models/market_quote.h"
#include "core/market_data/models/provider_capabilities.h"

#include <string>
#include <vector>

namespace qv {

struct QuoteContext;
struct ResolvedInstrument;

// One outside market-data service. Calls block and run on a worker thread; every expected failure
// is a MarketDataException carrying the provider's id. Ordering, failover, the breaker, spacing and
// validation belong to the registry, not here.
class MarketDataProvider {
public:
    virtual ~MarketDataProvider() = default;

    virtual std::string id() const = 0;  // YAHOO, TENCENT, SINA or CURRENCY_API
    virtual int priority() const = 0;    // default rank, lower tried first
    virtual RateLimit rateLimit() const = 0;
    virtual const ProviderCapabilities& capabilities() const = 0;

    virtual MarketQuote getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) = 0;
    virtual std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext& context,
                                                         const ResolvedInstrument& resolved, const DateTime& from,
                                                         const DateTime& to) = 0;
    // Default: notSupported with the message "search".
    virtual std::vector<SearchResult> search(const std::string& query);
    // Default: notSupported with the message "profile".
    virtual AssetProfile getProfile(const std::string& nativeSymbol);
    // Returns when the service answers a cheap request; throws otherwise.
    virtual void probe() = 0;
};

}  // namespace qv
