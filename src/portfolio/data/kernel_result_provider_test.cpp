#include "portfolio/data/kernel_result_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/quotes/data/sync_providers.h"
#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor_io.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_projection_rebuild.h"
#include "portfolio/data/portfolio_service.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Milliseconds this thread has waited runnable for a CPU. On a loaded machine that wait shows up as gaps
// between timer ticks that are no stall of the event loop, so the stall measure leaves it out.
qint64 runQueueWaitMs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long onCpuNs = 0;
    long long waitNs = 0;
    if (!(stat >> onCpuNs >> waitNs)) return 0;
    return waitNs / 1'000'000;
}

using db::testing::await;
using db::testing::waitUntil;
using ResultPtr = std::shared_ptr<const KernelResult>;
using Write = std::function<void(db::Executor&)>;

DateTime day(int d, int month = 2) {
    return DateTime::local(2024, month, d);
}

std::string dec(const Decimal& d) {
    return projectionDecimalText(d);
}

std::string pointText(const DailyValuation& p) {
    std::ostringstream o;
    o << p.scopeId << " " << p.date.dayKey() << " " << p.accountCurrency << " fx=" << dec(p.fxRateToBase)
      << " cash=" << dec(p.cashBalance) << " liab=" << dec(p.liabilityBalance) << " mv=" << dec(p.investmentMarketValue)
      << " total=" << dec(p.totalValue) << " cost=" << dec(p.costBasis) << " book=" << dec(p.bookBasis)
      << " net=" << dec(p.netContribution) << " cashB=" << dec(p.cashBalanceBase)
      << " liabB=" << dec(p.liabilityBalanceBase) << " mvB=" << dec(p.investmentMarketValueBase)
      << " totalB=" << dec(p.totalValueBase) << " costB=" << dec(p.costBasisBase) << " bookB=" << dec(p.bookBasisBase)
      << " netB=" << dec(p.netContributionBase) << " perfB=" << dec(p.performanceEligibleValueBase)
      << " vs=" << static_cast<int>(p.valueStatus) << " bs=" << static_cast<int>(p.basisStatus)
      << " in=" << dec(p.flow.inflowBase()) << " out=" << dec(p.flow.outflowBase())
      << " src=" << static_cast<int>(p.flow.source);
    return o.str();
}

template <class Map>
std::vector<std::string> sortedKeys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [id, value] : map) keys.push_back(id);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Everything a page can read of a result, accounts and lists in a fixed order; the facts' quotes only
// `withQuotes`.
std::string canonical(const KernelResult& r, bool withQuotes = true) {
    std::ostringstream o;
    for (const std::string& id : sortedKeys(r.accountStates()))
        o << "state " << id << " " << encodeAccountState(*r.accountStates().find(id)) << "\n";
    for (const std::string& id : sortedKeys(r.accountSeries())) {
        const ValuationSeries& s = *r.accountSeries().find(id);
        o << "series " << id << " " << s.currency << "\n";
        for (const DailyValuation& p : s.points) o << "  " << pointText(p) << "\n";
    }
    o << "scope " << r.scopeSeries().currency << "\n";
    for (const DailyValuation& p : r.scopeSeries().points) o << "  " << pointText(p) << "\n";
    // An account the kernel does not book has an empty list in a run's result and none once stored:
    // the two read alike.
    for (const std::string& id : sortedKeys(r.accountSnapshots())) {
        if (r.accountSnapshots().find(id)->empty()) continue;
        std::vector<const DailyAccountSnapshot*> list;
        for (const DailyAccountSnapshot& s : *r.accountSnapshots().find(id)) list.push_back(&s);
        o << "snapshots " << id << " " << encodeAccountSnapshotList(list) << "\n";
    }
    std::vector<std::string> disposals;
    for (const LotDisposal& d : r.disposals()) {
        JsonWriter w;
        writeDisposal(w, d);
        disposals.push_back(w.take());
    }
    std::sort(disposals.begin(), disposals.end());
    for (const std::string& d : disposals) o << "disposal " << d << "\n";
    std::vector<std::string> issues;
    for (const ActivityIssue& i : r.issues()) issues.push_back(encodeIssues(std::vector<ActivityIssue>{i}));
    std::sort(issues.begin(), issues.end());
    for (const std::string& i : issues) o << "issue " << i << "\n";
    // Accounts and assets are maps by id: their order is not part of the result.
    nlohmann::json facts = nlohmann::json::parse(encodeCanonicalFacts(r.facts()));
    if (!withQuotes) facts.erase("quotes");
    o << "facts " << facts.dump() << "\n";
    return o.str();
}

// Reports the first differing line, which says far more than two pages of text.
::testing::AssertionResult sameResult(const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::istringstream e(expected), a(actual);
    std::string le, la;
    int line = 0;
    while (true) {
        const bool moreE = static_cast<bool>(std::getline(e, le));
        const bool moreA = static_cast<bool>(std::getline(a, la));
        ++line;
        if (!moreE && !moreA) break;
        if (le != la || moreE != moreA) {
            std::size_t at = 0;
            while (at < le.size() && at < la.size() && le[at] == la[at]) ++at;
            const std::size_t from = at > 200 ? at - 200 : 0;
            return ::testing::AssertionFailure()
                   << "line " << line << " at " << at << "\n  full:  " << le.substr(from, 500)
                   << "\n  cheap: " << la.substr(from, 500);
        }
    }
    return ::testing::AssertionFailure() << "texts differ";
}

ActivityRecordsCompanion activity(const std::string& id, const std::string& account, const std::string& type,
                                  const DateTime& when, const std::string& amount, const std::string& asset = "",
                                  const std::string& quantity = "", const std::string& price = "") {
    auto a = ActivityRecordsCompanion::insert(id, account, type, when, "USD", day(1, 1), day(1, 1));
    if (!amount.empty()) a.amount = Decimal(amount);
    if (!asset.empty()) a.assetId = asset;
    if (!quantity.empty()) a.quantity = Decimal(quantity);
    if (!price.empty()) a.unitPrice = Decimal(price);
    return a;
}

// The activity as a leg of the transfer or exchange group `group`.
ActivityRecordsCompanion grouped(ActivityRecordsCompanion a, const std::string& group) {
    a.sourceGroupId = group;
    return a;
}

QuoteRecordsCompanion quote(const std::string& asset, const DateTime& when, const std::string& close) {
    return QuoteRecordsCompanion::insert("q-" + asset + "-" + when.dayKey(), asset, when, Decimal(close), "USD",
                                         day(1, 1));
}

// Two brokerage accounts that trade two assets and pass shares between them, a third asset nobody
// holds, and daily quotes through February; today is 5 March 2024.
void seedLedger(db::Executor& ex) {
    const DateTime t = day(1, 1);
    ex.insert(AccountRecordsCompanion::insert("a1", "Broker", "securities", "USD", t, t));
    ex.insert(AccountRecordsCompanion::insert("a2", "Savings", "securities", "USD", t.addSeconds(1), t));
    ex.insert(AccountRecordsCompanion::insert("a3", "Spare", "cash", "USD", t.addSeconds(2), t));
    for (const char* id : {"aaa", "bbb", "ccc"})
        ex.insert(AssetRecordsCompanion::insert(id, std::string(id) + "X", std::string(id) + " Inc", "USD", t, t));
    ex.insert(activity("d1", "a1", "deposit", day(1), "10000"));
    ex.insert(activity("d2", "a2", "deposit", day(2), "5000"));
    ex.insert(activity("d3", "a3", "deposit", day(2), "700"));
    ex.insert(activity("b1", "a1", "buy", day(3), "", "aaa", "20", "100"));
    ex.insert(activity("b2", "a1", "buy", day(5), "", "bbb", "10", "50"));
    ex.insert(activity("b3", "a2", "buy", day(6), "", "aaa", "5", "101"));
    ex.insert(activity("s1", "a1", "sell", day(12), "", "aaa", "4", "110"));
    ex.insert(grouped(activity("t-out", "a1", "transfer_out", day(15), "", "bbb", "3", ""), "link:t-out:t-in"));
    ex.insert(grouped(activity("t-in", "a2", "transfer_in", day(15), "", "bbb", "3", ""), "link:t-out:t-in"));
    ex.insert(activity("v1", "a2", "dividend", day(20), "12.5", "aaa"));
    // Cash passed between a1 and a3 both ways, and one activity after each.
    for (const auto& [id, account, type, when, amount] : {std::tuple{"c-out", "a1", "transfer_out", day(18), "200"},
                                                          {"c-in", "a3", "transfer_in", day(18), "200"},
                                                          {"r-out", "a3", "transfer_out", day(22), "50"},
                                                          {"r-in", "a1", "transfer_in", day(22), "50"}}) {
        ex.insert(
            grouped(activity(id, account, type, when, amount), id[0] == 'c' ? "link:c-out:c-in" : "link:r-out:r-in"));
    }
    ex.insert(activity("w1b", "a1", "withdrawal", day(26), "10"));
    ex.insert(activity("i3", "a3", "interest", day(27), "5"));
    for (int d = 1; d <= 29; ++d) {
        ex.insert(quote("aaa", day(d), intText(100 + d % 7)));
        ex.insert(quote("bbb", day(d), intText(50 + d % 5)));
        if (d % 3 == 0) ex.insert(quote("ccc", day(d), "9"));
    }
}

// A change of the row `id` of the table whose companion is `Companion`.
template <class Companion>
Write changeRow(const std::string& id, std::function<void(Companion&)> set) {
    return [id, set = std::move(set)](db::Executor& ex) {
        Companion c;
        c.id = id;
        set(c);
        ex.updateByKey(c);
    };
}

// A change of the account row `id`.
Write changeAccount(const std::string& id, std::function<void(AccountRecordsCompanion&)> set) {
    return changeRow<AccountRecordsCompanion>(id, std::move(set));
}

