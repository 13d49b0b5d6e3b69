/*
 * Turns a web request into text and a list of parsed bars into an ordered history, for the
 * providers built on this base. A fetch goes through the shared client, and its HttpError is
 * translated into a MarketDataException, so callers handle one failure type. Both steps put the
 * provider's id, which comes from the traits given at construction, into what they throw.
 */
#include "core/market_data/provider/http_market_data_provider.h"

#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/provider_text.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/time/clock.h"

#include <algorithm>

namespace qv {

// A null clock means the system clock. A clock passed in is not owned, so it must outlive the
// provider.
HttpMarketDataProvider::HttpMarketDataProvider(ProviderTraits traits, std::shared_ptr<HttpClient> http,
                                               std::optional<AppLogger> logger, const Clock* clock)
    : http_(std::move(http)),
      logger_(std::move(logger)),
      clock_(clock ? clock : &systemClock()),
      traits_(std::move(traits)) {}

HttpMarketDataProvider::~HttpMarketDataProvider() = default;

std::string HttpMarketDataProvider::fetchText(const std::string& url, bool gbk,
                                              const std::optional<std::string>& referer) {
    HttpRequest request;
    request.path = url;
    // GBK bodies are requested as bytes so that decodeGbk gets them undecoded.
    request.responseType = gbk ? ResponseType::bytes : ResponseType::plain;
    if (referer) request.headers["Referer"] = *referer;
    try {
        std::string body = http_->fetch(std::move(request)).rawBody;
        return gbk ? decodeGbk(body) : body;
    } catch (const HttpError& e) {
        // Whatever isTimeout rejects, a bad status or a cancelled request included, becomes
        // providerError.
        if (isTimeout(e)) throw MarketDataException(MarketDataErrorType::timeout, id());
        throw MarketDataException(MarketDataErrorType::providerError, id(), e.message().value_or(""));
    }
}

std::vector<MarketQuote> HttpMarketDataProvider::inTimeOrder(std::vector<MarketQuote> bars) const {
    // Throwing here means a returned list has at least one bar.
    if (bars.empty()) throw MarketDataException(MarketDataErrorType::noDataForRange, id());
    std::stable_sort(bars.begin(), bars.end(),
                     [](const MarketQuote& a, const MarketQuote& b) { return a.time < b.time; });
    return bars;
}

}  // namespace qv
