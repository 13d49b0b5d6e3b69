/*
 * Runs the sync controller inside a real provider container, over a database in a temporary
 * directory, with scripted market providers and a fixed clock. The fixture's open() builds the
 * container and listens to the progress, so a test can check which phases a run passed through and
 * whether the projection was held meanwhile. Tests seed assets and scripts, call open(), start a
 * run and wait for its future. They cover completed, empty, failed and cancelled runs, and
 * provider probes outside a run.
 */
#include "features/quotes/data/quote_sync_controller.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "features/quotes/data/sync_providers.h"
#include "platform/compute/kernel_executor_inline.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/application/projection_coordinator.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/scripted_market_provider.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace qv {
namespace {

using db::testing::waitUntil;

// Noon UTC is 20:00 on the same day in the fixture's Asia/Shanghai zone, which is how the stored
// report shows it.
const DateTime kNow = DateTime::utc(2026, 6, 15, 12);

// The offset counts days from kNow's day and the time is 16:00, so quote(-3, "10.5") falls on 12
// June 2026.
MarketQuote quote(int64_t dayOffset, const char* close) {
    MarketQuote q;
    q.time = DateTime::fromEpochDay(kNow.epochDay() + dayOffset, true).addSeconds(16 * 3600);
    q.close = Decimal(close);
    q.currency = "USD";
    q.source = "YAHOO";
    return q;
}

// Returns the message of the exception a run ended with, or an empty string when it succeeded.
// Call it once the future has finished: runs finish on the container's thread, which is the test's
// own, so blocking here on a pending one could keep it from finishing.
std::string errorOf(QFuture<SyncSummary> f) {
    try {
        f.waitForFinished();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class QuoteSyncControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SINA refuses its probe unless a test changes that, so health results hold both reachable
        // and unreachable providers.
        fakes.sina->onProbe = [] { throw std::runtime_error("refused"); };
    }

    void open(std::vector<ProviderOverride> extra = {}) {
        std::vector<ProviderOverride> o{
            databaseStateProvider.overrideWithValue(database),
            appLoggerProvider.overrideWithValue(AppLogger("Quenval")),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})),
            projectionCoordinatorProvider.overrideWithValue(coordinator),
            marketDataClientProvider.overrideWithValue(client),
            quoteSyncServiceProvider.overrideWith([this](Ref&) {
                // Read when the service is created, so a test has to set serviceDatabase before
                // its first run; null means the shared database.
                return std::make_shared<QuoteSyncService>(serviceDatabase ? serviceDatabase : database, client,
                                                          AppLogger("Quenval.行情"), clock);
            }),
            quoteReconciliationServiceProvider.overrideWith(
                [this](Ref&) { return std::make_shared<QuoteReconciliationService>(database, clock); }),
        };
        // Extras go last: a test that overrides marketDataClientProvider again counts on its entry
        // replacing the one above.
        for (auto& e : extra) o.push_back(std::move(e));
        container = std::make_unique<ProviderContainer>(std::move(o));
        progressSub = container->listen(syncProgressProvider, [this](const auto&, const auto& p) {
            if (!p) return;
            // Progress can be published several times within a phase; collapsing the repeats
            // leaves just the order of the phases.
            if (phases.empty() || phases.back() != p->phase) phases.push_back(p->phase);
            if (p->phase == SyncPhase::syncing) {
                // Latches: one syncing update seen without the hold or without the in-progress
                // flag leaves it false for the rest of the test.
                heldWhileSyncing =
                    heldWhileSyncing && coordinator->isSuspended() && container->read(syncInProgressProvider);
            }
        });
    }

    // Waits for the insert, so that a run started afterwards finds the asset. The quote mode
    // "market" leads to a request, while "manual" ends as skipped.
    void addAsset(const std::string& symbol, const std::string& quoteMode) {
        database
            ->run([&](db::Executor& ex) {
                auto c = AssetRecordsCompanion::insert("id-" + symbol, symbol, symbol, "USD", kNow, kNow);
                c.quoteMode = quoteMode;
                ex.insert(c);
            })
            .waitForFinished();
    }
    // Reads the raw stored text past the container's providers, so it shows what was persisted;
    // empty when no report was written.
    std::optional<std::string> storedReport() {
        return database->run([&](db::Executor& ex) { return db::AppKvDao(*database).read(ex, "quote.last_report"); })
            .result();
    }
    QuoteSyncProgress progress() { return container->read(syncProgressProvider).value(); }
    SyncSummary runSync() {
        auto f = container->read(quoteSyncControllerProvider)->sync();
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }, 20000));
        return f.result();
    }

    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    // Members are built in this order and destroyed in reverse: the directory exists before the
    // database opens in it, and the client gets a clock and fakes that are already built.
    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("quotes.sqlite"));
    std::shared_ptr<db::AppDatabase> serviceDatabase;
    qv::testing::FakeClock clock{kNow};
    qv::testing::ScriptedMarketProviders fakes;
    std::shared_ptr<MarketDataClient> client =
        std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock);
    std::shared_ptr<ProjectionCoordinator> coordinator =
        std::make_shared<ProjectionCoordinator>(std::make_unique<InlineKernelExecutor>(), [](const std::string&) {});
    // Declared after the clock, database, client and coordinator it is given, so it goes before
    // them at teardown; the subscription below goes before the container it listens to.
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription progressSub;
    std::vector<SyncPhase> phases;
    bool heldWhileSyncing = true;
};

