#include "portfolio/data/valuation_providers.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/portfolio_records.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/cash_audit.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/kernel_ledger.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;
using Ids = std::optional<std::vector<std::string>>;

TEST(ValuationRangeTest, StartsCountCalendarDaysBackFromToday) {
    // Summer time begins on 10 March: a range back across it still starts at a midnight.
    testing::ScopedTimeZone tz{"America/New_York"};
    const DateTime now = DateTime::local(2024, 3, 12, 10, 30);
    struct Case {
        ValuationRange range;
        std::optional<DateTime> seriesStart;
        DateTime start;
    };
    const Case cases[] = {
        {ValuationRange::oneMonth, std::nullopt, DateTime::local(2024, 2, 11)},
        {ValuationRange::threeMonths, std::nullopt, DateTime::local(2023, 12, 13)},
        {ValuationRange::sixMonths, std::nullopt, DateTime::local(2023, 9, 14)},
        {ValuationRange::oneYear, std::nullopt, DateTime::local(2023, 3, 13)},
        {ValuationRange::oneYear, DateTime::local(2024, 1, 1), DateTime::local(2023, 3, 13)},
        {ValuationRange::all, std::nullopt, DateTime::local(2023, 3, 13)},
        {ValuationRange::all, DateTime::local(2024, 1, 10, 15), DateTime::local(2024, 1, 9)},
        {ValuationRange::all, DateTime::local(2024, 3, 11), DateTime::local(2024, 3, 10)},
        {ValuationRange::all, DateTime::local(2024, 3, 13), DateTime::local(2024, 3, 12)},
        {ValuationRange::all, DateTime::local(2024, 4, 1), DateTime::local(2024, 3, 12)},
        {ValuationRange::all, DateTime::local(2024, 3, 11, 2).toUtc(), DateTime::local(2024, 3, 10)},
    };
    for (const Case& c : cases) {
        const DateTime start = valuationRangeStart(c.range, now, c.seriesStart);
        EXPECT_EQ(start, c.start) << toString(c.range) << " " << c.seriesStart.value_or(DateTime());
    }
    EXPECT_EQ(toString(ValuationRange::oneMonth), "ValuationRange.oneMonth");
    EXPECT_EQ(toString(ValuationRange::all), "ValuationRange.all");
}

// Two portfolios, "p-main" the default: a1 and a2 (no portfolio) are its live accounts, a4 is archived;
// a3 and a5 are "p-side"'s.
void seedPortfolios(db::AppDatabase& database) {
    const DateTime t = DateTime::utc(2024, 1, 1);
    await(database.run([&](db::Executor& ex) {
        auto main = PortfolioRecordsCompanion::insert("p-main", "Main", t, t);
        main.isDefault = true;
        ex.insert(main);
        ex.insert(PortfolioRecordsCompanion::insert("p-side", "Side", t, t));
        const struct {
            const char* id;
            std::optional<std::string> portfolio;
            bool archived;
        } accounts[] = {
            {"a1", "p-main", false}, {"a2", std::nullopt, false}, {"a3", "p-side", false},
            {"a4", "p-main", true},  {"a5", "p-side", false},
        };
        int n = 0;
        for (const auto& a : accounts) {
            auto c = AccountRecordsCompanion::insert(a.id, a.id, "securities", "USD", t.addSeconds(++n), t);
            c.portfolioId = a.portfolio;
            c.isArchived = a.archived;
            ex.insert(c);
        }
    }));
}

class ValuationProvidersTest : public ::testing::Test {
protected:
    void SetUp() override { seedPortfolios(*database); }
    // Waits (running the event loop: the streams deliver on this thread) until the filter shows `expected`.
    bool showsAccountIds(const Ids& expected) {
        auto sub = c.listen(portfolioAccountIdsProvider, [](const auto&, const auto&) {});
        return waitUntil([&] {
            const auto* v = c.read(portfolioAccountIdsProvider).valueOrNull();
            return v && *v == expected;
        });
    }
    void select(std::optional<std::string> portfolio) { c.read(selectedPortfolioProvider.notifier())->set(portfolio); }
    void putSetting(const std::string& key, const std::string& value) {
        await(database->run([=](db::Executor& ex) { ex.upsert(AppKvCompanion::insert(key, value)); }));
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("valuation.sqlite"));
    ProviderContainer c{{databaseStateProvider.overrideWithValue(database)}};
};

