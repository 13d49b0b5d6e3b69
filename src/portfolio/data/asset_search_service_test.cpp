/*
 * Runs the search service against a real MarketDataClient whose providers are scripted and whose
 * clock is fake, so no test depends on a network or on real time. Each test sets the provider
 * callbacks, calls the service, and then checks both the returned value and the captured log
 * records. The log texts are compared literally, so a change to the wording or field order in the
 * service must be repeated here.
 */
#include "portfolio/data/asset_search_service.h"

#include "core/logging/log_level.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_market_provider.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Type = MarketDataErrorType;
using Opt = std::optional<std::string>;

// Builds a hit whose name follows from its symbol: "AAPL" becomes "AAPL Corp". An empty provider
// stands for a hit of unknown origin and leaves the native code empty too.
SearchResult hit(std::string symbol, std::string provider, Opt mic = "XNAS", Opt currency = "USD",
                 std::string type = "equity") {
    SearchResult h;
    h.symbol = symbol;
    h.name = symbol + " Corp";
    h.type = std::move(type);
    h.mic = std::move(mic);
    h.currency = std::move(currency);
    // Must come before the provider is moved into the hit below, since a moved-from string no
    // longer tells whether it was empty.
    h.nativeSymbol = provider.empty() ? "" : symbol;
    h.providerId = std::move(provider);
    return h;
}

class AssetSearchServiceTest : public ::testing::Test {
protected:
    AssetSearchServiceTest()
        : client(std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock)),
          service(client, AppLogger("Quenval.标的搜索"), clock) {}

    // The order of these members matters: they are constructed top to bottom, the client needs the
    // clock and the fakes, and the service needs the client. The service also keeps a reference to
    // the clock, which therefore has to outlive it.
    testing::FakeClock clock;
    testing::ScriptedMarketProviders fakes;
    std::shared_ptr<MarketDataClient> client;
    AssetSearchService service;
};

TEST_F(AssetSearchServiceTest, SearchReturnsTheClientsAnswerAndSummarisesIt) {
    struct Case {
        const char* name;
        std::vector<SearchResult> hits;
        std::vector<std::string> expected;  // the service's log lines
    };
    const Case cases[] = {
        {"one provider, four hits",
         {hit("AAPL", "YAHOO"), hit("AAPL", "YAHOO", "XMEX", "MXN"), hit("APLE", "YAHOO", std::nullopt, std::nullopt),
          hit("AAPB", "YAHOO")},
         {"[标的搜索] 开始 | 关键词=\"apple\" | 指定源=自动",
          "[标的搜索] 完成 | 关键词=\"apple\" | 结果=4 | 耗时=37ms | 来源=YAHOO",
          "[标的搜索] 前几条 | AAPL/AAPL Corp | 来源=YAHOO | 原生代码=AAPL | MIC=XNAS | 币种=USD ; "
          "AAPL/AAPL Corp | 来源=YAHOO | 原生代码=AAPL | MIC=XMEX | 币种=MXN ; "
          "APLE/APLE Corp | 来源=YAHOO | 原生代码=APLE | MIC=- | 币种=-"}},
        {"no provider ids, two hits",
         {hit("AAPL", ""), hit("MSFT", "")},
         {"[标的搜索] 开始 | 关键词=\"apple\" | 指定源=自动",
          "[标的搜索] 完成 | 关键词=\"apple\" | 结果=2 | 耗时=37ms | 来源=未知",
          "[标的搜索] 前几条 | AAPL/AAPL Corp | 来源= | 原生代码= | MIC=XNAS | 币种=USD ; "
          "MSFT/MSFT Corp | 来源= | 原生代码= | MIC=XNAS | 币种=USD"}},
        {"mixed providers",
         {hit("AAPL", "SINA"), hit("AAPL", ""), hit("AAPL", "YAHOO"), hit("AAPL", "SINA")},
         {"[标的搜索] 开始 | 关键词=\"apple\" | 指定源=自动",
          "[标的搜索] 完成 | 关键词=\"apple\" | 结果=4 | 耗时=37ms | 来源=SINA,YAHOO"}},
        {"nothing found",
         {},
         {"[标的搜索] 开始 | 关键词=\"apple\" | 指定源=自动", "[标的搜索] 无结果 | 关键词=\"apple\" | 耗时=37ms"}},
    };
    // The other two providers answer with nothing, so the hits in the result are exactly those
    // scripted for Yahoo.
    fakes.sina->onSearch = [] { return std::vector<SearchResult>{}; };
    fakes.tencent->onSearch = [] { return std::vector<SearchResult>{}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.yahoo->onSearch = [this, hits = c.hits] {
            // Time moves only inside the provider call, between the service's two clock readings,
            // which is why each case expects 37ms.
            clock.advanceMilliseconds(37);
            return hits;
        };
        // A new capture for each case keeps the lines of earlier cases out of the comparison.
        testing::LogCapture logs;
        const auto results = service.search("apple");
        ASSERT_EQ(results.size(), c.hits.size());
        for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].key(), c.hits[i].key());
        auto lines = logs.startingWith("[标的搜索] ");
        // Expected lines are a prefix: surplus lines are cut off, so the mixed providers case can
        // leave out the line listing the first hits. Missing lines still fail the comparison.
        if (lines.size() > c.expected.size()) lines.resize(c.expected.size());
        EXPECT_EQ(lines, c.expected);
    }
}

