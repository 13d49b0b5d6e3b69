/*
 * Runs the marker operations against a real database and compares the state rows before and after.
 * Rows come from raw SQL, from repository calls, or from ledger inserts, which raise markers in
 * the database by themselves. Two views are used: the raw rows with their stored days, and the
 * markers as the repository reports them. Several tests follow the cycle of a run: read the
 * markers, let something change, then consume what was read and see what is left.
 */
#include <gtest/gtest.h>

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/projection_keyframe_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/kernel_ledger.h"
#include "support/projection_store_fixture.h"

namespace qv {
namespace {

using testing::day;

class ProjectionMarkersTest : public testing::ProjectionStoreTest {
protected:
    // West of UTC, so that an instant of 0 falls on 31 December 1969 in local time.
    ProjectionMarkersTest() : ProjectionStoreTest("America/Los_Angeles") {}
    // Sets up row states directly, without going through the repository.
    void sql(const std::string& text) {
        run([text](db::Executor& ex) { ex.execute(text); });
    }
    // scope → "dirty day|version|failed_version", the cache row left out; "-" for a null day.
    std::map<std::string, std::string> rowsByScope() {
        return run([](db::Executor& ex) {
            std::map<std::string, std::string> out;
            for (const auto& r : ex.select("SELECT scope, dirty_from, version, failed_version FROM "
                                           "projection_state_records WHERE scope <> '@cache'")) {
                // Shows the stored instant as its local day without the epoch rule, so a stored 0
                // reads 1969-12-31 here and 1970-01-01 in pending().
                const std::string dirty = r.at(1).isNull() ? "-" : DateTime::fromUnixSeconds(r.at(1).toInt()).dayKey();
                out[r.at(0).toText()] =
                    dirty + "|" + intText(r.at(2).toInt()) + "|" + intText(r.at(3).toInt());
            }
            return out;
        });
    }
    // Not a pure look: with "@all" pending, the repository call also leaves the "@read" row
    // behind. Each value reads scope@day#version.
    std::map<std::string, std::string> pending() {
        std::map<std::string, std::string> out;
        for (const ProjectionMarker& m : db::testing::await(repo.pendingMarkers())) out[m.scope] = m.toString();
        return out;
    }
    // Inserts only the ledger row; the account's marker follows from the insert.
    void addActivity(const std::string& id, const std::string& account, const DateTime& when) {
        run([=](db::Executor& ex) {
            ex.insert(ActivityRecordsCompanion::insert(id, account, "deposit", when, "USD", when, when));
        });
    }

