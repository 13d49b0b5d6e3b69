/*
 * Runs the currency rate provider against three local fake mirrors and a fixed clock. Each test
 * fills the mirrors' answer tables through serve or replaces their handlers, calls the provider,
 * and then checks the quotes or the exception together with the number of requests each mirror
 * saw. Those hit counts show the order of the mirrors and where a lookup or a history stops. The
 * monthly dates are tested apart, without a server.
 */
#include "core/market_data/provider/currency_api/currency_api_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "support/fake_clock.h"
#include "support/fake_market_server.h"
#include "support/market_provider_fixture.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;

const std::string kPrefix = "/npm/@test/rates";

// Three mirrors; each answers from its own table of path → (status, body), 404 for anything else.
class CurrencyApiProviderTest : public ::testing::Test {
protected:
    // Handlers look up their table on every request, so a test may call serve after the provider
    // has been built.
    CurrencyApiProviderTest() : clock(DateTime::utc(2024, 3, 5, 12, 30)) {
        for (int i = 0; i < 3; ++i) {
            mirrors[i].setHandler([this, i](const httplib::Request& req, httplib::Response& res) {
                std::pair<int, std::string> answer{404, "Not Found"};
                {
                    // The lock covers only the lookup. Holding it through a stall would block the
                    // other mirrors' handlers and serve.
                    std::lock_guard lock(mutex);
                    auto it = files[i].find(req.path);
                    if (it != files[i].end()) answer = it->second;
                }
                if (answer.first == 0) {
                    mirrors[i].stall();
                    answer = {200, "{}"};
                }
                res.status = answer.first;
                res.set_content(answer.second, "application/json");
            });
            // The order of this list is the order in which the provider tries the mirrors, so
            // mirror 0 always comes first.
            settings.mirrors.push_back(mirrors[i].base());
        }
        settings.packageName = "@test/rates";
        provider = makeProvider(2000ms);
    }

    // Tests that wait for a time-out pass a short receive limit to stay fast.
    std::unique_ptr<CurrencyApiProvider> makeProvider(std::chrono::milliseconds receive) {
        return std::make_unique<CurrencyApiProvider>(testing::testMarketHttp(receive), settings, &clock);
    }

    // Status 0 stalls the mirror until the client gives up.
    void serve(int mirror, const std::string& path, int status, std::string body) {
        // A second call for the same path replaces the earlier answer.
        std::lock_guard lock(mutex);
        files[mirror][path] = {status, std::move(body)};
    }

    std::size_t hitCount() const {
        std::size_t n = 0;
        for (const auto& m : mirrors) n += m.hits().size();
        return n;
    }

    static MarketDataException failureOf(const std::function<void()>& call) { return testing::marketFailureOf(call); }

    MarketQuote latest(const std::string& symbol) { return provider->getLatestQuote({}, ResolvedInstrument{symbol}); }

    testing::FakeClock clock;
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> files[3];
    FakeMarketServer mirrors[3];  // after what their handlers read, so it goes first
    // The empty list replaces the default public mirrors, so that only the fake servers added by
    // the constructor are asked.
    CurrencyApiSettings settings{{}, ""};
    std::unique_ptr<CurrencyApiProvider> provider;
};

TEST_F(CurrencyApiProviderTest, LatestReadsTheRateExactlyFromTheFirstMirrorThatHasIt) {
    const std::string file = kPrefix + "@latest/v1/currencies/eur.min.json";
    // The rate has more digits than a double can hold, so the check below fails if it ever passes
    // through one.
    serve(0, file, 200, R"({"date":"2024-03-05","eur":{"usd":1.0876543210987654321,"cny":7.8}})");
    const MarketQuote q = latest("EUR/usd");
    EXPECT_EQ(q.close.toString(), "1.0876543210987654321");
    EXPECT_EQ(q.currency, "USD");
    EXPECT_EQ(q.source, "CURRENCY_API");
    // The clock is fixed at 12:30, and the quote takes that time rather than the date in the file.
    EXPECT_EQ(q.time, clock.nowUtc());
    EXPECT_FALSE(q.open || q.high || q.low || q.volume);
    EXPECT_EQ(mirrors[0].hits().at(0).target, file);
    // The first mirror had the rate, so the other two must not be asked.
    EXPECT_EQ(hitCount(), 1u);
}

