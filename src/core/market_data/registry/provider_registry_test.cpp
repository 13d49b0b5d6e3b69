/*
 * Exercises the registry's failover against scripted providers: which candidates are picked and in
 * what order, which failures pass on to the next one, which feed the breaker, and what the caller
 * finally gets. The fixture holds a fake clock, the scripted providers and a health service; a
 * registry built from them is driven through its public calls, then judged by its results, the
 * providers' call lists, the breaker state and the captured log lines. Health is handed over at
 * construction, so reachability has to be set before the registry is made. The rate limiter test
 * stands apart and measures real elapsed time.
 */
#include "core/market_data/registry/provider_registry.h"

#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/registry/provider_health.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/market_test_support.h"
#include "support/scripted_market_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Kind = InstrumentKind;
using Type = MarketDataErrorType;

using FakeProvider = testing::ScriptedMarketProvider;

// The defaults give a quote the registry accepts when the close is positive. Tests spoil one part
// at a time: a close of "0" or "-2", or a blank currency, makes it invalid.
MarketQuote quote(const char* close, const std::string& source, DateTime time = DateTime::utc(2024, 3, 4),
                  std::string currency = "USD") {
    MarketQuote q;
    q.time = time;
    q.close = Decimal(close);
    q.currency = std::move(currency);
    q.source = source;
    return q;
}

// On the default XNAS the resolver yields a symbol for YAHOO, SINA and TENCENT alike. Passing
// nullopt for the MIC makes it infer the exchange from the symbol's shape instead.
QuoteContext equity(std::string symbol, std::optional<std::string> mic = "XNAS") {
    QuoteContext ctx;
    ctx.instrument = InstrumentId{Kind::equity, std::move(symbol), std::move(mic), "USD", "equity"};
    ctx.quoteCurrency = "USD";
    return ctx;
}

QuoteContext fxPair(std::string base, std::string quoteCcy) {
    QuoteContext ctx;
    // The currency is copied here and moved only on the next line; swapping the two would leave
    // the instrument with a moved-from currency.
    ctx.instrument = InstrumentId{Kind::fx, std::move(base), std::nullopt, quoteCcy, std::nullopt};
    ctx.quoteCurrency = std::move(quoteCcy);
    return ctx;
}

// Returns the failure by value, so a test can check its type, provider and text after the call has
// ended.
MarketDataException thrown(const std::function<void()>& call) {
    return testing::marketFailureOf(call);
}

// Shared setup of the registry tests. The named providers point to the same objects as `all`, so a
// script assigned through `yahoo` or `sina` takes effect even on a registry that already exists.
class ProviderRegistryTest : public ::testing::Test {
protected:
    // No probe is run here. The ordering cases that use a health service in this state expect no
    // candidate to be dropped.
    ProviderRegistryTest() {
        all = fakes.all();
        health = std::make_shared<ProviderHealthService>(all, clock);
    }

    // Each registry takes the health service current at this moment and starts with its own
    // breaker and limiter, so failure counts do not carry over from one registry to the next.
    std::unique_ptr<ProviderRegistry> makeRegistry(std::map<std::string, int> priorities = {}) {
        return std::make_unique<ProviderRegistry>(std::move(priorities), health, AppLogger("Quenval.行情源"), all,
                                                  clock);
    }

    // Marks the providers unreachable through a forced probe that only they fail.
    void markUnreachable(std::vector<std::string> ids) {
        // Stubs with the same ids are probed in place of the scripted providers, whose call lists
        // therefore hold only what the registry asked. The registry still sees the result because
        // reachability goes by id.
        std::vector<std::shared_ptr<MarketDataProvider>> probed;
        for (auto& p : all) {
            const bool down = std::find(ids.begin(), ids.end(), p->id()) != ids.end();
            // The id and the flag are captured by value since the stub keeps the lambda after this
            // loop step has ended.
            probed.push_back(std::make_shared<testing::StubMarketProvider>(p->id(), 0, [id = p->id(), down] {
                if (down) throw MarketDataException(Type::timeout, id);
            }));
        }
        // This replaces the service rather than changing it; a registry made earlier keeps the old
        // one and does not notice.
        health = std::make_shared<ProviderHealthService>(probed, clock);
        health->check(true);
    }

