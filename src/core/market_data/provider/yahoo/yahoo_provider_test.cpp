/*
 * Drives the provider against a local fake HTTP server and checks both directions: the exact
 * request targets and headers that go out, and the quotes, search hits, profiles or typed errors
 * that come back. The base fixture points the three hosts at that one server, and a derived
 * fixture scripts the cookie, crumb and summary answers by path. An answer has to be set before
 * the provider is called, and the recorded hits are read after it. Hits pile up across calls
 * within a test until they are cleared, so counts and indexes depend on call order. The closing
 * test calls the mapper helpers directly, with no server.
 */
#include "core/market_data/provider/yahoo/yahoo_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/yahoo/yahoo_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"
#include "support/log_capture.h"
#include "support/market_provider_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;
using testing::someText;

class YahooProviderTest : public testing::MarketProviderTest<YahooProvider, YahooHosts> {
protected:
    YahooProviderTest() : MarketProviderTest(DateTime::utc(2024, 3, 5, 12), "Quenval.YAHOO", "application/json") {
        // The hosts must point at the server before the provider is built: it holds them by value,
        // so a later change to the fixture's hosts would not reach it. Tests that need other hosts
        // build a provider of their own.
        hosts.query = server.base();
        hosts.search = server.base();
        hosts.consent = server.base();
        contextSymbol = "AAPL";
        provider = makeProvider();
    }
};

// Three trading days given out of order, one with a null close, one with a null open; prices with
// more digits than a double holds.
const char* kChart = R"({"chart":{"result":[{"meta":{"currency":"HKD","regularMarketPrice":0},
  "timestamp":[1709650800,1709564400,1709737200,1709823600],
  "indicators":{"quote":[{"open":[null,301.2,302.0,303],"high":[311,312,313,314],"low":[290,291,292,293],
  "close":[310.123456789012345678,300.5,null,"305.25"],"volume":[1000,2000,3000,4000]}],
  "adjclose":[{"adjclose":[1,2,3,4]}]}}],"error":null}})";

// Bars come back sorted by time, not in answer order: the second timestamp, 1709564400, is the
// oldest and becomes quotes[0], while the first becomes quotes[1]. Columns are matched by index,
// so a dropped bar must not shift the values of its neighbours.
TEST_F(YahooProviderTest, HistoryReadsTheSeriesExactlyAndSendsTheRange) {
    answer(200, kChart);
    const DateTime from = DateTime::utc(2024, 3, 4, 5, 6, 7);
    const DateTime to = DateTime::utc(2024, 3, 8);
    const auto quotes = provider->getHistoricalQuotes(context("USD"), ResolvedInstrument{"0700.HK"}, from, to);

    // ASSERT stops the test here if the count is wrong; the lines below index into the list and
    // would read past its end.
    ASSERT_EQ(server.hits().size(), 1u);
    // period1 keeps the time of day of the start, while period2 is pushed one day (86400 seconds)
    // past the end. With an end at midnight, bars from that last day would otherwise fall outside
    // the requested range.
    EXPECT_EQ(server.hits()[0].target, "/v8/finance/chart/0700.HK?interval=1d&includePrePost=false&period1=" +
                                           intText(from.toUnixSeconds()) +
                                           "&period2=" + intText(to.toUnixSeconds() + 86400));
    ASSERT_EQ(quotes.size(), 3u);  // the null close is skipped
    EXPECT_EQ(quotes[0].time, DateTime::fromUnixSeconds(1709564400, true));
    EXPECT_EQ(quotes[0].close, Decimal("300.5"));
    EXPECT_EQ(quotes[0].open, Decimal("301.2"));
    EXPECT_EQ(quotes[1].time, DateTime::fromUnixSeconds(1709650800, true));
    // Compared as text so that each digit counts. The price has 21 significant digits, more than a
    // double can carry, so a parse that went through a double would fail here.
    EXPECT_EQ(quotes[1].close.toString(), "310.123456789012345678");
    EXPECT_FALSE(quotes[1].open);  // null open keeps the bar
    EXPECT_EQ(quotes[1].high, Decimal(311));
    EXPECT_EQ(quotes[1].volume, Decimal(1000));
    EXPECT_EQ(quotes[2].close, Decimal("305.25"));  // a text close is read too
    for (const auto& q : quotes) {
        EXPECT_EQ(q.currency, "HKD");  // meta wins over the hint
        EXPECT_EQ(q.source, "YAHOO");
    }
}