TEST_F(CurrencyApiProviderTest, MirrorsAreTriedInTurn) {
    const std::string file = kPrefix + "@latest/v1/currencies/eur.min.json";
    struct Case {
        const char* name;
        std::pair<int, std::string> answers[3];
        std::optional<std::string> rate;     // the rate read, or
        std::optional<std::string> failure;  // the message of the providerError
    };
    const std::string bad = "The request returned an invalid status code of ";
    // Either a rate or a failure is set, never both. A rate may be a number or a string; true, an
    // object and text that is no number count as missing, and the next mirror is asked. When all
    // three fail, the message is that of the last: 404, 429 and 500 report the 500.
    const Case cases[] = {
        {"first fails, second has it", {{500, ""}, {200, R"({"eur":{"usd":"1.25"}})"}, {200, "{}"}}, "1.25", {}},
        {"first lacks the pair", {{200, R"({"eur":{"gbp":0.85}})"}, {200, R"({"eur":{"usd":2}})"}, {500, ""}}, "2", {}},
        {"a rate of another kind is missing",
         {{200, R"({"eur":{"usd":true}})"}, {200, R"({"eur":{"usd":{"v":1}}})"}, {200, R"({"eur":{"usd":"7.1234"}})"}},
         "7.1234",
         {}},
        {"none has the pair",
         {{200, R"({"eur":{}})"}, {200, R"({"eur":[1]})"}, {200, R"({"eur":{"usd":"n/a"}})"}},
         {},
         "missing eur/usd"},
        {"last fails on the wire", {{200, "not json"}, {200, "[]"}, {503, ""}}, {}, bad + "503."},
        {"all fail", {{404, ""}, {429, ""}, {500, ""}}, {}, bad + "500."},
        {"out of bounds", {{200, R"({"eur":{"usd":1e999999999}})"}, {404, ""}, {200, "{}"}}, {}, "missing eur/usd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            serve(i, file, c.answers[i].first, c.answers[i].second);
            // The mirrors outlive each case, so earlier hits would spoil the count of one per
            // mirror below.
            mirrors[i].clearHits();
        }
        if (c.rate) {
            EXPECT_EQ(latest("eur/usd").close, Decimal(*c.rate));
        } else {
            const auto e = failureOf([&] { latest("eur/usd"); });
            EXPECT_EQ(e.type(), MarketDataErrorType::providerError);
            EXPECT_EQ(e.providerId(), "CURRENCY_API");
            EXPECT_EQ(e.message(), c.failure);
            // Every mirror was asked exactly once: a failed one is passed over and not tried
            // again, even after a 500.
            for (const auto& m : mirrors) EXPECT_EQ(m.hits().size(), 1u);
        }
    }
}

TEST_F(CurrencyApiProviderTest, ATimedOutMirrorFallsThroughToTheNext) {
    // Mirror 0 stalls, so the call lasts at least until this limit runs out; the default of 2000
    // ms would only slow the test.
    auto quick = makeProvider(300ms);
    const std::string file = kPrefix + "@latest/v1/currencies/usd.min.json";
    serve(0, file, 0, "");
    serve(1, file, 200, R"({"usd":{"cny":7.1}})");
    EXPECT_EQ(quick->getLatestQuote({}, ResolvedInstrument{"usd/cny"}).close, Decimal("7.1"));
    // Mirror 1 answered, so the search must end before the last mirror.
    EXPECT_EQ(mirrors[2].hits().size(), 0u);
    mirrors[0].release();
}

TEST_F(CurrencyApiProviderTest, OnlyPlainCodesReachThePath) {
    // Some of these fail on the number of parts, such as "../x/usd" with three, and the others on
    // a base that is empty or holds a character other than a letter or digit. The last letter
    // case, "ëur", shows that only ASCII letters count.
    for (const char* symbol :
         {"eur", "eur/usd/x", "/usd", "../x/usd", "e.u/usd", "eu%2f/usd", "eu r/usd", "ëur/usd", "eur\n/usd", ""}) {
        SCOPED_TRACE(symbol);
        auto e = failureOf([&] { latest(symbol); });
        EXPECT_EQ(e.type(), MarketDataErrorType::symbolNotFound);
        // The message is the symbol exactly as given, before any lowering of case.
        EXPECT_EQ(e.message(), symbol);
        // The history skips days that fail, so this checks that a bad symbol is still reported as
        // such and not as a range without data.
        e = failureOf([&] {
            provider->getHistoricalQuotes({}, ResolvedInstrument{symbol}, DateTime::utc(2024, 1, 1),
                                          DateTime::utc(2024, 2, 1));
        });
        EXPECT_EQ(e.type(), MarketDataErrorType::symbolNotFound);
    }
    // The symbol is refused before any request is made, for the latest quote and the history
    // alike.
    EXPECT_EQ(hitCount(), 0u);
}