    void SetUp() override {
        run([](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("A1", "A1", "securities", "USD", DateTime::utc(2024, 1, 1),
                                                      DateTime::utc(2024, 1, 1)));
            ex.insert(AssetRecordsCompanion::insert("X", "X", "X", "USD", DateTime::utc(2024, 1, 1),
                                                    DateTime::utc(2024, 1, 1)));
            // The inserts above raise markers too. Removing them lets each test start from an
            // empty state table.
            ex.execute("DELETE FROM projection_state_records");
        });
    }
};

TEST_F(ProjectionMarkersTest, PendingMarkersReadDaysLocallyAndTheBeginningAsTheEpoch) {
    // Half past eleven at night here is already 11 March in UTC, so a day read in UTC would fail
    // the test.
    addActivity("t1", "A1", DateTime::local(2024, 3, 10, 23, 30));
    db::testing::await(repo.markDirty(DateTime::utc(1970, 1, 1)));
    // Three edge cases: a cache row with a dirty day and an account row without one must both be
    // left out, and 3600 is still 31 December 1969 in this zone, so it must read as the epoch.
    sql("INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@cache', 5, 3, 0), "
        "('A2', NULL, 0, 0), ('q:X', 3600, 2, 0)");
    EXPECT_EQ(pending(), (std::map<std::string, std::string>{
                             {"@all", "@all@1970-01-01#1"}, {"A1", "A1@2024-03-10#1"}, {"q:X", "q:X@1970-01-01#2"}}));
    // markDirty keeps the earlier day and raises the version.
    db::testing::await(repo.markDirty(DateTime::utc(2024, 1, 1)));
    // Day 0 wins over 2024, while the version goes from 1 to 2.
    EXPECT_EQ(pending().at("@all"), "@all@1970-01-01#2");
}

TEST_F(ProjectionMarkersTest, ConsumeOnlyWhatWasReadAndKeepAccountRows) {
    addActivity("t1", "A1", DateTime::local(2024, 3, 10, 12));
    // Gives the account row an issue list, to prove that consuming keeps it.
    sql("UPDATE projection_state_records SET activity_issues = '[]' WHERE scope = 'A1'");
    sql("INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES "
        "('q:X', 1710000000, 1, 0), ('a:X', 0, 4, 0), ('fx:E', 1710000000, 1, 0), ('@all', 0, 1, 0)");
    const auto read = db::testing::await(repo.pendingMarkers());
    // A1 from the activity, and the four rows inserted above.
    ASSERT_EQ(read.size(), 5u);
    // Written while the run was under way: an earlier activity bumps A1, markDirty bumps "@all".
    addActivity("t0", "A1", DateTime::local(2024, 3, 1, 12));
    db::testing::await(repo.markDirty(DateTime::utc(2024, 1, 1)));

    db::testing::await(repo.consumeMarkers(read));
    // The three unchanged markers are gone. A1 and "@all" were read at version 1 and are now at 2,
    // so they stay: A1 moved back to 1 March, "@all" kept its earlier day. "@read" stays because
    // "@all" does.
    EXPECT_EQ(rowsByScope(), (std::map<std::string, std::string>{
                                 {"@all", "1969-12-31|2|0"}, {"A1", "2024-03-01|2|0"}, {"@read", "-|0|0"}}));

    db::testing::await(repo.consumeMarkers(db::testing::await(repo.pendingMarkers())));
    // Read anew at version 2, both match: "@all" is deleted and takes "@read" with it, while A1
    // only loses its day and keeps version 2.
    EXPECT_EQ(rowsByScope(), (std::map<std::string, std::string>{{"A1", "-|2|0"}}));
    const auto issues = run([](db::Executor& ex) {
        return ex.selectValue("SELECT activity_issues FROM projection_state_records WHERE scope = 'A1'")->toText();
    });
    EXPECT_EQ(issues, "[]");
    // An empty list must pass without effect.
    db::testing::await(repo.consumeMarkers({}));
}

// Until a run reads the pending "@all", a new account needs no marker of its own; once one has read it,
// a new account raises it, so that the run that read it leaves it pending.
TEST_F(ProjectionMarkersTest, ANewAccountRaisesAnAllMarkerThatARunHasRead) {
    auto addAccount = [this](const std::string& id) {
        run([id](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert(id, id, "cash", "USD", DateTime::utc(2024, 1, 1),
                                                      DateTime::utc(2024, 1, 1)));
        });
    };
    using Rows = std::map<std::string, std::string>;
    db::testing::await(repo.markDirty(DateTime::utc(1970, 1, 1)));
    addAccount("A2");
    // "@all" is pending and unread, so A2 adds no row and does not raise the version.
    EXPECT_EQ(rowsByScope(), (Rows{{"@all", "1969-12-31|1|0"}}));
    const auto read = db::testing::await(repo.pendingMarkers());
    addAccount("A3");
    // After the read, A3 raises "@all" to 2 instead of adding a row of its own.
    EXPECT_EQ(rowsByScope(), (Rows{{"@all", "1969-12-31|2|0"}, {"@read", "-|0|0"}}));
    db::testing::await(repo.consumeMarkers(read));
    // The run consumed version 1, so the marker that covers A3 survives.
    EXPECT_EQ(pending(), (Rows{{"@all", "@all@1970-01-01#2"}}));
    db::testing::await(repo.consumeMarkers(db::testing::await(repo.pendingMarkers())));
    EXPECT_EQ(rowsByScope(), Rows{});
    addAccount("A4");  // nothing pending: a marker of its own
    EXPECT_EQ(rowsByScope(), (Rows{{"A4", "1969-12-31|1|0"}}));
}