    static std::vector<std::string> ids(const std::vector<std::shared_ptr<MarketDataProvider>>& providers) {
        std::vector<std::string> out;
        for (const auto& p : providers) out.push_back(p->id());
        return out;
    }

    testing::FakeClock clock;
    testing::ScriptedMarketProviders fakes;
    // These initializers read `fakes`, which must stay declared above them because members are
    // initialized in declaration order.
    std::shared_ptr<FakeProvider> yahoo = fakes.yahoo, tencent = fakes.tencent, sina = fakes.sina,
                                  currencyApi = fakes.currencyApi;
    // The order here is the registration order, which decides between providers of equal priority:
    // YAHOO, then TENCENT, then SINA.
    std::vector<std::shared_ptr<MarketDataProvider>> all;
    std::shared_ptr<ProviderHealthService> health;
    const DateTime from = DateTime::utc(2024, 3, 1);
    const DateTime to = DateTime::utc(2024, 3, 5);
};

TEST_F(ProviderRegistryTest, OrdersByReachabilityPreferenceAndPriority) {
    using Ids = std::vector<std::string>;
    // One row of the ordering table: the request, the user's priorities and the unreachable ids on
    // one side, the exact order expected on the other.
    struct Case {
        const char* name;
        QuoteContext ctx;
        std::map<std::string, int> priorities;
        Ids unreachable;
        Ids expected;
    };
    auto preferring = [](QuoteContext ctx, std::string id) {
        ctx.preferredProvider = std::move(id);
        return ctx;
    };
    // Lower priority numbers come first, and user values replace the defaults. SINA normally
    // follows YAHOO, whose default is 1; given 0 it moves ahead, and TENCENT given -5 does
    // likewise. A preferred provider precedes even a better priority, but only while it is
    // reachable. TENCENT is missing from the XLON and fx rows because it is no candidate there.
    const Case cases[] = {
        {"equity on XNAS", equity("AAPL"), {}, {}, {"YAHOO", "SINA", "TENCENT"}},
        {"fx pair", fxPair("EUR", "USD"), {}, {}, {"YAHOO", "SINA", "CURRENCY_API"}},
        {"equity on XLON", equity("VOD", "XLON"), {}, {}, {"YAHOO", "SINA"}},
        {"crypto",
         [] {
             QuoteContext c;
             c.instrument = InstrumentId{Kind::crypto, "BTC", std::nullopt, "USD", std::nullopt};
             return c;
         }(),
         {},
         {},
         {"YAHOO"}},
        {"preferred TENCENT", preferring(equity("AAPL"), "TENCENT"), {}, {}, {"TENCENT", "YAHOO", "SINA"}},
        {"user priority 0 for SINA", equity("AAPL"), {{"SINA", 0}}, {}, {"SINA", "YAHOO", "TENCENT"}},
        {"preference beats user priority",
         preferring(equity("AAPL"), "TENCENT"),
         {{"SINA", 0}},
         {},
         {"TENCENT", "SINA", "YAHOO"}},
        {"negative user priority", equity("AAPL"), {{"TENCENT", -5}}, {}, {"TENCENT", "YAHOO", "SINA"}},
        {"equal priorities keep registration order",
         equity("AAPL"),
         {{"YAHOO", 7}, {"TENCENT", 7}, {"SINA", 7}},
         {},
         {"YAHOO", "TENCENT", "SINA"}},
        {"preferred id compares exactly", preferring(equity("AAPL"), "tencent"), {}, {}, {"YAHOO", "SINA", "TENCENT"}},
        {"unreachable preferred is dropped", preferring(equity("AAPL"), "TENCENT"), {}, {"TENCENT"}, {"YAHOO", "SINA"}},
        {"all unreachable: all tried",
         equity("AAPL"),
         {},
         {"YAHOO", "TENCENT", "SINA", "CURRENCY_API"},
         {"YAHOO", "SINA", "TENCENT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service per row keeps the outage set up by one row from leaking into the next.
        health = std::make_shared<ProviderHealthService>(all, clock);
        if (!c.unreachable.empty()) markUnreachable(c.unreachable);
        EXPECT_EQ(ids(makeRegistry(c.priorities)->orderedProviders(c.ctx, true)), c.expected);
    }
}

TEST_F(ProviderRegistryTest, UnreachableCandidatesAreLoggedAndAllTriedWhenNoneIsReachable) {
    markUnreachable({"YAHOO", "TENCENT", "SINA", "CURRENCY_API"});
    testing::LogCapture logs;
    makeRegistry()->orderedProviders(equity("AAPL"), false);
    // Exactly one line is expected: when no candidate is reachable, the fallback is logged once
    // and no skip line appears for the single providers.
    EXPECT_EQ(logs.startingWith("[行情源] "), std::vector<std::string>{"[行情源] 所有候选都不可达，回退尝试全部"});

    // With one provider down the others remain, so the fallback does not apply and the log names
    // only the one left out.
    markUnreachable({"SINA"});
    logs.clear();
    makeRegistry()->orderedProviders(equity("AAPL"), false);
    EXPECT_EQ(logs.startingWith("[行情源] "), std::vector<std::string>{"[行情源] 跳过 SINA | 健康探测不可达"});
}

TEST_F(ProviderRegistryTest, HistoryDropsInvalidQuotesSortsAndFailsOver) {
    yahoo->onHistory = []() -> std::vector<MarketQuote> { throw MarketDataException(Type::timeout, "YAHOO"); };
    // Six quotes arrive out of order. The closes 0 and -2 and the blank currency are dropped,
    // leaving closes 1, 2.50 and 3, which sort to 2 March, 3 March 08:00 and 4 March. One bad
    // quote does not spoil the answer.
    sina->onHistory = [] {
        return std::vector<MarketQuote>{
            quote("3", "SINA", DateTime::utc(2024, 3, 4)),       quote("0", "SINA", DateTime::utc(2024, 3, 1)),
            quote("1", "SINA", DateTime::utc(2024, 3, 2)),       quote("-2", "SINA", DateTime::utc(2024, 3, 3)),
            quote("2.50", "SINA", DateTime::utc(2024, 3, 3, 8)), quote("4", "SINA", DateTime::utc(2024, 3, 5), " "),
        };
    };
    auto registry = makeRegistry();
    // Two failures put SINA one short of the three that open its circuit. If the fetch did not
    // reset the count, the two recorded afterwards would open it.
    registry->breaker().recordFailure("SINA");
    registry->breaker().recordFailure("SINA");
    testing::LogCapture logs;
    auto quotes = registry->fetchHistorical(equity("AAPL"), from, to);
    ASSERT_EQ(quotes.size(), 3u);
    // The success reset SINA's count: two more failures leave it closed.
    registry->breaker().recordFailure("SINA");
    registry->breaker().recordFailure("SINA");
    EXPECT_TRUE(registry->breaker().isAllowed("SINA"));
    EXPECT_EQ(quotes[0].close, Decimal("1"));
    EXPECT_EQ(quotes[1].close, Decimal("2.5"));
    EXPECT_EQ(quotes[2].close, Decimal("3"));
    EXPECT_EQ(yahoo->calls(), std::vector<std::string>{"history AAPL"});
    // The provider is asked by its own symbol: the resolver turns AAPL on XNAS into usAAPL for
    // SINA, while YAHOO gets plain AAPL.
    EXPECT_EQ(sina->calls(), std::vector<std::string>{"history usAAPL"});
    EXPECT_TRUE(tencent->calls().empty());
    // The success line describes the cleaned list: the count is 3 rather than 6, the range runs
    // from the first to the last sorted quote, and the latest price is that of the last one.
    const std::vector<std::string> expected = {
        "[行情源] 尝试 YAHOO | symbol=AAPL | 历史",
        "[行情源] YAHOO 失败 | symbol=AAPL | MarketDataException(timeout: YAHOO)",
        "[行情源] 尝试 SINA | symbol=usAAPL | 历史",
        "[行情源] SINA 成功 | symbol=usAAPL | 条数=3 | 2024-03-02 00:00:00.000Z~2024-03-04 00:00:00.000Z | 最新=3 USD",
    };
    EXPECT_EQ(logs.startingWith("[行情源] "), expected);
}

// In each round YAHOO gives only an invalid quote, SINA times out and TENCENT gives an empty list.
// Having nothing usable becomes noDataForRange, which moves on without counting; only SINA's
// time-outs add up, and the third opens its circuit.
TEST_F(ProviderRegistryTest, OnlyInvalidQuotesThenTimeOutGivesTheTimeOutAndCountsOnlyIt) {
    yahoo->onHistory = [] { return std::vector<MarketQuote>{quote("0", "YAHOO")}; };
    sina->onHistory = []() -> std::vector<MarketQuote> { throw MarketDataException(Type::timeout, "SINA"); };
    tencent->onHistory = [] { return std::vector<MarketQuote>{}; };
    auto registry = makeRegistry();
    for (int i = 0; i < 3; ++i) {
        auto error = thrown([&] { registry->fetchHistorical(equity("AAPL"), from, to); });
        // TENCENT answered last with nothing usable.
        EXPECT_EQ(error.toString(), "MarketDataException(noDataForRange: TENCENT)");
    }
    EXPECT_TRUE(registry->breaker().isAllowed("YAHOO"));
    EXPECT_TRUE(registry->breaker().isAllowed("TENCENT"));
    EXPECT_FALSE(registry->breaker().isAllowed("SINA"));

    // With the time-out last, the caller gets it.
    ProviderRegistry second({}, health, std::nullopt, {yahoo, sina}, clock);
    auto error = thrown([&] { second.fetchHistorical(equity("AAPL"), from, to); });
    EXPECT_EQ(error.type(), Type::timeout);
    EXPECT_EQ(error.providerId(), "SINA");
}

// Tells two endings apart: noProvidersAvailable when nobody can serve the kind of instrument, and
// allProvidersFailed when there were candidates but none was asked successfully and no error was
// kept.
TEST_F(ProviderRegistryTest, EndsWithAllProvidersFailedOrNoProvidersAvailable) {
    auto registry = makeRegistry();
    testing::LogCapture logs;
    // Only YAHOO serves options: without it nobody can take this one.
    QuoteContext nobody;
    nobody.instrument = InstrumentId{Kind::option, "X", std::nullopt, std::nullopt, std::nullopt};
    auto only = std::vector<std::shared_ptr<MarketDataProvider>>{tencent, sina, currencyApi};
    ProviderRegistry without({}, health, AppLogger("Quenval.行情源"), only, clock);
    EXPECT_EQ(thrown([&] { without.fetchHistorical(nobody, from, to); }).toString(),
              "MarketDataException(noProvidersAvailable)");
    EXPECT_EQ(thrown([&] { without.fetchLatest(nobody); }).toString(), "MarketDataException(noProvidersAvailable)");
    // Having no candidates at all is reported by the exception alone; nothing is logged.
    EXPECT_TRUE(logs.records().empty());

    // Every candidate unresolvable: a Tencent and Sina pattern that matches nothing, and YAHOO's circuit open.
    for (int i = 0; i < 3; ++i) registry->breaker().recordFailure("YAHOO");
    // Six characters starting with 12 match no exchange prefix, and the digits rule out the
    // letters-only guess, so TENCENT and SINA get no symbol. YAHOO would accept the bare code,
    // which is why its circuit had to be opened first.
    auto unresolvable = equity("12345X", std::nullopt);
    EXPECT_EQ(thrown([&] { registry->fetchHistorical(unresolvable, from, to); }).toString(),
              "MarketDataException(allProvidersFailed)");
    EXPECT_EQ(thrown([&] { registry->fetchLatest(unresolvable); }).toString(),
              "MarketDataException(allProvidersFailed)");
    EXPECT_TRUE(yahoo->calls().empty());
    const auto messages = logs.startingWith("[行情源] 全部失败");
    ASSERT_EQ(messages.size(), 2u);
    // The closing null stands for the last error: passing over a provider, whether for an open
    // circuit or a missing symbol, does not set one.
    EXPECT_EQ(messages[0], "[行情源] 全部失败 | InstrumentId(InstrumentKind.equity, 12345X, mic: null) | null");
}

// Failover covers MarketDataException only. Another exception type leaves fetchHistorical and
// fetchLatest unchanged, and the providers further down are not asked.
TEST_F(ProviderRegistryTest, UntypedErrorsEndHistoryAndLatestAtOnce) {
    yahoo->onHistory = []() -> std::vector<MarketQuote> { throw std::runtime_error("parser bug"); };
    yahoo->onLatest = []() -> MarketQuote { throw std::runtime_error("parser bug"); };
    auto registry = makeRegistry();
    EXPECT_THROW(registry->fetchHistorical(equity("AAPL"), from, to), std::runtime_error);
    EXPECT_THROW(registry->fetchLatest(equity("AAPL")), std::runtime_error);
    EXPECT_TRUE(sina->calls().empty());
}

// A quote that came back but cannot be used makes the registry move on as after an error. YAHOO
// fails on its currency and SINA on its close, three times each, yet both circuits stay closed
// because validationFailed is not counted.
TEST_F(ProviderRegistryTest, LatestTreatsAFailedValidationAsAnUncountedProviderFailure) {
    yahoo->onLatest = [] { return quote("5", "YAHOO", DateTime::utc(2024, 3, 4), ""); };
    sina->onLatest = [] { return quote("0", "SINA"); };
    tencent->onLatest = [] { return quote("187.5", "TENCENT", DateTime::utc(2024, 3, 4, 20)); };
    auto registry = makeRegistry();
    testing::LogCapture logs;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(registry->fetchLatest(equity("AAPL")).source, "TENCENT");
    EXPECT_TRUE(registry->breaker().isAllowed("YAHOO"));
    EXPECT_TRUE(registry->breaker().isAllowed("SINA"));
    const auto warnings = logs.startingWith("[行情源] SINA 失败");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0],
              "[行情源] SINA 失败 | symbol=usAAPL | MarketDataException(validationFailed: SINA: close <= 0)");
    EXPECT_EQ(logs.startingWith("[行情源] YAHOO 失败")[0],
              "[行情源] YAHOO 失败 | symbol=AAPL | MarketDataException(validationFailed: YAHOO: empty currency)");
    EXPECT_EQ(logs.startingWith("[行情源] TENCENT 成功")[0],
              "[行情源] TENCENT 成功 | symbol=usAAPL | 价格=187.5 USD | 2024-03-04 20:00:00.000Z");

    // Now all three answers are invalid, and the caller gets the validation error of TENCENT, the
    // last one asked, instead of allProvidersFailed.
    tencent->onLatest = [] { return quote("-1", "TENCENT"); };
    EXPECT_EQ(thrown([&] { registry->fetchLatest(equity("AAPL")); }).toString(),
              "MarketDataException(validationFailed: TENCENT: close <= 0)");
}

