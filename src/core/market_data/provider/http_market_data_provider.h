#pragma once

#include "core/logging/app_logger.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class HttpClient;

// What a provider is, fixed for its lifetime: its id, default rank, request budget and capabilities.
struct ProviderTraits {
    std::string id;
    int priority = 0;
    RateLimit rateLimit;
    ProviderCapabilities capabilities;
};

// A provider that reads one web service through its own client; it reads the time from `clock`, the
// system clock when none is given.
class HttpMarketDataProvider : public MarketDataProvider {
public:
    ~HttpMarketDataProvider() override;

    std::string id() const override { return traits_.id; }
    int priority() const override { return traits_.priority; }
    RateLimit rateLimit() const override { return traits_.rateLimit; }
    const ProviderCapabilities& capabilities() const override { return traits_.capabilities; }

protected:
    HttpMarketDataProvider(ProviderTraits traits, std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger,
                           const Clock* clock);

    // The body of a GET, GBK answers decoded to UTF-8. A time-out fails as `timeout`, any other transport
    // or status failure as `providerError` with the client's message.
    std::string fetchText(const std::string& url, bool gbk, const std::optional<std::string>& referer = std::nullopt);

    // The bars oldest first, equal times in the order given; `noDataForRange` when there are none.
    std::vector<MarketQuote> inTimeOrder(std::vector<MarketQuote> bars) const;

    std::shared_ptr<HttpClient> http_;
    std::optional<AppLogger> logger_;
    const Clock* clock_;

private:
    ProviderTraits traits_;
};

}  // namespace qv
