/*
 * Runs whole syncs against a temporary SQLite database, scripted or local market-data sources and
 * a clock fixed at noon. A test seeds assets, activities, quotes and sync state, scripts the
 * answer in `onHistoryFor`, runs the sync, then reads back the summary, the stored rows, the
 * bookkeeping and the log. `service()` builds a new service and client on each call, so tests
 * about overlap or cancelling keep one instance instead. The history handler runs on the sync's
 * workers, so handlers that fill a shared container take a lock.
 */
#include "features/quotes/data/quote_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/yahoo/yahoo_provider.h"
#include "core/market_data/registry/provider_registry.h"
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_market_server.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/scripted_market_provider.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace qv {
namespace {

// Midnight of the day the fixture's clock stands on. Day offsets count from here: -1 is 2026-06-14
// and -3 is 2026-06-12, the dates expected in row ids and log lines.
const DateTime kSyncToday = DateTime::utc(2026, 6, 15);

// Counts in epoch days, so an offset crosses months and years without calendar arithmetic: -445
// gives 2025-03-27.
DateTime syncDay(int64_t offset) {
    return DateTime::fromEpochDay(kSyncToday.epochDay() + offset, true);
}

// The hour places a quote within its day, so two quotes can share a day and still differ in time.
// The source is fixed at YAHOO, whichever provider the asset was planned for.
MarketQuote syncQuote(int64_t dayOffset, const char* close, int hour = 16) {
    MarketQuote q;
    q.time = syncDay(dayOffset).addSeconds(hour * 3600);
    q.close = Decimal(close);
    q.currency = "USD";
    q.source = "YAHOO";
    return q;
}

// Filled by position, as in {"MAN", "manual"}, so the order of the fields is part of how the tests
// read; what is left out describes a market-priced equity with no preferred provider.
struct AssetSpec {
    std::string symbol;
    std::string quoteMode = "market";
    std::string type = "equity";
    std::optional<std::string> preferredProvider{};
};

class QuoteSyncServiceTest : public ::testing::Test {
protected:
    // Stores the one account, "acc", that the rows of `addActivity` name.
    void SetUp() override {
        database
            ->run([&](db::Executor& ex) {
                ex.insert(
                    AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", syncDay(-2000), syncDay(-2000)));
            })
            .waitForFinished();
    }

    // The id follows from the symbol ("AAA" gives "id-AAA"), so a test may spell it out instead of
    // keeping the return value. A symbol can be used once per test, or the ids would collide.
    std::string addAsset(const AssetSpec& s) {
        const std::string id = "id-" + s.symbol;
        // The lambda borrows `s` and `id` by reference, so the helper has to wait for it before
        // returning; the wait also makes the row visible to whatever the test does next.
        database
            ->run([&](db::Executor& ex) {
                auto c = AssetRecordsCompanion::insert(id, s.symbol, s.symbol, "USD", syncDay(-2000), syncDay(-2000));
                c.quoteMode = s.quoteMode;
                c.instrumentType = s.type;
                c.preferredProvider = s.preferredProvider;
                ex.insert(c);
            })
            .waitForFinished();
        return id;
    }
    void addActivity(const std::string& assetId, const char* type, const char* quantity, int64_t dayOffset,
                     const char* status = "posted") {
        database
            ->run([&](db::Executor& ex) {
                // The counter gives act-1, act-2 and so on, so one asset can have several
                // activities, even on the same day.
                auto c = ActivityRecordsCompanion::insert("act-" + intText(++activities_), "acc", type,
                                                          syncDay(dayOffset), "USD", syncDay(-2000), syncDay(-2000));
                c.assetId = assetId;
                c.quantity = Decimal(quantity);
                c.status = status;
                ex.insert(c);
            })
            .waitForFinished();
    }
    // Takes the row id freely, unlike the sync, which builds its own from asset, day and source.
    // That lets a test plant a row for a day and source the sync will write under a different id.
    void storeQuote(const std::string& id, const std::string& assetId, int64_t dayOffset, const char* close,
                    const char* source, bool deleted = false) {
        database
            ->run([&](db::Executor& ex) {
                auto c = QuoteRecordsCompanion::insert(id, assetId, syncDay(dayOffset), Decimal(close), "USD", syncDay(-1));
                c.source = source;
                if (deleted) c.deletedAt = syncDay(-1);
                ex.insert(c);
            })
            .waitForFinished();
    }
    void storeState(const std::string& assetId, int errorCount, const std::string& source = "") {
        database
            ->run([&](db::Executor& ex) {
                // An upsert, so a test can call this again for the same asset to put its count
                // back.
                auto c = QuoteSyncStateRecordsCompanion::insert(assetId, syncDay(-5), syncDay(-5));
                c.errorCount = errorCount;
                c.dataSource = source;
                ex.upsert(c);
            })
            .waitForFinished();
    }
    // Empty when the asset has no bookkeeping row, which is how a test tells "nothing written"
    // from "written with a zero count".
    std::optional<QuoteSyncStateRecord> state(const std::string& assetId) {
        const db::QuoteSyncStateDao dao(*database, clock);
        return database->run([&](db::Executor& ex) { return dao.getByAssetId(ex, assetId); }).result();
    }
    std::vector<QuoteRecord> storedQuotes(const std::string& assetId) {
        return database
            ->run([&](db::Executor& ex) {
                // Does not filter on `deletedAt`, so deleted rows come back too. Rows of the same
                // day have no set order among themselves.
                return ex.selectRows<QuoteRecord>("WHERE asset_id = ? ORDER BY day ASC", {assetId});
            })
            .result();
    }

    QuoteSyncService service() {
        auto client =
            std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock);
        // The service can be neither copied nor moved, so this has to stay a direct return of a
        // temporary, which is built in the caller's place.
        return QuoteSyncService(database, client, AppLogger("Quenval.行情"), clock);
    }
    SyncSummary run(const std::optional<std::vector<std::string>>& ids = std::nullopt,
                    SyncMode mode = SyncMode::incremental) {
        return service().sync(ids, mode, {});
    }

    // Declared first, so the zone is set before the members below are built and restored after
    // they are gone.
    testing::ScopedTimeZone zone{"UTC"};
    qv::testing::TempDir dir;
    // Must follow `dir`, whose path it opens. Members are destroyed in reverse order, so the
    // fixture lets go of the database before the directory goes.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("sync.sqlite"));
    qv::testing::FakeClock clock{DateTime::utc(2026, 6, 15, 12)};
    qv::testing::ScriptedMarketProviders fakes;
    int activities_ = 0;
};

// Six assets cover the three outcomes in one run: AAA and EEE succeed, BBB fails, and the cash,
// manual and closed-out assets are skipped for three different reasons.
TEST_F(QuoteSyncServiceTest, RunWritesRowsAndStatesAndReportsEveryAsset) {
    const auto aaa = addAsset({"AAA"});
    addActivity(aaa, "buy", "10", -400);
    const auto bbb = addAsset({"BBB"});
    addAsset({"$cash-usd", "manual"});
    addAsset({"MAN", "manual"});
    const auto old = addAsset({"OLD"});
    addActivity(old, "buy", "5", -800);
    // Buying 5 and selling 5 leaves nothing held after day -700, and the stored quotes reach that
    // same day, so no window is expected.
    addActivity(old, "sell", "5", -700);
    storeQuote("old-1", old, -900, "1", "YAHOO");
    storeQuote("old-2", old, -700, "1", "YAHOO");
    // Planned for its last source, SINA, of which nothing is stored; the answer comes from YAHOO.
    const auto eee = addAsset({"EEE"});
    storeQuote("eee-1", eee, -900, "3", "YAHOO");
    // Both values are there to be replaced: after the successful fetch the row must hold a count
    // of 0 and YAHOO, the source that answered.
    storeState(eee, 2, "SINA");

    std::map<std::string, std::pair<DateTime, DateTime>> windows;
    // Several workers can be in the handler at once, each writing its own symbol's window. The map
    // is read without the lock further down because `sync` has returned by then.
    std::mutex m;
    fakes.yahoo->onHistoryFor = [&](const std::string& symbol, const DateTime& from, const DateTime& to) {
        {
            std::lock_guard lock(m);
            windows[symbol] = {from, to};
        }
        // Thrown after the window is recorded. The failure has to stay with BBB: AAA and EEE still
        // finish as synced in the same run.
        if (symbol == "BBB") throw MarketDataException(MarketDataErrorType::providerError, "YAHOO", "boom");
        // Two quotes on day -1: the later one in the answer is kept.
        return std::vector<MarketQuote>{syncQuote(-3, "10.5"), syncQuote(-2, "11"), syncQuote(-1, "11.9", 15),
                                        syncQuote(-1, "12.25", 20)};
    };

    int totalSeen = -1;
    // No lock is needed here, unlike for `windows`: the callbacks come one at a time on the thread
    // that called `sync`, not on the workers.
    std::vector<int> finishedCounts;
    std::vector<std::string> started;
    std::map<std::string, int> seen;
    // Has to exist before the run starts, since the opening log line is checked too.
    testing::LogCapture logs;
    const SyncSummary summary = service().sync(
        std::nullopt, SyncMode::incremental,
        {[&](int n) { totalSeen = n; },
         [&](const std::string& symbol, const std::string& source) { started.push_back(symbol + "@" + source); },
         [&](const AssetSyncResult& r, int finished, int n) {
             EXPECT_EQ(n, 6);
             finishedCounts.push_back(finished);
             ++seen[r.symbol];
         }});

    EXPECT_EQ(totalSeen, 6);
    EXPECT_EQ(finishedCounts, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Six progress calls spread over six distinct symbols mean each asset was reported once.
    EXPECT_EQ(seen.size(), 6u);
    // Workers reach their fetches in no fixed order, so the names are sorted before comparing. The
    // three skipped assets must be missing, and EEE shows its planned source rather than the one
    // that answered.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"AAA@YAHOO", "BBB@YAHOO", "EEE@SINA"}));
    EXPECT_EQ(summary.synced(), 2);
    EXPECT_EQ(summary.failed(), 1);
    EXPECT_EQ(summary.skipped(), 3);
    // Three each from AAA and EEE. The handler returns four quotes, but the two on day -1 count as
    // one, and BBB adds none.
    EXPECT_EQ(summary.totalQuotes, 6);

    std::map<std::string, AssetSyncResult> bySymbol;
    for (const auto& r : summary.results) bySymbol[r.symbol] = r;
    EXPECT_EQ(bySymbol["$cash-usd"].skipReason, SyncSkipReason::cashPlaceholder);  // before the manual check
    EXPECT_EQ(bySymbol["MAN"].skipReason, SyncSkipReason::manualPricing);
    EXPECT_EQ(bySymbol["OLD"].skipReason, SyncSkipReason::noQuoteWindow);
    const AssetSyncResult& a = bySymbol["AAA"];
    EXPECT_EQ(a.quotes, 3);
    EXPECT_EQ(a.provider, "YAHOO");
    EXPECT_EQ(a.firstDay, syncDay(-3));
    EXPECT_EQ(a.lastDay, syncDay(-1));
    EXPECT_EQ(a.lastClose, Decimal("12.25"));
    EXPECT_EQ(a.lastCurrency, "USD");
    ASSERT_TRUE(bySymbol["BBB"].error);
    EXPECT_EQ(bySymbol["BBB"].quotes, 0);

    // Windows: a new symbol reaches 45 days before its first activity; EEE (nothing of SINA, no activity)
    // the open-position floor.
    EXPECT_EQ(windows["AAA"], std::make_pair(syncDay(-445), syncDay(0)));
    EXPECT_EQ(windows["EEE"], std::make_pair(syncDay(-372), syncDay(0)));

    const auto rows = storedQuotes(aaa);
    ASSERT_EQ(rows.size(), 3u);
    // The id is asset id, day and source joined by underscores. Rows are sorted by day, so the
    // first one is day -3, or 20260612.
    EXPECT_EQ(rows[0].id, aaa + "_" + "20260612" + "_YAHOO");
    EXPECT_EQ(rows[2].close, Decimal("12.25"));
    // The stamp comes from the injected clock, which stands still, so an exact match is possible.
    EXPECT_TRUE(rows[2].createdAt.isAtSameMomentAs(clock.now()));

    const auto aState = state(aaa);
    ASSERT_TRUE(aState);
    EXPECT_EQ(aState->dataSource, "YAHOO");
    EXPECT_EQ(aState->errorCount, 0);
    ASSERT_TRUE(aState->lastSyncedAt);
    EXPECT_TRUE(aState->lastSyncedAt->isAtSameMomentAs(clock.now()));
    EXPECT_EQ(state(eee)->dataSource, "YAHOO");
    EXPECT_EQ(state(eee)->errorCount, 0);
    const auto bState = state(bbb);
    ASSERT_TRUE(bState);
    EXPECT_EQ(bState->errorCount, 1);
    // The bookkeeping keeps the same error text that the result reported to the caller.
    EXPECT_EQ(bState->lastError, bySymbol["BBB"].error);
    // A failure raises the count but must not pass for a sync, so the time of the last success
    // stays empty.
    EXPECT_FALSE(bState->lastSyncedAt);
    EXPECT_FALSE(state(old));  // skips write nothing

    EXPECT_NE(logs.all().find("[行情同步] 开始 | 模式=incremental | 资产=6"), std::string::npos);
    EXPECT_NE(
        logs.all().find("[行情同步] AAA | 成功 | provider=YAHOO | 条数=3 | 2026-06-12~2026-06-14 | 最新=12.25 USD"),
        std::string::npos);
    EXPECT_NE(logs.all().find("[行情同步] OLD | 跳过 | noQuoteWindow"), std::string::npos);
    // The concurrency figure is 6, not 8, because there are fewer assets than worker slots. The
    // match stops at the elapsed time, which differs from run to run.
    EXPECT_NE(logs.all().find("[行情同步] 完成 | 成功=2 | 失败=1 | 跳过=3 | 行情=6 | 并发=6 | 耗时="),
              std::string::npos);
}

TEST_F(QuoteSyncServiceTest, EmptyRunCallsTotalOnly) {
    // Starts at -1 so that a call with zero can be told from no call at all.
    int total = -1;
    int progress = 0;
    const auto summary =
        service().sync(std::nullopt, SyncMode::incremental,
                       {[&](int n) { total = n; }, {}, [&](const AssetSyncResult&, int, int) { ++progress; }});
    EXPECT_EQ(total, 0);
    EXPECT_EQ(progress, 0);
    EXPECT_TRUE(summary.results.empty());
    EXPECT_EQ(summary.totalQuotes, 0);
}

TEST_F(QuoteSyncServiceTest, AtMostEightInFlightAndRequestStartsSpacedPerProvider) {
    // Twenty assets are more than twice the limit of eight, so slots have to be reused for the run
    // to finish.
    for (int i = 0; i < 20; ++i) addAsset({"S" + intText(100 + i)});
    // Set before `service()` builds the client from these providers.
    fakes.yahoo->limit.minInterval = std::chrono::milliseconds(15);
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) {
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        // Raises the maximum without a lock. When another worker got in first, the failed exchange
        // reloads `seen`: with now = 3 and a stored 4, `seen` becomes 4 and the loop ends without
        // lowering it.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        // Holds each call open longer than the 15 ms between starts, so that calls overlap and
        // there is something to count.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --inFlight;
        return std::vector<MarketQuote>{syncQuote(-1, "1")};
    };
    std::vector<int> finished;
    // Real time, not the fake clock, because the spacing is real waiting. Twenty starts have 19
    // gaps between them, so the run takes at least 19 * 15 = 285 ms.
    const auto began = std::chrono::steady_clock::now();
    const auto summary = service().sync(std::nullopt, SyncMode::incremental,
                                        {{}, {}, [&](const AssetSyncResult&, int f, int) { finished.push_back(f); }});

    EXPECT_EQ(summary.synced(), 20);
    EXPECT_LE(maxInFlight.load(), QuoteSyncService::kMaxWorkers);
    auto calls = fakes.yahoo->calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(std::unique(calls.begin(), calls.end()), calls.end());  // each asset fetched once
    EXPECT_EQ(calls.size(), 20u);
    ASSERT_EQ(finished.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(finished[static_cast<std::size_t>(i)], i + 1);
    // Twenty starts to one provider, each at least 15 ms after the one before.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(19 * 15));
}

TEST_F(QuoteSyncServiceTest, ErrorThresholdSkipsUntilAskedByIdOrTheProviderFieldsChange) {
    const auto ccc = addAsset({"CCC"});
    storeState(ccc, 9, "YAHOO");
    bool failing = true;
    // Reads `failing` by reference, so flipping the flag changes the next run's answer without a
    // new handler. The flag is changed between runs, while no worker is reading it.
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) {
        if (failing) throw MarketDataException(MarketDataErrorType::rateLimited, "YAHOO", "429");
        return std::vector<MarketQuote>{syncQuote(-1, "2")};
    };

    // The tenth failure reaches the threshold; the next run does not ask at all.
    EXPECT_EQ(run().failed(), 1);
    EXPECT_EQ(state(ccc)->errorCount, 10);
    // Drops the call made by the tenth failure, so the empty list checked below speaks for the
    // skipped run alone.
    fakes.yahoo->clearCalls();
    const auto skipped = run();
    ASSERT_EQ(skipped.results.size(), 1u);
    EXPECT_EQ(skipped.results[0].skipReason, SyncSkipReason::tooManyErrors);
    EXPECT_TRUE(fakes.yahoo->calls().empty());

    // Asked for by id: fetched again, and a success clears the count.
    failing = false;
    const auto byId = run(std::vector<std::string>{ccc});
    EXPECT_EQ(byId.synced(), 1);
    EXPECT_EQ(state(ccc)->errorCount, 0);

    // By id but failing again: the count restarts from zero.
    storeState(ccc, 10, "YAHOO");
    failing = true;
    EXPECT_EQ(run(std::vector<std::string>{ccc}).failed(), 1);
    // One, not eleven: asking by id sets the 10 back to 0 before the fetch, and the new failure
    // then adds its own.
    EXPECT_EQ(state(ccc)->errorCount, 1);

    // Writes of the asset row: only a changed symbol or provider field resets the count.
    const db::AssetDao assets(*database, clock);
    // The order of the rows matters: the count is put back to 10 before each, but the asset row
    // carries over. "same provider" writes no preference over no preference, which holds only
    // until the next row sets SINA, and "same symbol by upsert" has to run before the symbol
    // becomes CCD.
    struct Write {
        const char* name;
        std::function<void(db::Executor&)> apply;
        int countAfter;
    } writes[] = {
        {"same provider", [&](db::Executor& ex) { assets.setPreferredProvider(ex, ccc, std::nullopt); }, 10},
        {"new provider", [&](db::Executor& ex) { assets.setPreferredProvider(ex, ccc, "SINA"); }, 0},
        {"same symbol by upsert",
         [&](db::Executor& ex) {
             // The name changes and the provider is left out while SINA is stored. A count still
             // at 10 shows that neither a new name nor an omitted field is taken for a change of
             // provider.
             AssetRecordsCompanion c;
             c.id = ccc;
             c.symbol = "CCC";
             c.name = "renamed";
             assets.upsert(ex, c);
         },
         10},
        {"new provider symbol", [&](db::Executor& ex) { assets.updateProfile(ex, ccc, {.providerSymbol = "CCC.X"}); },
         0},
        {"new symbol by upsert",
         [&](db::Executor& ex) {
             AssetRecordsCompanion c;
             c.id = ccc;
             c.symbol = "CCD";
             assets.upsert(ex, c);
         },
         0},
        {"profile without provider fields", [&](db::Executor& ex) { assets.updateProfile(ex, ccc, {.sector = "x"}); },
         10},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        storeState(ccc, 10, "YAHOO");
        database->run([&](db::Executor& ex) { w.apply(ex); }).waitForFinished();
        // Still 10 means the write left the bookkeeping alone; 0 means it reset the count in the
        // course of the asset write, with no sync involved.
        EXPECT_EQ(state(ccc)->errorCount, w.countAfter);
    }
    // After the reset a plain run fetches the asset again.
    storeState(ccc, 10, "YAHOO");
    // The table left SINA as the preferred provider, so YAHOO is a real change here and resets the
    // count.
    database->run([&](db::Executor& ex) { assets.setPreferredProvider(ex, ccc, "YAHOO"); }).waitForFinished();
    failing = false;
    EXPECT_EQ(run().synced(), 1);
}

TEST_F(QuoteSyncServiceTest, StoredRowOfTheSameDayAndSourceUnderAnotherIdIsUpdated) {
    const auto ddd = addAsset({"DDD"});
    // Three planted rows meet the fetched ones differently: this one shares day and source with a
    // quote, the next does too but is deleted, and the third shares the day but not the source.
    storeQuote("imported-1", ddd, -1, "5", "YAHOO");
    storeQuote("deleted-2", ddd, -2, "5", "YAHOO", true);
    storeQuote("other-source", ddd, -1, "6", "import");
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) {
        return std::vector<MarketQuote>{syncQuote(-3, "6.5"), syncQuote(-2, "7"), syncQuote(-1, "8")};
    };
    const auto summary = run();
    ASSERT_EQ(summary.synced(), 1) << summary.results[0].error.value_or("");
    // Counts the quotes written, whether they updated a row or added one, and includes the one
    // that landed on the deleted row.
    EXPECT_EQ(summary.totalQuotes, 3);

    std::map<std::string, QuoteRecord> byId;
    // Keyed by id because two rows share day -1, which leaves their order in the list open.
    for (auto& r : storedQuotes(ddd)) byId.emplace(r.id, r);
    // Three planted rows plus the new one for day -3. Had the sync gone by its own ids alone,
    // there would be six.
    ASSERT_EQ(byId.size(), 4u);
    EXPECT_EQ(byId.at("imported-1").close, Decimal("8"));
    EXPECT_EQ(byId.at("deleted-2").close, Decimal("7"));
    EXPECT_TRUE(byId.at("deleted-2").deletedAt);  // a deleted day stays deleted
    EXPECT_EQ(byId.at("other-source").close, Decimal("6"));
    EXPECT_EQ(byId.at(ddd + "_20260612_YAHOO").close, Decimal("6.5"));
}

TEST_F(QuoteSyncServiceTest, BackfillWindowsReachBeforeTheFirstActivity) {
    const auto own = addAsset({"OWN"});
    addActivity(own, "buy", "1", -100);
    addAsset({"NONE"});
    const auto fx = addAsset({"EUR/USD", "market", "fx"});
    const auto ledgerFirst = addAsset({"FIRST", "manual"});
    // FIRST is manual and not among the ids asked for; it is here for its activity, the earliest
    // in the ledger. The fx asset has none of its own and starts 45 days before this one: -300 -
    // 45 = -345.
    addActivity(ledgerFirst, "buy", "1", -300);
    std::map<std::string, DateTime> from;
    std::mutex m;
    // Keeps only the start of each window, keyed by the symbol as the provider receives it, which
    // is why EUR/USD is looked up as EURUSD=X.
    const auto answer = [&](const std::string& symbol, const DateTime& f, const DateTime&) {
        std::lock_guard lock(m);
        from[symbol] = f;
        return std::vector<MarketQuote>{syncQuote(-1, "1")};
    };
    fakes.yahoo->onHistoryFor = answer;
    run(std::vector<std::string>{own, fx, "id-NONE"}, SyncMode::backfillHistory);
    // Exactly 45 or 1825 days of 24 hours, from the activity's stored time.
    EXPECT_TRUE(from["OWN"].isAtSameMomentAs(syncDay(-145)));
    EXPECT_TRUE(from["NONE"].isAtSameMomentAs(syncDay(-1825)));
    EXPECT_TRUE(from["EURUSD=X"].isAtSameMomentAs(syncDay(-345)));
    // Looking up a missing key with [] would have added it, so a size of 3 also shows that the
    // lookups above found real entries and that FIRST was not fetched.
    EXPECT_EQ(from.size(), 3u);
}

TEST_F(QuoteSyncServiceTest, OverlappingRunsSkipTheAssetInFlight) {
    addAsset({"FFF"});
    // Two signals fix the timing without sleeping: `entered` tells the test that the first run is
    // inside its fetch, and `release` keeps it there until the second run is over.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    fakes.yahoo->onHistoryFor = [&](const std::string&, const DateTime&, const DateTime&) {
        // A promise can be set once, so this handler is good for a single call and is replaced
        // before the third run.
        entered.set_value();
        released.wait();
        return std::vector<MarketQuote>{syncQuote(-1, "1")};
    };
    // Both runs must use this one instance, because the set of assets in flight belongs to the
    // service object.
    auto svc = service();
    auto first = std::async(std::launch::async, [&] { return svc.sync(std::nullopt); });
    entered.get_future().wait();
    const auto second = svc.sync(std::nullopt);
    // Comes before the assertions on purpose. A failed ASSERT leaves the test at once, and the
    // destructor of `first` then waits for a run that would still be held in its fetch.
    release.set_value();
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].skipReason, SyncSkipReason::syncInProgress);
    EXPECT_EQ(first.get().synced(), 1);
    // Out of flight again: a third run fetches it.
    fakes.yahoo->onHistoryFor = [](const std::string&, const DateTime&, const DateTime&) {
        return std::vector<MarketQuote>{syncQuote(-1, "1")};
    };
    EXPECT_EQ(svc.sync(std::nullopt).synced(), 1);
}

