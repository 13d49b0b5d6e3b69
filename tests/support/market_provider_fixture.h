#pragma once

#include "core/logging/app_logger.h"
#include "core/market_data/models/instrument_id.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/provider/market_http.h"
#include "core/network/http_client.h"
#include "support/fake_clock.h"
#include "support/fake_market_server.h"
#include "support/market_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// A provider's own client with short time-outs: 2 s to connect and send, `receive` to receive.
inline std::shared_ptr<HttpClient> testMarketHttp(std::chrono::milliseconds receive = std::chrono::seconds(2)) {
    return createMarketHttp({HttpTimeouts{std::chrono::seconds(2), std::chrono::seconds(2), receive}, nullptr});
}

// A present text, for tables of cases whose fields are optional texts.
inline std::optional<std::string> someText(const char* s) {
    return std::string(s);
}

// n fields joined by `separator`, each "0" unless set.
inline std::string joinedFields(std::size_t n, const std::string& separator,
                                std::initializer_list<std::pair<std::size_t, std::string>> set) {
    std::vector<std::string> fields(n, "0");
    for (const auto& [i, v] : set) fields[i] = v;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + fields[i];
    return out;
}

// A search hit as a test expects it.
struct ExpectedHit {
    std::string symbol, name, exchange, display, type, native;
    std::optional<std::string> currency, mic;
};

// The hits match `want` in order, field by field, each from `providerId`.
inline void expectHits(const std::vector<SearchResult>& hits, const std::vector<ExpectedHit>& want,
                       const std::string& providerId) {
    ASSERT_EQ(hits.size(), want.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(want[i].native);
        EXPECT_EQ(hits[i].symbol, want[i].symbol);
        EXPECT_EQ(hits[i].name, want[i].name);
        EXPECT_EQ(hits[i].exchange, want[i].exchange);
        EXPECT_EQ(hits[i].exchangeDisplay, want[i].display);
        EXPECT_EQ(hits[i].type, want[i].type);
        EXPECT_EQ(hits[i].nativeSymbol, want[i].native);
        EXPECT_EQ(hits[i].currency, want[i].currency);
        EXPECT_EQ(hits[i].mic, want[i].mic);
        EXPECT_EQ(hits[i].providerId, providerId);
    }
}

// One web provider against a fake server that gives every request the same answer. The fixture of a
// provider points its hosts at `server` and then makes `provider`.
template <typename Provider, typename Hosts>
class MarketProviderTest : public ::testing::Test {
protected:
    MarketProviderTest(DateTime now, std::string loggerName, std::string contentType)
        : clock(now), loggerName_(std::move(loggerName)), contentType_(std::move(contentType)) {}

    std::unique_ptr<Provider> makeProvider(Hosts h, std::chrono::milliseconds receive = std::chrono::seconds(2)) {
        return std::make_unique<Provider>(testMarketHttp(receive), AppLogger(loggerName_), std::move(h), &clock);
    }
    std::unique_ptr<Provider> makeProvider(std::chrono::milliseconds receive = std::chrono::seconds(2)) {
        return makeProvider(hosts, receive);
    }

    void answer(int status, std::string body) { answer(status, std::move(body), contentType_); }
    void answer(int status, std::string body, std::string type) {
        server.setHandler([=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
    }

    static MarketDataException failureOf(const std::function<void()>& call) { return marketFailureOf(call); }

    // An answer of the server and the failure it must make of a call.
    struct FailureCase {
        const char* name;
        int status;
        std::string body;
        MarketDataErrorType type;
        std::optional<std::string> message;
    };
    // Each case's answer (sent as `contentType`, the provider's own when empty) makes `call` fail with the
    // case's type and message, from `providerId`.
    void expectFailures(const std::vector<FailureCase>& cases, const std::function<void()>& call,
                        const std::string& providerId, const std::string& contentType = {}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            answer(c.status, c.body, contentType.empty() ? contentType_ : contentType);
            const auto e = failureOf(call);
            EXPECT_EQ(e.type(), c.type);
            EXPECT_EQ(e.providerId(), providerId);
            EXPECT_EQ(e.message(), c.message);
        }
    }

    QuoteContext context(std::optional<std::string> quoteCurrency = std::nullopt) const {
        QuoteContext c;
        c.instrument.symbol = contextSymbol;
        c.quoteCurrency = std::move(quoteCurrency);
        return c;
    }

    FakeClock clock;
    FakeMarketServer server;
    Hosts hosts;
    std::unique_ptr<Provider> provider;
    std::string contextSymbol;  // the instrument symbol `context` names

private:
    std::string loggerName_;
    std::string contentType_;
};

}  // namespace qv::testing
