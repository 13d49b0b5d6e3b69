/*
 * Exercises the client over scripted providers and a fake clock, so that answers and failures are
 * set by the test. The tests compare three things: the contexts produced, the calls a provider
 * received, and the captured log lines. The fakes are shared with the client, which lets a test
 * change a script or clear the calls between two steps; scripts therefore carry over to later
 * steps of the same test. The last test builds the real services instead and looks only at their
 * order.
 */
#include "core/market_data/market_data_client.h"

#include "core/database/tables/asset_records.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/registry/provider_registry.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_market_provider.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = InstrumentKind;
using Type = MarketDataErrorType;
using Opt = std::optional<std::string>;

// Provider preference and provider symbol are left as AssetRecord sets them; a test that needs
// them fills them in afterwards.
AssetRecord asset(std::string symbol, std::string type, std::string currency, Opt mic = std::nullopt) {
    AssetRecord a;
    // The id must be built before the next line moves the symbol away; the name is then read from
    // the record, not from the emptied parameter.
    a.id = "a-" + symbol;
    a.symbol = std::move(symbol);
    a.name = a.symbol;
    a.instrumentType = std::move(type);
    a.quoteCurrency = std::move(currency);
    a.exchangeMic = std::move(mic);
    a.quoteMode = "market";
    return a;
}

// Currency comes before exchange here, and both have the same type, so swapped arguments would
// compile. With the default empty native symbol, latestForSearchResult skips the direct request.
SearchResult hit(std::string symbol, std::string type, Opt currency, Opt mic, std::string provider = "YAHOO",
                 std::string native = "") {
    SearchResult h;
    h.symbol = std::move(symbol);
    h.name = h.symbol + " Inc.";
    h.type = std::move(type);
    h.currency = std::move(currency);
    h.mic = std::move(mic);
    h.providerId = std::move(provider);
    h.nativeSymbol = std::move(native);
    return h;
}

MarketQuote quote(const char* close, std::string source, std::string currency = "USD") {
    MarketQuote q;
    q.time = DateTime::utc(2024, 3, 4);
    // The price is given as text, so no binary floating-point value comes in between.
    q.close = Decimal(close);
    q.currency = std::move(currency);
    q.source = std::move(source);
    return q;
}

// GoogleTest makes a new fixture for each test, so scripts and recorded calls don't leak from one
// test to the next.
class MarketDataClientTest : public ::testing::Test {
protected:
    // The client gets a logger because several tests read its log lines.
    MarketDataClient client(std::map<std::string, int> priorities = {}) {
        return MarketDataClient(fakes.all(), std::move(priorities), AppLogger("Quenval.行情源"), clock);
    }

    // Passed to the client by reference, so it is a member that outlives the clients created
    // inside a test body.
    testing::FakeClock clock;
    testing::ScriptedMarketProviders fakes;
};