// Which failure types feed the breaker: three of a counted type open it, others never do.
TEST_F(ProviderRegistryTest, OnlyRateLimitsProviderErrorsAndTimeOutsCountOnTheBreaker) {
    const std::pair<Type, bool> cases[] = {
        {Type::noDataForRange, false},   {Type::symbolNotFound, false},   {Type::rateLimited, true},
        {Type::notSupported, false},     {Type::providerError, true},     {Type::timeout, true},
        {Type::resolutionFailed, false}, {Type::validationFailed, false},
    };
    for (const auto& [type, counted] : cases) {
        SCOPED_TRACE(marketDataErrorTypeName(type));
        // The breaker belongs to the registry, so a new one starts each failure type from a count
        // of zero.
        auto registry = makeRegistry();
        // The explicit `type = type` is needed because C++17 does not let a lambda capture a
        // structured binding by its bare name.
        yahoo->onLatest = [type = type]() -> MarketQuote { throw MarketDataException(type, "YAHOO"); };
        // On XLON the candidates are YAHOO and SINA, and SINA has no symbol for that exchange.
        // YAHOO is thus the only provider asked, and its error ends every round.
        for (int i = 0; i < 3; ++i) thrown([&] { registry->fetchLatest(equity("VOD", "XLON")); });
        EXPECT_EQ(registry->breaker().isAllowed("YAHOO"), !counted);
    }
}

