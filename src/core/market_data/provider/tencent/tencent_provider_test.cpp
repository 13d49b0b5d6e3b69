/*
 * Checks the Tencent provider end to end against a local fake server: the path it requests, the
 * quotes and hits it reads from GBK lines or JSON, the error types, and the log lines of a search.
 * Tests share a fixture with a fixed clock and Shanghai time, which makes visible where a time is
 * taken as written and where it is converted. Tables of cases cover the line lengths at which
 * single fields drop out. The last test calls the mapper and the static helpers directly.
 */
#include "core/market_data/provider/tencent/tencent_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/tencent/tencent_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "support/log_capture.h"
#include "support/market_provider_fixture.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;
using testing::someText;

// Builds n fields joined by tildes, with the given values at their zero-based indexes and 0 in the
// rest. The length n matters as much as the values, since the parser decides by the field count
// which values exist.
std::string fields(std::size_t n, std::initializer_list<std::pair<std::size_t, std::string>> set) {
    return testing::joinedFields(n, "~", set);
}

// Wraps a body in the assignment form of the quote service, where the variable is v_ and the
// symbol.
std::string tencentLine(const std::string& symbol, const std::string& body) {
    return "v_" + symbol + "=\"" + body + "\";\n";
}

// Supplies the shared provider fixture with the Tencent hosts, a fixed zone and a shortcut for
// history requests.
class TencentProviderTest : public testing::MarketProviderTest<TencentProvider, TencentHosts> {
protected:
    TencentProviderTest()
        : MarketProviderTest(DateTime::utc(2024, 3, 5, 12, 30), "Quenval.TENCENT", "text/html; charset=GBK"),
          zone("Asia/Shanghai") {
        // The three hosts all lead to the fake server, so the path shows which service was meant.
        // They have to be assigned before makeProvider, which builds the provider from them.
        hosts.quote = server.base();
        hosts.kline = server.base();
        hosts.smartBox = server.base();
        provider = makeProvider();
    }

    // Requests a fixed range whose two ends are written in different zones. The start is local
    // midnight of 2 January, 16:00 UTC on the 1st, and the end is 23:00 UTC on 5 March, already
    // the 6th in Shanghai, so a request built from local dates would differ at both ends.
    std::vector<MarketQuote> history(const std::string& symbol, std::optional<std::string> quoteCurrency = {}) {
        return provider->getHistoricalQuotes(context(std::move(quoteCurrency)), ResolvedInstrument{symbol},
                                             DateTime::local(2024, 1, 2), DateTime::utc(2024, 3, 5, 23));
    }

    // Keeps the process at UTC+8 for the whole test, so a missing or an extra conversion to UTC
    // shows up as a shift of eight hours.
    testing::ScopedTimeZone zone;
};