TEST_F(ProjectionMarkersTest, FailedMarkersRememberTheirVersionAndStayPending) {
    sql("INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES "
        "('q:X', 1710000000, 3, 0), ('A1', 1710000000, 2, 0), ('a:X', NULL, 5, 0)");
    // One marker matches its row, one is stale (version 1 against a stored 2), and one matches a
    // row whose day is already cleared. Only the first may be recorded.
    db::testing::await(repo.recordFailedMarkers({ProjectionMarker{"q:X", day(2024, 3, 9), 3},
                                                 ProjectionMarker{"A1", day(2024, 3, 9), 1},
                                                 ProjectionMarker{"a:X", day(2024, 3, 9), 5}}));
    EXPECT_EQ(rowsByScope(), (std::map<std::string, std::string>{
                                 {"q:X", "2024-03-09|3|3"}, {"A1", "2024-03-09|2|0"}, {"a:X", "-|5|0"}}));
    // q:X, although failed, and A1; a:X has no dirty day.
    EXPECT_EQ(pending().size(), 2u);
}

TEST_F(ProjectionMarkersTest, SaveFailureKeepsTheLastGoodCache) {
    // There is no cache row yet, so this has to create one with version 0 and no texts.
    db::testing::await(repo.saveFailure(4, "boom"));
    auto first = db::testing::await(repo.state());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->failedVersion, 4);
    EXPECT_EQ(first->version, 0);
    EXPECT_EQ(first->lastError, "boom");
    EXPECT_EQ(first->snapshotJson, std::nullopt);
    EXPECT_TRUE(first->updatedAt.isAtSameMomentAs(clock.nowUtc()));

    // Turns the row into that of a good run, with each text filled, so that a value dropped by the
    // next failure would show.
    sql("UPDATE projection_state_records SET snapshot_json = '{}', fingerprint = 'fp', version = 3, "
        "activity_issues = '[]', last_error = NULL, failed_version = 0 WHERE scope = '@cache'");
    db::testing::await(repo.saveFailure(5, "again"));
    auto second = db::testing::await(repo.state());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->version, 3);
    EXPECT_EQ(second->failedVersion, 5);
    EXPECT_EQ(second->lastError, "again");
    EXPECT_EQ(second->snapshotJson, "{}");
    EXPECT_EQ(second->fingerprint, "fp");
    EXPECT_EQ(second->activityIssues, "[]");
    EXPECT_EQ(pending().size(), 0u);  // the cache row is never a marker
}

TEST_F(ProjectionMarkersTest, ClearEmptiesTheDerivedTablesAndRebuildMarksEverything) {
    testing::KernelLedger l(day(2024, 3, 5));
    l.account("A1").asset("X");
    l.activity("d1", "A1", "deposit", day(2024, 3, 1), "1000");
    // Buys 5 at 100 out of the 1000 deposited and never sells, which leaves an open lot for
    // lot_records.
    l.activity("b1", "A1", "buy", day(2024, 3, 2), "500", "X", "5", "100");
    const KernelResult result = l.run();
    // No dirty accounts means a full write. The keyframes have to be passed, or their table would
    // stay empty.
    run([&](db::Executor& ex) {
        repo.persist(ex, "2024-03-05", "USD", std::nullopt, "fp", 1, result, PersistOptions{&result.keyframes()});
    });
    // The kernel ledger above lives in memory; this is the one activity stored in the database,
    // counted again at the end.
    addActivity("t1", "A1", DateTime::local(2024, 3, 3));
    auto count = [this](const char* table) {
        return run([table](db::Executor& ex) {
            return ex.selectValue(std::string("SELECT COUNT(*) FROM ") + table)->toInt();
        });
    };
    const std::vector<const char*> tables = {"daily_account_valuation_records", "lot_records",
                                             "projection_keyframe_records", "projection_state_records"};
    // Without rows here first, the zero counts after clear would prove nothing.
    for (const char* t : tables) EXPECT_GT(count(t), 0) << t;

    db::testing::await(repo.clear());
    for (const char* t : tables) EXPECT_EQ(count(t), 0) << t;
    EXPECT_EQ(count("projection_snapshot_records"), 0);
    EXPECT_FALSE(db::testing::await(repo.state()));

    db::testing::await(repo.rebuild());
    // Version 1, not higher: clear removed the earlier rows before the marking.
    EXPECT_EQ(pending(), (std::map<std::string, std::string>{{"@all", "@all@1970-01-01#1"}}));
    EXPECT_EQ(count("activity_records"), 1);  // the ledger is never touched
}

}  // namespace
}  // namespace qv
