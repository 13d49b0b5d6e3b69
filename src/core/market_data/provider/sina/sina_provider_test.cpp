/*
 * Drives the Sina provider against a local fake server and checks both directions: the path and
 * Referer it sends, and the quotes, search hits, log lines or typed errors it makes of a canned
 * answer. A typical test sets the answer, calls the provider, then reads the recorded hits. The
 * clock is fixed and the zone is Shanghai, so a time that falls back to now and a time written in
 * local form both have exact expected values. The last test calls the mapper and the static
 * helpers with no server.
 */
#include "core/market_data/provider/sina/sina_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/sina/sina_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"
#include "support/log_capture.h"
#include "support/market_provider_fixture.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;
using testing::someText;

// Builds n comma-separated fields, with the given values at their zero-based indexes. Fields left
// unset hold 0, which is why the 31-field sz000001 case expects an open and a volume of 0 and not
// a missing value.
std::string line(std::size_t n, std::initializer_list<std::pair<std::size_t, std::string>> set) {
    return testing::joinedFields(n, ",", set);
}

// Wraps the fields in the script assignment that the service answers with. Line("sh600000",
// "a,1,2") would read var hq_str_sh600000="a,1,2"; and the provider works on what stands between
// the quotes.
std::string quoteLine(const std::string& symbol, const std::string& fields) {
    return "var hq_str_" + symbol + "=\"" + fields + "\";\n";
}

// Adds the Sina hosts and a pinned time zone to the shared provider fixture, which supplies the
// server, the clock and the helpers that queue answers and capture failures.
class SinaProviderTest : public testing::MarketProviderTest<SinaProvider, SinaHosts> {
protected:
    // The base gets the time the clock shows; its 123 milliseconds let a test see that a fallback
    // to now keeps the full instant.
    SinaProviderTest()
        : MarketProviderTest(DateTime::utc(2024, 3, 5, 12, 0, 0, 123), "Quenval.SINA",
                             "application/javascript; charset=GBK"),
          zone("Asia/Shanghai") {
        // All three services share one fake server, so a test tells them apart by the request
        // path. The hosts must be set before makeProvider, because the provider takes them by
        // value when it is built. The referer differs from the default, which proves that the
        // header comes from the hosts and is not a constant.
        hosts.quote = server.base();
        hosts.usHistory = server.base();
        hosts.suggest = server.base();
        hosts.referer = "https://finance.example.test";
        provider = makeProvider();
    }

    // Holds the process in Shanghai time, UTC+8, while a test runs. Without it the expected UTC
    // times would depend on the machine: 15:00:03 in a quote line is 07:00:03 UTC here.
    testing::ScopedTimeZone zone;
};