// Quitting mid-sync used to keep the process alive until a silent server let every request time out.
TEST_F(QuoteSyncServiceTest, CancelEndsARunOfFortyAssetsAgainstASilentServerWithinASecond) {
    using namespace std::chrono_literals;
    std::vector<std::string> ids;
    // Forty assets against eight slots leave 32 waiting at the moment of the cancel, which shows
    // whether the run goes on to take more.
    for (int i = 0; i < 40; ++i) ids.push_back(addAsset({"S" + intText(100 + i)}));
    testing::FakeMarketServer server;
    server.setHandler([&server](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.set_content("{}", "application/json");
    });
    // Timeouts of ten seconds are far beyond the one second allowed below, so a quick end has to
    // come from the cancel and not from a request giving up.
    auto yahoo = std::make_shared<YahooProvider>(createMarketHttp({HttpTimeouts{10s, 10s, 10s}, nullptr}), std::nullopt,
                                                 YahooHosts{server.base(), server.base(), server.base()}, &clock);
    auto client = std::make_shared<MarketDataClient>(MarketDataClient::Providers{yahoo}, std::map<std::string, int>{},
                                                     std::nullopt, clock);
    QuoteSyncService svc(database, client, AppLogger("Quenval.行情"), clock);
    auto cancel = std::make_shared<CancelToken>();
    // Atomic because the callback runs on the async thread while the test body has its own.
    std::atomic<int> finished{0};
    QuoteSyncCallbacks callbacks;
    callbacks.onProgress = [&](const AssetSyncResult&, int, int) { ++finished; };

    auto run = std::async(std::launch::async,
                          [&] { return svc.sync(std::nullopt, SyncMode::incremental, callbacks, cancel); });
    // Waits until all eight slots have a request at the server, so the cancel hits requests in
    // flight rather than a run still starting up.
    ASSERT_TRUE(db::testing::waitUntil([&] { return server.hits().size() >= 8; }, 5000));
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel->cancel();
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    EXPECT_THROW(run.get(), QuoteSyncCancelled);
    // The server answers after the run has ended, so no reply can have helped it finish.
    server.release();

    // The cut requests are no failures: no asset counts one, the breaker stays closed, no more were sent.
    EXPECT_EQ(server.hits().size(), 8u);
    // Assets cut short are not reported through `onProgress` either.
    EXPECT_EQ(finished, 0);
    for (const auto& id : ids) {
        const auto s = state(id);
        // Both are accepted: no bookkeeping row at all, or one that counts no failure.
        EXPECT_TRUE(!s || s->errorCount == 0) << id;
    }
    EXPECT_TRUE(client->registry().breaker().isAllowed("YAHOO"));
    // A token that is already cancelled ends a new run as well, so each run needs a token of its
    // own.
    EXPECT_THROW(svc.sync(std::nullopt, SyncMode::incremental, {}, cancel), QuoteSyncCancelled);
}