TEST_F(YahooProviderTest, ABarLateInTheUtcDayKeepsItsInstantAndDay) {
    // 2024-03-04 23:00 UTC
    answer(200, R"({"chart":{"result":[{"meta":{},"timestamp":[1709593200],
        "indicators":{"quote":[{"close":[1.5]}]}}]}})");
    // The answer has just a close column and an empty meta, so this also shows that open, high,
    // low and volume may be absent altogether without losing the bar.
    const auto quotes = provider->getHistoricalQuotes(context(), ResolvedInstrument{"X"}, DateTime::utc(2024, 3, 1),
                                                      DateTime::utc(2024, 3, 5));
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0].time, DateTime::utc(2024, 3, 4, 23));
    // The day is taken in UTC. Read in a zone ahead of UTC, 23:00 would already belong to the next
    // day.
    EXPECT_EQ(quotes[0].day(), DateTime::utc(2024, 3, 4));
    EXPECT_EQ(quotes[0].currency, "USD");  // no meta currency, no hint
}

TEST_F(YahooProviderTest, LatestTakesTheMarketPriceOrFallsBackToTheNewestBar) {
    // Meta and series disagree on purpose: the series holds a bar with close 1, so a close of
    // 189.25 can only have come from meta. The market fields mix JSON numbers and text, and both
    // forms must be read.
    answer(200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.25,"regularMarketTime":1709668800.9,
        "regularMarketOpen":"188.1","regularMarketDayHigh":190,"regularMarketDayLow":187.5,"regularMarketVolume":123456789},
        "timestamp":[1709564400],"indicators":{"quote":[{"close":[1]}]}}]}})");
    const MarketQuote latest = provider->getLatestQuote(context("EUR"), ResolvedInstrument{"EURUSD=X"});
    // The symbol is percent-encoded as a path segment, so "EURUSD=X" becomes "EURUSD%3DX".
    EXPECT_EQ(server.hits()[0].target, "/v8/finance/chart/EURUSD%3DX?interval=1d&includePrePost=false&range=5d");
    EXPECT_EQ(latest.close, Decimal("189.25"));
    // The fraction of a second is cut off, not rounded: 1709668800.9 gives 1709668800.
    EXPECT_EQ(latest.time, DateTime::fromUnixSeconds(1709668800, true));
    EXPECT_EQ(latest.open, Decimal("188.1"));
    EXPECT_EQ(latest.high, Decimal(190));
    EXPECT_EQ(latest.low, Decimal("187.5"));
    EXPECT_EQ(latest.volume, Decimal(123456789));
    EXPECT_EQ(latest.currency, "EUR");  // the hint, as meta has none

    // No market time: now, from the clock.
    answer(200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":"2"}}]}})");
    EXPECT_EQ(provider->getLatestQuote(context(), ResolvedInstrument{"X"}).time, clock.nowUtc());

    // Price 0 or absent: the newest bar of the series.
    answer(200, kChart);
    const MarketQuote fallback = provider->getLatestQuote(context(), ResolvedInstrument{"X"});
    EXPECT_EQ(fallback.close, Decimal("305.25"));
    EXPECT_EQ(fallback.time, DateTime::fromUnixSeconds(1709823600, true));
}