Write upsertQuote(const std::string& asset, const DateTime& when, const std::string& close) {
    return [row = quote(asset, when, close)](db::Executor& ex) { ex.upsert(row); };
}

Write deleteQuote(const std::string& id) {
    return [id](db::Executor& ex) { ex.deleteWhere<QuoteRecordsTable>("id = ?", {id}); };
}

Write changeActivity(const std::string& id, std::function<void(ActivityRecordsCompanion&)> set) {
    return changeRow<ActivityRecordsCompanion>(id, std::move(set));
}

Write deleteActivity(const std::string& id) {
    return [id](db::Executor& ex) { ex.deleteWhere<ActivityRecordsTable>("id = ?", {id}); };
}

// An account "Euro broker" in euros, `rate(day)` the EUR/USD close of each day of February, and a
// deposit "e1" of 3000 euros into it on the 2nd.
void insertEuroBroker(db::Executor& ex, const std::string& account, const std::function<std::string(int)>& rate) {
    const DateTime t = day(1, 1);
    ex.insert(AccountRecordsCompanion::insert(account, "Euro broker", "securities", "EUR", t.addSeconds(3), t));
    auto pair = AssetRecordsCompanion::insert("fx-eur", "EUR/USD", "EUR/USD", "USD", t, t);
    pair.kind = std::string("fx");
    pair.instrumentType = std::string("fx");
    ex.insert(pair);
    for (int d = 1; d <= 29; ++d) ex.insert(quote("fx-eur", day(d), rate(d)));
    auto deposit = activity("e1", account, "deposit", day(2), "3000");
    deposit.currency = std::string("EUR");
    ex.insert(deposit);
}

// The fixture's clock, with a hook run once at its next reading: a run reads the time just before it
// loads the cache and the pending markers.
class HookedClock final : public Clock {
public:
    explicit HookedClock(std::shared_ptr<testing::FakeClock> inner) : inner_(std::move(inner)) {}

    DateTime now() const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = std::exchange(hook_, nullptr);
        }
        if (hook) hook();
        return inner_->now();
    }
    void atNextReading(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::shared_ptr<testing::FakeClock> inner_;
    mutable std::mutex mutex_;
    mutable std::function<void()> hook_;
};

class KernelResultProviderTest : public ::testing::Test {
protected:
    void SetUp() override { freshDatabase(); }
    void TearDown() override { closeAll(); }

    void closeAll() {
        subscription = {};
        container.reset();
        if (database) database->close().waitForFinished();
        database.reset();
    }

    void freshDatabase() {
        closeAll();
        dir = std::make_unique<testing::TempDir>();
        database = db::testing::openDatabase(dir->file("kernel.sqlite"));
        clock->set(DateTime::local(2024, 3, 5, 12));
        await(database->transaction([](db::Executor& ex) { seedLedger(ex); }));
    }

    std::vector<ProviderOverride> overrides() {
        std::vector<ProviderOverride> out = extraOverrides;
        out.push_back(databaseStateProvider.overrideWithValue(database));
        out.push_back(clockProvider.overrideWithValue(std::shared_ptr<const Clock>(hookedClock)));
        out.push_back(projectionCoordinatorProvider.overrideWith([this](Ref&) {
            auto executor = std::make_unique<IsolateKernelExecutor>(
                [this](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                    if (beforeCompute) beforeCompute();
                    return PortfolioKernel::compute(r, log, p);
                });
            return std::make_shared<ProjectionCoordinator>(std::move(executor), nullptr);
        }));
        return out;
    }

    // A container whose kernel result is listened to, as the shell's keeper does.
    void startContainer(bool quoteSyncRunning = false) {
        subscription = {};
        container = std::make_unique<ProviderContainer>(overrides());
        if (quoteSyncRunning) container->read(syncInProgressProvider.notifier())->set(true);
        subscription = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
    }

    std::vector<ProjectionMarker> pending() { return await(repository()->pendingMarkers()); }
    std::shared_ptr<ProjectionRepository> repository() { return container->read(projectionRepositoryProvider); }

    // Waits until a run has served data and no marker is left.
    ResultPtr settled() {
        const bool ok = waitUntil(
            [&] {
                const auto v = container->read(kernelResultProvider);
                return v.isData() && pending().empty();
            },
            30000);
        const auto v = container->read(kernelResultProvider);
        EXPECT_TRUE(ok) << (v.isError() ? v.errorText().toStdString() : "no result") << "\n" << logs.all();
        return v.valueOrNull() ? *v.valueOrNull() : nullptr;
    }

    void write(const Write& fn) { await(database->run(fn)); }

    // The stored lots and disposals, their write times left out: a partial write leaves the rows it
    // did not change as they were, written earlier.
    std::string storedLots() {
        return await(database->run([](db::Executor& ex) {
            std::string out;
            for (const auto& row :
                 ex.select("SELECT id, account_id, asset_id, open_activity_id, original_quantity, remaining_quantity, "
                           "cost_basis_account, cost_basis_base, currency, acquired_at, split_ratio, sequence "
                           "FROM lot_records ORDER BY id")) {
                out += "lot";
                for (std::size_t i = 0; i < row.size(); ++i) out += " " + row.at(i).toText();
                out += "\n";
            }
            for (const auto& row : ex.select("SELECT id, lot_id, account_id, asset_id, close_activity_id, quantity, "
                                             "proceeds, cost_basis, realized, realized_base, disposed_at, method "
                                             "FROM lot_disposal_records ORDER BY id")) {
                out += "disposal";
                for (std::size_t i = 0; i < row.size(); ++i) out += " " + row.at(i).toText();
                out += "\n";
            }
            return out;
        }));
    }

    // While on, counts reads of the stored valuations (from zero) up to the first write of them: a run
    // started by its own write loads the row it wrote, which is not the step's load.
    void observeValuationReads(bool on, const std::shared_ptr<std::atomic<int>>& reads) {
        await(database->run([on, reads](db::Executor& ex) {
            if (!on) return ex.observeStatements(nullptr);
            *reads = 0;
            auto written = std::make_shared<bool>(false);
            ex.observeStatements([reads, written](std::string_view sql) {
                if (sql.find("daily_account_valuation_records") == sql.npos || *written) return;
                if (sql.starts_with("SELECT"))
                    ++*reads;
                else
                    *written = true;
            });
        }));
    }

    // The result of a full run over the same database: everything cleared and marked dirty.
    std::string fullRunResult() {
        await(repository()->rebuild());
        container->invalidate(kernelResultProvider);
        ResultPtr full = settled();
        return full ? canonical(*full) : std::string();
    }

    // What a new launch reads back of what a cheap run persisted, and that run's lots, are what a full
    // run gives, as is what it served.
    void expectLaunchAndFullRunGive(const std::string& served) {
        startContainer();
        ResultPtr reloaded = settled();
        ASSERT_TRUE(reloaded);
        const std::string stored = canonical(*reloaded);
        const std::string lots = storedLots();

        const std::string full = fullRunResult();
        EXPECT_TRUE(sameResult(full, served)) << "served";
        EXPECT_TRUE(sameResult(full, stored)) << "reloaded";
        EXPECT_TRUE(sameResult(storedLots(), lots)) << "lots";
    }

    // The longest the event loop went without serving a 5 ms timer, from start() until a line beginning
    // with `line` is logged. Only the event loop waits here: the fixture's blocking waits would stall it.
    qint64 longestStallUntil(const char* line, const std::function<void()>& start) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 lastWait = runQueueWaitMs();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const qint64 waited = runQueueWaitMs();
            longest = std::max(longest, (now - last) - (waited - lastWait));
            last = now;
            lastWait = waited;
        });
        logs.clear();
        ticker.start();
        start();
        const bool done = waitUntil([&] { return !logs.startingWith(line).empty(); }, 30000);
        ticker.stop();
        EXPECT_TRUE(done) << logs.all();
        return longest;
    }

    // Lines "[投影影响] work=…" logged since the last clear.
    std::vector<std::string> works() const { return logs.startingWith("[投影影响] work="); }
    std::string lastWork() const {
        auto all = works();
        return all.empty() ? std::string() : all.back();
    }

    testing::ScopedTimeZone zone{"UTC"};
    testing::LogCapture logs;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<HookedClock> hookedClock = std::make_shared<HookedClock>(clock);
    std::unique_ptr<testing::TempDir> dir;
    std::shared_ptr<db::AppDatabase> database;
    std::function<void()> beforeCompute;
    std::vector<ProviderOverride> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription subscription;
};