TEST_F(MarketDataClientTest, AssetRowsBecomeContexts) {
    struct Case {
        AssetRecord asset;
        Kind kind;
        std::string symbol;
        Opt currency;
    };
    // In the first row the pair beats the stored HKD. "EURUSD" has no slash and "A/B/C" has two,
    // so both keep the whole symbol and the row's currency.
    const Case cases[] = {
        {asset("USD/CNY", "fx", "HKD"), Kind::fx, "USD", "CNY"},
        {asset("EURUSD", "fx", "USD"), Kind::fx, "EURUSD", "USD"},
        {asset("A/B/C", "fx", "USD"), Kind::fx, "A/B/C", "USD"},
        {asset("XAU", "precious_metal", "USD"), Kind::equity, "XAU", "USD"},
        {asset("BTC", "crypto", "USD"), Kind::crypto, "BTC", "USD"},
        {asset("T 4.5", "bond", "USD"), Kind::bond, "T 4.5", "USD"},
        {asset("XAG", "metal", "USD"), Kind::metal, "XAG", "USD"},
        {asset("AAPL240119C00150000", "option", "USD"), Kind::option, "AAPL240119C00150000", "USD"},
        {asset("510300", "etf", "CNY", "XSHG"), Kind::equity, "510300", "CNY"},
        {asset("BTC/USD", "crypto", "EUR"), Kind::crypto, "BTC/USD", "EUR"},  // only fx splits
    };
    auto c = client();
    for (const auto& k : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(k.asset.symbol + " " + k.asset.instrumentType);
        const auto ctx = c.contextForAsset(k.asset);
        EXPECT_EQ(ctx.instrument.kind, k.kind);
        EXPECT_EQ(ctx.instrument.symbol, k.symbol);
        EXPECT_EQ(ctx.instrument.currency, k.currency);
        EXPECT_EQ(ctx.quoteCurrency, k.currency);
        // Exchange and type pass through unchanged, even where the kind is generalised: the "etf"
        // row becomes equity but keeps its type.
        EXPECT_EQ(ctx.instrument.mic, k.asset.exchangeMic);
        EXPECT_EQ(ctx.instrument.instrumentType, k.asset.instrumentType);
        EXPECT_EQ(ctx.preferredProvider, std::nullopt);
    }

    auto stored = asset("AAPL", "equity", "USD", "XNAS");
    stored.preferredProvider = "SINA";
    stored.providerSymbol = "gb_aapl";
    // Capture starts after the table loop, so the comparison below sees just the one mapping line.
    testing::LogCapture logs;
    const auto ctx = c.contextForAsset(stored);
    EXPECT_EQ(ctx.preferredProvider, "SINA");
    EXPECT_EQ(ctx.providerSymbol, "gb_aapl");
    // The last field shows the stored provider; a row without a preference logs "auto" there.
    EXPECT_EQ(logs.startingWith("[行情] "),
              std::vector<std::string>{"[行情] 资产映射 | AAPL | kind=equity | mic=XNAS | ccy=USD | provider=SINA"});
}

TEST_F(MarketDataClientTest, SearchHitsBecomeContextsOrNone) {
    struct Case {
        SearchResult hit;
        std::optional<Kind> kind;  // none: the hit cannot be mapped
        std::string symbol;
        Opt currency, mic, type;
    };
    // USDT has four characters and the second row has no currency, so neither crypto hit maps.
    // "Crypto" and "BOND" show that case is ignored, and the XNAS of a crypto hit is dropped. XSHG
    // and XHKG supply the missing CNY and HKD. The fund has neither currency nor exchange and
    // still maps, without a currency.
    const Case cases[] = {
        {hit("BTC", "crypto", "USDT", std::nullopt), std::nullopt, "", {}, {}, {}},
        {hit("BTC", "crypto", std::nullopt, std::nullopt), std::nullopt, "", {}, {}, {}},
        {hit("BTC", "Crypto", "USD", "XNAS"), Kind::crypto, "BTC", "USD", std::nullopt, std::nullopt},
        {hit("EUR/USD", "fx", std::nullopt, std::nullopt), Kind::fx, "EUR", "USD", std::nullopt, std::nullopt},
        {hit("EURUSD", "fx", "USD", std::nullopt), std::nullopt, "", {}, {}, {}},
        {hit("T", "BOND", "USD", "XNYS"), Kind::bond, "T", "USD", "XNYS", "bond"},
        {hit("510300", "ETF", std::nullopt, "XSHG"), Kind::equity, "510300", "CNY", "XSHG", "etf"},
        {hit("0700", "equity", std::nullopt, "XHKG"), Kind::equity, "0700", "HKD", "XHKG", "equity"},
        {hit("ABC", "fund", std::nullopt, std::nullopt), Kind::equity, "ABC", std::nullopt, std::nullopt, "fund"},
    };
    auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hit.symbol + " " + k.hit.type);
        const auto ctx = c.contextForSearchResult(k.hit);
        ASSERT_EQ(ctx.has_value(), k.kind.has_value());
        // A refused hit has nothing further to compare; the assertion above has already checked
        // that refusal was expected.
        if (!ctx) continue;
        EXPECT_EQ(ctx->instrument.kind, *k.kind);
        EXPECT_EQ(ctx->instrument.symbol, k.symbol);
        EXPECT_EQ(ctx->instrument.currency, k.currency);
        // The context's currency is the hit's own (or its exchange's), not the one split from an fx pair.
        EXPECT_EQ(ctx->quoteCurrency, k.hit.type == "fx" ? k.hit.currency : k.currency);
        EXPECT_EQ(ctx->instrument.mic, k.mic);
        EXPECT_EQ(ctx->instrument.instrumentType, k.type);
        // YAHOO is the default provider of the hit helper; it is carried over as a preference, not
        // as a restriction.
        EXPECT_EQ(ctx->preferredProvider, "YAHOO");
        // The native symbol is not put in the context; latestForSearchResult passes it separately
        // on the direct route.
        EXPECT_EQ(ctx->providerSymbol, std::nullopt);
    }
}