TEST_F(TencentProviderTest, LatestQuoteLines) {
    // The symbol is both what is asked for and what must appear in the path. An empty optional
    // among the prices means that the quote must not have that value.
    struct Case {
        const char* name;
        std::string symbol, body;
        std::optional<std::string> quoteCurrency;
        std::string currency, close;
        std::optional<std::string> open, high, low, volume;
        DateTime time;
    };
    const DateTime now = DateTime::utc(2024, 3, 5, 12, 30);
    // The rows walk along the limits of the line. Index 30 holds the time, 33 the high and 34 the
    // low, so 30 fields fall back to now, 33 lack both high and low, and 34 lack the low alone.
    // With six fields the volume at index 6 is gone as well. The line for usAAPL is named
    // usAAPL.OQ, which shows that the variable name is not compared with the symbol.
    const Case cases[] = {
        {"full share line", "sh600519",
         tencentLine("sh600519", fields(40, {{1, "\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8"},
                                             {3, "1712.345"},
                                             {5, "1700.00"},
                                             {6, "25000"},
                                             {30, "20240102150003"},
                                             {33, "1720.5"},
                                             {34, "1690"}})),
         std::nullopt, "CNY", "1712.345", someText("1700"), someText("1720.5"), someText("1690"), someText("25000"),
         DateTime::utc(2024, 1, 2, 15, 0, 3)},
        {"30 fields: now", "sz000001", tencentLine("sz000001", fields(30, {{3, "10.5"}})), std::nullopt, "CNY", "10.5",
         someText("0"), std::nullopt, std::nullopt, someText("0"), now},
        {"33 fields: no high, no low", "hk00700",
         tencentLine("hk00700", fields(33, {{3, "302.4"}, {30, "2024/01/02 16:08"}})), std::nullopt, "HKD", "302.4",
         someText("0"), std::nullopt, std::nullopt, someText("0"), now},
        {"34 fields: high only", "usAAPL", tencentLine("usAAPL.OQ", fields(34, {{3, "189.5"}, {33, "190"}})),
         std::nullopt, "USD", "189.5", someText("0"), someText("190"), std::nullopt, someText("0"), now},
        {"upper-case US symbol: CNY", "USAAPL", tencentLine("USAAPL", fields(6, {{3, "1"}})), std::nullopt, "CNY", "1",
         someText("0"), std::nullopt, std::nullopt, std::nullopt, now},
        {"context currency wins", "usAAPL", tencentLine("usAAPL", fields(6, {{3, "1"}})), someText("EUR"), "EUR", "1",
         someText("0"), std::nullopt, std::nullopt, std::nullopt, now},
        {"fund, 8 fields", "jj000001", tencentLine("jj000001", fields(8, {{5, "1.2345"}})), std::nullopt, "CNY",
         "1.2345", std::nullopt, std::nullopt, std::nullopt, std::nullopt, now},
        {"fund with a date", "jj000001", tencentLine("jj000001", fields(9, {{5, "1.2345"}, {8, " 2024-03-04 "}})),
         std::nullopt, "CNY", "1.2345", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         DateTime::utc(2024, 3, 3, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must see its own request alone, as the count and the index below assume.
        server.clearHits();
        answer(200, c.body);
        const MarketQuote q = provider->getLatestQuote(context(c.quoteCurrency), ResolvedInstrument{c.symbol});
        ASSERT_EQ(server.hits().size(), 1u);
        EXPECT_EQ(server.hits()[0].target, "/q=" + c.symbol);
        // This service is asked without a Referer.
        EXPECT_FALSE(server.hits()[0].hasHeader("Referer"));
        // Turns expected text into a Decimal and leaves an absent value absent. Values are
        // compared as numbers: the share line sends an open of 1700.00 and the row expects 1700.
        auto dec = [](const std::optional<std::string>& s) {
            return s ? std::optional<Decimal>(Decimal(*s)) : std::nullopt;
        };
        EXPECT_EQ(q.close, Decimal(c.close));
        EXPECT_EQ(q.open, dec(c.open));
        EXPECT_EQ(q.high, dec(c.high));
        EXPECT_EQ(q.low, dec(c.low));
        EXPECT_EQ(q.volume, dec(c.volume));
        EXPECT_EQ(q.time, c.time);
        EXPECT_EQ(q.currency, c.currency);
        EXPECT_EQ(q.source, "TENCENT");
    }
}

// A readable answer without a usable price is an unknown symbol, and an error status is a provider
// error.
TEST_F(TencentProviderTest, LatestFailuresMapToTheirTypes) {
    using T = MarketDataErrorType;
    const std::string bad = "The request returned an invalid status code of ";
    // Five fields fall one short of the six the parser needs, and v_pv_none_match holds a single
    // field. The line of bad bytes has too few fields as well, and must be reported like them and
    // not as a decoding failure.
    const std::vector<FailureCase> cases = {
        {"zero close", 200, tencentLine("sh600000", fields(40, {{3, "0.00"}})), T::symbolNotFound,
         someText("sh600000")},
        {"five fields", 200, tencentLine("sh600000", "1~a~600000~10~9"), T::symbolNotFound, someText("sh600000")},
        {"unknown symbol", 200, "v_pv_none_match=\"1\";", T::symbolNotFound, someText("sh600000")},
        {"empty", 200, "", T::symbolNotFound, someText("sh600000")},
        {"bad bytes", 200, "v_sh600000=\"\x81~\xff~\x81\x7f\";", T::symbolNotFound, someText("sh600000")},
        {"not found", 404, "", T::providerError, bad + "404."},
        {"rate limited", 429, "", T::providerError, bad + "429."},
        {"server error", 500, "", T::providerError, bad + "500."},
    };
    expectFailures(
        cases, [&] { provider->getLatestQuote(context(), ResolvedInstrument{"sh600000"}); }, "TENCENT");

    // The short limit makes the provider give up while the handler is still stalled. History is
    // used here, so the timeout is seen on that path too.
    auto quick = makeProvider(300ms);
    server.setHandler([this](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.set_content("", "text/plain");
    });
    const auto e = failureOf([&] {
        quick->getHistoricalQuotes(context(), ResolvedInstrument{"sh600000"}, DateTime::utc(2024, 1, 1),
                                   DateTime::utc(2024, 2, 1));
    });
    EXPECT_EQ(e.toString(), "MarketDataException(timeout: TENCENT)");
    // Ends the stall after the result has been captured; earlier, the request could be answered
    // and no timeout would occur.
    server.release();
}

// Three of six rows become bars. The row of 1 February has five elements, the one of the 2nd has a
// close that does not parse, and one has no valid date. The first two rows also mix strings and
// plain numbers and stand newest first, so both the reading and the sorting are tested.
TEST_F(TencentProviderTest, HistoryReadsDailyRows) {
    answer(200, R"({"code":0,"data":{"sh600519":{"day":[
        ["2024-03-05","1700.5","1712.123456789012345678","1720","1690","25000.000"],
        ["2024-01-02",1650,1660.5,1670,1640,12000],
        ["2024-02-01","1","2","3","4"],
        ["2024-02-02","1","n/a","3","4","5"],
        ["bad","1","2","3","4","5"],
        ["2024-02-05","x","1680","y","z","w",{"nd":"2024"}]
      ],"qt":{}}}})",
           "application/json");
    const auto quotes = history("sh600519");
    ASSERT_EQ(server.hits().size(), 1u);
    // From a Shanghai midnight: the first day is the UTC day before.
    EXPECT_EQ(server.hits()[0].target,
              "/appstock/app/fqkline/get?param=sh600519%2Cday%2C2024-01-01%2C2024-03-05%2C640%2C");
    // Stops here on a wrong count, because the checks below index three bars.
    ASSERT_EQ(quotes.size(), 3u);
    // The row's own day at UTC midnight, with no shift from the Shanghai zone.
    EXPECT_EQ(quotes[0].time, DateTime::utc(2024, 1, 2));
    // Tells the column order apart: in this row 1650 is the open, 1660.5 the close, 1670 the high
    // and 1640 the low.
    EXPECT_EQ(quotes[0].close, Decimal("1660.5"));
    EXPECT_EQ(quotes[0].open, Decimal(1650));
    EXPECT_EQ(quotes[0].volume, Decimal(12000));
    EXPECT_EQ(quotes[1].time, DateTime::utc(2024, 2, 5));
    // The row of 5 February keeps its close of 1680 although the open and high are letters, and
    // its seventh element, an object, does no harm.
    EXPECT_FALSE(quotes[1].open);
    EXPECT_FALSE(quotes[1].high);
    EXPECT_EQ(quotes[2].time, DateTime::utc(2024, 3, 5));
    // Checked as text, since the 18 decimals would not survive a double.
    EXPECT_EQ(quotes[2].close.toString(), "1712.123456789012345678");
    EXPECT_EQ(quotes[2].high, Decimal(1720));
    EXPECT_EQ(quotes[2].low, Decimal(1690));
    for (const auto& q : quotes) {
        EXPECT_EQ(q.currency, "CNY");
        EXPECT_EQ(q.source, "TENCENT");
    }

    // With no day series the qfqday series is read. The currency follows the hk prefix first, and
    // the second request shows that a currency in the context replaces it.
    answer(200, R"({"data":{"hk00700":{"qfqday":[["2024-03-04","300","301","302","299","10"]]}}})");
    auto adjusted = history("hk00700");
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_EQ(adjusted[0].currency, "HKD");
    answer(200, R"({"data":{"hk00700":{"day":[["2024-03-04","300","301","302","299","10"]]}}})");
    EXPECT_EQ(history("hk00700", "USD")[0].currency, "USD");
}