TEST_F(KernelResultProviderTest, AFreshDatabaseRunsInFullAndThenServesTheCache) {
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    EXPECT_NE(lastWork().find("work=full reason=all-or-no-cache markers=1"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.startingWith("[投影耗时] full | cacheLoad=0ms execute=").size(), 1u) << logs.all();
    EXPECT_EQ(first->accountStates().size(), 3u);
    const auto row = await(repository()->state());
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->fingerprint);
    EXPECT_TRUE(row->fingerprint->starts_with("@all@1|a1@")) << *row->fingerprint;
    EXPECT_EQ(row->version, 1);

    // A new container (a new launch): no markers, so the cache is served and nothing is written.
    logs.clear();
    const std::int64_t updatedAt = row->updatedAt.microsecondsSinceEpoch();
    startContainer();
    ResultPtr hit = settled();
    ASSERT_TRUE(hit);
    EXPECT_NE(lastWork().find("work=none reason=no-markers"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.startingWith("[投影耗时] cache-hit | cacheLoad=").size(), 1u) << logs.all();
    EXPECT_NE(logs.all().find("quotes=later"), std::string::npos) << logs.all();
    EXPECT_TRUE(logs.startingWith("[投影耗时] full").empty());
    EXPECT_EQ(await(repository()->state())->updatedAt.microsecondsSinceEpoch(), updatedAt);
    EXPECT_TRUE(sameResult(canonical(*first), canonical(*hit)));
}

// A launch with nothing pending serves the stored projection before the quote rows are read; the
// quotes of its facts, read on the UI thread meanwhile, are those of the rows.
TEST_F(KernelResultProviderTest, ALaunchServesTheStoredProjectionBeforeTheQuoteRows) {
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    const std::string full = canonical(*first);
    // The first read of the quote rows waits until the test lets it go (or half a minute).
    struct Gate {
        std::atomic<bool> held{false};
        std::atomic<bool> open{false};
    };
    auto gate = std::make_shared<Gate>();
    auto observe = [&](bool on) {
        await(database->run([on, gate](db::Executor& ex) {
            if (!on) return ex.observeStatements(nullptr);
            ex.observeStatements([gate](std::string_view sql) {
                if (sql.find("quote_records") == sql.npos || !sql.starts_with("SELECT") || gate->held.exchange(true))
                    return;
                for (int i = 0; i < 2500 && !gate->open; ++i) QThread::msleep(10);
            });
        }));
    };
    // Alone, and with pages that read the quote rows and the holdings as soon as they open: their
    // reads queue before the run's own.
    for (const bool pagesRead : {false, true}) {
        SCOPED_TRACE(pagesRead ? "pages read too" : "alone");
        gate->held = false;
        gate->open = false;
        observe(true);
        logs.clear();
        startContainer();
        std::vector<ProviderSubscription> pages;
        if (pagesRead) {
            pages.push_back(container->listen(quotesProvider, [](const auto&, const auto&) {}));
            pages.push_back(container->listen(holdingsDataProvider, [](const auto&, const auto&) {}));
        }
        const bool served = waitUntil([&] { return container->read(kernelResultProvider).isData(); }, 20000);
        EXPECT_FALSE(container->read(quotesProvider).hasValue()) << "served after the quote rows";
        gate->open = true;
        ASSERT_TRUE(served) << logs.all();
        ResultPtr hit = *container->read(kernelResultProvider).valueOrNull();
        EXPECT_EQ(logs.startingWith("[投影耗时] cache-hit").size(), 1u) << logs.all();
        EXPECT_NE(logs.all().find("quotes=later"), std::string::npos) << logs.all();
        EXPECT_TRUE(sameResult(full, canonical(*hit)));
        observe(false);
        ASSERT_TRUE(settled());
    }
}

// A stored projection is served before its activities are read; when they then turn out unreadable
// (a day spoiled, or their row gone), what stays served is made again from the ledger (never the
// stored facts with no activities), and no run fails.
class StoredActivitiesFoundUnreadable : public KernelResultProviderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoredActivitiesFoundUnreadable, AfterServingAreMadeAgain) {
    const bool rowGone = GetParam();
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    const std::string full = canonical(*first);
    const std::size_t activityCount = first->facts().activities.size();
    ASSERT_GT(activityCount, 0u);
    write([rowGone](db::Executor& ex) {
        if (rowGone) {
            ex.execute("DELETE FROM projection_state_records WHERE scope = '@facts'");
            return;
        }
        // One activity's day spoiled: the list is still well-formed, the rest of the facts decodes.
        auto row = ex.selectOne<ProjectionStateRecord>("WHERE scope = '@facts'");
        ASSERT_TRUE(row && row->snapshotJson);
        std::string text = *row->snapshotJson;
        const std::size_t list = text.find(R"("activities":[{)");
        ASSERT_NE(list, std::string::npos);
        const std::size_t date = text.find(R"("date":")", list);
        ASSERT_NE(date, std::string::npos);
        text.replace(date, 8, R"("date":"x)");
        ex.execute("UPDATE projection_state_records SET snapshot_json = ? WHERE scope = '@facts'",
                   db::SqlArgs{text});
    });
    logs.clear();
    startContainer();
    ASSERT_TRUE(waitUntil([&] { return !logs.startingWith("[投影] 缓存事实列表无法读取").empty(); }, 30000))
        << logs.all();
    ResultPtr after;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto v = container->read(kernelResultProvider);
            if (!v.isData()) return false;
            after = *v.valueOrNull();
            return after && after->facts().activities.size() == activityCount;
        },
        30000))
        << logs.all();
    EXPECT_FALSE(container->read(kernelResultProvider).isError());
    EXPECT_TRUE(sameResult(full, canonical(*after)));
    // The same version is not served ahead again in this container.
    logs.clear();
    container->invalidate(kernelResultProvider);
    ResultPtr again = settled();
    ASSERT_TRUE(again);
    EXPECT_EQ(logs.all().find("quotes=later"), std::string::npos) << logs.all();
    EXPECT_TRUE(sameResult(full, canonical(*again)));
}
INSTANTIATE_TEST_SUITE_P(KernelResultProviderTest, StoredActivitiesFoundUnreadable, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FactsRowGone" : "ADaySpoiled";
                         });

// A ledger whose stored facts run to several parts: what a launch after an edit and quotes reads back
// (its facts too: a quote after it is revalued from them) is what a full run gives. A spoiled part leaves the launch without facts, never with facts of
// two writes.
TEST_F(KernelResultProviderTest, FactsStoredInPartsGiveTheResultOfAFullRun) {
    write([](db::Executor& ex) {
        for (int i = 0; i < 900; ++i)
            ex.insert(activity("fill" + intText(i), "a3", "deposit", day(1 + i % 28), intText(i + 1)));
    });
    using Parts = std::set<std::string>;  // the part rows
    auto parts = [&] {
        return await(database->run([](db::Executor& ex) {
            Parts out;
            for (const auto& r : ex.select("SELECT scope FROM projection_state_records WHERE scope LIKE '@facts/%'"))
                out.insert(r.at(0).toText());
            return out;
        }));
    };
    startContainer();
    ASSERT_TRUE(settled());
    const Parts first = parts();
    ASSERT_GE(first.size(), 3u);

    auto relaunchedAsFullRun = [&](const std::string& served) {
        startContainer();
        ResultPtr reloaded = settled();
        ASSERT_TRUE(reloaded);
        // The stored facts are read after serving, and a quote is revalued from them.
        logs.clear();
        write(upsertQuote("bbb", day(4, 3), "66"));
        ResultPtr quoted = settled();
        ASSERT_TRUE(quoted);
        EXPECT_NE(logs.all().find("work=revalue reason=quotes"), std::string::npos) << logs.all();
        EXPECT_EQ(logs.all().find("revalue-fallback"), std::string::npos) << logs.all();
        EXPECT_TRUE(logs.startingWith("[投影] 缓存事实列表无法读取").empty()) << logs.all();
        const std::string afterQuote = canonical(*quoted);
        const std::string reloadedText = canonical(*reloaded);
        // The full run goes last: it writes every part again.
        write(deleteQuote("q-bbb-2024-03-04"));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(sameResult(fullRunResult(), served)) << "served";
        EXPECT_TRUE(sameResult(served, reloadedText)) << "reloaded";
        write(upsertQuote("bbb", day(4, 3), "66"));
        EXPECT_TRUE(sameResult(fullRunResult(), afterQuote)) << "quoted after the launch";
    };

    logs.clear();
    write(changeActivity("fill450", [](auto& c) { c.amount = Decimal("4500"); }));
    ResultPtr edited = settled();
    ASSERT_TRUE(edited);
    EXPECT_NE(logs.all().find("work=refoldAccounts reason=facts"), std::string::npos) << logs.all();
    EXPECT_NE(parts(), first);

    logs.clear();
    write(upsertQuote("aaa", day(5, 3), "141"));
    ResultPtr quoted = settled();
    ASSERT_TRUE(quoted);
    EXPECT_NE(logs.all().find("work=revalue reason=quotes"), std::string::npos) << logs.all();
    relaunchedAsFullRun(canonical(*quoted));

    // One part spoiled: served from the cache, its facts then found unusable and made again.
    const std::string full = fullRunResult();
    write([name = *parts().begin()](db::Executor& ex) {
        ex.execute("UPDATE projection_state_records SET snapshot_json = substr(snapshot_json, 2) || "
                   "substr(snapshot_json, 1, 1) WHERE scope = ?",
                   db::SqlArgs{name});
    });
    logs.clear();
    startContainer();
    ASSERT_TRUE(waitUntil([&] { return !logs.startingWith("[投影] 缓存事实列表无法读取").empty(); }, 30000))
        << logs.all();
    ResultPtr spoiled = settled();
    ASSERT_TRUE(spoiled);
    write(upsertQuote("aaa", day(5, 3), "142"));
    ResultPtr after = settled();
    ASSERT_TRUE(after);
    const std::string quotedText = canonical(*after);
    EXPECT_TRUE(sameResult(full, canonical(*spoiled)));
    EXPECT_TRUE(sameResult(fullRunResult(), quotedText));
}

// A file written before the facts had a row of their own keeps them inside the cache text: a launch
// over it serves the same result from it.
TEST_F(KernelResultProviderTest, ALaunchOverACacheTextWithItsFactsInsideServesTheSame) {
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    const std::string full = canonical(*first);
    write([](db::Executor& ex) {
        const auto cache = ex.selectOne<ProjectionStateRecord>("WHERE scope = '@cache'");
        const auto facts = ex.selectOne<ProjectionStateRecord>("WHERE scope = '@facts'");
        ASSERT_TRUE(cache && cache->snapshotJson && facts && facts->snapshotJson);
        const auto members = splitJsonObject(*cache->snapshotJson, false);
        ASSERT_TRUE(members);
        JsonWriter w;
        w.beginObject();
        for (const auto& [name, value] : *members) {
            if (name == "factsHead") w.key("facts").raw(*facts->snapshotJson);
            if (name != "factsHead" && name != "factsRow") w.key(name).raw(value);
        }
        w.endObject();
        ex.execute("UPDATE projection_state_records SET snapshot_json = ? WHERE scope = '@cache'",
                   db::SqlArgs{w.take()});
        ex.execute("DELETE FROM projection_state_records WHERE scope = '@facts'");
    });
    logs.clear();
    startContainer();
    ResultPtr hit = settled();
    ASSERT_TRUE(hit);
    EXPECT_EQ(logs.startingWith("[投影耗时] cache-hit").size(), 1u) << logs.all();
    EXPECT_TRUE(sameResult(full, canonical(*hit)));
    EXPECT_EQ(hit->facts().activities.size(), first->facts().activities.size());
}