TEST_F(CurrencyApiProviderTest, HistorySamplesMonthsAndSkipsMissingDays) {
    // The sampled days are 1 January, 1 February, 1 March and 10 March. Each available one sits on
    // a different mirror, so the hit count below shows how far every lookup went.
    serve(0, kPrefix + "@2024-01-01/v1/currencies/eur.min.json", 200, R"({"eur":{"usd":1.1}})");
    serve(1, kPrefix + "@2024-03-01/v1/currencies/eur.min.json", 200, R"({"eur":{"usd":"1.3"}})");
    serve(2, kPrefix + "@2024-03-10/v1/currencies/eur.min.json", 200, R"({"eur":{"usd":1.4}})");
    // 2024-02-01 is on no mirror.
    const auto quotes = provider->getHistoricalQuotes({}, ResolvedInstrument{"eur/usd"}, DateTime::utc(2024, 1, 15),
                                                      DateTime::utc(2024, 3, 10, 9));
    ASSERT_EQ(quotes.size(), 3u);
    // The first quote is older than the requested 15 January, because sampling begins on the first
    // of that month.
    EXPECT_EQ(quotes[0].time, DateTime::utc(2024, 1, 1, 16));
    EXPECT_EQ(quotes[0].close, Decimal("1.1"));
    EXPECT_EQ(quotes[1].time, DateTime::utc(2024, 3, 1, 16));
    EXPECT_EQ(quotes[2].time, DateTime::utc(2024, 3, 10, 16));
    EXPECT_EQ(quotes[2].currency, "USD");
    // January is found on mirror 0, February on none, 1 March on mirror 1 and 10 March on mirror
    // 2, which makes nine requests.
    EXPECT_EQ(hitCount(), 1u + 3u + 2u + 3u);  // each day stops at the first mirror that has it

    // No mirror has a file for gbp, but each answers 404, so all three days are skipped and the
    // empty result becomes noDataForRange.
    const auto e = failureOf([&] {
        provider->getHistoricalQuotes({}, ResolvedInstrument{"gbp/usd"}, DateTime::utc(2024, 1, 15),
                                      DateTime::utc(2024, 2, 10));
    });
    EXPECT_EQ(e.type(), MarketDataErrorType::noDataForRange);
    EXPECT_EQ(e.message(), std::nullopt);
}