TEST_F(ValuationProvidersTest, StateHoldersStartWithTheWholePortfolioOverOneYear) {
    EXPECT_EQ(c.read(valuationRangeProvider), ValuationRange::oneYear);
    EXPECT_EQ(c.read(selectedPortfolioAccountProvider), std::nullopt);
    EXPECT_EQ(c.read(customRangeStartProvider), std::nullopt);
    EXPECT_EQ(c.read(customRangeEndProvider), std::nullopt);
    EXPECT_EQ(c.read(performanceProfileProvider), MeasureProfile::full);
}

// The default portfolio owns the accounts without one; archived accounts are never in the filter.
TEST_F(ValuationProvidersTest, TheAccountFilterFollowsTheSelectedPortfolio) {
    auto sub = c.listen(portfolioAccountIdsProvider, [](const auto&, const auto&) {});
    EXPECT_TRUE(showsAccountIds(std::nullopt));
    select("p-main");
    EXPECT_TRUE(showsAccountIds(Ids{{"a1", "a2"}}));
    select("p-side");
    EXPECT_TRUE(showsAccountIds(Ids{{"a3", "a5"}}));
    // A selection naming no live portfolio (deleted here or on another device) covers every account
    // rather than none.
    select("p-unknown");
    EXPECT_TRUE(showsAccountIds(std::nullopt));
    select(std::nullopt);
    EXPECT_TRUE(showsAccountIds(std::nullopt));
}

// Builds of a figure that waits on the account filter, as the portfolio figures do.
int accountFilterDependantBuilds = 0;
const FutureProvider<int> accountFilterDependantProvider{
    "accountFilterDependantProvider", [](Ref& ref) {
        ++accountFilterDependantBuilds;
        ref.watch(portfolioAccountIdsProvider.future());
        return readyFuture(accountFilterDependantBuilds);
    }};

// Account and portfolio writes that leave the selected portfolio's accounts as they were must not start
// the filter, and with it every figure, over again; one that changes them must.
TEST_F(ValuationProvidersTest, TheAccountFilterRestartsOnlyWhenItsAnswerChanges) {
    auto filterSub = c.listen(portfolioAccountIdsProvider, [](const auto&, const auto&) {});
    auto dependantSub = c.listen(accountFilterDependantProvider, [](const auto&, const auto&) {});
    select("p-main");
    ASSERT_TRUE(showsAccountIds(Ids{{"a1", "a2"}}));
    auto accountNamed = [&](const std::string& id, const std::string& name) {
        return waitUntil([&] {
            const auto* rows = c.read(accountsProvider).valueOrNull();
            return rows && std::any_of(rows->begin(), rows->end(),
                                       [&](const AccountRecord& a) { return a.id == id && a.name == name; });
        });
    };
    auto updateAccount = [&](const std::string& sql) {
        await(database->run([sql](db::Executor& ex) {
            ex.execute(sql, {}, {{"account_records", db::UpdateKind::Update}});
        }));
    };
    const int before = accountFilterDependantBuilds;

    // Renamed, in the portfolio and outside it: the same answer.
    updateAccount("UPDATE account_records SET name = 'Renamed' WHERE id = 'a1'");
    ASSERT_TRUE(accountNamed("a1", "Renamed"));
    updateAccount("UPDATE account_records SET name = 'Other' WHERE id = 'a3'");
    ASSERT_TRUE(accountNamed("a3", "Other"));
    // A portfolio renamed and another one added: the same answer too.
    auto portfolioNamed = [&](const std::string& id, const std::string& name) {
        return waitUntil([&] {
            const auto* rows = c.read(portfoliosProvider).valueOrNull();
            return rows && std::any_of(rows->begin(), rows->end(),
                                       [&](const PortfolioRecord& p) { return p.id == id && p.name == name; });
        });
    };
    await(database->run([](db::Executor& ex) {
        ex.execute("UPDATE portfolio_records SET name = 'Main renamed' WHERE id = 'p-main'", {},
                   {{"portfolio_records", db::UpdateKind::Update}});
        const DateTime t = DateTime::utc(2024, 2, 1);
        ex.insert(PortfolioRecordsCompanion::insert("p-new", "New", t, t));
    }));
    ASSERT_TRUE(portfolioNamed("p-main", "Main renamed"));
    ASSERT_TRUE(portfolioNamed("p-new", "New"));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(accountFilterDependantBuilds, before);
    EXPECT_TRUE(showsAccountIds(Ids{{"a1", "a2"}}));

    // Moved into the portfolio: a new answer, and the figures follow it.
    updateAccount("UPDATE account_records SET portfolio_id = 'p-main', name = 'Moved' WHERE id = 'a5'");
    ASSERT_TRUE(accountNamed("a5", "Moved"));
    EXPECT_TRUE(showsAccountIds(Ids{{"a1", "a2", "a5"}}));
    EXPECT_TRUE(waitUntil([&] { return accountFilterDependantBuilds > before; }));
}