// Recorded holdings are laid over a result after it is stored: a launch with any does not serve the
// stored projection as it is, and gives what the run before it gave.
TEST_F(KernelResultProviderTest, ALaunchWithRecordedHoldingsServesThemToo) {
    startContainer();
    ASSERT_TRUE(settled());
    write(changeAccount("a3", [](auto& c) { c.trackingMode = "holdings"; }));
    write([](db::Executor& ex) {
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("launch-snap", "a3", day(10), day(10)));
        ex.insert(SnapshotPositionRecordsCompanion::insert("launch-snap-p", "launch-snap", "ccc", Decimal("7"), "USD"));
        ex.insert(
            SnapshotBalanceRecordsCompanion::insert("launch-snap-b", "launch-snap", "cash", "USD", Decimal("90")));
    });
    container->invalidate(holdingsDataProvider);
    ResultPtr before = settled();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->accountSeries().find("a3")) << logs.all();
    const std::string expected = canonical(*before);
    logs.clear();
    startContainer();
    ResultPtr launched = settled();
    ASSERT_TRUE(launched);
    EXPECT_FALSE(logs.startingWith("[投影] 缓存未先行提供 | reason=holdings").empty()) << logs.all();
    EXPECT_TRUE(sameResult(expected, canonical(*launched)));
}