TEST_F(SinaProviderTest, LatestQuoteLinesOfEveryMarket) {
    // One market per row. The quoteCurrency is what the context asks for, currency is what the
    // quote must carry, and an empty optional price means that the quote must have no such value,
    // which differs from a value of 0.
    struct Case {
        std::string resolved, requested, body;
        std::optional<std::string> quoteCurrency;
        std::string currency;
        std::string close;
        std::optional<std::string> open, high, low, volume;
        DateTime time;
    };
    const DateTime now = DateTime::utc(2024, 3, 5, 12, 0, 0, 123);
    // Times are worked out from Shanghai local time. The US line says 2024-03-05 04:00, which is
    // 20:00 UTC on the 4th, and the fund's bare date 2024-03-04 is local midnight, which is 16:00
    // UTC on the 3rd.
    const Case cases[] = {
        // A share, GBK name, date and time in fields 30 and 31 (Shanghai local time).
        {"sh600519", "/list=sh600519",
         quoteLine("sh600519", line(33, {{0, "\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8"},
                                         {1, "1700.00"},
                                         {3, "1712.345"},
                                         {4, "1720.5"},
                                         {5, "1690"},
                                         {8, "2500000"},
                                         {30, "2024-03-05"},
                                         {31, "15:00:03"}})),
         std::nullopt, "CNY", "1712.345", someText("1700.00"), someText("1720.5"), someText("1690"),
         someText("2500000"), DateTime::utc(2024, 3, 5, 7, 0, 3)},
        // Fewer than 32 fields: now.
        {"sz000001", "/list=sz000001", quoteLine("sz000001", line(31, {{3, "10.5"}})), std::nullopt, "CNY", "10.5",
         someText("0"), someText("0"), someText("0"), someText("0"), now},
        // Hong Kong: close in field 6, date with slashes in field 17.
        {"hk00700", "/list=hk00700",
         quoteLine("hk00700", line(19, {{1, "\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9"},
                                        {2, "300.2"},
                                        {4, "305"},
                                        {5, "299"},
                                        {6, "302.4"},
                                        {17, "2024/01/02"},
                                        {18, "16:08"}})),
         std::nullopt, "HKD", "302.4", someText("300.2"), someText("305"), someText("299"), std::nullopt,
         DateTime::utc(2024, 1, 2, 8, 8)},
        // US: usAAPL asks for gb_aapl; 8 fields have no volume.
        {"usAAPL", "/list=gb_aapl",
         quoteLine("gb_aapl", line(8, {{1, "189.5"}, {3, "2024-03-05 04:00:00"}, {5, "188"}, {6, "190"}, {7, "187"}})),
         std::nullopt, "USD", "189.5", someText("188"), someText("190"), someText("187"), std::nullopt,
         DateTime::utc(2024, 3, 4, 20)},
        // Open-end fund: date in field 5; a context currency wins.
        {"of000001", "/list=of000001", quoteLine("of000001", line(6, {{1, "1.2345"}, {5, " 2024-03-04 "}})),
         someText("USD"), "USD", "1.2345", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         DateTime::utc(2024, 3, 3, 16)},
        // Currency pair: field 1 does not parse, field 2 does; field 0 (a bare time) is not a date: now;
        // no currency is known for fx_s, so CNY.
        {"fx_seurusd", "/list=fx_seurusd", quoteLine("fx_seurusd", "23:59:58,--,1.0876,1.0870"), std::nullopt, "CNY",
         "1.0876", std::nullopt, std::nullopt, std::nullopt, std::nullopt, now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolved);
        // Drops the hits of the previous row, so that the count of one below and the index 0 refer
        // to this row's request.
        server.clearHits();
        answer(200, c.body);
        const MarketQuote q = provider->getLatestQuote(context(c.quoteCurrency), ResolvedInstrument{c.resolved});
        // An ASSERT and not an EXPECT, since the lines below index the first hit and would read
        // past the end of an empty list.
        ASSERT_EQ(server.hits().size(), 1u);
        EXPECT_EQ(server.hits()[0].target, c.requested);
        EXPECT_EQ(server.hits()[0].header("Referer"), "https://finance.example.test");
        EXPECT_EQ(q.close.toString(), Decimal(c.close).toString());
        // Keeps an empty optional empty, so the comparisons below also fail when the quote has a
        // value that the row says is absent.
        auto dec = [](const std::optional<std::string>& s) {
            return s ? std::optional<Decimal>(Decimal(*s)) : std::nullopt;
        };
        EXPECT_EQ(q.open, dec(c.open));
        EXPECT_EQ(q.high, dec(c.high));
        EXPECT_EQ(q.low, dec(c.low));
        EXPECT_EQ(q.volume, dec(c.volume));
        EXPECT_EQ(q.time, c.time);
        EXPECT_TRUE(q.time.isUtc());
        EXPECT_EQ(q.currency, c.currency);
        EXPECT_EQ(q.source, "SINA");
    }
}