TEST_F(ValuationProvidersTest, TheBenchmarkIsTheTrimmedSettingAndBlankMeansNone) {
    std::optional<std::optional<std::string>> latest;
    auto sub = c.listen(benchmarkAssetIdProvider, [&](const auto&, const AsyncValue<std::optional<std::string>>& v) {
        if (const auto* value = v.valueOrNull()) latest = *value;
    });
    ASSERT_TRUE(waitUntil([&] { return latest.has_value(); }));
    EXPECT_EQ(*latest, std::nullopt);
    putSetting("performance.benchmark_asset_id", "  spy-id ");
    EXPECT_TRUE(waitUntil([&] { return latest && *latest == std::optional<std::string>("spy-id"); }));
    putSetting("performance.benchmark_asset_id", "   ");
    EXPECT_TRUE(waitUntil([&] { return latest && !latest->has_value(); }));
}

// The kernel's ledger of the seeded accounts. Only a1 holds a security (10 X bought at 50, now 60); the
// others hold their deposits. The kernel does not know that a4 is archived, so it counts without a filter.
std::shared_ptr<const KernelResult> marchResult() {
    using testing::day;
    testing::KernelLedger l(day(2024, 3, 10), "USD", "Asia/Shanghai");
    l.asset("X");
    for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) l.account(id);
    l.activity("d1", "a1", "deposit", day(2024, 3, 1), "1000");
    l.activity("b1", "a1", "buy", day(2024, 3, 2), "500", "X", "10", "50");
    l.activity("d2", "a2", "deposit", day(2024, 3, 3), "200");
    l.activity("d3", "a3", "deposit", day(2024, 3, 4), "300");
    l.activity("d4", "a4", "deposit", day(2024, 3, 1), "5000");
    l.activity("d5", "a5", "deposit", day(2024, 3, 5), "400");
    l.quote("X", day(2024, 3, 1), "50").quote("X", day(2024, 3, 10), "60");
    return std::make_shared<const KernelResult>(l.run());
}

class KernelFailure : public std::runtime_error {
public:
    KernelFailure() : std::runtime_error("kernel run failed") {}
};

class PortfolioFiguresTest : public ::testing::Test {
protected:
    void SetUp() override { seedPortfolios(*database); }

    // The provider's next value that satisfies `accept`, running the event loop; null on time-out.
    template <class P, class F>
    auto valueOf(const P& provider, F accept) {
        auto sub = c.listen(provider, [](const auto&, const auto&) {});
        using V = std::remove_cvref_t<decltype(*c.read(provider).valueOrNull())>;
        std::optional<V> out;
        waitUntil([&] {
            const auto state = c.read(provider);
            if (state.isLoading() || !state.isData() || !accept(*state.valueOrNull())) return false;
            out = *state.valueOrNull();
            return true;
        });
        return out;
    }
    void select(std::optional<std::string> portfolio) { c.read(selectedPortfolioProvider.notifier())->set(portfolio); }
    void selectAccount(std::optional<std::string> account) {
        c.read(selectedPortfolioAccountProvider.notifier())->set(account);
    }
    template <class P, class V>
    void set(const P& holder, V value) {
        c.read(holder.notifier())->set(value);
    }

    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("figures.sqlite"));
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::local(2024, 3, 10, 10));
    std::shared_ptr<const KernelResult> result = marchResult();
    ProviderContainer c{{databaseStateProvider.overrideWithValue(database),
                         clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
                         kernelResultProvider.overrideWithValue(result)}};
};

// No portfolio covers every account the kernel values; a portfolio narrows the summary to its live accounts.
TEST_F(PortfolioFiguresTest, TheSummaryCoversTheSelectedPortfolio) {
    const struct {
        std::optional<std::string> portfolio;
        const char* total;
        std::size_t accounts;
        std::size_t holdings;
    } cases[] = {
        {std::nullopt, "7000", 5, 1},
        {"p-main", "1300", 2, 1},
        {"p-side", "700", 2, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.portfolio.value_or("(none)"));
        select(k.portfolio);
        const auto summary = valueOf(portfolioSummaryProvider, [&](const PortfolioSummary& s) {
            return s.accounts.size() == k.accounts && s.totalValue() == Decimal(k.total);
        });
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->holdings.size(), k.holdings);
    }
}

