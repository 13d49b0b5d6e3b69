#pragma once

#include "core/market_data/provider/http_market_data_provider.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class Clock;
class HttpClient;

// Where the service lives: scheme, host and optional port. `referer` is the origin of the finance
// web site the requests name as their referrer.
struct SinaHosts {
    std::string quote = "https://hq.sinajs.cn";
    std::string usHistory = "https://stock.finance.sina.com.cn";
    std::string suggest = "https://suggest3.sinajs.cn";
    std::string referer = "https://finance.sina.com.cn";
};

// Latest quotes (A-shares, Hong Kong, US, open-end funds, currency pairs), US daily history and
// search from the Sina Finance endpoints. Quote lines and search answers are GBK.
class SinaProvider final : public HttpMarketDataProvider {
public:
    explicit SinaProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger = std::nullopt,
                          SinaHosts hosts = {}, const Clock* clock = nullptr);
    ~SinaProvider() override;

    MarketQuote getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) override;
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext& context, const ResolvedInstrument& resolved,
                                                 const DateTime& from, const DateTime& to) override;
    std::vector<SearchResult> search(const std::string& query) override;
    void probe() override;

    // usAAPL → gb_aapl; every other symbol as it is.
    static std::string toSinaSymbol(const std::string& symbol);
    static std::optional<std::string> currencyFor(const std::string& sinaSymbol);

private:
    std::vector<MarketQuote> fetchUsHistory(const std::string& ticker, const DateTime& from, const DateTime& to);
    SinaHosts hosts_;
};

}  // namespace qv