TEST_F(YahooProviderTest, EveryFailureMapsToItsType) {
    using T = MarketDataErrorType;
    // The status shows up twice in the final text, once in the "HTTP 500 " prefix and once at the
    // end of this sentence.
    const std::string bad = "The request returned an invalid status code of ";
    // Each row gives a name, HTTP status, body, expected type and expected message. A chart error
    // arrives with status 200, so its description decides: wording such as "doesn't exist", "not
    // found" or "no data found" means an unknown symbol and the message is the symbol; another
    // description is passed on as the message. A known symbol without one usable close is a
    // different case, noDataForRange, and carries no message.
    const std::vector<FailureCase> cases = {
        {"no such data", 200, R"({"chart":{"error":{"description":"Data doesn't exist for startDate"}}})",
         T::symbolNotFound, someText("ZZZ")},
        {"not found, any case", 200, R"({"chart":{"error":{"description":"Symbol NOT Found"}}})", T::symbolNotFound,
         someText("ZZZ")},
        {"no data", 200, R"({"chart":{"result":null,"error":{"description":"No data found, symbol may be delisted"}}})",
         T::symbolNotFound, someText("ZZZ")},
        {"other chart error", 200, R"({"chart":{"error":{"code":"x","description":"Internal error"}}})",
         T::providerError, someText("Internal error")},
        {"error without description", 200, R"({"chart":{"error":{}}})", T::providerError, someText("")},
        {"empty result", 200, R"({"chart":{"result":[]}})", T::symbolNotFound, someText("ZZZ")},
        {"null result", 200, R"({"chart":{"result":[null]}})", T::symbolNotFound, someText("ZZZ")},
        {"no bars", 200,
         R"({"chart":{"result":[{"meta":{},"timestamp":[1],"indicators":{"quote":[{"close":[null]}]}}]}})",
         T::noDataForRange, std::nullopt},
        {"no series", 200, R"({"chart":{"result":[{"meta":{},"timestamp":[1]}]}})", T::noDataForRange, std::nullopt},
        {"empty body", 200, "", T::providerError, someText("empty response")},
        {"no chart", 200, R"({"finance":{}})", T::providerError, someText("missing chart")},
        {"not JSON", 200, "<html>", T::providerError, someText("missing chart")},
        {"rate limited", 429, "{}", T::rateLimited, someText("ZZZ")},
        {"unknown symbol", 404, "{}", T::symbolNotFound, someText("ZZZ")},
        {"server error", 500, "oops", T::providerError, "HTTP 500 " + bad + "500."},
        {"forbidden", 403, "{}", T::providerError, "HTTP 403 " + bad + "403."},
    };
    expectFailures(
        cases,
        [&] {
            provider->getHistoricalQuotes(context(), ResolvedInstrument{"ZZZ"}, DateTime::utc(2024, 1, 1),
                                          DateTime::utc(2024, 2, 1));
        },
        "YAHOO");
}