TEST_F(PortfolioFiguresTest, TheSummaryIsLogged) {
    testing::LogCapture log;
    select("p-main");
    ASSERT_TRUE(valueOf(portfolioSummaryProvider, [](const PortfolioSummary& s) { return s.accounts.size() == 2; }));
    // Each run logs its line (the filter may settle over more than one run).
    const auto lines = log.startingWith("[组合]");
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(line,
                  "[组合] asOf=2024-03-10 total=1300 USD market=600 cash=700 cost=500 unrealized=100 realized=0 "
                  "income=0 accounts=2 holdings=1");
}

// Net worth is always of every account; the custom bounds win over the range and are taken as local days.
TEST_F(PortfolioFiguresTest, NetWorthFollowsTheRangeButNeverThePortfolio) {
    select("p-side");
    selectAccount("a3");
    const auto days = [](const NetWorthHistory& h) {
        std::vector<std::string> out;
        for (const auto& p : h.points) out.push_back(p.date.dayKey());
        return out;
    };
    auto history = valueOf(netWorthHistoryProvider, [](const NetWorthHistory& h) { return h.points.size() == 10; });
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(history->points.back().netWorth(), Decimal("7000"));

    // 20:00 UTC on the 2nd is the 3rd in Shanghai.
    set(customRangeStartProvider, std::optional<DateTime>(DateTime::utc(2024, 3, 2, 20)));
    set(customRangeEndProvider, std::optional<DateTime>(DateTime::local(2024, 3, 5, 23, 59)));
    history = valueOf(netWorthHistoryProvider, [](const NetWorthHistory& h) { return h.points.size() == 3; });
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(days(*history), (std::vector<std::string>{"2024-03-03", "2024-03-04", "2024-03-05"}));
    EXPECT_EQ(history->points.back().netWorth(), Decimal("6900"));
}

// A year after the ledger, the one-year range is empty while `all` reaches back to the first valued day.
TEST_F(PortfolioFiguresTest, AllReachesBackToTheFirstValuedDay) {
    clock->set(DateTime::local(2025, 6, 1, 9));
    ASSERT_TRUE(valueOf(netWorthHistoryProvider, [](const NetWorthHistory& h) { return h.points.empty(); }));
    set(valuationRangeProvider, ValuationRange::all);
    const auto history = valueOf(netWorthHistoryProvider, [](const NetWorthHistory& h) { return !h.points.empty(); });
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(history->points.front().date, testing::day(2024, 3, 1));
    EXPECT_EQ(history->points.size(), 10u);
}

// A selected account is measured alone, from its own first day, even outside the portfolio; otherwise the
// portfolio's accounts from the whole portfolio's first day.
TEST_F(PortfolioFiguresTest, PerformanceMeasuresTheSelectedAccountOverThePortfolio) {
    set(valuationRangeProvider, ValuationRange::all);
    // A result of its own: measurements are memoised per result, and the provider's must run and log.
    const auto reference = marchResult();
    const DateTime end = DateTime::local(2024, 3, 10);
    const auto main = buildPerformanceMetrics(*reference, std::nullopt, std::set<std::string>{"a1", "a2"},
                                              DateTime::local(2024, 2, 29), end, nullptr, MeasureProfile::full);
    const auto alone = buildPerformanceMetrics(*reference, std::string("a1"), std::nullopt,
                                               DateTime::local(2024, 2, 29), end, nullptr, MeasureProfile::full);
    const auto aloneLate = buildPerformanceMetrics(*reference, std::string("a3"), std::nullopt,
                                                   DateTime::local(2024, 3, 3), end, nullptr, MeasureProfile::full);
    ASSERT_NE(alone.twr, main.twr);  // the cases tell apart

    testing::LogCapture log;
    select("p-main");
    auto metrics = valueOf(performanceMetricsProvider, [&](const PerformanceMetrics& m) { return m.twr == main.twr; });
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->points, main.points);
    EXPECT_EQ(metrics->days, main.days);
    EXPECT_EQ(log.startingWith("[绩效] measure 完成 | scope=@scope ").size(), 1u);

    select("p-side");
    selectAccount("a1");
    metrics = valueOf(performanceMetricsProvider, [&](const PerformanceMetrics& m) { return m.twr == alone.twr; });
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->points, alone.points);
    EXPECT_EQ(log.startingWith("[绩效] measure 完成 | scope=a1 ").size(), 1u);

    selectAccount("a3");
    metrics =
        valueOf(performanceMetricsProvider, [&](const PerformanceMetrics& m) { return m.days == aloneLate.days; });
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->points, aloneLate.points);
}