// Symbols and provider texts with line breaks used to reach the log as they were, forging records.
TEST_F(QuoteSyncServiceTest, LineBreaksFromOutsideNeverSplitALogRecord) {
    // Shaped like a genuine success record between line breaks, so one unescaped copy would read
    // as a line of its own. It holds both \n and \r\n.
    const std::string forged = "\n[行情同步] FORGED | 成功\r\n";
    // One asset each for success, failure and skip, so the text passes through the log line of
    // each outcome.
    addAsset({"OK" + forged});
    addAsset({"BAD" + forged});
    addAsset({"MAN" + forged, "manual"});
    fakes.yahoo->onHistoryFor = [&](const std::string& symbol, const DateTime&, const DateTime&) {
        // Tests for a prefix, since the symbol arrives with the forged text attached.
        if (symbol.rfind("BAD", 0) == 0)
            throw MarketDataException(MarketDataErrorType::providerError, "YAHOO", "down" + forged);
        auto q = syncQuote(-1, "10");
        // The currency comes from the provider's answer and is printed in the success line, a
        // second way in besides the symbol.
        q.currency = "USD" + forged;
        return std::vector<MarketQuote>{q};
    };
    testing::LogCapture logs;
    const auto summary = run();
    EXPECT_EQ(summary.synced() + summary.failed() + summary.skipped(), 3);
    int lines = 0;
    // Goes through the records one by one; in the joined text a break inside a record could not be
    // told from one between records.
    for (const auto& m : logs.messages()) {
        if (m.find("FORGED") == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << m;
    }
    // Without a lower bound the loop would also pass if nothing carrying the text had been logged.
    EXPECT_GE(lines, 4);  // window, success, failure and skip lines at least
}

}  // namespace
}  // namespace qv