// 148 manual assets plus two market ones make 150, more than the 100 items a stored report keeps.
// AAA gets three quotes, BBB throws, and the manual ones are skipped, which gives 1 synced, 1
// failed and 148 skipped.
TEST_F(QuoteSyncControllerTest, RunPublishesItsPhasesAndStoresACompactReport) {
    for (int i = 0; i < 148; ++i) addAsset("M" + intText(1000 + i), "manual");
    addAsset("AAA", "market");
    addAsset("BBB", "market");
    fakes.yahoo->onHistoryFor = [](const std::string& symbol, const DateTime&, const DateTime&) {
        if (symbol == "BBB") throw MarketDataException(MarketDataErrorType::providerError, "YAHOO", "boom");
        return std::vector<MarketQuote>{quote(-3, "10.5"), quote(-2, "11"), quote(-1, "12")};
    };
    open();
    testing::LogCapture logs;

    const SyncSummary summary = runSync();

    EXPECT_EQ(summary.results.size(), 150u);
    EXPECT_EQ(phases, (std::vector<SyncPhase>{SyncPhase::probing, SyncPhase::syncing, SyncPhase::completed}));
    EXPECT_TRUE(heldWhileSyncing);
    EXPECT_FALSE(coordinator->isSuspended());
    EXPECT_FALSE(container->read(syncInProgressProvider));

    const QuoteSyncProgress done = progress();
    EXPECT_EQ(done.startedAt, kNow.toLocal());
    EXPECT_EQ(done.finishedAt, kNow.toLocal());
    EXPECT_EQ(done.total, 150);
    EXPECT_EQ(done.completed, 150);
    EXPECT_EQ(done.succeeded, 1);
    EXPECT_EQ(done.failed, 1);
    EXPECT_EQ(done.skipped, 148);
    EXPECT_EQ(done.quotesSynced, 3);
    EXPECT_EQ(done.currentSymbol, std::nullopt);
    EXPECT_EQ(done.error, std::nullopt);
    ASSERT_TRUE(container->read(lastSyncSummaryProvider));
    EXPECT_EQ(container->read(lastSyncSummaryProvider)->results.size(), 150u);

    const auto health = container->read(providerHealthProvider);
    ASSERT_EQ(health.size(), 4u);
    EXPECT_FALSE(health.at("SINA").reachable);
    const auto messages = logs.startingWith("[行情同步] ");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[行情同步] 暂停投影，同步完成后统一重算"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "[行情同步] 数据源探测完成 | 可达=CURRENCY_API,TENCENT,YAHOO | 不可达=SINA"),
              messages.end());

    // The stored report counts all 150 but keeps the first 100, in the order the assets finished.
    const auto stored = nlohmann::json::parse(storedReport().value());
    EXPECT_EQ(stored["synced"], 1);
    EXPECT_EQ(stored["failed"], 1);
    EXPECT_EQ(stored["skipped"], 148);
    EXPECT_EQ(stored["quotesSynced"], 3);
    // 12:00 UTC plus eight hours, written as local time without an offset.
    EXPECT_EQ(stored["finishedAt"], "2026-06-15T20:00:00.000");
    ASSERT_EQ(stored["items"].size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(stored["items"][i]["symbol"], summary.results[i].symbol);

    // The report is also read back through its provider; the skipped count is stored by itself, so
    // it stays 148 though only 100 items were kept.
    auto report = container->read(lastSyncReportProvider.future());
    ASSERT_TRUE(waitUntil([&] { return report.isFinished(); }));
    ASSERT_TRUE(report.result());
    EXPECT_EQ(report.result()->items.size(), 100u);
    EXPECT_EQ(report.result()->skipped, 148);
}