TEST_F(YahooProviderTest, TransportFailuresMapToTimeoutOrProviderError) {
    // A short limit of 300 ms keeps the test quick; the handler below holds its answer back for
    // longer than that.
    auto quick = makeProvider(hosts, 300ms);
    server.setHandler([this](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.set_content("{}", "application/json");
    });
    auto e = failureOf([&] { quick->getLatestQuote(context(), ResolvedInstrument{"AAPL"}); });
    EXPECT_EQ(e.type(), MarketDataErrorType::timeout);
    // A timeout carries the symbol as its message, not the transport's own text.
    EXPECT_EQ(e.message(), "AAPL");
    server.release();

    YahooHosts closed = hosts;
    {
        // This server lives only inside the block. It lends an address that was just in use and is
        // closed again before the request, so the connection fails instead of waiting for a
        // timeout.
        FakeMarketServer gone;
        closed.query = gone.base();
    }
    auto refused = makeProvider(closed);
    e = failureOf([&] { refused->probe(); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    ASSERT_TRUE(e.message());
    // rfind with position 0 tests for a prefix. The rest of the text is left open, as the detail
    // of a connection error may differ between systems.
    EXPECT_EQ(e.message()->rfind("The connection errored", 0), 0u) << *e.message();
}

TEST_F(YahooProviderTest, ProbeAsksForOneDayOfAapl) {
    answer(200, kChart);
    // probe returns nothing, so success is simply the absence of an exception, and the request is
    // what remains to check.
    provider->probe();
    EXPECT_EQ(server.hits()[0].target, "/v8/finance/chart/AAPL?interval=1d&includePrePost=false&range=1d");
}

// Of the 14 entries, 8 survive. Dropped are "brk.b", which repeats "BRK.B" when case is ignored,
// "BTC" with no quote currency, the index, the future, the blank symbol and the entry that is not
// an object. The first of two repeated entries wins, so the name stays "Berkshire" and not
// "again".
TEST_F(YahooProviderTest, SearchMapsKeepsOrderAndDropsRepeatedKeys) {
    answer(200, R"({"quotes":[
      {"symbol":"0700.HK","quoteType":"EQUITY","exchange":"HKG","exchDisp":"Hong Kong","currency":"HKD","longname":" Tencent "},
      {"symbol":"BRK.B","quoteType":"EQUITY","exchange":"NYQ","shortname":"Berkshire"},
      {"symbol":"brk.b","quoteType":"EQUITY","exchange":"NYQ","shortname":"again"},
      {"symbol":"EURUSD=X","quoteType":"CURRENCY","exchange":"CCY"},
      {"symbol":"JPY=X","quoteType":"CURRENCY"},
      {"symbol":"BTC-USD","quoteType":"CRYPTOCURRENCY","exchange":"CCC"},
      {"symbol":"BTC","quoteType":"CRYPTOCURRENCY"},
      {"symbol":"^GSPC","quoteType":"INDEX"},
      {"symbol":"ES=F","quoteType":"FUTURE"},
      {"symbol":"600519.SS","quoteType":"ETF","exchange":"SHH","currency":"cny"},
      {"symbol":"VFIAX","quoteType":"MUTUALFUND","exchange":"NAS","currency":"US"},
      {"symbol":"  ","quoteType":"EQUITY"},
      "not an object",
      {"symbol":"X.L","quoteType":"bond","exchange":"LSE","exchDisp":" "}
    ]})");
    const auto hits = provider->search("brk b&x=1");
    // In the query string a space becomes "+", while "&" and "=" are escaped. Left raw, "&x=1"
    // would turn into a parameter of its own.
    EXPECT_EQ(server.hits()[0].target,
              "/v1/finance/search?q=brk+b%26x%3D1&quotesCount=20&newsCount=0&enableFuzzyQuery=true");

    // The columns are shown symbol, name, exchange code, exchange name, asset type, native symbol,
    // currency and MIC. The name falls back from long name to short name to the symbol, and a
    // blank exchange name falls back to the code. A missing or malformed currency is derived: "US"
    // on NAS gives USD, and LSE gives GBP. For a pair it is the quote side, so "JPY=X" is USD/JPY
    // in JPY.
    const std::vector<testing::ExpectedHit> want = {
        {"00700", "Tencent", "HKG", "Hong Kong", "equity", "0700.HK", someText("HKD"), someText("XHKG")},
        {"BRK.B", "Berkshire", "NYQ", "NYQ", "equity", "BRK.B", someText("USD"), someText("XNYS")},
        {"EUR/USD", "EURUSD=X", "CCY", "CCY", "fx", "EURUSD=X", someText("USD"), std::nullopt},
        {"USD/JPY", "JPY=X", "", "", "fx", "JPY=X", someText("JPY"), std::nullopt},
        {"BTC", "BTC-USD", "CCC", "CCC", "crypto", "BTC-USD", someText("USD"), std::nullopt},
        {"600519", "600519.SS", "SHH", "SHH", "etf", "600519.SS", someText("cny"), someText("XSHG")},
        {"VFIAX", "VFIAX", "NAS", "NAS", "fund", "VFIAX", someText("USD"), someText("XNAS")},
        {"X", "X.L", "LSE", "LSE", "bond", "X.L", someText("GBP"), someText("XLON")},
    };
    testing::expectHits(hits, want, "YAHOO");
}