TEST_F(ProviderRegistryTest, OpenCircuitSkipsTheProviderFor120Seconds) {
    tencent->onLatest = []() -> MarketQuote { throw MarketDataException(Type::timeout, "TENCENT"); };
    tencent->onHistory = []() -> std::vector<MarketQuote> { throw MarketDataException(Type::timeout, "TENCENT"); };
    tencent->onSearch = []() -> std::vector<SearchResult> { throw MarketDataException(Type::timeout, "TENCENT"); };
    yahoo->onLatest = [] { return quote("1", "YAHOO"); };
    yahoo->onHistory = [] { return std::vector<MarketQuote>{quote("1", "YAHOO")}; };
    yahoo->onSearch = [] { return std::vector<SearchResult>{}; };
    sina->onSearch = [] { return std::vector<SearchResult>{}; };
    // Priority 0 puts TENCENT ahead of YAHOO, so it is the first one asked in each of the three
    // operations below.
    auto registry = makeRegistry({{"TENCENT", 0}});
    // Three time-outs in three different operations.
    registry->fetchLatest(equity("AAPL"));
    registry->fetchHistorical(equity("AAPL"), from, to);
    // The first two calls were rescued by YAHOO. Here the other providers answer with empty lists,
    // so the earlier time-out is thrown. It is also TENCENT's third failure: the operations share
    // one count per provider.
    EXPECT_THROW(registry->search("tencent"), MarketDataException);
    ASSERT_EQ(tencent->calls().size(), 3u);

    testing::LogCapture logs;
    // One second before the 120 are over the circuit still holds. The waiting is done on the fake
    // clock, so the test does not sleep through it.
    clock.advanceSeconds(119);
    EXPECT_EQ(registry->fetchLatest(equity("AAPL")).source, "YAHOO");
    EXPECT_EQ(registry->fetchHistorical(equity("AAPL"), from, to)[0].source, "YAHOO");
    EXPECT_TRUE(registry->search("tencent").empty());
    // A direct fetch has no other provider to turn to, so an open circuit becomes an error here
    // instead of a skip.
    auto refused = thrown([&] { registry->fetchLatestFromProvider(equity("AAPL"), "TENCENT", "usAAPL"); });
    EXPECT_EQ(refused.toString(), "MarketDataException(providerError: TENCENT: circuit open)");
    EXPECT_EQ(tencent->calls().size(), 3u);
    // The two lines come from fetchLatest and fetchHistorical. Search words its skip differently,
    // and the refused direct fetch adds none of these.
    EXPECT_EQ(logs.startingWith("[行情源] 跳过 TENCENT | 熔断已打开").size(), 2u);
    EXPECT_EQ(logs.startingWith("[行情源] 跳过搜索 TENCENT | 熔断已打开").size(), 1u);

    // This brings the total to exactly 120 seconds, at which TENCENT is admitted again and, by its
    // priority, is asked first.
    clock.advanceSeconds(1);
    tencent->onLatest = [] { return quote("2", "TENCENT"); };
    EXPECT_EQ(registry->fetchLatest(equity("AAPL")).source, "TENCENT");
}