// Two families of failure are kept apart. An answer with status 200 but no usable price means that
// the symbol is not found, and the message is the symbol; an error status is a provider error, and
// the message names the status.
TEST_F(SinaProviderTest, LatestFailuresMapToTheirTypes) {
    using T = MarketDataErrorType;
    const std::string bad = "The request returned an invalid status code of ";
    // The columns are the case name, the status, the body, the expected type and the expected
    // message. A close of 0.00 counts as no quote, and three fields end before index 3, where an A
    // share has its close. Undecodable bytes must also end as symbolNotFound and not as a decoding
    // error.
    const std::vector<FailureCase> cases = {
        {"zero close", 200, quoteLine("sh600000", line(33, {{3, "0.00"}})), T::symbolNotFound, someText("sh600000")},
        {"empty line", 200, "var hq_str_sh600000=\"\";", T::symbolNotFound, someText("sh600000")},
        {"three fields", 200, quoteLine("sh600000", "a,1,2"), T::symbolNotFound, someText("sh600000")},
        {"no quotes", 200, "FAILED", T::symbolNotFound, someText("sh600000")},
        {"empty body", 200, "", T::symbolNotFound, someText("sh600000")},
        {"bad bytes", 200, "var hq_str_sh600000=\"\xff\xfe,\x81\";", T::symbolNotFound, someText("sh600000")},
        {"not found status", 404, "", T::providerError, bad + "404."},
        {"rate status", 429, "", T::providerError, bad + "429."},
        {"server error", 503, "", T::providerError, bad + "503."},
    };
    expectFailures(
        cases, [&] { provider->getLatestQuote(context(), ResolvedInstrument{"sh600000"}); }, "SINA");

    // A second provider with a 300 ms limit, so that the timeout case ends quickly while the
    // handler stalls before it answers.
    auto quick = makeProvider(300ms);
    server.setHandler([this](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.set_content("", "text/plain");
    });
    const auto e = failureOf([&] { quick->getLatestQuote(context(), ResolvedInstrument{"sh600000"}); });
    EXPECT_EQ(e.type(), T::timeout);
    // A timeout carries no message, so the text form ends after the provider id. With a message
    // the form goes on, as in the search failure further down: providerError: SINA: and then the
    // message.
    EXPECT_EQ(e.message(), std::nullopt);
    EXPECT_EQ(e.toString(), "MarketDataException(timeout: SINA)");
    // Comes after the checks, because the handler has to stay stalled until the provider has given
    // up; it is let go here before the fixture ends.
    server.release();
}

// Three of the eight rows survive. The 6th and 29 February lie outside the range, and the others
// that go have a close of x, a date that does not parse, or are no object at all. The rows arrive
// out of order and must come back oldest first.
TEST_F(SinaProviderTest, UsHistoryKeepsTheRequestedDays) {
    answer(200, R"([{"d":"2024-03-06","o":"1","h":"2","l":"0.5","c":"1.5","v":"100"},
        {"d":"2024-03-01","o":"1","h":"2","l":"0.5","c":"171.123456789012345678901","v":"100"},
        {"d":"2024-02-29","c":"9"},
        {"d":"2024-03-04","c":"x"},
        {"d":"2024-03-05","c":172.5,"v":12},
        {"d":"bad","c":"1"},
        "row",
        {"d":"2024-03-04","c":"170","o":"n/a"}])",
           "application/json");
    // The range starts at 09:00 in Shanghai, 01:00 UTC on 1 March, yet the bar stamped 00:00 UTC
    // that day is kept, so the lower bound works on whole days. The prefix us is cut from usBrk.b
    // and the rest goes out in upper case, as BRK.B.
    const auto quotes = provider->getHistoricalQuotes(context("EUR"), ResolvedInstrument{"usBrk.b"},
                                                      DateTime::local(2024, 3, 1, 9), DateTime::utc(2024, 3, 5, 23));
    ASSERT_EQ(server.hits().size(), 1u);
    EXPECT_EQ(server.hits()[0].target, "/usstock/api/json_v2.php/US_MinKService.getDailyK?symbol=BRK.B&___qn=3");
    EXPECT_EQ(server.hits()[0].header("Referer"), "https://finance.example.test");
    ASSERT_EQ(quotes.size(), 3u);
    EXPECT_EQ(quotes[0].time, DateTime::utc(2024, 3, 1));
    // Compared as text, because the 21 decimals are more than a double can hold; a detour through
    // floating point would show here.
    EXPECT_EQ(quotes[0].close.toString(), "171.123456789012345678901");
    EXPECT_EQ(quotes[0].volume, Decimal(100));
    EXPECT_EQ(quotes[1].time, DateTime::utc(2024, 3, 4));
    // An open of n/a leaves that one value empty and does not cost the bar, unlike a close that
    // does not parse.
    EXPECT_FALSE(quotes[1].open);
    EXPECT_EQ(quotes[2].time, DateTime::utc(2024, 3, 5));
    // This row has its close and volume as JSON numbers while the others use strings; both forms
    // must read alike.
    EXPECT_EQ(quotes[2].close, Decimal("172.5"));
    EXPECT_EQ(quotes[2].volume, Decimal(12));
    for (const auto& q : quotes) EXPECT_EQ(q.currency, "USD");  // whatever the context says

    using T = MarketDataErrorType;
    // With status 200, a body that yields no bar is reported as an empty range, whether it is no
    // JSON, the wrong JSON type, an empty list or a list whose one row lies years before the
    // range.
    for (const char* body : {"{}", "null", "<html>", "", "[]", R"([{"d":"2020-01-01","c":"1"}])"}) {
        SCOPED_TRACE(body);
        answer(200, body);
        const auto e = failureOf([&] {
            provider->getHistoricalQuotes(context(), ResolvedInstrument{"usAAPL"}, DateTime::utc(2024, 3, 1),
                                          DateTime::utc(2024, 3, 5));
        });
        EXPECT_EQ(e.type(), T::noDataForRange);
        EXPECT_EQ(e.message(), std::nullopt);
    }
    // The status decides before the body is looked at: the same empty body gave noDataForRange
    // with 200 and gives providerError with 500.
    answer(500, "");
    EXPECT_EQ(failureOf([&] {
                  provider->getHistoricalQuotes(context(), ResolvedInstrument{"usAAPL"}, DateTime::utc(2024, 3, 1),
                                                DateTime::utc(2024, 3, 5));
              }).type(),
              T::providerError);

    // Cleared so that the empty list checked below proves that a Hong Kong symbol is refused
    // before a request is sent.
    server.clearHits();
    const auto e = failureOf([&] {
        provider->getHistoricalQuotes(context(), ResolvedInstrument{"hk00700"}, DateTime::utc(2024, 3, 1),
                                      DateTime::utc(2024, 3, 5));
    });
    EXPECT_EQ(e.type(), T::notSupported);
    EXPECT_EQ(e.message(), "historical");
    EXPECT_TRUE(server.hits().empty());
}