TEST_F(YahooProviderTest, SearchLogsQueriesOnOneLineAndMapsFailures) {
    testing::LogCapture logs;
    answer(200, "");
    // An empty body means no hits for a search, whereas the chart endpoint treats it as a provider
    // error. The query mixes a newline, an escape byte and a Unicode line separator, each of which
    // could break or restyle a log line.
    EXPECT_TRUE(provider->search("a\nb\x1b[31m\xe2\x80\xa8").empty());
    answer(200, R"({"quotes":[]})");
    EXPECT_TRUE(provider->search("none").empty());
    answer(429, "{}");
    const auto e = failureOf([&] { provider->search("busy"); });
    EXPECT_EQ(e.type(), MarketDataErrorType::rateLimited);
    EXPECT_EQ(e.message(), "busy");

    const auto messages = logs.messages();
    auto has = [&](const std::string& line) {
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    };
    // Only the control characters are removed, so the printable rest of the colour sequence,
    // "[31m", stays in the text.
    EXPECT_TRUE(has("[YAHOO] 搜索请求 | query=\"ab[31m\""));
    EXPECT_TRUE(has("[YAHOO] 搜索响应为空 | query=\"ab[31m\""));
    // The two counts are the entries received (原始) and those usable after filtering (可用). A result
    // with no usable entry logs a second line of its own.
    EXPECT_TRUE(has("[YAHOO] 搜索响应 | query=\"none\" | 原始=0 | 可用=0"));
    EXPECT_TRUE(has("[YAHOO] 搜索无可用结果 | query=\"none\""));
    EXPECT_TRUE(has("[YAHOO] 搜索请求失败 | query=\"busy\" | status=429"));
}

class YahooSessionTest : public YahooProviderTest {
protected:
    // Atomic because the server's handler reads it on another thread while the test changes it
    // between calls.
    std::atomic<int> summaryStatus{200};
    // The value itself contains "=" and "&", so only the first ";" may end it and only the first
    // "=" may split name from value.
    std::string setCookie = "A3=d=AQAB&S=xyz; Expires=Thu, 05 Mar 2026 12:00:00 GMT; Path=/; Secure";
    // "/" and "+" have a meaning in URLs, so this crumb shows whether it is escaped when it is put
    // into the query.
    std::string crumb = "cr/umb+1";

    void serveSession() {
        // All hosts share one server, so the path alone tells the consent, crumb and summary
        // requests apart. The handler reads the members at request time, which lets a test change
        // the status or cookie without installing a new handler.
        server.setHandler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/") {
                if (!setCookie.empty()) res.set_header("Set-Cookie", setCookie);
                res.set_content("consent", "text/plain");
            } else if (req.path == "/v1/test/getcrumb") {
                // The space and newline around the crumb must be trimmed by the provider;
                // otherwise they would appear escaped in the summary request.
                res.set_content(" " + crumb + "\n", "text/plain");
            } else {
                res.status = summaryStatus;
                res.set_content(R"({"quoteSummary":{"result":[{"price":{"shortName":"Apple","longName":"Apple Inc."},
                    "summaryProfile":{"sector":"Technology","industry":"Consumer Electronics","country":"United States"}}]}})",
                                "application/json");
            }
        });
    }
};