TEST_F(TencentProviderTest, HistoryFailuresMapToTheirTypes) {
    using T = MarketDataErrorType;
    // A body that is no JSON object is a broken payload, while an object without usable rows is an
    // empty range. The empty body belongs to the second group because the provider reads it as an
    // empty object. The key SH600519 does not match, since the symbol is looked up in the exact
    // letter case.
    const std::vector<FailureCase> cases = {
        {"list body", 200, "[]", T::providerError, someText("unexpected history payload")},
        {"not JSON", 200, "<html>", T::providerError, someText("unexpected history payload")},
        {"empty body", 200, "", T::noDataForRange, std::nullopt},
        {"no data", 200, R"({"code":1,"msg":"bad"})", T::noDataForRange, std::nullopt},
        {"data not an object", 200, R"({"data":[]})", T::noDataForRange, std::nullopt},
        {"other letter case", 200, R"({"data":{"SH600519":{"day":[["2024-03-04","1","2","3","4","5"]]}}})",
         T::noDataForRange, std::nullopt},
        {"no rows", 200, R"({"data":{"sh600519":{"day":[]}}})", T::noDataForRange, std::nullopt},
        {"short rows", 200, R"({"data":{"sh600519":{"day":[["2024-03-04","1","2","3","4"]]}}})", T::noDataForRange,
         std::nullopt},
        {"server error", 500, "{}", T::providerError, someText("The request returned an invalid status code of 500.")},
    };
    expectFailures(
        cases, [&] { history("sh600519"); }, "TENCENT", "application/json");
}

