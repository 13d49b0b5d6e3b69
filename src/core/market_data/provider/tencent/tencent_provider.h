#pragma once

#include "core/market_data/provider/http_market_data_provider.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class Clock;
class HttpClient;

// Where the service lives: scheme, host and optional port.
struct TencentHosts {
    std::string quote = "https://qt.gtimg.cn";
    std::string kline = "https://web.ifzq.gtimg.cn";
    std::string smartBox = "https://smartbox.gtimg.cn";
};

// Latest quotes, unadjusted daily history and search from the Tencent quote endpoints, for the
// Shanghai, Shenzhen, Beijing, Hong Kong and US exchanges and open-end funds. Quote lines and search
// answers are GBK.
class TencentProvider final : public HttpMarketDataProvider {
public:
    explicit TencentProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger = std::nullopt,
                             TencentHosts hosts = {}, const Clock* clock = nullptr);
    ~TencentProvider() override;

    MarketQuote getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) override;
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext& context, const ResolvedInstrument& resolved,
                                                 const DateTime& from, const DateTime& to) override;
    std::vector<SearchResult> search(const std::string& query) override;
    void probe() override;

    // Case-sensitive on the prefix: hk → HKD, us → USD, anything else CNY.
    static std::string currencyFor(const std::string& symbol);
    // The UTC calendar date of an instant, yyyy-MM-dd.
    static std::string dateText(const DateTime& instant);

private:
    TencentHosts hosts_;
};

}  // namespace qv