TEST_F(ProviderRegistryTest, DirectFetchUsesTheNativeSymbolAndWrapsUntypedErrors) {
    QuoteContext ctx = equity("AAPL");
    ctx.preferredProvider = "SINA";
    sina->onLatest = [] { return quote("10", "SINA"); };
    auto registry = makeRegistry();
    // The given symbol goes out untouched; the resolver would have made usAAPL of this instrument.
    EXPECT_EQ(registry->fetchLatestFromProvider(ctx, "SINA", "gb_aapl").close, Decimal("10"));
    EXPECT_EQ(sina->calls(), std::vector<std::string>{"latest gb_aapl"});

    // An unknown id and a known provider that does not serve the instrument, such as TENCENT for
    // EUR/USD, end in the same notSupported error.
    EXPECT_EQ(thrown([&] { registry->fetchLatestFromProvider(ctx, "NOPE", "x"); }).toString(),
              "MarketDataException(notSupported: NOPE: latest)");
    EXPECT_EQ(thrown([&] { registry->fetchLatestFromProvider(fxPair("EUR", "USD"), "TENCENT", "x"); }).toString(),
              "MarketDataException(notSupported: TENCENT: latest)");

    // Unlike fetchLatest, the direct fetch turns an untyped exception into a providerError. That
    // type counts on the breaker, so the third one opens SINA's circuit.
    sina->onLatest = []() -> MarketQuote { throw std::runtime_error("boom"); };
    testing::LogCapture logs;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(thrown([&] { registry->fetchLatestFromProvider(ctx, "SINA", "gb_aapl"); }).toString(),
                  "MarketDataException(providerError: SINA: boom)");
    EXPECT_FALSE(registry->breaker().isAllowed("SINA"));
    EXPECT_EQ(logs.startingWith("[行情源] 直连取价异常 SINA")[0],
              "[行情源] 直连取价异常 SINA | symbol=gb_aapl | MarketDataException(providerError: SINA: boom)");
}

