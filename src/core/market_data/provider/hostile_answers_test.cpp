// The providers and the registry against answers no sound service gives: nesting deep enough to overflow a
// recursive walk, symbols that would leave their path segment, prices and timestamps beyond any sense.

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/sina/sina_provider.h"
#include "core/market_data/provider/tencent/tencent_provider.h"
#include "core/market_data/provider/yahoo/yahoo_provider.h"
#include "core/market_data/registry/provider_health.h"
#include "core/market_data/registry/provider_registry.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "support/fake_clock.h"
#include "support/fake_market_server.h"
#include "support/log_capture.h"
#include "support/market_provider_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;

const DateTime kFrom = DateTime::utc(2024, 3, 4);
const DateTime kTo = DateTime::utc(2024, 3, 8);

std::shared_ptr<HttpClient> testHttp() {
    return createMarketHttp({HttpTimeouts{2000ms, 2000ms, 2000ms, 5000ms}, nullptr});
}

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

QuoteContext contextFor(std::string symbol, std::optional<std::string> mic = std::nullopt) {
    QuoteContext c;
    c.instrument.symbol = std::move(symbol);
    c.instrument.mic = std::move(mic);
    return c;
}

using testing::marketFailureOf;

class HostileAnswersTest : public ::testing::Test {
protected:
    void answer(std::string body) {
        server.setHandler([body = std::move(body)](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    }
    std::shared_ptr<YahooProvider> yahoo() {
        return std::make_shared<YahooProvider>(testHttp(), AppLogger("Quenval.YAHOO"),
                                               YahooHosts{server.base(), server.base(), server.base()}, &clock);
    }
    std::shared_ptr<SinaProvider> sina() {
        SinaHosts hosts{server.base(), server.base(), server.base(), server.base()};
        return std::make_shared<SinaProvider>(testHttp(), AppLogger("Quenval.SINA"), hosts, &clock);
    }
    std::shared_ptr<TencentProvider> tencent() {
        return std::make_shared<TencentProvider>(testHttp(), AppLogger("Quenval.TENCENT"),
                                                 TencentHosts{server.base(), server.base(), server.base()}, &clock);
    }

    testing::FakeClock clock{DateTime::utc(2024, 3, 8, 12)};
    FakeMarketServer server;
};

// 80,000 levels in about 160 KB used to take the whole program down with a stack overflow.
TEST_F(HostileAnswersTest, DeepHistoryAnswerFailsAsProviderErrorForEachProvider) {
    const std::string deep = nested(80'000);
    struct Case {
        const char* provider;
        std::string body;
        std::function<std::shared_ptr<MarketDataProvider>()> make;
        std::string symbol;
    };
    const Case cases[] = {
        {"YAHOO", R"({"chart":{"result":)" + deep + "}}", [&] { return yahoo(); }, "AAPL"},
        {"SINA", deep, [&] { return sina(); }, "usAAPL"},
        {"TENCENT", R"({"data":{"sh600000":{"day":)" + deep + "}}}", [&] { return tencent(); }, "sh600000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        answer(c.body);
        auto provider = c.make();
        const auto e = marketFailureOf(
            [&] { provider->getHistoricalQuotes(contextFor(c.symbol), ResolvedInstrument{c.symbol}, kFrom, kTo); });
        EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
        EXPECT_EQ(e.providerId(), c.provider);
        EXPECT_EQ(e.message(), "JSON nested deeper than 256 levels");
    }
}

// The probe before every sync reads a chart too: a deep answer marks the provider unreachable, nothing more.
TEST_F(HostileAnswersTest, DeepProbeAnswerLeavesTheProviderUnreachable) {
    answer(R"({"chart":{"result":[)" + nested(80'000) + "]}}");
    ProviderHealthService health({yahoo()}, clock, std::nullopt, 2000ms);
    const auto results = health.check(true);
    ASSERT_EQ(results.count("YAHOO"), 1u);
    EXPECT_FALSE(results.at("YAHOO").reachable);
    EXPECT_EQ(results.at("YAHOO").error,
              "MarketDataException(providerError: YAHOO: JSON nested deeper than 256 levels)");
}

// An error text with line breaks used to reach the probe's log line as it was, forging a record.
TEST_F(HostileAnswersTest, AForgedLineBreakInAnAnswerStaysInsideItsLogRecord) {
    answer(R"({"chart":{"error":{"description":"Internal error\n[数据源检测] YAHOO 可达 | 延迟=1ms\r\u2028x"}}})");
    testing::LogCapture logs;
    ProviderHealthService health({yahoo()}, clock, AppLogger("Quenval.行情源"), 2000ms);
    EXPECT_FALSE(health.check(true).at("YAHOO").reachable);
    ProviderRegistry registry({}, nullptr, AppLogger("Quenval.行情源"), {yahoo()}, clock);
    EXPECT_EQ(marketFailureOf([&] { registry.fetchHistorical(contextFor("AAPL"), kFrom, kTo); }).type(),
              MarketDataErrorType::providerError);

    const auto probes = logs.startingWith("[数据源检测] YAHOO");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_NE(probes[0].find("不可达"), std::string::npos);
    int forged = 0;
    for (const auto& m : logs.messages()) {
        if (m.find("Internal error") == std::string::npos) continue;
        ++forged;
        EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
        EXPECT_EQ(m.find("\xe2\x80\xa8"), std::string::npos) << m;
    }
    EXPECT_GE(forged, 2);  // the probe's line and the registry's
}

// "." and ".." would be removed as dot segments and the request sent to another endpoint.
TEST_F(HostileAnswersTest, DotSymbolsNeverLeaveTheirPathSegment) {
    answer(R"({"chart":{"result":[{"meta":{"currency":"USD"},"timestamp":[1709650800],)"
           R"("indicators":{"quote":[{"close":[1.5]}]}}]}})");
    auto provider = yahoo();
    for (const std::string symbol : {".", "..", "..."}) {
        SCOPED_TRACE(symbol);
        const auto history = marketFailureOf(
            [&] { provider->getHistoricalQuotes(contextFor(symbol), ResolvedInstrument{symbol}, kFrom, kTo); });
        EXPECT_EQ(history.type(), MarketDataErrorType::symbolNotFound);
        EXPECT_EQ(history.message(), symbol);
        EXPECT_EQ(marketFailureOf([&] { provider->getProfile(symbol); }).type(), MarketDataErrorType::symbolNotFound);
    }
    EXPECT_TRUE(server.hits().empty());

    // A symbol with a dot among other characters is an ordinary segment.
    const auto bars = provider->getHistoricalQuotes(contextFor("..A"), ResolvedInstrument{"..A"}, kFrom, kTo);
    ASSERT_EQ(bars.size(), 1u);
    ASSERT_EQ(server.hits().size(), 1u);
    EXPECT_EQ(server.hits()[0].path, "/v8/finance/chart/..A");
}

// Prices of ten thousand digits or 1e9999 and a bar in the year 275760 used to be stored as they came.
TEST_F(HostileAnswersTest, OversizedPricesAndBarsOutsideTheWindowAreRefused) {
    const std::string huge = "9" + std::string(9'999, '0');
    const std::string digits39 = "1.00000000000000000000000000000000000001";
    // Days 2024-03-04 … 2024-03-08, then one far outside the window (2^63-1 seconds) and one just before it.
    answer(
        R"({"chart":{"result":[{"meta":{"currency":"USD"},)"
        R"("timestamp":[1709510400,1709596800,1709683200,1709769600,1709856000,9223372036854775807,1709251200,1709337600],)"
        R"("indicators":{"quote":[{"close":[")" +
        huge + R"(","1e9999",")" + digits39 +
        R"(",101.25,1e-31,5,6,7],)"
        R"("volume":[1,2,3,1e31,5,6,7,8]}]}}]}})");
    ProviderRegistry registry({}, nullptr, std::nullopt, {yahoo()}, clock);
    testing::LogCapture logs;

    // Numbers beyond a double's range fail the whole answer in the reader; as texts they reach the checks.
    // Each bar fails on its own: too many digits, an exponent beyond 30 either way, a volume beyond 10^30,
    // and times outside the requested window widened by a day (03-01, 03-02 and the year 275760).
    const auto e = marketFailureOf([&] { registry.fetchHistorical(contextFor("AAPL"), kFrom, kTo); });
    EXPECT_EQ(e.type(), MarketDataErrorType::noDataForRange);

    // 2024-03-03 00:00 lies within the day before the window.
    answer(R"({"chart":{"result":[{"meta":{"currency":"USD"},"timestamp":[1709424000,1709856000,1709510400],)"
           R"("indicators":{"quote":[{"close":[2,"123456789012345678901234567890.12345678","1e-9999"]}]}}]}})");
    const auto quotes = registry.fetchHistorical(contextFor("AAPL"), kFrom, kTo);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].close, Decimal(2));
    EXPECT_EQ(quotes[0].time, DateTime::utc(2024, 3, 3));
    EXPECT_EQ(quotes[1].close.toString(), "123456789012345678901234567890.12345678");
}

TEST(QuotePrecisionTest, DigitsAndExponentBounds) {
    struct Case {
        const char* text;
        bool within;
    };
    const Case cases[] = {
        {"0", true},
        {"189.98", true},
        {"1e30", true},
        {"9.99e30", true},
        {"1e31", false},
        {"-1e31", false},
        {"1e-30", true},
        {"1e-31", false},
        {"1234567890123456789012345678901.2345678", true},    // 38 digits
        {"1234567890123456789012345678901.23456789", false},  // 39
        {"0.0000000000000000000000000000012345678901234567890123456789012345678", true},
        {"0.00000000000000000000000000000123456789012345678901234567890123456789", false},
        {"1e9999", false},
        {"-0.5", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isWithinQuotePrecision(Decimal(c.text)), c.within) << c.text;
    EXPECT_FALSE(isWithinQuotePrecision(Decimal::parse("9" + std::string(9'999, '0')).value()));
}

}  // namespace
}  // namespace qv