// Runs one answer with 18 entries through the search, of which 11 become hits, six are skipped and
// one is a duplicate. The same test then follows the log lines of a good, an empty and a failed
// search.
TEST_F(SinaProviderTest, SearchReadsEveryKindOfEntry) {
    testing::LogCapture logs;
    // Entries are split by semicolons and their fields by commas. The second field is the type
    // code that selects how an entry is read, and the fourth must suit it: type 11 with hk123 and
    // type 24 with sz000002 are dropped.
    const std::string entries =
        "maotai,11,600519,sh600519,\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8;"  // A share
        "b,11,900901,sh900901,B;"                                      // B share in USD
        "b2,11,200002,sz200002,B2;"                                    // B share in HKD
        "etf,203,510300,sh510300,ETF;"                                 // ETF
        "x,11,123,hk123,wrong market;"                                 // skipped
        "tc,31,700,hk00700,\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9;"          // Hong Kong, HKD
        "r,31,80700,hk80700,\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9\xb8\xdb\xd4\xaa"
        "R;"                                              // CNH counter
        "u,31,9988,hk09988,ali-u;"                        // USD counter
        "aapl,41,aapl,gb_aapl,;"                          // US, no name
        "f,21,000001,of000001,\xd2\xd7\xb7\xbd\xb4\xef;"  // fund
        "f2,22,159915,of159915,ETF link;"                 // fund-listed ETF
        "f3,24,000002,sz000002,not of;"                   // skipped
        "fx,71,EURUSD,fx_seurusd,EUR/USD;"                // pair
        "fx2,71,EURXXX,fx_seurxxx,unknown pair;"          // skipped
        "zz,99,1,sh1,unknown type;"                       // skipped
        "short,11,1,sh1;"                                 // four fields
        "blank,11, ,sh600000,no code;"                    // empty code
        "again,11,600519,sh600519,dup";                   // duplicate
    // The variable here ends in 1, while the request asks for a name that ends in the clock's
    // milliseconds, so the reader must not insist that the two match.
    answer(200, "var suggestdata_1=\"" + entries + "\";");
    // The query mixes Chinese text, a space and an ampersand to test the encoding. Left bare, the
    // ampersand would end the key parameter early; it has to go out as %26, and the space as a
    // plus sign.
    const auto hits = provider->search("茅台 & co");
    ASSERT_EQ(server.hits().size(), 1u);
    EXPECT_EQ(server.hits()[0].target, "/suggest/type=&key=%E8%8C%85%E5%8F%B0+%26+co&name=suggestdata_" +
                                           intText(clock.now().millisecondsSinceEpoch()));
    EXPECT_EQ(server.hits()[0].header("Referer"), "https://finance.example.test");

    // The expected hits stand in the order of the entries. The three Hong Kong rows show the
    // trading currency by counter: HKD for 00700, CNH for 80700 with a name ending in R, and USD
    // for 09988 with a name ending in -u.
    const std::vector<testing::ExpectedHit> want = {
        {"600519", "贵州茅台", "sh600519", "上交所", "equity", "maotai", someText("CNY"), someText("XSHG")},
        {"900901", "B", "sh900901", "上交所", "equity", "b", someText("USD"), someText("XSHG")},
        {"200002", "B2", "sz200002", "深交所", "equity", "b2", someText("HKD"), someText("XSHE")},
        {"510300", "ETF", "sh510300", "上交所", "etf", "etf", someText("CNY"), someText("XSHG")},
        {"00700", "腾讯控股", "hk", "港交所", "equity", "hk00700", someText("HKD"), someText("XHKG")},
        {"80700", "腾讯控股港元R", "hk", "港交所", "equity", "hk80700", someText("CNH"), someText("XHKG")},
        {"09988", "ali-u", "hk", "港交所", "equity", "hk09988", someText("USD"), someText("XHKG")},
        {"AAPL", "AAPL", "us", "美股", "equity", "usAAPL", someText("USD"), someText("XNAS")},
        {"000001", "易方达", "of", "场外基金", "fund", "of000001", someText("CNY"), std::nullopt},
        {"159915", "ETF link", "of", "场外基金", "etf", "of159915", someText("CNY"), std::nullopt},
        {"EUR/USD", "EUR/USD", "fx", "外汇", "fx", "fx_seurusd", someText("USD"), std::nullopt},
    };
    testing::expectHits(hits, want, "SINA");
    EXPECT_EQ(logs.startingWith("[SINA] 搜索请求 | query=\"茅台 & co\"").size(), 1u);
    EXPECT_EQ(logs.startingWith("[SINA] 搜索响应 | query=\"茅台 & co\" | 长度=").size(), 1u);

    // No hits; then a failure, logged and passed on.
    answer(200, "var suggestdata_1=\"\";");
    // The line break in the query must not reach the log, where it would split one record into
    // two, so the expected text is nothinghere.
    EXPECT_TRUE(provider->search("nothing\r\nhere").empty());
    EXPECT_EQ(logs.startingWith("[SINA] 搜索无可用结果 | query=\"nothinghere\"").size(), 1u);
    // The 21 characters are the whole script line, not the empty part between its quotes: 17 up to
    // the end of the variable name, then the equals sign, two quotes and the semicolon.
    EXPECT_EQ(logs.startingWith("[SINA] 搜索响应 | query=\"nothinghere\" | 长度=21 | 可用=0").size(), 1u);
    answer(502, "");
    const auto e = failureOf([&] { provider->search("x"); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    EXPECT_EQ(logs.startingWith("[SINA] 搜索失败 | query=\"x\" | MarketDataException(providerError: SINA: ").size(),
              1u);
}

// An answer with status 200 is not enough for the probe: an empty body must fail it, as a provider
// error and not as an unknown symbol.
TEST_F(SinaProviderTest, ProbeNeedsAQuoteLine) {
    answer(200, quoteLine("fx_susdcny", "1,2,3,4"));
    provider->probe();
    EXPECT_EQ(server.hits()[0].target, "/list=fx_susdcny");
    answer(200, "");
    const auto e = failureOf([&] { provider->probe(); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    EXPECT_EQ(e.message(), "probe returned no data");
}

// A pair needs six letters and two known currencies, after trimming and in either case. An
// exchange name comes from an sz or bj prefix but from hk only when it stands alone, so hk00700
// just returns in upper case. For fx_susdcny no currency is known, which leaves the choice to the
// caller.
TEST(SinaMapperTest, PairsAndExchangeNames) {
    using namespace sina_mapper;
    using Pair = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(parseFxPair(" eurcnh "), Pair(std::make_pair("EUR", "CNH")));
    EXPECT_EQ(parseFxPair("USDXYZ"), std::nullopt);
    EXPECT_EQ(parseFxPair("EURUS"), std::nullopt);
    EXPECT_EQ(exchangeName("sz000001"), "深交所");
    EXPECT_EQ(exchangeName("bj430047"), "北交所");
    EXPECT_EQ(exchangeName("hk"), "港交所");
    EXPECT_EQ(exchangeName("hk00700"), "HK00700");
    EXPECT_EQ(SinaProvider::toSinaSymbol("USaapl"), "gb_aapl");
    EXPECT_EQ(SinaProvider::toSinaSymbol("sh600519"), "sh600519");
    EXPECT_EQ(SinaProvider::currencyFor("fx_susdcny"), std::nullopt);
    EXPECT_EQ(SinaProvider::currencyFor("BJ430047"), "CNY");
}

}  // namespace
}  // namespace qv