TEST_F(ProviderRegistryTest, SearchReturnsTheFirstNonEmptyAnswerAndKeepsEarlierErrors) {
    SearchResult hit;
    hit.symbol = "AAPL";
    hit.providerId = "SINA";
    yahoo->onSearch = []() -> std::vector<SearchResult> { throw MarketDataException(Type::symbolNotFound, "YAHOO"); };
    sina->onSearch = [] { return std::vector<SearchResult>{}; };
    tencent->onSearch = [] { return std::vector<SearchResult>{}; };
    auto registry = makeRegistry();
    // Two empty answers after YAHOO's error do not hide it: an empty search result is returned
    // only when no provider failed.
    EXPECT_EQ(thrown([&] { registry->search("aapl"); }).toString(), "MarketDataException(symbolNotFound: YAHOO)");
    EXPECT_EQ(sina->calls(), std::vector<std::string>{"search aapl"});
    EXPECT_EQ(tencent->calls(), std::vector<std::string>{"search aapl"});
    EXPECT_TRUE(currencyApi->calls().empty());  // no search capability

    yahoo->onSearch = [] { return std::vector<SearchResult>{}; };
    EXPECT_TRUE(registry->search("aapl").empty());

    sina->onSearch = [hit] { return std::vector<SearchResult>{hit, hit}; };
    EXPECT_EQ(registry->search("aapl").size(), 2u);  // as given, duplicates and all
    // The two calls come from the first two searches; the third ended at SINA, which stands before
    // TENCENT in the order.
    EXPECT_EQ(tencent->calls().size(), 2u);          // not asked once SINA answered

    // Untyped errors are wrapped and always counted.
    yahoo->onSearch = []() -> std::vector<SearchResult> { throw std::runtime_error("bad json"); };
    sina->onSearch = [] { return std::vector<SearchResult>{}; };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(thrown([&] { registry->search("x"); }).toString(),
                  "MarketDataException(providerError: YAHOO: bad json)");
    EXPECT_FALSE(registry->breaker().isAllowed("YAHOO"));
}