// Fifteen entries give ten hits. The index of kind ZS, the entry with four fields, the unknown
// market xx and the one without a code are skipped, and the second aapl merges into the first.
TEST_F(TencentProviderTest, SearchReadsTheSmartBox) {
    testing::LogCapture logs;
    // The literal for the 159915 entry is split before ETF for a reason: E is a hexadecimal digit,
    // so it would be read as part of the escape in front of it.
    const std::string entries =
        "us~aapl.oq~\xc6\xbb\xb9\xfb~*~GP^"
        "us~brk.b~\xb2\xae\xbf\xcb\xcf\xa3\xb6\xfb~*~GP^"
        "hk~700~\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9~*~GP^"
        "hk~80700~\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9\xb8\xdb\xd4\xaa"
        "R~*~GP^"
        "hk~9988~ali-u~*~GP^"
        "sh~600519~\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8~*~GP-A^"
        "sz~159915~\xb4\xb4\xd2\xb5\xb0\xe5"
        "ETF~*~ETF^"
        "BJ~430047~\xc5\xb5\xcb\xbc\xc0\xbc\xb5\xc2~*~gp^"
        "jj~000001~\xbb\xaa\xcf\xc4\xb3\xc9\xb3\xa4~*~KJ^"
        "sh~000001~\xc9\xcf\xd6\xa4\xd6\xb8\xca\xfd~*~ZS^"
        "sh~600000~\xc6\xd6\xb7\xa2\xd2\xf8\xd0\xd0~*^"
        "us~aapl~Apple again~*~GP^"
        "xx~1~x~*~GP^"
        "sh~~no code~*~GP^"
        "sh~600001~~*~GP-ETF";
    answer(200, "v_hint=\"" + entries + "\"");
    const auto hits = provider->search("腾讯 700");
    ASSERT_EQ(server.hits().size(), 1u);
    // The query goes out as percent-encoded UTF-8 with the space as a plus sign, although the
    // answer is GBK.
    EXPECT_EQ(server.hits()[0].target, "/s3/?q=%E8%85%BE%E8%AE%AF+700&t=all");

    // The first hit keeps its own name and XNAS, although the later aapl entry has another name
    // and no exchange code. BJ and gp show that market and kind are read in either letter case,
    // and the last hit takes its code as its name because the entry has none.
    const std::vector<testing::ExpectedHit> want = {
        {"AAPL", "苹果", "us", "美股", "equity", "usAAPL", someText("USD"), someText("XNAS")},
        {"BRK.B", "伯克希尔", "us", "美股", "equity", "usBRK.B", someText("USD"), std::nullopt},
        {"00700", "腾讯控股", "hk", "港交所", "equity", "hk00700", someText("HKD"), someText("XHKG")},
        {"80700", "腾讯控股港元R", "hk", "港交所", "equity", "hk80700", someText("CNH"), someText("XHKG")},
        {"09988", "ali-u", "hk", "港交所", "equity", "hk09988", someText("USD"), someText("XHKG")},
        {"600519", "贵州茅台", "sh", "上交所", "equity", "sh600519", someText("CNY"), someText("XSHG")},
        {"159915", "创业板ETF", "sz", "深交所", "etf", "sz159915", someText("CNY"), someText("XSHE")},
        {"430047", "诺思兰德", "bj", "北交所", "equity", "bj430047", someText("CNY"), someText("BSE")},
        {"000001", "华夏成长", "jj", "场外基金", "fund", "jj000001", someText("CNY"), std::nullopt},
        {"600001", "600001", "sh", "上交所", "etf", "sh600001", someText("CNY"), someText("XSHG")},
    };
    testing::expectHits(hits, want, "TENCENT");
    EXPECT_EQ(logs.startingWith("[TENCENT] 搜索请求 | query=\"腾讯 700\"").size(), 1u);
    EXPECT_EQ(logs.startingWith("[TENCENT] 搜索响应 | query=\"腾讯 700\" | 长度=").size(), 1u);

    // An N between the quotes is one entry with one field, too few for a hit. The logged length of
    // 10 counts the whole answer: seven characters up to the equals sign and three for the quoted
    // N.
    answer(200, "v_hint=\"N\"");
    EXPECT_TRUE(provider->search("none\n").empty());
    EXPECT_EQ(logs.startingWith("[TENCENT] 搜索响应 | query=\"none\" | 长度=10 | 可用=0").size(), 1u);
    EXPECT_EQ(logs.startingWith("[TENCENT] 搜索无可用结果 | query=\"none\"").size(), 1u);
    // The failure must reach both the caller and the log, so each is checked.
    answer(503, "");
    EXPECT_EQ(failureOf([&] { provider->search("x"); }).type(), MarketDataErrorType::providerError);
    EXPECT_EQ(
        logs.startingWith("[TENCENT] 搜索失败 | query=\"x\" | MarketDataException(providerError: TENCENT: ").size(),
        1u);
}

