#pragma once

#include "core/market_data/provider/http_market_data_provider.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class Clock;
class HttpClient;

// Where the daily currency-rate dataset is served: the mirrors in the order they are tried (scheme,
// host and optional port each) and the dataset's package name.
struct CurrencyApiSettings {
    std::vector<std::string> mirrors{"https://cdn.jsdelivr.net", "https://fastly.jsdelivr.net",
                                     "https://gcore.jsdelivr.net"};
    std::string packageName = "@fawazahmed0/currency-api";
};

// Latest and monthly-sampled historical rates of currency pairs (symbol base/quote in lower case)
// from static JSON files of a public dataset, trying each mirror in turn.
class CurrencyApiProvider final : public HttpMarketDataProvider {
public:
    explicit CurrencyApiProvider(std::shared_ptr<HttpClient> http, CurrencyApiSettings settings = {},
                                 const Clock* clock = nullptr);
    ~CurrencyApiProvider() override;

    MarketQuote getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) override;
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext& context, const ResolvedInstrument& resolved,
                                                 const DateTime& from, const DateTime& to) override;
    void probe() override;

    // The first day of every month from from's month up to `to` (at most 60), then to's own day.
    static std::vector<DateTime> monthlyDates(const DateTime& from, const DateTime& to);

private:
    // (base, quote) in lower case; symbolNotFound unless the base is a plain code that may stand
    // in a file path.
    std::pair<std::string, std::string> splitPair(const std::string& symbol) const;
    // How the mirrors failed a day, for the history to tell a missing day from silent mirrors.
    struct MirrorFailures {
        bool allUnanswered = true;  // no mirror gave an HTTP answer
        bool allTimedOut = true;
    };
    Decimal fetchRate(const std::string& base, const std::string& quote, const std::optional<DateTime>& day,
                      MirrorFailures* failures = nullptr);

    CurrencyApiSettings settings_;
};

}  // namespace qv