// With no assets the service starts no worker and returns an empty summary, yet the run passes
// through the same phases and still stores a report.
TEST_F(QuoteSyncControllerTest, RunWithoutAssetsStoresAnEmptyReport) {
    open();
    const SyncSummary summary = runSync();
    EXPECT_TRUE(summary.results.empty());
    EXPECT_EQ(phases, (std::vector<SyncPhase>{SyncPhase::probing, SyncPhase::syncing, SyncPhase::completed}));
    EXPECT_EQ(progress().total, 0);
    const auto report = SyncReport::decode(storedReport().value(), kNow);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->items.empty());
    EXPECT_EQ(report->synced + report->failed + report->skipped, 0);
}

// The client's provider throws as soon as it is created, so the run ends in the probe, before the
// service syncs anything.
TEST_F(QuoteSyncControllerTest, FailedProbeEndsTheRunAndKeepsThePreviousReport) {
    const std::string previous = R"({"finishedAt":"2026-06-14T08:00:00.000","synced":7})";
    database->run([&](db::Executor& ex) { db::AppKvDao(*database).write(ex, "quote.last_report", previous); })
        .waitForFinished();
    open({marketDataClientProvider.overrideWith(
        [](Ref&) -> std::shared_ptr<MarketDataClient> { throw std::runtime_error("行情源不可用"); })});
    testing::LogCapture logs;

    auto f = container->read(quoteSyncControllerProvider)->sync();
    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));

    EXPECT_EQ(errorOf(f), "行情源不可用");
    EXPECT_EQ(phases, (std::vector<SyncPhase>{SyncPhase::probing, SyncPhase::failed}));
    const QuoteSyncProgress failed = progress();
    EXPECT_EQ(failed.error, "行情源不可用");
    EXPECT_EQ(failed.finishedAt, kNow.toLocal());
    EXPECT_EQ(failed.total + failed.completed + failed.succeeded + failed.failed + failed.quotesSynced, 0);
    EXPECT_FALSE(coordinator->isSuspended());
    EXPECT_FALSE(container->read(syncInProgressProvider));
    EXPECT_EQ(storedReport(), previous);
    EXPECT_FALSE(container->read(lastSyncSummaryProvider));
    const auto messages = logs.startingWith("[行情同步] 失败");
    EXPECT_EQ(messages, (std::vector<std::string>{"[行情同步] 失败 | 行情源不可用"}));
}

TEST_F(QuoteSyncControllerTest, IdleWaitEndsWhenAFailingRunClearsTheFlag) {
    // The sync service cannot load its inputs: the run fails on the worker, after the probe.
    { std::ofstream(dir.file("blocker")) << "not a directory"; }
    // "blocker" is a plain file, so no database can be opened beneath it. Only the sync service
    // gets this one; the rest of the fixture keeps the working database.
    serviceDatabase = db::testing::openDatabase(dir.file("blocker/quotes.sqlite"));
    open();
    auto idleSub = container->listen(syncIdleProvider, [](const auto&, const auto&) {});
    auto idleBefore = container->read(syncIdleProvider.future());
    ASSERT_TRUE(waitUntil([&] { return idleBefore.isFinished(); }));

    auto f = container->read(quoteSyncControllerProvider)->sync();
    EXPECT_TRUE(container->read(syncInProgressProvider));
    // Lets syncIdleProvider react to the raised flag; otherwise the read below could return the
    // finished future from before the run.
    container->flush();
    auto idle = container->read(syncIdleProvider.future());
    EXPECT_FALSE(idle.isFinished());

    ASSERT_TRUE(waitUntil([&] { return f.isFinished() && idle.isFinished(); }));
    EXPECT_FALSE(errorOf(f).empty());
    EXPECT_FALSE(idle.isCanceled());
    EXPECT_EQ(phases, (std::vector<SyncPhase>{SyncPhase::probing, SyncPhase::syncing, SyncPhase::failed}));
    EXPECT_EQ(progress().error, errorOf(f));
    EXPECT_FALSE(container->read(syncInProgressProvider));
    EXPECT_FALSE(coordinator->isSuspended());
}