// The second answer has status 200 and a body, yet the probe must fail, because the line of the
// requested share is not in it.
TEST_F(TencentProviderTest, ProbeNeedsTheShareLine) {
    answer(200, tencentLine("sh600000", fields(40, {{3, "10"}})));
    provider->probe();
    EXPECT_EQ(server.hits()[0].target, "/q=sh600000");
    answer(200, "v_pv_none_match=\"1\";");
    const auto e = failureOf([&] { provider->probe(); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
    EXPECT_EQ(e.message(), "probe returned no data");
}

// Each time that cannot be read must return the given now: 13 digits are one too few, and
// 2024-01-02 15:0 is long enough but has a dash at index 4.
TEST(TencentMapperTest, TimesAndUsCodes) {
    using namespace tencent_mapper;
    // There is no fixture in this test, so it sets the zone itself; the dateText check needs it.
    testing::ScopedTimeZone zone("Asia/Shanghai");
    const DateTime now = DateTime::utc(2024, 3, 5, 1, 2, 3);
    EXPECT_EQ(parseTencentTime(std::string_view("20240102150000"), now), DateTime::utc(2024, 1, 2, 15));
    EXPECT_EQ(parseTencentTime(std::string_view("2024010215000"), now), now);
    EXPECT_EQ(parseTencentTime(std::string_view("2024-01-02 15:0"), now), now);
    EXPECT_EQ(parseTencentTime(std::nullopt, now), now);
    // The Z marks the time as UTC, so it stays at 10:00 and is not moved by eight hours.
    EXPECT_EQ(parseDate(std::string_view("2024-01-02T10:00:00Z"), now), DateTime::utc(2024, 1, 2, 10));
    EXPECT_EQ(parseDate(std::string_view("  "), now), now);
    EXPECT_EQ(parseDate(std::string_view("soon"), now), now);

    using Code = std::optional<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(parseUsCode(" aapl.oq "), Code(std::make_pair("AAPL", std::optional<std::string>("XNAS"))));
    EXPECT_EQ(parseUsCode("ibm.n"), Code(std::make_pair("IBM", std::optional<std::string>("XNYS"))));
    EXPECT_EQ(parseUsCode("spy.am"), Code(std::make_pair("SPY", std::optional<std::string>("XASE"))));
    // The suffix pk is cut without naming an exchange, while the b of brk.b is no known suffix and
    // stays in the symbol.
    EXPECT_EQ(parseUsCode("otc.pk"), Code(std::make_pair("OTC", std::optional<std::string>())));
    EXPECT_EQ(parseUsCode("brk.b"), Code(std::make_pair("BRK.B", std::optional<std::string>())));
    EXPECT_EQ(parseUsCode(".oq"), Code(std::make_pair(".OQ", std::optional<std::string>())));
    EXPECT_EQ(parseUsCode(" "), std::nullopt);
    EXPECT_EQ(TencentProvider::dateText(DateTime::local(2024, 1, 2)), "2024-01-01");
    // The prefix test respects letter case, so HK in capitals falls through to CNY.
    EXPECT_EQ(TencentProvider::currencyFor("HK00700"), "CNY");
}

}  // namespace
}  // namespace qv