// Each change goes the cheap way it should, and what it serves (and what a new launch reads back from
// the database) is exactly what a full run gives.
TEST_F(KernelResultProviderTest, EveryCheapPathGivesTheResultOfAFullRun) {
    struct Case {
        const char* name;
        Write change;
        const char* work;  // the work the change leads to, as logged
        std::function<void(testing::FakeClock&)> clockChange = nullptr;
        // How a refold's merge made the portfolio's flows, when it matters: "shares" (the untouched
        // accounts' taken over) or "ledger" (every account's made again).
        const char* flows = nullptr;
        // How many of the activities read a refold's kernel run takes, when it matters ("replayed=…").
        const char* replayed = nullptr;
    };
    const auto moveActivity = [](const char* id, const DateTime& to) {
        return changeActivity(id, [to](auto& c) { c.activityDate = to; });
    };
    const Case cases[] = {
        {"activity added",
         [](db::Executor& ex) { ex.insert(activity("b9", "a2", "buy", day(22), "", "bbb", "7", "52")); },
         "work=refoldAccounts reason=facts"},
        {"activity edited",
         changeActivity("s1", [](auto& c) { c.quantity = Decimal("6"); }),
         "work=refoldAccounts reason=facts"},
        {"activity deleted",
         deleteActivity("b3"),
         "work=refoldAccounts reason=facts"},
        {"transfer leg edited",
         changeActivity("t-in", [](auto& c) { c.activityDate = day(16); }),
         "work=refoldAccounts reason=facts"},
        // The refolds below replay from the 2nd of February, over the transfers of the 15th, 18th and
        // 22nd: the security transfer takes its other account in, the cash transfers do not.
        {"edit after cash transfers both ways",
         changeActivity("i3", [](auto& c) { c.amount = Decimal("7"); }),
         "需要重算 | work=refoldAccounts reason=facts base=USD asOf=2024-03-05 accounts=1"},
        {"edit after a security and cash transfers",
         changeActivity("w1b", [](auto& c) { c.amount = Decimal("12"); }),
         "需要重算 | work=refoldAccounts reason=facts base=USD asOf=2024-03-05 accounts=2"},
        {"cash transfer leg edited",
         changeActivity("r-out", [](auto& c) { c.amount = Decimal("60"); }),
         "work=refoldAccounts reason=facts"},
        // The partner's leg loses its pair: whatever the partner's books make of a lone leg, the
        // merge must give what a full run gives.
        {"cash transfer leg deleted",
         deleteActivity("r-out"),
         "work=refoldAccounts reason=facts"},
        {"security transfer leg deleted",
         deleteActivity("t-in"),
         "work=refoldAccounts reason=facts"},
        // Both legs back as the cases above left them, for the cases below.
        {"cash transfer leg restored",
         [](db::Executor& ex) {
             ex.insert(grouped(activity("r-out", "a3", "transfer_out", day(22), "60"), "link:r-out:r-in"));
         },
         "work=refoldAccounts reason=facts"},
        {"security transfer leg restored",
         [](db::Executor& ex) {
             ex.insert(grouped(activity("t-in", "a2", "transfer_in", day(16), "", "bbb", "3", ""), "link:t-out:t-in"));
         },
         "work=refoldAccounts reason=facts"},
        // The portfolio's flows of the merge: a3 refolds, a1 (the other leg of its cash transfers
        // both ways) keeps its share; a2 and a1 exchange shares at the security transfer.
        {"deposit before cash transfers both ways deleted",
         deleteActivity("d3"),
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        {"activity moved back across cash transfers both ways", moveActivity("i3", day(10)),
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        {"activity moved forward across cash transfers both ways", moveActivity("i3", day(25)),
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        {"activity moved back across a security transfer", moveActivity("v1", day(8)),
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        {"security transfer leg moved a day", moveActivity("t-out", day(14)), "work=refoldAccounts reason=facts",
         nullptr, "flows=shares"},
        {"activity after a security transfer deleted",
         deleteActivity("v1"),
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        {"cash deposited between the cash transfers",
         [](db::Executor& ex) { ex.insert(activity("d6", "a3", "deposit", day(20), "40")); },
         "work=refoldAccounts reason=facts", nullptr, "flows=shares"},
        // Priced only in January, its last close there not usable: a refold that replays February
        // must still find the close before it.
        {"asset priced long before the replayed days",
         [](db::Executor& ex) {
             ex.insert(AssetRecordsCompanion::insert("ddd", "dddX", "ddd Inc", "USD", day(1, 1), day(1, 1)));
             ex.insert(quote("ddd", DateTime::local(2023, 12, 20), "25"));
             ex.insert(quote("ddd", day(3, 1), "31"));
             ex.insert(quote("ddd", day(5, 1), "0"));
             ex.insert(activity("b4", "a1", "buy", day(3), "", "ddd", "2", "30"));
         },
         "work=refoldAccounts reason=facts"},
        {"edit replaying past the last valid close of a held asset",
         changeActivity("w1b", [](auto& c) { c.amount = Decimal("11"); }),
         "需要重算 | work=refoldAccounts reason=facts base=USD asOf=2024-03-05 accounts=2"},
        {"quote of a held asset", upsertQuote("aaa", day(25), "140"),
         "work=revalue reason=quotes"},
        {"quote before the holders' books begin", upsertQuote("aaa", day(31, 1), "99"),
         "需要重算 | work=refoldAccounts reason=quotes-refold"},
        {"quote of an asset nobody holds", upsertQuote("ccc", day(26), "11"),
         "work=factsOnly reason=unheld-quotes"},
        {"quote of a held asset deleted",
         deleteQuote("q-bbb-2024-02-26"),
         "work=revalue reason=quotes"},
        {"quote source changed",
         changeRow<QuoteRecordsCompanion>("q-aaa-2024-02-27", [](auto& c) { c.source = std::string("broker"); }),
         "work=revalue reason=quotes"},
        // Only the quotes from about the marked day on are normalised again; the earlier ones stay.
        {"quote of a held asset backdated before the last valuation day",
         upsertQuote("aaa", day(9), "133"),
         "work=revalue reason=quotes"},
        {"quote of a held asset dated today", upsertQuote("aaa", day(5, 3), "141"),
         "work=revalue reason=quotes"},
        {"quote of an asset held in two accounts backdated",
         upsertQuote("bbb", day(11), "61"), "work=revalue reason=quotes"},
        {"quotes of two held assets at different days",
         [](db::Executor& ex) {
             ex.upsert(quote("aaa", day(4, 3), "139"));
             ex.upsert(quote("bbb", day(19), "58"));
         },
         "work=revalue reason=quotes"},
        // A close that is not positive raises a diagnostic, which stands among the others' in row order.
        {"quote of a held asset made non-positive", upsertQuote("aaa", day(12), "0"),
         "reason=quotes"},
        {"quote of an asset with a non-positive close",
         upsertQuote("aaa", day(13), "131"), "reason=quotes"},
        {"non-positive close of an asset held in two accounts",
         upsertQuote("bbb", day(2), "-1"), "reason=quotes"},
        {"quote of an asset nobody holds deleted",
         deleteQuote("q-ccc-2024-02-27"),
         "work=factsOnly reason=unheld-quotes"},
        {"asset nobody holds renamed",
         changeRow<AssetRecordsCompanion>("ccc", [](auto& c) { c.symbol = std::string("CCCY"); }),
         "work=factsOnly reason=unheld-assets"},
        {"as-of day moved", [](db::Executor&) {}, "work=refoldAccounts reason=new-day",
         [](testing::FakeClock& c) { c.advanceDays(2); }},
        {"as-of day moved with a change before it",
         [](db::Executor& ex) { ex.insert(activity("w1", "a1", "withdrawal", day(10), "100")); },
         "work=refoldAccounts reason=new-day", [](testing::FakeClock& c) { c.advanceDays(1); }},
        // Changes of an account row that decide whether the account is booked, and whether the other
        // account's legs of their cash transfers pass between two booked accounts or cross the books'
        // edge: both accounts refold, the changed one from the beginning.
        {"cash-transfer partner archived", changeAccount("a3", [](auto& c) { c.isArchived = true; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner unarchived", changeAccount("a3", [](auto& c) { c.isArchived = false; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner tracks holdings", changeAccount("a3", [](auto& c) { c.trackingMode = "holdings"; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner tracks transactions again",
         changeAccount("a3", [](auto& c) { c.trackingMode = "transactions"; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner given an unsupported accounting setting",
         changeAccount("a3", [](auto& c) { c.metaJson = R"({"accounting":{"poolingScope":"household"}})"; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner's accounting setting removed",
         changeAccount("a3", [](auto& c) { c.metaJson = std::nullopt; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        {"cash-transfer partner soft-deleted", changeAccount("a3", [](auto& c) { c.deletedAt = day(1, 3); }),
         "work=full reason=unknown-account-marker"},
        {"cash-transfer partner revived", changeAccount("a3", [](auto& c) { c.deletedAt = std::nullopt; }),
         "work=refoldAccounts reason=facts markers=1 accounts=2"},
        // Its security transfer takes a2 in, its cash transfers a3.
        {"account with security and cash transfers archived",
         changeAccount("a1", [](auto& c) { c.isArchived = true; }),
         "work=refoldAccounts reason=facts markers=1 accounts=3"},
        {"account with security and cash transfers unarchived",
         changeAccount("a1", [](auto& c) { c.isArchived = false; }),
         "work=refoldAccounts reason=facts markers=1 accounts=3"},
        // bbb leaves both its holders' books; a quote of it afterwards values no position of theirs.
        {"asset sold out in both accounts",
         [](db::Executor& ex) {
             ex.insert(activity("x1", "a1", "sell", day(23), "", "bbb", "7", "53"));
             ex.insert(activity("x2", "a2", "sell", day(23), "", "bbb", "3", "53"));
         },
         "work=refoldAccounts reason=facts markers=2 accounts=2"},
        {"quote of an asset no longer held", upsertQuote("bbb", day(28), "77"),
         "reason=quotes"},
        {"quotes of an asset held in two accounts and of one no longer held",
         [](db::Executor& ex) {
             ex.upsert(quote("aaa", day(29), "150"));
             ex.upsert(quote("bbb", day(29), "78"));
         },
         "reason=quotes"},
        {"account added",
         [](db::Executor& ex) {
             ex.insert(AccountRecordsCompanion::insert("a4", "New", "cash", "USD", day(1, 1), day(1, 1)));
         },
         "work=refoldAccounts reason=facts markers=1 accounts=1"},
        {"account added with a deposit",
         [](db::Executor& ex) {
             ex.insert(AccountRecordsCompanion::insert("a5", "Newer", "cash", "USD", day(1, 1), day(1, 1)));
             ex.insert(activity("d5", "a5", "deposit", day(9), "300"));
         },
         "work=refoldAccounts reason=facts markers=1 accounts=1"},
        {"account deleted",
         [](db::Executor& ex) {
             ex.deleteWhere<ActivityRecordsTable>("account_id = ?", {std::string("a3")});
             ex.deleteWhere<AccountRecordsTable>("id = ?", {std::string("a3")});
         },
         "work=full reason=all-or-no-cache"},
        // A revaluation reads a holder's stored days only from the one before the marked day: the
        // positions it holds then come from all the days before, the values from that day on.
        {"euro account holding a held asset added",
         [](db::Executor& ex) {
             // Rates whose inverses end within the stored valuations' places.
             insertEuroBroker(ex, "a6", [](int d) {
                 const char* rates[] = {"1.25", "1.6", "1.28", "2", "1.5625"};
                 return std::string(rates[d % 5]);
             });
             ex.insert(activity("e2", "a6", "buy", day(9), "", "aaa", "8", "103"));
             ex.insert(activity("e3", "a6", "buy", day(17), "", "bbb", "2", "52"));
             ex.insert(activity("e4", "a6", "sell", day(21), "", "aaa", "3", "104"));
         },
         "reason="},
        {"quote of an asset held in a euro account dated today",
         upsertQuote("aaa", day(5, 3), "142"), "work=revalue reason=quotes"},
        {"quote of an asset held in a euro account backdated past its trades",
         upsertQuote("bbb", day(8), "57"), "work=revalue reason=quotes"},
        {"split of a held asset",
         [](db::Executor& ex) {
             auto split = activity("sp1", "a1", "split", day(20), "");
             split.assetId = std::string("aaa");
             split.splitRatio = Decimal("2");
             ex.insert(split);
         },
         "work=refoldAccounts"},
        {"quote of a held asset backdated before its split",
         upsertQuote("aaa", day(14), "210"), "reason=quotes"},
        {"quote of a held asset after its split dated today",
         upsertQuote("aaa", day(5, 3), "71"), "reason=quotes"},
        // History months before the keyframes used so far: a refold from seeds leaves out what lies well
        // before them, but for what reaches its days. Added, it has no seed before it: every activity read.
        {"history before every keyframe added",
         [](db::Executor& ex) {
             const DateTime t = day(1, 1);
             ex.insert(AccountRecordsCompanion::insert("a7", "Old cash", "cash", "USD", t.addSeconds(4), t));
             ex.insert(AssetRecordsCompanion::insert("eee", "eeeX", "eee Inc", "USD", t, t));
             for (const auto& [when, close] : {std::pair{DateTime::local(2023, 11, 15), "20"},
                                               {DateTime::local(2023, 12, 8), "22"},
                                               {DateTime::local(2023, 12, 12), "11.5"},
                                               {DateTime::local(2024, 1, 15), "12"},
                                               {day(10), "13"},
                                               {day(27), "14"}})
                 ex.insert(quote("eee", when, close));
             ex.insert(activity("h1", "a1", "deposit", DateTime::local(2023, 11, 10), "1000"));
             ex.insert(activity("h2", "a2", "deposit", DateTime::local(2023, 11, 10), "300"));
             ex.insert(activity("h3", "a1", "buy", DateTime::local(2023, 11, 20), "", "eee", "10", "20"));
             auto split = activity("h4", "a1", "split", DateTime::local(2023, 12, 10), "");
             split.assetId = std::string("eee");
             split.splitRatio = Decimal("2");
             ex.insert(split);
             // A cash transfer wholly before the seeds, and one whose legs lie on both sides of them.
             for (const auto& [id, account, type, when, group] :
                  {std::tuple{"h5o", "a1", "transfer_out", DateTime::local(2023, 11, 12), "link:h5"},
                   {"h5i", "a2", "transfer_in", DateTime::local(2023, 11, 12), "link:h5"},
                   {"h6o", "a2", "transfer_out", DateTime::local(2023, 12, 20), "link:h6"},
                   {"h6i", "a1", "transfer_in", day(12), "link:h6"}}) {
                 ex.insert(grouped(activity(id, account, type, when, "40"), group));
             }
             // Held since November without a later activity: a seed's position only.
             ex.insert(activity("h3b", "a1", "buy", DateTime::local(2023, 11, 22), "", "ccc", "5", "9"));
             // A leg of an account the kernel does not book, long before the leg it pairs.
             auto archived = AccountRecordsCompanion::insert("a8", "Closed", "cash", "USD", t.addSeconds(5), t);
             archived.isArchived = true;
             ex.insert(archived);
             ex.insert(grouped(activity("h7o", "a8", "transfer_out", DateTime::local(2023, 12, 15), "25"), "link:h7"));
             ex.insert(grouped(activity("h7i", "a7", "transfer_in", day(26), "25"), "link:h7"));
             ex.insert(activity("g0", "a7", "deposit", DateTime::local(2023, 11, 5), "100"));
             // Its issue is raised by the runs that replay it, and kept from the cache by those that do not.
             ex.insert(activity("g0b", "a7", "deposit", DateTime::local(2023, 12, 3), ""));
             ex.insert(activity("g1", "a7", "deposit", DateTime::local(2023, 11, 10), "500"));
             ex.insert(activity("g2", "a7", "withdrawal", DateTime::local(2024, 1, 20), "20"));
             auto pending = activity("g2b", "a7", "withdrawal", DateTime::local(2024, 1, 25), "30");
             pending.status = std::string("pending");
             ex.insert(pending);
             ex.insert(activity("g3", "a7", "interest", day(25), "3"));
             ex.insert(activity("g4", "a7", "interest", day(27), "4"));
         },
         "work=refoldAccounts", nullptr, nullptr, "replayed=34/34"},
        {"activity before every keyframe edited",
         changeActivity("h1", [](auto& c) { c.amount = Decimal("1001"); }),
         "work=refoldAccounts reason=facts"},
        // a1 replays from February, which takes a2 in from the transfer leg of December, which takes a1
        // in from December: the transfer and purchase of November are left out, not the split of
        // December nor the latest earlier activity of each account.
        {"edit after history before the seeds",
         changeActivity("w1b", [](auto& c) { c.amount = Decimal("14"); }),
         "work=refoldAccounts reason=facts", nullptr, nullptr, "replayed=21/25"},
        // a7 replays from the 2nd of February, with no activity left before the deleted one's day but
        // the latest earlier one that the kernel keeps (not the pending one after it).
        {"activity deleted after nothing but history before its seed",
         deleteActivity("g3"),
         "work=refoldAccounts reason=facts markers=1 accounts=1", nullptr, nullptr, "replayed=4/8"},
        {"activity moved back across a seed", moveActivity("g4", DateTime::local(2024, 1, 10)),
         "work=refoldAccounts reason=facts markers=1 accounts=1", nullptr, nullptr, "replayed=6/8"},
        {"activity moved forward across a seed", moveActivity("g2", day(28)),
         "work=refoldAccounts reason=facts markers=1 accounts=1", nullptr, nullptr, "replayed=6/8"},
        // Both accounts refold, each from its own seed: the request is made for the accounts and days the
        // seeds' rounds settle on.
        {"activity moved to another account with transfers", changeActivity("g4", [](auto& c) {
             c.accountId = std::string("a2");
         }),
         "work=refoldAccounts reason=facts markers=2"},
        // The seeds' days are read in one task; a stored state that turns out unreadable there leaves
        // its account without a seed, and the seeds are read again round by round.
        {"edit of an account with a security transfer whose stored states are spoiled",
         [](db::Executor& ex) {
             ex.execute("UPDATE projection_keyframe_records SET payload_json = 'not json' WHERE account_id = 'a1'");
             changeActivity("w1b", [](auto& c) { c.amount = Decimal("13"); })(ex);
         },
         "逐轮读取种子"},
    };
    // One database through all the changes: each starts from the cache the last full run left.
    startContainer();
    ASSERT_TRUE(settled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        if (c.clockChange) c.clockChange(*clock);
        write(c.change);
        container->invalidate(kernelResultProvider);  // a moved clock alone changes nothing watched
        ResultPtr cheap = settled();
        ASSERT_TRUE(cheap);
        EXPECT_NE(logs.all().find(c.work), std::string::npos) << logs.all();
        if (c.flows) {
            EXPECT_NE(logs.all().find(c.flows), std::string::npos) << logs.all();
        }
        if (c.replayed) {
            EXPECT_NE(logs.all().find(c.replayed), std::string::npos) << logs.all();
        }
        EXPECT_TRUE(logs.startingWith("[投影] 失败").empty()) << logs.all();
        ASSERT_NO_FATAL_FAILURE(expectLaunchAndFullRunGive(canonical(*cheap)));
    }
}

// While a quote sync writes, the last result is served; with only a cache the cache is served; with
// nothing at all the run waits until the sync is idle. Afterwards the markers the sync left are planned.
TEST_F(KernelResultProviderTest, AQuoteSyncServesWhatThereIsAndPlansAfterwards) {
    auto syncing = [&](bool on) { container->read(syncInProgressProvider.notifier())->set(on); };

    // Nothing computed yet and nothing cached: no result until the sync ends.
    container = std::make_unique<ProviderContainer>(overrides());
    syncing(true);
    subscription = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(
        waitUntil([&] { return !logs.startingWith("[投影] 行情同步中，无可用投影缓存，等待同步结束").empty(); }));
    db::testing::settle(300);
    EXPECT_TRUE(container->read(kernelResultProvider).isLoading());
    syncing(false);
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    const std::string before = canonical(*first);

    // With a last result: that very result, without reading the database.
    syncing(true);
    logs.clear();
    write(upsertQuote("aaa", day(27), "150"));
    ASSERT_TRUE(waitUntil([&] { return !logs.startingWith("[投影] 行情同步中，复用上一次投影结果").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return container->read(kernelResultProvider).isData(); }));
    EXPECT_EQ(*container->read(kernelResultProvider).valueOrNull(), first);
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_TRUE(works().empty());

    // A new launch during the sync: the persisted cache, hydrated. The cache leaves its quotes to the
    // quote rows, so they are the rows as the sync has left them so far.
    startContainer(true);
    ASSERT_TRUE(waitUntil([&] { return !logs.startingWith("[投影] 行情同步中，已从持久化缓存恢复投影").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return container->read(kernelResultProvider).isData(); }));
    const ResultPtr restored = *container->read(kernelResultProvider).valueOrNull();
    EXPECT_TRUE(sameResult(canonical(*first, false), canonical(*restored, false)));
    std::vector<std::string> closes;
    for (const QuoteObservation& q : restored->facts().quotes) {
        if (q.assetId.view() == "aaa" && q.day.day() >= 26) closes.push_back(q.close.toString());
    }
    EXPECT_EQ(closes, (std::vector<std::string>{"105", "150", "100", "101"}));

    // The sync ends: the quote it wrote is revalued.
    logs.clear();
    syncing(false);
    ResultPtr after = settled();
    ASSERT_TRUE(after);
    EXPECT_NE(lastWork().find("work=revalue reason=quotes"), std::string::npos) << logs.all();
    const std::string revalued = canonical(*after);
    EXPECT_TRUE(sameResult(fullRunResult(), revalued));
}

// Holds the database thread from the kernel's run until opened (or half a minute): the run's write
// queues behind it.
class DatabaseGate {
public:
    // Queued from the kernel's worker, once.
    void holdFrom(std::function<void()>& beforeCompute, std::weak_ptr<db::AppDatabase> database) {
        auto armed = std::make_shared<std::atomic<bool>>(true);
        beforeCompute = [open = open_, armed, database] {
            const auto db = database.lock();
            if (!db || !armed->exchange(false)) return;
            db->run([open](db::Executor&) {
                for (int i = 0; i < 3000 && !*open; ++i) QThread::msleep(10);
            });
        };
    }
    void open() { *open_ = true; }
    ~DatabaseGate() { open(); }

private:
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

// A full run is served as soon as it is made, before its write; the write then lands and consumes
// the markers. A failed write records the failure and leaves them pending for the next run.
TEST_F(KernelResultProviderTest, AFullRunIsServedBeforeItsWrite) {
    {
        SCOPED_TRACE("the write lands");
        DatabaseGate gate;
        gate.holdFrom(beforeCompute, database);
        startContainer();
        const bool served = waitUntil([&] { return container->read(kernelResultProvider).isData(); }, 20000);
        // Nothing of the write has run: the database is held.
        EXPECT_TRUE(logs.startingWith("[投影耗时] full |").empty()) << logs.all();
        EXPECT_EQ(logs.startingWith("[投影耗时] served | work=full").size(), 1u) << logs.all();
        gate.open();
        ASSERT_TRUE(served) << logs.all();
        ResultPtr early = *container->read(kernelResultProvider).valueOrNull();
        ResultPtr written = settled();
        EXPECT_EQ(written, early);
        EXPECT_EQ(logs.startingWith("[投影耗时] full").size(), 1u) << logs.all();
        const auto row = await(repository()->state());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->version, 1);
        EXPECT_EQ(row->lastError, std::nullopt);
        // A new launch finds the cache.
        logs.clear();
        startContainer();
        ResultPtr hit = settled();
        ASSERT_TRUE(hit);
        EXPECT_NE(lastWork().find("work=none reason=no-markers"), std::string::npos) << logs.all();
        EXPECT_TRUE(sameResult(canonical(*early), canonical(*hit)));
    }
    {
        SCOPED_TRACE("the write fails");
        freshDatabase();
        beforeCompute = nullptr;
        logs.clear();
        write([](db::Executor& ex) {
            ex.execute("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON main.daily_account_valuation_records "
                       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        });
        startContainer();
        ASSERT_TRUE(waitUntil([&] { return !logs.startingWith("[投影] 失败").empty(); }, 20000)) << logs.all();
        // What was served stays served.
        ASSERT_TRUE(container->read(kernelResultProvider).isData()) << logs.all();
        ResultPtr early = *container->read(kernelResultProvider).valueOrNull();
        // Every marker the run read stays pending, flagged.
        const auto markers = pending();
        EXPECT_TRUE(std::any_of(markers.begin(), markers.end(), [](const auto& m) { return m.isAll(); }));
        const auto all = await(database->run(
            [](db::Executor& ex) { return ex.selectRows<ProjectionStateRecord>("WHERE scope = '@all'"); }));
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all.front().failedVersion, all.front().version);
        const auto failed = await(repository()->state());
        ASSERT_TRUE(failed);
        ASSERT_TRUE(failed->lastError);
        EXPECT_NE(failed->lastError->find("disk is full"), std::string::npos) << *failed->lastError;
        EXPECT_FALSE(failed->snapshotJson);
        EXPECT_TRUE(logs.startingWith("[投影耗时] full").empty()) << logs.all();

        write([](db::Executor& ex) { ex.execute("DROP TRIGGER temp.full_disk"); });
        container->invalidate(kernelResultProvider);
        ResultPtr retried = settled();
        ASSERT_TRUE(retried);
        EXPECT_EQ(await(repository()->state())->lastError, std::nullopt);
        EXPECT_TRUE(sameResult(canonical(*early), canonical(*retried)));
    }
}

// A run started while a full run writes waits for the write, and gives what a full run gives: after
// a ledger write queued behind it, after an invalidation, and in a new container (a new launch) after
// the first was closed (the database closed and opened again) during the write. A run that goes
// during its write still has its markers consumed behind it: the next one does not redo its work.
TEST_F(KernelResultProviderTest, ARunStartedDuringAFullRunsWriteGivesTheResultOfAFullRun) {
    enum class Then { ledgerWrite, invalidated, closed, closedAfterInvalidation };
    const std::pair<const char*, Then> cases[] = {{"a ledger write", Then::ledgerWrite},
                                                  {"an invalidation", Then::invalidated},
                                                  {"a close", Then::closed},
                                                  {"a close of an invalidated run", Then::closedAfterInvalidation}};
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        freshDatabase();
        DatabaseGate gate;
        gate.holdFrom(beforeCompute, database);
        logs.clear();
        startContainer();
        const bool served = waitUntil([&] { return container->read(kernelResultProvider).isData(); }, 20000);
        ASSERT_TRUE(served) << logs.all();
        ResultPtr early = *container->read(kernelResultProvider).valueOrNull();
        const std::string text = canonical(*early);
        switch (then) {
        case Then::ledgerWrite:
            database->run([](db::Executor& ex) { ex.insert(activity("late", "a1", "deposit", day(23), "42")); });
            break;
        case Then::invalidated:
            container->invalidate(kernelResultProvider);
            db::testing::settle(50);  // the new run starts and meets the write under way
            break;
        case Then::closedAfterInvalidation:
            container->invalidate(kernelResultProvider);
            [[fallthrough]];
        case Then::closed:
            // The program quits: the container goes, the database finishes what is queued and closes.
            subscription = {};
            container.reset();
            gate.open();
            database->close().waitForFinished();
            database = db::testing::openDatabase(dir->file("kernel.sqlite"));
            break;
        }
        gate.open();
        logs.clear();
        if (then == Then::closed || then == Then::closedAfterInvalidation) startContainer();
        ResultPtr after = settled();
        ASSERT_TRUE(after);
        if (then != Then::ledgerWrite) {
            // The run's inputs held every write its markers stand for, so they were consumed behind the
            // write even though the run went before it ended: the next run serves what it wrote.
            EXPECT_NE(lastWork().find("work=none reason=no-markers"), std::string::npos) << logs.all();
            EXPECT_TRUE(sameResult(text, canonical(*after)));
        }
        const std::string afterText = canonical(*after);
        if (then == Then::ledgerWrite) {
            EXPECT_NE(afterText.find("\"amount\":\"42\""), std::string::npos);
        }
        EXPECT_TRUE(sameResult(fullRunResult(), afterText));
    }
}

// A failing kernel run flags the markers it read, keeps the last good cache with the error, and the
// next change runs them again.
TEST_F(KernelResultProviderTest, AKernelFailureIsRecordedAndTheNextRunRetries) {
    startContainer();
    ASSERT_TRUE(settled());
    const auto good = await(repository()->state());
    ASSERT_TRUE(good);

    std::atomic<bool> failing{true};
    beforeCompute = [&] {
        if (failing) throw std::runtime_error("kernel exploded");
    };
    logs.clear();
    write([](db::Executor& ex) { ex.insert(activity("f1", "a1", "deposit", day(20), "1")); });
    ASSERT_TRUE(waitUntil([&] { return container->read(kernelResultProvider).isError(); }, 20000)) << logs.all();
    // The worker's failure reaches the caller as the executor's state error.
    EXPECT_EQ(container->read(kernelResultProvider).errorText().toStdString(), "Bad state: kernel exploded");
    const std::int64_t generation = container->read(projectionCoordinatorProvider)->generation();
    EXPECT_EQ(logs.startingWith("[投影] 失败 | generation=" + intText(generation) + " | ").size(), 1u)
        << logs.all();

    const auto markers = pending();
    ASSERT_EQ(markers.size(), 1u);
    ASSERT_TRUE(waitUntil([&] {
        auto rows = await(
            database->run([](db::Executor& ex) { return ex.selectRows<ProjectionStateRecord>("WHERE scope = 'a1'"); }));
        return rows.size() == 1 && rows.front().failedVersion == rows.front().version;
    }));
    const auto failed = await(repository()->state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failedVersion, generation);
    EXPECT_EQ(failed->lastError, std::optional<std::string>("Bad state: kernel exploded"));
    EXPECT_EQ(failed->version, good->version);
    EXPECT_EQ(failed->snapshotJson, good->snapshotJson);
    EXPECT_EQ(failed->fingerprint, good->fingerprint);

    failing = false;
    write([](db::Executor& ex) { ex.insert(activity("f2", "a2", "deposit", day(21), "2")); });
    ResultPtr retried = settled();
    ASSERT_TRUE(retried);
    const auto recovered = await(repository()->state());
    EXPECT_EQ(recovered->lastError, std::nullopt);
    EXPECT_EQ(recovered->failedVersion, 0);
    const std::string served = canonical(*retried);
    EXPECT_TRUE(sameResult(fullRunResult(), served));
}

// A ledger write that lands while the kernel computes bumps its marker: the run consumes only what it
// read, and the next run picks the write up.
TEST_F(KernelResultProviderTest, ALedgerWriteDuringARunStaysPendingForTheNext) {
    startContainer();
    ASSERT_TRUE(settled());
    std::atomic<bool> once{true};
    auto db = database;
    beforeCompute = [&once, db] {
        if (once.exchange(false))
            await(db->run([](db::Executor& ex) { ex.insert(activity("late", "a1", "deposit", day(23), "42")); }));
    };
    logs.clear();
    write([](db::Executor& ex) { ex.insert(activity("early", "a1", "deposit", day(8), "10")); });
    ResultPtr result = settled();
    ASSERT_TRUE(result);
    const auto plans = works();
    ASSERT_GE(plans.size(), 2u) << logs.all();
    EXPECT_NE(plans.back().find("reason=facts markers=1"), std::string::npos) << logs.all();
    const std::string served = canonical(*result);
    EXPECT_NE(served.find("\"amount\":\"42\""), std::string::npos);
    EXPECT_TRUE(sameResult(fullRunResult(), served));
}

// A quote written after the run took its quote rows but before it read the markers: the run sees the
// quote's marker without the quote. It must not consume that marker, or the next run (started by the
// quote rows read again) finds nothing to do and serves a result without the quote.
TEST_F(KernelResultProviderTest, AQuoteWrittenBeforeTheMarkerReadIsNeverLost) {
    startContainer();
    ASSERT_TRUE(settled());
    logs.clear();
    auto db = database;
    hookedClock->atNextReading([db] {
        // Queued: the write reaches the database right after the run's cache load.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [db] { db->run(upsertQuote("aaa", day(25), "140")); }, Qt::QueuedConnection);
    });
    // The quote rows are read again behind other work, as a large table's are: the run is done
    // computing before they arrive.
    bool slowed = false;
    QObject slowing;  // ends the connection with the test: the database may outlive it
    QObject::connect(database.get(), &db::AppDatabase::tablesUpdated, &slowing,
                     [db, &slowed](const QStringList& tables) {
                         if (slowed || !tables.contains(QString::fromStdString(QuoteRecordsTable::info().name())))
                             return;
                         slowed = true;
                         db->run([](db::Executor&) { QThread::msleep(500); });
                     });
    container->invalidate(kernelResultProvider);
    ResultPtr served = settled();
    ASSERT_TRUE(served);
    db::testing::settle(300);  // any run the quote rows read again start
    served = settled();
    ASSERT_TRUE(served);
    bool quoted = false;
    for (const QuoteObservation& q : served->facts().quotes)
        quoted |= q.assetId.view() == "aaa" && q.day.dayKey() == "2024-02-25" && q.close.toString() == "140";
    EXPECT_TRUE(quoted) << logs.all();
    const std::string text = canonical(*served);
    EXPECT_TRUE(sameResult(fullRunResult(), text)) << logs.all();
}

// After a cache hit the projection loaded stays in memory while the cache row is unchanged: an edit
// refolds from it without reading the stored valuations again, and gives what a full run gives.
TEST_F(KernelResultProviderTest, AnEditAfterACacheHitRefoldsFromTheProjectionInMemory) {
    startContainer();
    ASSERT_TRUE(settled());
    startContainer();  // a new launch: a cache hit
    ASSERT_TRUE(settled());
    db::testing::settle(300);  // whatever the launch still runs
    // Reads of the stored valuations before the run writes them: a run started by its own write loads
    // the row it wrote, which is not the edit's load.
    auto valuationReads = std::make_shared<std::atomic<int>>(0);
    auto observe = [&](bool on) { observeValuationReads(on, valuationReads); };
    observe(true);
    logs.clear();
    write(changeActivity("b3", [](auto& c) { c.quantity = Decimal("6"); }));
    ResultPtr edited = settled();
    observe(false);
    ASSERT_TRUE(edited);
    EXPECT_NE(lastWork().find("work=refoldAccounts reason=facts"), std::string::npos) << logs.all();
    EXPECT_EQ(*valuationReads, 0) << logs.all();
    // The untouched accounts' flows come from the result the launch served.
    EXPECT_NE(logs.all().find("flows=shares"), std::string::npos) << logs.all();
    const std::string served = canonical(*edited);
    EXPECT_TRUE(sameResult(fullRunResult(), served));

    // Once a run wrote the row, the next one takes what it wrote from memory too.
    logs.clear();
    observe(true);
    write([](db::Executor& ex) { ex.insert(activity("w2", "a2", "withdrawal", day(24), "10")); });
    edited = settled();
    observe(false);
    ASSERT_TRUE(edited);
    EXPECT_EQ(*valuationReads, 0) << logs.all();
    EXPECT_NE(logs.all().find("flows=shares"), std::string::npos) << logs.all();
    const std::string again = canonical(*edited);
    EXPECT_TRUE(sameResult(fullRunResult(), again));

    // And an edit right after that one's takes the flow shares its merge made.
    logs.clear();
    write([](db::Executor& ex) { ex.insert(activity("w3", "a3", "withdrawal", day(25), "5")); });
    edited = settled();
    ASSERT_TRUE(edited);
    write([](db::Executor& ex) { ex.insert(activity("w4", "a3", "deposit", day(19), "7")); });
    edited = settled();
    ASSERT_TRUE(edited);
    EXPECT_EQ(logs.startingWith("[投影耗时] merge-parts").size(), 2u) << logs.all();
    EXPECT_EQ(logs.all().find("flows=ledger"), std::string::npos) << logs.all();
    EXPECT_TRUE(sameResult(fullRunResult(), canonical(*edited)));
}

// A run keeps what it wrote: the quote step that follows an edit revalues that projection without
// reading the row back, and gives what a full run gives.
TEST_F(KernelResultProviderTest, AQuoteStepAfterAnEditRevaluesTheProjectionItWrote) {
    struct Step {
        const char* name;
        Write edit;
        Write quotes;
        bool launch = false;  // a new launch first: the edit refolds over the stored projection
    };
    const Step steps[] = {
        {"quantity edited, then a quote of today's week",
         changeActivity("b3", [](auto& c) { c.quantity = Decimal("6"); }), upsertQuote("aaa", day(25), "141")},
        {"withdrawal added, then quotes of two held assets",
         [](db::Executor& ex) { ex.insert(activity("w2", "a2", "withdrawal", day(24), "10")); },
         [](db::Executor& ex) {
             ex.upsert(quote("aaa", day(27), "143"));
             ex.upsert(quote("bbb", day(27), "81"));
         }},
        // After a launch the refold lays its days over the stored ones, which the revaluation reads
        // from the day before the quote only.
        {"after a launch, a sale edited, then a quote of today",
         changeActivity("s1", [](auto& c) { c.quantity = Decimal("5"); }), upsertQuote("aaa", day(5, 3), "144"), true},
        {"after a launch, a deposit edited, then a quote backdated before it",
         changeActivity("d2", [](auto& c) { c.amount = Decimal("5100"); }), upsertQuote("bbb", day(1), "49"), true},
        // The holders' last days are read ahead of the quote step once the edit is written: the quotes
        // of the last week are valued from them, an older one from the stored days.
        {"after a launch, a fee added, then quotes of two assets on two days of the last week",
         [](db::Executor& ex) { ex.insert(activity("f9", "a1", "fee", day(26), "3")); },
         [](db::Executor& ex) {
             ex.upsert(quote("aaa", day(4, 3), "146"));
             ex.upsert(quote("bbb", day(28), "82"));
         },
         true},
        {"a buy added, then quotes of two assets today and a week and a half ago",
         [](db::Executor& ex) { ex.insert(activity("b9x", "a2", "buy", day(27), "", "bbb", "2", "79")); },
         [](db::Executor& ex) {
             ex.upsert(quote("bbb", day(5, 3), "83"));
             ex.upsert(quote("aaa", day(23), "138"));
         }},
    };
    startContainer();
    ASSERT_TRUE(settled());
    auto valuationReads = std::make_shared<std::atomic<int>>(0);
    auto observe = [&](bool on) { observeValuationReads(on, valuationReads); };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.launch) {
            startContainer();
            ASSERT_TRUE(settled());
            db::testing::settle(300);  // whatever the launch still runs
        }
        write(step.edit);
        ASSERT_TRUE(settled());
        logs.clear();
        observe(true);
        write(step.quotes);
        ResultPtr revalued = settled();
        observe(false);
        ASSERT_TRUE(revalued);
        EXPECT_NE(lastWork().find("work=revalue reason=quotes"), std::string::npos) << logs.all();
        EXPECT_EQ(*valuationReads, 0) << logs.all();
        // A launch reads what the edit and the quote step wrote.
        ASSERT_NO_FATAL_FAILURE(expectLaunchAndFullRunGive(canonical(*revalued)));
    }
}

// What a run keeps of its own write never hides another write of the row: another writer's projection,
// or the row cleared.
TEST_F(KernelResultProviderTest, AnotherWriteOfTheRowIsNotHiddenByTheKeptProjection) {
    startContainer();
    ResultPtr before = settled();
    ASSERT_TRUE(before);
    const std::string earlier = canonical(*before);
    write(changeActivity("b3", [](auto& c) { c.quantity = Decimal("6"); }));
    ResultPtr edited = settled();
    ASSERT_TRUE(edited);
    ASSERT_FALSE(sameResult(earlier, canonical(*edited)));

    // Another writer stores the earlier projection; nothing is marked, so the stored one is the answer.
    await(repository()->persist(before->facts().policy.asOf.dayKey(), before->facts().policy.baseCurrency,
                                std::nullopt, "another writer", 99, before,
                                std::shared_ptr<const KeyframeMap>(before, &before->keyframes())));
    logs.clear();
    container->invalidate(kernelResultProvider);
    ResultPtr served = settled();
    ASSERT_TRUE(served);
    EXPECT_NE(lastWork().find("work=none reason=no-markers"), std::string::npos) << logs.all();
    EXPECT_TRUE(sameResult(earlier, canonical(*served)));

    // The row cleared: everything is computed again, the edit included.
    write([](db::Executor& ex) { ex.insert(activity("w2", "a2", "withdrawal", day(24), "10")); });
    ASSERT_TRUE(settled());
    logs.clear();
    await(repository()->rebuild());
    container->invalidate(kernelResultProvider);
    ResultPtr rebuilt = settled();
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(lastWork().find("work=full"), std::string::npos) << logs.all();
    EXPECT_TRUE(sameResult(fullRunResult(), canonical(*rebuilt)));
}

// A refold of an account in another currency values it through the FX pair's quotes, which a run of
// some accounts reads along with the quotes of the assets they trade.
TEST_F(KernelResultProviderTest, ARefoldOfAForeignCurrencyAccountEqualsAFullRun) {
    startContainer();
    ASSERT_TRUE(settled());
    write([](db::Executor& ex) {
        insertEuroBroker(ex, "a4", [](int d) { return "1.0" + intText(d % 9); });
        auto buy = activity("e2", "a4", "buy", day(9), "", "bbb", "8", "51");
        buy.currency = std::string("USD");
        ex.insert(buy);
    });
    ASSERT_TRUE(settled());
    logs.clear();
    write(changeActivity("e2", [](auto& c) { c.quantity = Decimal("9"); }));
    ResultPtr edited = settled();
    ASSERT_TRUE(edited);
    EXPECT_NE(logs.all().find("需要重算 | work=refoldAccounts reason=facts base=USD asOf=2024-03-05 accounts=1"),
              std::string::npos)
        << logs.all();
    const std::string served = canonical(*edited);
    EXPECT_NE(served.find("series a4 EUR"), std::string::npos);
    EXPECT_TRUE(sameResult(fullRunResult(), served));
}

// Building the request, the kernel, the merge and the holdings pass run on workers: while a slowed
// job computes, the event loop keeps serving a timer, on a full run and on an incremental one.
TEST_F(KernelResultProviderTest, TheEventLoopKeepsRunningWhileAJobComputes) {
    beforeCompute = [] { QThread::msleep(400); };
    EXPECT_LT(longestStallUntil("[投影耗时] full", [&] { startContainer(); }), 50) << logs.all();
    ASSERT_TRUE(settled());
    write([](db::Executor& ex) {
        ActivityRecordsCompanion c;
        c.amount = Decimal("10001");
        ex.update(c, "id = ?", {std::string("d1")});
    });
    EXPECT_LT(longestStallUntil("[投影耗时] incremental", [] {}), 50) << logs.all();
    EXPECT_TRUE(sameResult(fullRunResult(), canonical(*settled())));
}

// The planning walks every activity, holding and cached position. Holdings that make it slow (one asset
// held by many accounts) must not stall the event loop.
TEST_F(KernelResultProviderTest, ThePlanningRunsOffTheEventLoop) {
    auto holdings = std::make_shared<HoldingsData>();
    qint64 holdersMs = 0;
    for (int n = 2000; n <= 64000 && holdersMs < 200; n *= 2) {
        for (int i = static_cast<int>(holdings->byAccount.size()); i < n; ++i) {
            HoldingsPoint point;
            point.date = day(1);
            SnapshotPositionRecord position;
            position.assetId = "aaa";
            point.positions.push_back(position);
            holdings->byAccount.put("held-" + intText(i), {point});
        }
        QElapsedTimer timer;
        timer.start();
        holdersByAsset({}, nullptr, *holdings);
        holdersMs = timer.elapsed();
    }
    ASSERT_GE(holdersMs, 200) << "the fixture cannot make the planning slow";
    extraOverrides.push_back(holdingsDataProvider.overrideWith(
        [data = std::shared_ptr<const HoldingsData>(holdings)](Ref&) { return readyFuture(data); }));

    EXPECT_LT(longestStallUntil("[投影耗时] full", [&] { startContainer(); }), 50) << logs.all();
    ASSERT_TRUE(settled());
    write([](db::Executor& ex) {
        ActivityRecordsCompanion c;
        c.amount = Decimal("10002");
        ex.update(c, "id = ?", {std::string("d1")});
    });
    EXPECT_LT(longestStallUntil("[投影耗时] incremental", [] {}), 50) << logs.all();
}

TEST_F(KernelResultProviderTest, TheFactsCacheStartsEmptyForEveryDatabase) {
    container = std::make_unique<ProviderContainer>(overrides());
    auto first = container->read(factsCacheProvider);
    first->store("gen:1", std::make_shared<const CanonicalFacts>());
    EXPECT_TRUE(container->read(factsCacheProvider)->get("gen:1"));
    testing::TempDir other;
    auto swapped = db::testing::openDatabase(other.file("other.sqlite"));
    container->read(databaseStateProvider.notifier())->set(swapped);
    EXPECT_FALSE(container->read(factsCacheProvider)->get("gen:1"));
    container.reset();
    swapped->close().waitForFinished();
}

// Database maintenance's rebuild empties the derived tables, marks everything dirty and finishes
// once the kernel result has been computed again.
TEST_F(KernelResultProviderTest, TheMaintenanceRebuildRecomputesEverything) {
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    logs.clear();
    KernelProjectionRebuild rebuild(*container);
    // Waits on a pool of its own: on a one-CPU machine the shared pool has one thread, which the provider needs.
    QThreadPool waiter;
    QFuture<void> done = QtConcurrent::run(&waiter, [&rebuild] { rebuild.rebuildAll().waitForFinished(); });
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 30000)) << logs.all();
    done.waitForFinished();
    EXPECT_NE(lastWork().find("work=full reason=all-or-no-cache markers=1"), std::string::npos) << logs.all();
    ResultPtr again = settled();
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    EXPECT_TRUE(sameResult(canonical(*first), canonical(*again)));
}

}  // namespace
}  // namespace qv