TEST_F(ProviderRegistryTest, SearchLogsTheQueryOnOneLine) {
    sina->onSearch = [] { return std::vector<SearchResult>{}; };
    yahoo->onSearch = [] { return std::vector<SearchResult>{}; };
    tencent->onSearch = [] { return std::vector<SearchResult>{}; };
    auto registry = makeRegistry({{"TENCENT", 9}});
    testing::LogCapture logs;
    // The line feed, carriage return, escape character and U+2028 are removed from the logged
    // keyword, so a query cannot break the line or control a terminal. The rest of the escape
    // sequence is ordinary text and stays, giving abcd[31mx.
    registry->search("ab\ncd\r\x1b[31m\u2028x");
    const auto lines = logs.startingWith("[行情源] ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[行情源] 搜索候选 | YAHOO,SINA,TENCENT");
    EXPECT_EQ(lines[1], "[行情源] 搜索尝试 YAHOO | 关键词=abcd[31mx | 优先级=1");
    // Checks the whole capture and not only the lines with the registry's prefix.
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

TEST_F(ProviderRegistryTest, ProfileSkipsUnresolvableProvidersAndIgnoresTheBreaker) {
    auto registry = makeRegistry();
    QuoteContext crypto;
    // Without a currency the resolver cannot build YAHOO's crypto pair, so the provider is passed
    // over unasked and the error names no provider.
    crypto.instrument = InstrumentId{Kind::crypto, "BTC", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(thrown([&] { registry->getProfile(crypto); }).toString(), "MarketDataException(notSupported)");
    EXPECT_TRUE(yahoo->calls().empty());

    // YAHOO's default answer is notSupported("profile"), which is recorded and rethrown.
    EXPECT_EQ(thrown([&] { registry->getProfile(equity("AAPL")); }).toString(),
              "MarketDataException(notSupported: YAHOO: profile)");

    // Three failures open YAHOO's circuit, yet the profile request below still reaches it:
    // getProfile does not consult the breaker.
    for (int i = 0; i < 3; ++i) registry->breaker().recordFailure("YAHOO");
    yahoo->onProfile = [](const std::string&) {
        return AssetProfile{"Apple Inc.", "Technology", std::nullopt, "United States"};
    };
    EXPECT_EQ(registry->getProfile(equity("AAPL", "XLON")).name, "Apple Inc.");
    EXPECT_EQ(yahoo->calls().back(), "profile AAPL.L");
    EXPECT_FALSE(registry->breaker().isAllowed("YAHOO"));  // a profile success does not reset it

    yahoo->onProfile = [](const std::string&) -> AssetProfile { throw std::runtime_error("untyped"); };
    EXPECT_THROW(registry->getProfile(equity("AAPL")), std::runtime_error);
}

TEST(ProviderRateLimiter, SpacesStartsPerProviderInCallOrder) {
    // Only lower bounds on the spacing and a wide margin for the unthrottled provider, so a busy machine that
    // delays threads cannot fail it.
    ProviderRateLimiter limiter;
    const RateLimit sina{300, 4, 400ms};
    const RateLimit yahoo{2000, 10, 25ms};
    // Taken before the first grant, so that grant cannot lie earlier than this moment. With 400ms
    // between starts, the second and third SINA grants come at 400ms and 800ms at the earliest.
    const auto start = std::chrono::steady_clock::now();
    limiter.acquire("SINA", sina);  // the first grant of a provider does not wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> grants;
    // Records a grant after acquire returns. Three threads append to the same vector, hence the
    // lock; the joins below make reading it without the lock sound.
    auto take = [&](const char* who, const RateLimit& limit) {
        limiter.acquire(who, limit);
        std::lock_guard lock(mutex);
        grants.emplace_back(who, std::chrono::steady_clock::now() - start);
    };
    std::thread second([&] { take("SINA", sina); });
    // The pauses let each thread reach its lane before the next one starts. Both waiting SINA
    // threads record the same name, so a swap between those two would go unseen.
    std::this_thread::sleep_for(20ms);
    std::thread third([&] { take("SINA", sina); });
    std::this_thread::sleep_for(20ms);
    std::thread other([&] { take("YAHOO", yahoo); });
    second.join();
    third.join();
    other.join();

    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].first, "YAHOO");  // not held up by SINA's queue
    // The bound lies below SINA's 400ms interval, so YAHOO would miss it if it had to wait for
    // SINA's next grant.
    EXPECT_LT(grants[0].second, 350ms);
    EXPECT_EQ(grants[1].first, "SINA");
    EXPECT_GE(grants[1].second, 400ms);
    EXPECT_EQ(grants[2].first, "SINA");
    EXPECT_GE(grants[2].second, 800ms);
}

}  // namespace
}  // namespace qv