TEST_F(MarketDataClientTest, LatestForAHitTriesItsOwnProviderThenFallsBack) {
    auto c = client();
    testing::LogCapture logs;

    // Unmappable: no provider is asked.
    auto error = [&] {
        try {
            // The hit has both a provider and a native symbol, so only the failed mapping can keep
            // the direct request from being sent.
            c.latestForSearchResult(hit("BTC", "crypto", "USDT", std::nullopt, "YAHOO", "BTC-USDT"));
        } catch (const MarketDataException& e) {
            return e.toString();
        }
        // Reached after no exception was thrown; the empty text then fails the comparison below.
        return std::string();
    }();
    EXPECT_EQ(error, "MarketDataException(resolutionFailed: BTC)");
    EXPECT_TRUE(fakes.yahoo->calls().empty());

    // Direct: the native symbol goes to the hit's provider as is.
    fakes.sina->onLatest = [] { return quote("10", "SINA"); };
    EXPECT_EQ(c.latestForSearchResult(hit("AAPL", "equity", "USD", "XNAS", "SINA", "gb_aapl")).source, "SINA");
    // One call in the list means the direct answer was returned without going on to the failover.
    EXPECT_EQ(fakes.sina->calls(), std::vector<std::string>{"latest gb_aapl"});

    // The direct fetch fails: the failover puts the hit's provider first among equals.
    fakes.sina->clearCalls();
    // SINA answered the previous step, so it is made to fail here; otherwise its old script could
    // still supply a price.
    fakes.sina->onLatest = []() -> MarketQuote { throw MarketDataException(Type::symbolNotFound, "SINA"); };
    // This script accepts a single symbol. The direct request with "usAAPL.OQ" fails, and the
    // failover's own "usAAPL", derived from the ticker and exchange, succeeds.
    fakes.tencent->onLatestFor = [](const std::string& symbol) {
        if (symbol != "usAAPL") throw MarketDataException(Type::symbolNotFound, "TENCENT");
        return quote("11", "TENCENT");
    };
    EXPECT_EQ(c.latestForSearchResult(hit("AAPL", "equity", "USD", "XNAS", "TENCENT", "usAAPL.OQ")).source, "TENCENT");
    // The order proves the route: the native symbol first, then the derived one, both at the same
    // provider.
    EXPECT_EQ(fakes.tencent->calls(), (std::vector<std::string>{"latest usAAPL.OQ", "latest usAAPL"}));
    EXPECT_EQ(logs.startingWith("[行情] 搜索结果直连取价失败，回退")[0],
              "[行情] 搜索结果直连取价失败，回退 | AAPL | 来源=TENCENT | 原生代码=usAAPL.OQ | "
              "MarketDataException(symbolNotFound: TENCENT)");

    // No native symbol: straight to the failover.
    fakes.tencent->clearCalls();
    // YAHOO could answer now, yet TENCENT is expected: the hit's provider is preferred in the
    // failover too.
    fakes.yahoo->onLatest = [] { return quote("12", "YAHOO"); };
    EXPECT_EQ(c.latestForSearchResult(hit("AAPL", "equity", "USD", "XNAS", "TENCENT", "")).source, "TENCENT");
    // A single call with the derived symbol shows that no direct attempt was made with the empty
    // native one.
    EXPECT_EQ(fakes.tencent->calls(), std::vector<std::string>{"latest usAAPL"});

    // The failover fails: the error reaches the caller and is logged at error level.
    fakes.tencent->onLatest = []() -> MarketQuote { throw MarketDataException(Type::symbolNotFound, "TENCENT"); };
    // SINA still has its failing script from the earlier step.
    fakes.yahoo->onLatest = []() -> MarketQuote { throw MarketDataException(Type::symbolNotFound, "YAHOO"); };
    EXPECT_THROW(c.latestForSearchResult(hit("ZZZ", "equity", "USD", "XNAS", "YAHOO", "")), MarketDataException);
    const auto failed = logs.startingWith("[行情] 搜索结果取价失败");
    // With no native symbol there is no direct attempt, and the one failure is logged once before
    // it is rethrown.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "[行情] 搜索结果取价失败 | ZZZ | 来源=YAHOO");
}