// The fake ignores the cancel and blocks until released, so the container is already gone when its
// request returns.
TEST_F(QuoteSyncControllerTest, ContainerGoneMidRunEndsTheRunAsFailed) {
    addAsset("AAA", "market");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> fetching = false;
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) {
        fetching = true;
        released.wait();
        return std::vector<MarketQuote>{quote(-1, "12")};
    };
    open();
    auto f = container->read(quoteSyncControllerProvider)->sync();
    ASSERT_TRUE(waitUntil([&] { return fetching.load(); }));
    progressSub = {};
    container.reset();
    // Only now can the worker leave history() and the run end; its future has to finish without a
    // container.
    release.set_value();

    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    EXPECT_FALSE(errorOf(f).empty());
    EXPECT_FALSE(coordinator->isSuspended());
}

// Quitting disposes of the container: the run in progress is cancelled, down to the request in flight, rather
// than keeping the process alive until a silent server times out.
TEST_F(QuoteSyncControllerTest, DisposingOfTheControllerCancelsTheRunInProgress) {
    using namespace std::chrono_literals;
    // All three requests have to be in flight at once, which takes three workers: none returns
    // before the cancel or its limit of 1000 waits of 5 ms, about five seconds.
    for (const char* symbol : {"AAA", "BBB", "CCC"}) addAsset(symbol, "market");
    std::atomic<int> fetching = 0;
    std::atomic<int> sawCancel = 0;
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) -> std::vector<MarketQuote> {
        ++fetching;
        // Waits as a request to a silent server does, honouring the run's token as the transport does.
        for (int i = 0; i < 1000 && !CancelScope::currentIsCancelled(); ++i) std::this_thread::sleep_for(5ms);
        if (CancelScope::currentIsCancelled()) ++sawCancel;
        // A cancelled request surfaces as an ordinary market-data error, which the service must
        // tell apart from a real timeout by looking at the cancel scope.
        throw MarketDataException(MarketDataErrorType::timeout, "YAHOO");
    };
    open();
    auto f = container->read(quoteSyncControllerProvider)->sync();
    ASSERT_TRUE(waitUntil([&] { return fetching.load() == 3; }));
    progressSub = {};
    const auto disposedAt = std::chrono::steady_clock::now();
    container.reset();

    ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    // Well under the five seconds the fakes would wait without a cancel, so passing shows that the
    // cancel reached them.
    EXPECT_LT(std::chrono::steady_clock::now() - disposedAt, 1s);
    EXPECT_EQ(sawCancel, 3);
    EXPECT_EQ(errorOf(f), "the quote sync was cancelled");
    EXPECT_FALSE(coordinator->isSuspended());
    // Nothing was recorded against the assets for the requests cut short.
    const auto failed =
        database
            ->run([](db::Executor& ex) { return ex.selectRows<QuoteSyncStateRecord>("WHERE error_count > 0").size(); })
            .result();
    EXPECT_EQ(failed, 0u);
}

TEST_F(QuoteSyncControllerTest, TestingProvidersProbesAgainAndLeavesTheRunStateAlone) {
    open();
    auto first = container->read(quoteSyncControllerProvider)->testProviders();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(first.result().at("YAHOO").reachable);

    // Within the results' freshness, but forced.
    fakes.yahoo->onProbe = [] { throw std::runtime_error("timeout"); };
    // The clock has not moved since the first probe, so an answer served from the earlier results
    // would still say YAHOO is reachable.
    auto second = container->read(quoteSyncControllerProvider)->testProviders();
    ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }));
    EXPECT_FALSE(second.result().at("YAHOO").reachable);
    EXPECT_FALSE(container->read(providerHealthProvider).at("YAHOO").reachable);
    // A probe outside a run publishes no progress and raises no in-progress flag.
    EXPECT_FALSE(container->read(syncProgressProvider));
    EXPECT_FALSE(container->read(syncInProgressProvider));
}

}  // namespace
}  // namespace qv
