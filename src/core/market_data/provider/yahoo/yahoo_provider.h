#pragma once

#include "core/market_data/provider/http_market_data_provider.h"
#include "core/market_data/provider/yahoo/yahoo_cookie.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class Clock;
class HttpClient;
class HttpError;

// Where the service lives: scheme, host and optional port, no trailing path.
struct YahooHosts {
    std::string query = "https://query1.finance.yahoo.com";  // chart, crumb, quote summary
    std::string search = "https://query2.finance.yahoo.com";
    std::string consent = "https://fc.yahoo.com";  // hands out the session cookie
};

// History, latest quotes, search and profiles from the Yahoo Finance web endpoints. Profiles need a
// session cookie and a crumb: both stay in memory, are never logged, and the cookie is sent only to
// hosts its origin allows (the consent host itself, or the domain it names for itself).
class YahooProvider final : public HttpMarketDataProvider {
public:
    explicit YahooProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger = std::nullopt,
                           YahooHosts hosts = {}, const Clock* clock = nullptr);
    ~YahooProvider() override;

    MarketQuote getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) override;
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext& context, const ResolvedInstrument& resolved,
                                                 const DateTime& from, const DateTime& to) override;
    std::vector<SearchResult> search(const std::string& query) override;
    AssetProfile getProfile(const std::string& nativeSymbol) override;
    void probe() override;

private:
    struct ChartQuery {
        std::optional<std::string> range;
        std::optional<DateTime> period1;
        std::optional<DateTime> period2;
        std::optional<std::string> currencyHint;
        bool latestOnly = false;
    };
    // The session: the cookie and the crumb that belongs to it.
    struct Session {
        YahooCookie cookie;
        std::string crumb;
    };

    std::vector<MarketQuote> fetchChart(const std::string& symbol, const ChartQuery& query);
    // The whole answer, which holds an object under "chart".
    nlohmann::json fetchChartRaw(const std::string& symbol, const ChartQuery& query);
    // The symbol as one path segment; symbolNotFound for one that would not stay a segment of its own.
    std::string symbolSegment(const std::string& symbol) const;
    Session ensureCrumb();
    nlohmann::json requestWithCookie(const std::string& url, const Session& session, const std::string& symbol);
    MarketDataException mapTransportError(const HttpError& failure, const std::string& text) const;
    MarketDataException failure(MarketDataErrorType type, std::optional<std::string> message = std::nullopt) const;

    YahooHosts hosts_;
    std::mutex sessionMutex_;
    std::optional<Session> session_;
};

}  // namespace qv