// The chart's source series: the account's own, the whole portfolio's, or the day-by-day sum of the filter.
TEST_F(PortfolioFiguresTest, TheChartSeriesIsTheAccountsOrTheFilteredSum) {
    using Ids = std::optional<std::vector<std::string>>;
    std::optional<ValuationSeries> storage;
    EXPECT_EQ(chartSeriesOf(*result, std::nullopt, std::nullopt, storage), &result->scopeSeries());
    EXPECT_EQ(chartSeriesOf(*result, Ids{{"a1", "a2"}}, "a3", storage), result->accountSeries().find("a3"));
    EXPECT_EQ(chartSeriesOf(*result, std::nullopt, "gone", storage), nullptr);

    const ValuationSeries* sum = chartSeriesOf(*result, Ids{{"a3", "a4", "missing"}}, std::nullopt, storage);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->scopeId, "@scope");
    EXPECT_EQ(sum->currency, "USD");
    std::map<std::int64_t, Decimal> byDay;
    for (const char* id : {"a3", "a4"})
        for (const DailyValuation& v : result->accountSeries().find(id)->points)
            byDay[v.date.epochDay()] += v.totalValueBase;
    ASSERT_EQ(sum->points.size(), byDay.size());
    for (const DailyValuation& v : sum->points)
        EXPECT_EQ(v.totalValueBase, byDay[v.date.epochDay()]) << v.date.dayKey();
    EXPECT_EQ(sum->points.front().totalValueBase, Decimal("5000"));
    EXPECT_EQ(sum->points.back().totalValueBase, Decimal("5300"));

    // The provider draws from the same choice.
    select("p-side");
    EXPECT_TRUE(valueOf(valuationSeriesProvider, [](const legacy::ValuationSeries&) { return true; }).has_value());
}

// Every figure fails with the kernel's own error, and so does the cash audit.
TEST_F(PortfolioFiguresTest, AFailedKernelResultFailsEveryFigure) {
    ProviderContainer failing{{databaseStateProvider.overrideWithValue(database),
                               clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
                               kernelResultProvider.overrideWith([](Ref&) {
                                   return failedFuture<std::shared_ptr<const KernelResult>>(
                                       std::make_exception_ptr(KernelFailure()));
                               })}};
    failing.read(selectedPortfolioProvider.notifier())->set(std::string("p-main"));
    const auto failsWithKernelError = [&](const auto& provider) {
        auto sub = failing.listen(provider, [](const auto&, const auto&) {});
        if (!waitUntil([&] { return failing.read(provider).isError(); })) return false;
        try {
            std::rethrow_exception(failing.read(provider).error());
        } catch (const KernelFailure&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_TRUE(failsWithKernelError(portfolioSummaryProvider));
    EXPECT_TRUE(failsWithKernelError(performanceMetricsProvider));
    EXPECT_TRUE(failsWithKernelError(netWorthHistoryProvider));
    EXPECT_TRUE(failsWithKernelError(valuationSeriesProvider));
    EXPECT_TRUE(failsWithKernelError(cashAuditProvider));
}

// The figures walk a whole result: a page watching them must not stall, so they are built on a worker.
// Their log lines, written while they are built, tell the thread.
TEST_F(PortfolioFiguresTest, TheFiguresAreBuiltOffTheEventLoop) {
    testing::LogCapture log;
    std::mutex mutex;
    std::vector<std::pair<std::string, QThread*>> threads;
    const long id = LogFacility::subscribe([&](const LogRecord& r) {
        for (const char* prefix : {"[组合]", "[绩效]"}) {
            if (r.message.rfind(prefix, 0) != 0) continue;
            std::lock_guard lock(mutex);
            threads.emplace_back(r.message, QThread::currentThread());
        }
    });
    set(valuationRangeProvider, ValuationRange::all);
    select("p-main");
    EXPECT_TRUE(valueOf(portfolioSummaryProvider, [](const PortfolioSummary& s) { return s.accounts.size() == 2; }));
    EXPECT_TRUE(valueOf(performanceMetricsProvider, [](const PerformanceMetrics&) { return true; }));
    LogFacility::unsubscribe(id);

    std::lock_guard lock(mutex);
    bool summary = false;
    bool performance = false;
    for (const auto& [line, thread] : threads) {
        summary = summary || line.rfind("[组合]", 0) == 0;
        performance = performance || line.rfind("[绩效]", 0) == 0;
        EXPECT_NE(thread, QThread::currentThread()) << line;
    }
    EXPECT_TRUE(summary && performance) << log.all();
}

}  // namespace
}  // namespace qv