TEST_F(MarketDataClientTest, SearchPassesTheRegistryAnswerAndLogsFailures) {
    auto c = client();
    fakes.yahoo->onSearch = [] { return std::vector<SearchResult>{hit("AAPL", "equity", "USD", "XNAS")}; };
    testing::LogCapture logs;
    EXPECT_EQ(c.search("apple").size(), 1u);
    EXPECT_EQ(logs.startingWith("[行情] "),
              (std::vector<std::string>{"[行情] 搜索开始 | 关键词=\"apple\" | 指定源=自动",
                                        "[行情] 搜索返回 | 关键词=\"apple\" | 结果=1"}));

    // YAHOO times out while two others find nothing: the timeout must reach the caller instead of
    // an empty list.
    fakes.yahoo->onSearch = []() -> std::vector<SearchResult> { throw MarketDataException(Type::timeout, "YAHOO"); };
    fakes.sina->onSearch = [] { return std::vector<SearchResult>{}; };
    fakes.tencent->onSearch = [] { return std::vector<SearchResult>{}; };
    // Drops the lines of the successful search.
    logs.clear();
    // The line break inside the query is there to check that it disappears from the log message.
    EXPECT_THROW(c.search("apple\nforged"), MarketDataException);
    const auto records = logs.records();
    ASSERT_FALSE(records.empty());
    // The client logs its failure just before rethrowing, so its record is the last one, whatever
    // was logged earlier.
    EXPECT_EQ(records.back().message, "[行情] 搜索失败 | 关键词=\"appleforged\" | 指定源=自动");
    // The exception text travels in the record's error field, apart from the message.
    EXPECT_EQ(records.back().error, "MarketDataException(timeout: YAHOO)");
}

TEST_F(MarketDataClientTest, HistoryAndProbeGoThroughTheRegistryAndHealth) {
    fakes.tencent->onHistory = [] { return std::vector<MarketQuote>{quote("1700", "TENCENT", "CNY")}; };
    // Scripted before the probe below, which is expected to report the exception as an unreachable
    // provider and not to throw it.
    fakes.yahoo->onProbe = [] { throw MarketDataException(Type::timeout, "YAHOO"); };
    // Priority 0 is meant to put TENCENT ahead of the providers left at their defaults.
    auto c = client({{"TENCENT", 0}});
    ASSERT_EQ(c.providers().size(), 4u);
    const auto quotes = c.history(asset("600519", "equity", "CNY", "XSHG"), DateTime::utc(2024), DateTime::utc(2025));
    ASSERT_EQ(quotes.size(), 1u);
    // The Shanghai exchange turns 600519 into "sh600519", which shows that the context was built
    // from the row before the request.
    EXPECT_EQ(fakes.tencent->calls(), std::vector<std::string>{"history sh600519"});

    const auto results = c.probe();
    EXPECT_EQ(results.size(), 4u);
    EXPECT_FALSE(results.at("YAHOO").reachable);
    // The health service keeps the probe's result, so it can be asked later without another probe.
    EXPECT_EQ(c.health().isReachable("YAHOO"), false);
    // By now TENCENT has the user's priority and YAHOO has failed its probe, so TENCENT leads.
    EXPECT_EQ(c.registry().orderedProviders(c.contextForAsset(asset("AAPL", "equity", "USD")), true).front()->id(),
              "TENCENT");
}