// One provider fails while the others find nothing, and the client throws instead of giving an
// empty answer. The service must log that and let the same exception type through.
TEST_F(AssetSearchServiceTest, SearchFailuresReachTheCaller) {
    fakes.yahoo->onSearch = []() -> std::vector<SearchResult> {
        throw MarketDataException(Type::rateLimited, "YAHOO");
    };
    fakes.sina->onSearch = [] { return std::vector<SearchResult>{}; };
    fakes.tencent->onSearch = [] { return std::vector<SearchResult>{}; };
    testing::LogCapture logs;
    EXPECT_THROW(service.search("apple"), MarketDataException);
    // The service logs its failure after the client has thrown, so its record is the last one,
    // whatever was logged before.
    const auto records = logs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "[标的搜索] 失败 | 关键词=\"apple\" | 指定源=自动");
    EXPECT_EQ(records.back().level, log_level::kSevere);
    EXPECT_EQ(records.back().error, "MarketDataException(rateLimited: YAHOO)");
}

// Takes the three ways out of a price lookup in turn: a quote, a typed failure logged as a
// warning, and an untyped one logged with its error text.
TEST_F(AssetSearchServiceTest, PriceFailuresGiveNoQuote) {
    MarketQuote price;
    price.time = DateTime::utc(2024, 3, 4);
    price.close = Decimal("189.84");
    price.currency = "USD";
    price.source = "YAHOO";
    fakes.yahoo->onLatest = [price] { return price; };
    testing::LogCapture logs;
    auto quote = service.latest(hit("AAPL", "YAHOO"));
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->close, Decimal("189.84"));
    EXPECT_EQ(logs.startingWith("[标的搜索] 取价成功")[0],
              "[标的搜索] 取价成功 | AAPL/AAPL Corp | 来源=YAHOO | 原生代码=AAPL | MIC=XNAS | 币种=USD | 价格=189.84 "
              "USD | 来源=YAHOO");

    // A crypto hit quoted in a four-letter currency cannot be mapped.
    logs.clear();
    // The Yahoo callback set above would still return a price, so the empty result comes from the
    // failed mapping and not from the provider.
    EXPECT_EQ(service.latest(hit("BTC", "YAHOO", std::nullopt, "USDT", "crypto")), std::nullopt);
    const auto warnings = logs.startingWith("[标的搜索] 取价失败");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "[标的搜索] 取价失败 | BTC/BTC Corp | 来源=YAHOO | 原生代码=BTC | MIC=- | 币种=USDT | "
              "MarketDataException(resolutionFailed: BTC)");

    // An untyped failure in the fallback is logged as an error and still gives no quote.
    fakes.yahoo->onLatest = []() -> MarketQuote { throw std::runtime_error("decoder crashed"); };
    logs.clear();
    // The hit names no provider, yet the lookup still reaches the Yahoo callback, as the "decoder
    // crashed" text in the record shows.
    EXPECT_EQ(service.latest(hit("AAPL", "")), std::nullopt);
    const auto records = logs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "[标的搜索] 取价异常 | AAPL/AAPL Corp | 来源= | 原生代码= | MIC=XNAS | 币种=USD");
    EXPECT_EQ(records.back().error, "decoder crashed");
}

}  // namespace
}  // namespace qv