// With every mirror silent, a decade of history used to wait 61 days x 3 mirrors x the time-out and end in
// noDataForRange, which the breaker does not count.
TEST_F(CurrencyApiProviderTest, HistoryEndsAtTheFirstDayNoMirrorAnswered) {
    // Ten years reach the cap of 60 months plus the end day, which makes going on after the first
    // day costly.
    const DateTime from = DateTime::utc(2014, 1, 15), to = DateTime::utc(2024, 1, 15);
    for (auto& m : mirrors)
        m.setHandler([&m](const httplib::Request&, httplib::Response& res) {
            m.stall();
            res.set_content("{}", "application/json");
        });
    // Built with a short limit, since all three mirrors have to run into it once.
    auto quick = makeProvider(200ms);
    const auto started = std::chrono::steady_clock::now();
    auto e = failureOf([&] { quick->getHistoricalQuotes({}, ResolvedInstrument{"eur/usd"}, from, to); });
    // One day costs about 3 x 200 ms = 0.6 s, whereas all 61 days would take over 36 s, so the
    // bound tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(e.type(), MarketDataErrorType::timeout);
    EXPECT_EQ(e.providerId(), "CURRENCY_API");
    // One request per mirror, all for the first day.
    EXPECT_EQ(hitCount(), 3u);
    for (auto& m : mirrors) m.release();

    // Mirrors that refuse the connection end it the same way, as a provider error.
    CurrencyApiSettings refusing = settings;
    // A refused connection has no status code and is no time-out: allUnanswered stays true while
    // allTimedOut is cleared, which selects providerError.
    refusing.mirrors = {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1"};
    CurrencyApiProvider closed(testing::testMarketHttp(), refusing, &clock);
    e = failureOf([&] { closed.getHistoricalQuotes({}, ResolvedInstrument{"eur/usd"}, from, to); });
    EXPECT_EQ(e.type(), MarketDataErrorType::providerError);

    // A mirror that answers, even with 404, means the day is missing, not the mirrors: the days go on.
    refusing.mirrors = {"http://127.0.0.1:1", mirrors[1].base(), mirrors[2].base()};
    // Starts at 1 because the refusing address has taken the place of mirror 0. The hits of the
    // stalled part are cleared so that the count below covers only this history.
    for (int i = 1; i < 3; ++i) {
        mirrors[i].setHandler([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        mirrors[i].clearHits();
    }
    CurrencyApiProvider sparse(testing::testMarketHttp(), refusing, &clock);
    e = failureOf([&] { sparse.getHistoricalQuotes({}, ResolvedInstrument{"eur/usd"}, from, to); });
    EXPECT_EQ(e.type(), MarketDataErrorType::noDataForRange);
    // The last mirror is asked once for each of the 61 days, so neither the refusing mirror nor
    // the 404s ended the history early.
    EXPECT_EQ(mirrors[2].hits().size(), 61u);
}

TEST_F(CurrencyApiProviderTest, ProbeAsksForTheNewestDollarFile) {
    // Only the last mirror has the file, so the probe must get past two 404s. It returns nothing:
    // not throwing is its success.
    serve(2, kPrefix + "@latest/v1/currencies/usd.min.json", 200, R"({"usd":{"cny":7.2}})");
    provider->probe();
    // An answer without the rate is not enough for the probe to succeed.
    serve(2, kPrefix + "@latest/v1/currencies/usd.min.json", 200, R"({"usd":{}})");
    const auto e = failureOf([&] { provider->probe(); });
    EXPECT_EQ(e.message(), "missing usd/cny");
}

TEST(CurrencyApiMonthlyDatesTest, FirstOfEachMonthThenTheEndDay) {
    // Fixes the local zone at UTC+9, which the case with local times depends on.
    testing::ScopedTimeZone zone("Asia/Tokyo");
    auto u = [](int y, int m, int d) { return DateTime::utc(y, m, d); };
    struct Case {
        const char* name;
        DateTime from, to;
        std::vector<DateTime> days;
    };
    // When `from` is after `to`, the loop adds nothing and only the end day is left. An end on the
    // first of a month must appear once, not twice.
    const Case cases[] = {
        {"mid-month to mid-month",
         u(2024, 1, 15),
         u(2024, 3, 10),
         {u(2024, 1, 1), u(2024, 2, 1), u(2024, 3, 1), u(2024, 3, 10)}},
        {"end on a first", u(2024, 1, 15), u(2024, 3, 1), {u(2024, 1, 1), u(2024, 2, 1), u(2024, 3, 1)}},
        {"across a year", u(2023, 12, 31), u(2024, 1, 2), {u(2023, 12, 1), u(2024, 1, 1), u(2024, 1, 2)}},
        {"one day", u(2024, 5, 7), u(2024, 5, 7), {u(2024, 5, 1), u(2024, 5, 7)}},
        {"from after to", u(2024, 5, 7), u(2024, 4, 30), {u(2024, 4, 30)}},
        // Local values use their own fields: 2024-03-01 00:30 in Tokyo is still February in UTC, and
        // 2024-04-01 08:00 there is before 2024-04-01 00:00 UTC, so April's first is its end day only.
        {"local fields",
         DateTime::local(2024, 3, 1, 0, 30),
         DateTime::local(2024, 4, 1, 8),
         {u(2024, 3, 1), u(2024, 4, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CurrencyApiProvider::monthlyDates(c.from, c.to), c.days);
    }
    // January 2014 to December 2018 are the 60 months the cap allows; the later ones are dropped
    // and the end day follows directly.
    const auto decade = CurrencyApiProvider::monthlyDates(u(2014, 1, 15), u(2024, 1, 15));
    ASSERT_EQ(decade.size(), 61u);
    EXPECT_EQ(decade[59], u(2018, 12, 1));
    EXPECT_EQ(decade[60], u(2024, 1, 15));
}

}  // namespace
}  // namespace qv