TEST_F(YahooSessionTest, ProfileFetchesCookieAndCrumbOnceAndForgetsThemOn401) {
    testing::LogCapture logs;
    serveSession();
    AssetProfile profile = provider->getProfile("0700.HK");
    EXPECT_EQ(profile.name, "Apple Inc.");
    EXPECT_EQ(profile.sector, "Technology");
    EXPECT_EQ(profile.industry, "Consumer Electronics");
    EXPECT_EQ(profile.country, "United States");

    auto hits = server.hits();
    ASSERT_EQ(hits.size(), 3u);
    // The order is fixed by dependency: the crumb request needs the cookie, and the summary
    // request needs both.
    EXPECT_EQ(hits[0].target, "/");
    EXPECT_FALSE(hits[0].hasHeader("Cookie"));
    EXPECT_EQ(hits[1].target, "/v1/test/getcrumb");
    // Attributes such as Expires and Path are instructions to the client and are not sent back, so
    // just the name and value remain.
    EXPECT_EQ(hits[1].header("Cookie"), "A3=d=AQAB&S=xyz");
    EXPECT_EQ(
        hits[2].target,
        "/v10/finance/quoteSummary/0700.HK?modules=price,summaryProfile,summaryDetail,topHoldings&crumb=cr%2Fumb%2B1");
    EXPECT_EQ(hits[2].header("Cookie"), "A3=d=AQAB&S=xyz");

    provider->getProfile("AAPL");  // cached: one request only
    EXPECT_EQ(server.hits().size(), 4u);

    // The failing call still reports the 401 to its caller. What changes is the stored session,
    // which is dropped so that the next call starts again from the cookie.
    summaryStatus = 401;
    const auto e = failureOf([&] { provider->getProfile("AAPL"); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    EXPECT_EQ(e.message(), "HTTP 401 The request returned an invalid status code of 401.");
    summaryStatus = 200;
    // Cleared after the 401, so the three hits counted below belong to the following call alone.
    server.clearHits();
    provider->getProfile("AAPL");
    hits = server.hits();
    ASSERT_EQ(hits.size(), 3u);  // a new cookie and crumb first
    EXPECT_EQ(hits[0].target, "/");

    summaryStatus = 404;
    const auto missing = failureOf([&] { provider->getProfile("NOPE"); });
    EXPECT_EQ(missing.type(), MarketDataErrorType::symbolNotFound);
    EXPECT_EQ(missing.message(), "NOPE");

    // Neither secret reaches a log line or an error text.
    EXPECT_EQ(logs.all().find("AQAB"), std::string::npos);
    // "umb" is the stretch of the crumb that looks the same raw ("cr/umb+1") and escaped
    // ("cr%2Fumb%2B1"), so one search finds either form, including a logged URL.
    EXPECT_EQ(logs.all().find("umb"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("umb"), std::string::npos);
}

TEST_F(YahooSessionTest, SessionFailuresMapToTheirTypes) {
    using T = MarketDataErrorType;
    struct Case {
        const char* name;
        std::string setCookie;
        std::string crumb;
        int consentStatus;
        T type;
        std::string message;
    };
    // One provider serves all the rows, so a failed attempt must leave no session behind, or the
    // next row would never reach the consent host. "; Path=/" has nothing before its first ";" and
    // counts as no cookie. Status failures at this stage put "crumb" where the symbol would
    // normally stand, as in the 404 and 429 rows.
    const Case cases[] = {
        {"no cookie", "", "c", 200, T::providerError, "missing Yahoo cookie"},
        {"empty cookie", "; Path=/", "c", 200, T::providerError, "missing Yahoo cookie"},
        {"blank crumb", "B=1", "  ", 200, T::providerError, "missing Yahoo crumb"},
        {"consent 404", "B=1", "c", 404, T::symbolNotFound, "crumb"},
        {"consent 500", "B=1", "c", 500, T::providerError,
         "HTTP 500 The request returned an invalid status code of 500."},
        {"consent 429", "B=1", "c", 429, T::rateLimited, "crumb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the loop variable, so it is valid for this row only and is
        // replaced before the next request.
        server.setHandler([&](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/") {
                res.status = c.consentStatus;
                if (!c.setCookie.empty()) res.set_header("Set-Cookie", c.setCookie);
            } else {
                res.set_content(c.crumb, "text/plain");
            }
        });
        const auto e = failureOf([&] { provider->getProfile("AAPL"); });
        EXPECT_EQ(e.type(), c.type);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.providerId(), "YAHOO");
    }
    // Empty quote summary answers.
    for (const char* body : {R"({"quoteSummary":{"result":[]}})", R"({"quoteSummary":{}})", "{}"}) {
        // Cookie and crumb succeed here, so the error comes from the summary body. An empty list,
        // a missing list and a missing quoteSummary are all treated like an unknown symbol, with
        // the requested symbol as message.
        SCOPED_TRACE(body);
        server.setHandler([&](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/") res.set_header("Set-Cookie", "B=1");
            res.set_content(req.path == "/v1/test/getcrumb" ? "c" : body, "text/plain");
        });
        const auto e = failureOf([&] { provider->getProfile("AAPL"); });
        EXPECT_EQ(e.type(), T::symbolNotFound);
        EXPECT_EQ(e.message(), "AAPL");
    }
}

TEST_F(YahooSessionTest, TheCookieGoesOnlyWhereItsOriginAllows) {
    serveSession();
    // The consent host answers as "localhost", the query host is 127.0.0.1: another host.
    YahooHosts split = hosts;
    // Both names reach the same server, so the cookie is held back purely because the host names
    // differ, not because the host is unreachable.
    split.consent = "http://localhost:" + intText(server.port());
    auto strict = makeProvider(split);
    auto e = failureOf([&] { strict->getProfile("AAPL"); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    EXPECT_EQ(e.message(), "missing Yahoo cookie");
    // Checks the crumb request as well: a cookie that may not go to the query host has to be
    // refused before anything is sent with it.
    for (const auto& hit : server.hits()) EXPECT_FALSE(hit.hasHeader("Cookie")) << hit.target;

    // A cookie that claims a domain its host does not belong to is kept to its own host.
    server.clearHits();
    setCookie = "B=1; Domain=127.0.0.1; Path=/";
    // A new provider starts without a session, so it has to fetch the changed cookie.
    auto same = makeProvider(hosts);
    EXPECT_EQ(same->getProfile("AAPL").name, "Apple Inc.");  // same host: allowed
    setCookie = "B=1; Domain=example.com";
    auto foreign = makeProvider(split);
    e = failureOf([&] { foreign->getProfile("AAPL"); });
    EXPECT_EQ(e.message(), "missing Yahoo cookie");
}

TEST(YahooMapperTest, HelpersFollowTheirTables) {
    using namespace yahoo_mapper;
    // Codes match in any case. An unknown code and an absent one both give no value, so callers
    // need no separate check for a missing exchange.
    EXPECT_EQ(yahooExchangeToMic(std::string_view("nms")), "XNAS");
    EXPECT_EQ(yahooExchangeToMic(std::string_view("CPH")), "XCPH");
    EXPECT_EQ(yahooExchangeToMic(std::string_view("XXX")), std::nullopt);
    EXPECT_EQ(yahooExchangeToMic(std::nullopt), std::nullopt);

    struct Equity {
        std::string symbol;
        std::optional<std::string> mic, wantSymbol, wantMic;
    };
    // A known market suffix is removed and decides the MIC, even over the one passed in: "1.ss"
    // with XNAS gives 000001 and XSHG. All-digit codes are padded with zeros, to five digits for
    // HK and six for SS, while "AB12" stays as it is. ".B" is no market suffix, so "BRK.B" keeps
    // its text and the given MIC. ".HK" has no code before the dot and is left whole.
    const Equity equities[] = {
        {"0700.HK", std::nullopt, someText("00700"), someText("XHKG")},
        {"1.ss", someText("XNAS"), someText("000001"), someText("XSHG")},
        {"AB12.SZ", std::nullopt, someText("AB12"), someText("XSHE")},
        {"BRK.B", someText("XNYS"), someText("BRK.B"), someText("XNYS")},
        {".HK", std::nullopt, someText(".HK"), std::nullopt},
        {"VOD.L", std::nullopt, someText("VOD"), someText("XLON")},
        {"NESN.VX", std::nullopt, someText("NESN"), someText("XVTX")},
    };
    for (const auto& c : equities) {
        SCOPED_TRACE(c.symbol);
        auto [symbol, mic] = canonicalizeEquity(c.symbol, c.mic);
        EXPECT_EQ(symbol, c.wantSymbol);
        EXPECT_EQ(mic, c.wantMic);
    }

    using Pair = std::optional<std::pair<std::string, std::string>>;
    // Six letters split into base and quote. Three letters alone are the quote currency, with USD
    // as the base. Five letters, or a digit among the six, give no pair.
    EXPECT_EQ(parseFxSymbol("eurusd=x"), Pair(std::make_pair("EUR", "USD")));
    EXPECT_EQ(parseFxSymbol("JPY=X"), Pair(std::make_pair("USD", "JPY")));
    EXPECT_EQ(parseFxSymbol("EURUS=X"), std::nullopt);
    EXPECT_EQ(parseFxSymbol("EUR1SD"), std::nullopt);
    // The first part is the coin and the last is the currency; the middle part is ignored. An
    // empty coin or a currency that is not three letters gives no pair.
    EXPECT_EQ(parseCryptoSymbol("eth-btc-usd"), Pair(std::make_pair("ETH", "USD")));
    EXPECT_EQ(parseCryptoSymbol("-USD"), std::nullopt);
    EXPECT_EQ(parseCryptoSymbol("BTC-US"), std::nullopt);
    // Blanks are trimmed but the case is kept, so callers may receive a lower-case code.
    EXPECT_EQ(validCurrency(" usd "), "usd");
    EXPECT_EQ(validCurrency("US1"), std::nullopt);
}

}  // namespace
}  // namespace qv