TEST(MarketDataClientPriorities, ReadFromKeyValueRows) {
    // Blanks and a single sign are accepted. Refused are a word, a fraction, a number beyond int,
    // a double sign and a sign alone; "quote.last_report" lacks the prefix.
    const std::map<std::string, std::string> rows = {
        {"provider.priority.SINA", "x"},
        {"provider.priority.sina", "1"},
        {"provider.priority.YAHOO", " 2 "},
        {"provider.priority.TENCENT", "-1"},
        {"provider.priority.CURRENCY_API", "+3"},
        {"provider.priority.A", "1.5"},
        {"provider.priority.B", "99999999999"},
        {"provider.priority.C", "+-1"},
        {"provider.priority.D", "-"},
        {"quote.last_report", "{}"},
        {"provider.priority.", "4"},
    };
    // "SINA" held "x" and is absent, while the separate key "sina" survives. The bare prefix gives
    // the empty id.
    const std::map<std::string, int> expected = {
        {"sina", 1}, {"YAHOO", 2}, {"TENCENT", -1}, {"CURRENCY_API", 3}, {"", 4},
    };
    EXPECT_EQ(MarketDataClient::prioritiesFromKeyValues(rows), expected);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The four real services as the client registers them, ordered for a few instruments (nothing is sent).
TEST(MarketDataClientServices, DefaultOrderFollowsTheServicesCapabilitiesAndPriorities) {
    testing::FakeClock clock;
    // No priorities and no logger: the order below comes from the services' own defaults.
    MarketDataClient client({}, std::nullopt, clock);
    // Reduces the provider list to ids, so a mismatch prints readable names.
    auto order = [&](InstrumentId instrument, std::optional<std::string> preferred = std::nullopt) {
        QuoteContext ctx;
        ctx.instrument = std::move(instrument);
        ctx.preferredProvider = std::move(preferred);
        std::vector<std::string> ids;
        for (const auto& p : client.registry().orderedProviders(ctx, true)) ids.push_back(p->id());
        return ids;
    };
    using Ids = std::vector<std::string>;
    // TENCENT drops out for London, CURRENCY_API appears just for the fx pair, and crypto leaves
    // YAHOO alone. Preferring TENCENT moves it from last to first while YAHOO and SINA keep their
    // relative order.
    EXPECT_EQ(order({Kind::equity, "AAPL", "XNAS", "USD", "equity"}), (Ids{"YAHOO", "SINA", "TENCENT"}));
    EXPECT_EQ(order({Kind::fx, "EUR", std::nullopt, "USD", std::nullopt}), (Ids{"YAHOO", "SINA", "CURRENCY_API"}));
    EXPECT_EQ(order({Kind::equity, "VOD", "XLON", "GBP", "equity"}), (Ids{"YAHOO", "SINA"}));
    EXPECT_EQ(order({Kind::equity, "AAPL", "XNAS", "USD", "equity"}, "TENCENT"), (Ids{"TENCENT", "YAHOO", "SINA"}));
    EXPECT_EQ(order({Kind::crypto, "BTC", std::nullopt, "USD", std::nullopt}), (Ids{"YAHOO"}));
}

}  // namespace
}  // namespace qv
