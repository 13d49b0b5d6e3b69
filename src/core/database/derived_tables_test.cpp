// The derived-cache and bookkeeping tables: defaults, validation messages, keys and foreign-key actions.
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/executor.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/fx_conflict_records.h"
#include "core/database/tables/fx_conflict_resolution_records.h"
#include "core/database/tables/health_issue_ignore_records.h"
#include "core/database/tables/import_issue_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/database/tables/import_template_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/projection_keyframe_records.h"
#include "core/database/tables/projection_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_entity_meta_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/database/tables/sync_tombstone_records.h"
#include "support/database_fixture.h"
#include "support/database_test.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include "support/test_values.h"

namespace qv::db {
namespace {

using test_values::at;

// Gives each test an opened database file and turns a refused write into text. The text tells
// which layer refused: the validation's message comes back bare, while a refusal by SQLite carries
// the prefix "sqlite: ".
class DerivedTablesTest : public testing::DatabaseFileTest {
protected:
    void SetUp() override { open("d.sqlite"); }
    // The failure of fn: the invalid-data message, "sqlite: ..." for a refused statement, or "no failure".
    template <class Fn>
    std::string failure(Fn&& fn) {
        // waitForFinished() rethrows here what the job threw on the database's side. The two
        // specific handlers must stay ahead of the std::exception one, which is a base of both and
        // would otherwise take every failure as "other: ".
        try {
            db->run(std::forward<Fn>(fn)).waitForFinished();
        } catch (const InvalidDataException& e) {
            return e.what();
        } catch (const SqliteException& e) {
            return std::string("sqlite: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        // Reached when the job went through. Tests that search the text for "sqlite: " fail on
        // this value, so a write that was wrongly accepted does not go unnoticed.
        return "no failure";
    }
    // Stores the parents "acc" and "ast" that the lots, disposals and other dependent rows name.
    // Call it before inserting such rows, since a foreign key refuses a child whose parent is not
    // there.
    void seedAccountAndAsset() {
        run([](Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", at(1), at(1)));
            ex.insert(AssetRecordsCompanion::insert("ast", "AAPL", "Apple", "USD", at(1), at(1)));
        });
    }

    // Fixes the local zone, because rows are compared with local times. As a member of the fixture
    // it is built before SetUp opens the database and destroyed after the test is over.
    qv::testing::ScopedTimeZone zone{"Asia/Shanghai"};
};

// Field names that the insert check reports, in order.
std::vector<std::string> missingOnInsert(const TableInfo& t, const ColumnValues& v) {
    // The flag `true` asks for the insert check. A finding carries a column index, which is looked
    // up in the table's own column list to get the field name; the order of the findings is kept
    // because the expected lists are compared element by element.
    std::vector<std::string> out;
    for (const auto& f : t.validate(v, true)) out.push_back(t.columns()[f.column].field);
    return out;
}

// Runs partial rows through the check directly, without touching the database. Decimal columns are
// left out of the reports, so the empty lot lists its ids, currency and dates but none of its four
// required decimals.
TEST_F(DerivedTablesTest, InsertCheckReportsOnlyRequiredNonDecimalColumns) {
    struct Case {
        const char* what;
        const TableInfo& table;
        ColumnValues given;
        std::vector<std::string> missing;
    };
    ProjectionStateRecordsCompanion scopeOnly;
    scopeOnly.scope = "acc";
    SyncTombstoneRecordsCompanion noHlc;
    noHlc.entity = "account";
    noHlc.entityId = "a";
    noHlc.deletedAt = at(1);
    SyncSnapshotRecordsCompanion noSeq;
    noSeq.id = "snap_1";
    noSeq.checksum = "ab";
    noSeq.createdAt = at(1);
    // These two are given as null, which is different from leaving them absent. Both are nullable,
    // so the check still reports seq alone.
    noSeq.r2Key = std::nullopt;
    noSeq.downloadedAt = std::nullopt;
    ImportIssueRecordsCompanion noCode;
    noCode.id = "r:1:0";
    noCode.runId = "r";
    noCode.rowNumber = 1;
    noCode.createdAt = at(1);
    HealthIssueIgnoreRecordsCompanion noKindKey;
    noKindKey.id = "h";
    noKindKey.ignoredAt = at(1);
    // Columns with a default are not reported either: the empty run lacks its source type, status
    // and counters, yet just id and startedAt are named. The empty state row does not report its
    // id, because SQLite assigns it.
    const Case cases[] = {
        {"marker scope only", ProjectionStateRecordsTable::info(), scopeOnly.toColumns(), {"updatedAt"}},
        {"tombstone without hlc", SyncTombstoneRecordsTable::info(), noHlc.toColumns(), {"hlc"}},
        {"snapshot without seq", SyncSnapshotRecordsTable::info(), noSeq.toColumns(), {"seq"}},
        {"issue without code", ImportIssueRecordsTable::info(), noCode.toColumns(), {"code"}},
        {"ignore without kind and key", HealthIssueIgnoreRecordsTable::info(), noKindKey.toColumns(), {"kind", "key"}},
        {"empty run", ImportRunRecordsTable::info(), ImportRunRecordsCompanion{}.toColumns(), {"id", "startedAt"}},
        {"empty state row", SyncStateRecordsTable::info(), SyncStateRecordsCompanion{}.toColumns(), {"updatedAt"}},
        {"empty lot",
         LotRecordsTable::info(),
         LotRecordsCompanion{}.toColumns(),
         {"id", "accountId", "assetId", "currency", "acquiredAt", "createdAt", "updatedAt"}},
        {"empty disposal",
         LotDisposalRecordsTable::info(),
         LotDisposalRecordsCompanion{}.toColumns(),
         {"id", "accountId", "assetId", "disposedAt", "createdAt"}},
        {"empty valuation",
         DailyAccountValuationRecordsTable::info(),
         DailyAccountValuationRecordsCompanion{}.toColumns(),
         {"id", "accountId", "date", "accountCurrency", "baseCurrency", "valueStatus", "basisStatus", "flowSource",
          "calculatedAt", "updatedAt"}},
        {"empty resolution",
         FxConflictResolutionRecordsTable::info(),
         FxConflictResolutionRecordsCompanion{}.toColumns(),
         {"id", "assetId", "day", "keptSource", "removedSourcesJson", "removedRatesJson", "resolvedAt"}},
        {"empty quote sync state",
         QuoteSyncStateRecordsTable::info(),
         QuoteSyncStateRecordsCompanion{}.toColumns(),
         {"assetId", "createdAt", "updatedAt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missingOnInsert(c.table, c.given), c.missing) << c.what;
        // The same partial row passes as an update, where an absent column means that the stored
        // value stays as it is.
        EXPECT_TRUE(c.table.validate(c.given, false).empty()) << c.what << ": an update needs nothing";
    }
}

// A refused insert must explain itself and leave the tables as they were. The full texts are
// compared, so adding, renaming or reordering a column of these two tables changes the expected
// message as well.
TEST_F(DerivedTablesTest, RefusedInsertQuotesThePartialRowAndWritesNothing) {
    ProjectionStateRecordsCompanion scopeOnly;
    scopeOnly.scope = "acc";
    // A given column prints as Value(acc) and one left out as Value.absent(). The text has no
    // prefix, which shows that the validation refused the row and SQLite was not the one to
    // answer.
    EXPECT_EQ(failure([&](Executor& ex) { ex.insert(scopeOnly); }),
              "Sorry, ProjectionStateRecordsCompanion(scope: Value(acc), dirtyFrom: Value.absent(), version: "
              "Value.absent(), failedVersion: Value.absent(), activityIssues: Value.absent(), lastError: "
              "Value.absent(), snapshotJson: Value.absent(), fingerprint: Value.absent(), updatedAt: Value.absent(), "
              "rowid: Value.absent()) cannot be used for that because: \n"
              "\u2022 updatedAt: This value was required, but isn't present\n");
    // The state row's key is its row id: its partial row has no rowid member of its own.
    SyncStateRecordsCompanion state;
    state.enabled = true;
    EXPECT_EQ(failure([&](Executor& ex) { ex.insert(state); }),
              "Sorry, SyncStateRecordsCompanion(id: Value.absent(), workspaceId: Value.absent(), deviceId: "
              "Value.absent(), cursor: Value.absent(), lastAckSeq: Value.absent(), lastPushAt: Value.absent(), "
              "lastPullAt: Value.absent(), lastPhysical: Value.absent(), lastCounter: Value.absent(), "
              "consecutiveFailures: Value.absent(), nextRetryAt: Value.absent(), lastError: Value.absent(), "
              "rootKeyVersion: Value.absent(), enabled: Value(true), updatedAt: Value.absent()) cannot be used for "
              "that because: \n"
              "\u2022 updatedAt: This value was required, but isn't present\n");
    // Everything the insert needs is filled in except hlc. The columns with defaults, such as
    // status and attempts, stay absent and must not be blamed, so the search below looks for the
    // line about hlc.
    SyncOutboxRecordsCompanion noHlc;
    noHlc.id = "e";
    noHlc.entity = "account";
    noHlc.entityId = "a";
    noHlc.op = "upsert";
    noHlc.payload = "{}";
    noHlc.createdAt = at(1);
    EXPECT_NE(failure([&](Executor& ex) { ex.insert(noHlc); }).find("\u2022 hlc: This value was required"),
              std::string::npos);
    EXPECT_EQ(count("projection_state_records"), 1);  // only the seeded "@all"
    EXPECT_EQ(count("sync_state_records"), 0);
    EXPECT_EQ(count("sync_outbox_records"), 0);
}

// The counterpart of the presence check: a missing decimal is not reported there, so the insert
// goes on to SQLite and fails at that point. The empty tables at the end show that no partial row
// was left behind.
TEST_F(DerivedTablesTest, MissingDecimalPassesTheCheckAndTheDatabaseRefusesIt) {
    const auto d = Decimal("1");
    // The day is local midnight in the fixture's zone: 1709222400 seconds is 16:00 UTC on 29
    // February 2024, which is 00:00 on 1 March in Shanghai. That is the date in the id
    // acc_20240301.
    DailyAccountValuationRecordsCompanion v = DailyAccountValuationRecordsCompanion::insert(
        "acc_20240301", "acc", at(1709222400), "USD", "CNY", d, d, d, d, d, d, d, d, d, d, d, d, d, d, "complete",
        "complete", d, d, "noFlow", at(2), at(2));
    // A complete row is built first and a single decimal is then withdrawn, which keeps the other
    // required columns out of the question.
    v.fxRateToBase = Value<Decimal>::absent();
    EXPECT_NE(failure([&](Executor& ex) { ex.insert(v); }).find("sqlite: "), std::string::npos);
    // The asset "gone" is not stored. That is no obstacle, as a resolution row does not depend on
    // its asset, so the withdrawn keptRate is what SQLite has to refuse.
    FxConflictResolutionRecordsCompanion r = FxConflictResolutionRecordsCompanion::insert(
        "r", "gone", at(1), "YAHOO", R"(["ECB"])", Decimal("7.1"), R"(["7.2"])", at(2));
    r.keptRate = Value<Decimal>::absent();
    EXPECT_NE(failure([&](Executor& ex) { ex.insert(r); }).find("sqlite: "), std::string::npos);
    EXPECT_EQ(count("daily_account_valuation_records"), 0);
    EXPECT_EQ(count("fx_conflict_resolution_records"), 0);
}

// Each row is written through insert(), which takes the required values, and read back to see what
// the omitted columns became. Changing a default in the schema shows up here.
TEST_F(DerivedTablesTest, OmittedColumnsTakeTheirDefaults) {
    seedAccountAndAsset();
    // All rows go in as one job, with parents ahead of children: the account and asset were seeded
    // above, and the import run is inserted before its row.
    run([](Executor& ex) {
        const auto d = Decimal("2.5");
        ex.insert(DailyAccountValuationRecordsCompanion::insert("acc_20240301", "acc", at(1709222400), "USD", "CNY",
                                                                Decimal("7.1"), d, d, d, d, d, d, d, d, d, d, d, d, d,
                                                                "complete", "complete", d, d, "noFlow", at(2), at(2)));
        ex.insert(LotRecordsCompanion::insert("acc:ast:1", "acc", "ast", d, d, d, d, "USD", at(3), at(4), at(4)));
        ex.insert(LotDisposalRecordsCompanion::insert("acc:d1", "acc", "ast", d, d, d, d, d, at(5), at(6)));
        ex.insert(ProjectionKeyframeRecordsCompanion::insert("acc", at(86400), "{}", at(7)));
        ex.insert(SyncStateRecordsCompanion::insert(at(8)));
        ex.insert(SyncOutboxRecordsCompanion::insert("e1", "account", "acc", "upsert", "{}", "1:0:dev", at(9)));
        ex.insert(SyncSnapshotRecordsCompanion::insert("snap_1", 42, "abcd", at(10)));
        ex.insert(ImportRunRecordsCompanion::insert("run", at(11)));
        ex.insert(ImportRunRowRecordsCompanion::insert("run:1", "run", 1));
        ex.insert(QuoteSyncStateRecordsCompanion::insert("ast", at(12), at(12)));
    });
    // at(0) throws when no row came back, so a lost insert fails the test instead of reading past
    // the end.
    const auto v = run([](Executor& ex) { return ex.selectRows<DailyAccountValuationRecord>(); }).at(0);
    EXPECT_EQ(v.liabilityBalance, Decimal("0"));
    EXPECT_EQ(v.liabilityBalanceBase, Decimal("0"));
    // Written as 7.1 and compared with 7.10: decimals are equal by value, whatever the number of
    // trailing zeros.
    EXPECT_EQ(v.fxRateToBase, Decimal("7.10"));

    const auto lot = run([](Executor& ex) { return ex.selectRows<LotRecord>(); }).at(0);
    EXPECT_EQ(lot.splitRatio, Decimal("1"));
    EXPECT_EQ(lot.sequence, 0);
    EXPECT_EQ(lot.openActivityId, std::nullopt);
    const auto disposal = run([](Executor& ex) { return ex.selectRows<LotDisposalRecord>(); }).at(0);
    EXPECT_EQ(disposal.method, "fifo");
    EXPECT_EQ(disposal.lotId, std::nullopt);
    const auto json = disposal.toJson();
    EXPECT_EQ(json.size(), 13u);
    // createdAt was inserted as at(6), so six seconds become 6 × 1000 = 6000. Finding it at the
    // back also shows that the fields keep the column order, since an alphabetical one would not
    // end with createdAt.
    EXPECT_EQ(json.back(), 6000);  // createdAt, in milliseconds

    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<ProjectionKeyframeRecord>(); }).at(0).version, 1);

    const auto state = run([](Executor& ex) { return ex.selectRows<SyncStateRecord>(); }).at(0);
    // Only updatedAt was given; the leading 1 is the id SQLite assigned to the first row. The
    // whole record is compared, so a new column must be added here too, and the time is converted
    // with toLocal() because rows are read back in local time.
    EXPECT_EQ(state, (SyncStateRecord{1, std::nullopt, std::nullopt, 0, 0, std::nullopt, std::nullopt, 0, 0, 0,
                                      std::nullopt, std::nullopt, 1, false, at(8).toLocal()}));
    const auto outbox = run([](Executor& ex) { return ex.selectRows<SyncOutboxRecord>(); }).at(0);
    EXPECT_EQ(outbox.keyVersion, 1);
    // A new event starts as pending with no attempts and no time for a next one, so the writer
    // does not have to set up the retry columns.
    EXPECT_EQ(outbox.status, "pending");
    EXPECT_EQ(outbox.attempts, 0);
    EXPECT_EQ(outbox.nextAttemptAt, std::nullopt);
    const auto snap = run([](Executor& ex) { return ex.selectRows<SyncSnapshotRecord>(); }).at(0);
    EXPECT_EQ(snap.keyVersion, 1);
    EXPECT_EQ(snap.r2Key, std::nullopt);

    const auto runRow = run([](Executor& ex) { return ex.selectRows<ImportRunRecord>(); }).at(0);
    EXPECT_EQ(runRow, (ImportRunRecord{"run", "csv", std::nullopt, std::nullopt, std::nullopt, "running", 0, 0, 0, 0,
                                       at(11).toLocal(), std::nullopt, std::nullopt}));
    const auto row = run([](Executor& ex) { return ex.selectRows<ImportRunRowRecord>(); }).at(0);
    // An import row starts as not valid and not marked for review; whoever stores a valid row has
    // to say so.
    EXPECT_FALSE(row.isValid);
    EXPECT_FALSE(row.needsReview);
    EXPECT_EQ(row.draftJson, std::nullopt);

    const auto qs = run([](Executor& ex) { return ex.selectRows<QuoteSyncStateRecord>(); }).at(0);
    EXPECT_EQ(qs.dataSource, "");
    EXPECT_EQ(qs.syncPriority, 80);
    EXPECT_EQ(qs.errorCount, 0);
    EXPECT_EQ(qs.lastSyncedAt, std::nullopt);
}

// Two rules that SQLite itself keeps: it numbers the state rows, and it refuses a boolean column
// any value such as 2. Raw SQL is used for the second, because the typed rows take a bool and
// could not carry a 2.
TEST_F(DerivedTablesTest, StateRowIdIsTheRowIdAndBooleansAreChecked) {
    run([](Executor& ex) {
        // Neither insert names an id, so the rows get 1 and 2, and the highest is 2. The table
        // itself does not limit the state to one row.
        ex.insert(SyncStateRecordsCompanion::insert(at(1)));
        ex.insert(SyncStateRecordsCompanion::insert(at(1)));
        // Gives the two import row statements below an existing run, so that a missing parent is
        // not the reason for their refusal.
        ex.insert(ImportRunRecordsCompanion::insert("run", at(1)));
    });
    EXPECT_EQ(run([](Executor& ex) { return ex.selectValue("SELECT max(id) FROM sync_state_records")->toInt(); }), 2);
    // The UPDATE needs the state rows inserted above: on an empty table it would touch nothing and
    // succeed. Both inserts can use the id 'x' because neither is stored.
    for (const char* sql : {"UPDATE sync_state_records SET enabled = 2",
                            "INSERT INTO import_run_row_records (id, run_id, row_number, is_valid) VALUES ('x', 'run', "
                            "1, 2)",
                            "INSERT INTO import_run_row_records (id, run_id, row_number, needs_review) VALUES ('x', "
                            "'run', 1, 2)"}) {
        EXPECT_NE(failure([sql](Executor& ex) { ex.execute(sql); }).find("sqlite: "), std::string::npos) << sql;
    }
}

// Shows which columns identify a row in these tables, and what a second write with the same
// identity does: insert() is refused, while upsert() changes the stored row.
TEST_F(DerivedTablesTest, KeysAndUniqueIndexes) {
    run([](Executor& ex) {
        ex.insert(HealthIssueIgnoreRecordsCompanion::insert("h1", "negativeCash", "k", at(1)));
        ex.insert(HealthIssueIgnoreRecordsCompanion::insert("h2", "staleQuote", "k", at(1)));  // same key, other kind
        ex.insert(ImportTemplateRecordsCompanion::insert("t1", "Broker", "{}", at(1), at(1)));
        ex.insert(ImportTemplateRecordsCompanion::insert("t2", "Broker", "{}", at(1), at(1)));  // names may repeat
        // The same id "x" under two entities makes two tombstones, as the key is the pair. No
        // account or asset "x" is inserted here: bookkeeping rows name an entity without referring
        // to its table.
        ex.insert(SyncTombstoneRecordsCompanion::insert("account", "x", at(1), "1:0:d"));
        ex.insert(SyncTombstoneRecordsCompanion::insert("asset", "x", at(1), "1:0:d"));
    });
    EXPECT_NE(failure([](Executor& ex) {
                  // The id h3 is new, so the collision can only come from the pair of kind and
                  // key, which h1 already holds.
                  ex.insert(HealthIssueIgnoreRecordsCompanion::insert("h3", "negativeCash", "k", at(2)));
              }).find("sqlite: "),
              std::string::npos);
    EXPECT_EQ(count("health_issue_ignore_records"), 2);

    // A tombstone upsert on (entity, entity_id) keeps one row with the later values.
    SyncTombstoneRecordsCompanion again = SyncTombstoneRecordsCompanion::insert("account", "x", at(9), "2:0:d");
    again.seq = 7;
    run([&](Executor& ex) { ex.upsert(again); });
    const auto t = run([](Executor& ex) {
        return ex.selectOne<SyncTombstoneRecord>("WHERE entity = ? AND entity_id = ?", {"account", "x"});
    });
    // An assertion that stops the test, because the lines below dereference the row.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->hlc, "2:0:d");
    EXPECT_EQ(t->seq, 7);
    // The upsert changed the account's tombstone in place and left the asset's alone; a third row
    // would mean that the conflict was not recognised.
    EXPECT_EQ(count("sync_tombstone_records"), 2);

    // Entity metadata written with lastSeq present and null after one with a sequence number clears it.
    SyncEntityMetaRecordsCompanion meta = SyncEntityMetaRecordsCompanion::insert("account", "x", at(1));
    meta.lastEventId = "e1";
    meta.lastHlc = "1:0:d";
    meta.lastOp = "upsert";
    // The same partial row is written twice and differs just in this value, 5 at first and null
    // later, so nothing else can explain the change.
    meta.lastSeq = 5;
    run([&](Executor& ex) { ex.upsert(meta); });
    meta.lastSeq = std::nullopt;
    run([&](Executor& ex) { ex.upsert(meta); });
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<SyncEntityMetaRecord>(); }).at(0).lastSeq, std::nullopt);

    run([](Executor& ex) {
        ex.insert(SyncAppliedEventRecordsCompanion::insert("ev", at(1)));
        ex.insert(SyncConflictRecordsCompanion::insert("cf_ev", "ev", "account", "x", at(1)));
    });
    const auto c = run([](Executor& ex) { return ex.selectRows<SyncConflictRecord>(); }).at(0);
    EXPECT_EQ(c.localPayload, std::nullopt);
    EXPECT_EQ(c.resolution, std::nullopt);
}

// Builds one row in each dependent table, then deletes the lot, the account, and last the run and
// the asset. After each step it checks which rows went along, which had their reference cleared
// and which stayed.
TEST_F(DerivedTablesTest, DeletesFollowTheForeignKeys) {
    seedAccountAndAsset();
    const auto d = Decimal("1");
    run([&](Executor& ex) {
        ex.insert(LotRecordsCompanion::insert("lot", "acc", "ast", d, d, d, d, "USD", at(3), at(4), at(4)));
        // The disposal refers to the account, the asset and, optionally, the lot. These references
        // react differently to a delete, and the steps below take them one at a time.
        LotDisposalRecordsCompanion onLot =
            LotDisposalRecordsCompanion::insert("d1", "acc", "ast", d, d, d, d, d, at(5), at(6));
        onLot.lotId = "lot";
        ex.insert(onLot);
        ex.insert(ProjectionKeyframeRecordsCompanion::insert("acc", at(86400), "{}", at(7)));
        ex.insert(ProjectionSnapshotRecordsCompanion::insert("acc", "[]", at(7)));
        // The account of an import run is optional and set by hand, so that its clearing can be
        // told from a value that was null all along. The template below gets its account for the
        // same reason.
        ImportRunRecordsCompanion importRun = ImportRunRecordsCompanion::insert("run", at(1));
        importRun.accountId = "acc";
        ex.insert(importRun);
        ex.insert(ImportRunRowRecordsCompanion::insert("run:1", "run", 1));
        ImportIssueRecordsCompanion issue =
            ImportIssueRecordsCompanion::insert("run:1:0", "run", 1, "invalidDate", at(2));
        issue.rowId = "run:9";  // names no run row: a convention, not a reference
        ex.insert(issue);
        ImportTemplateRecordsCompanion tpl = ImportTemplateRecordsCompanion::insert("t", "Broker", "{}", at(1), at(1));
        tpl.accountId = "acc";
        ex.insert(tpl);
        ex.insert(QuoteSyncStateRecordsCompanion::insert("ast", at(1), at(1)));
        ex.insert(
            FxConflictRecordsCompanion::insert("c", "ast", at(1), "A", "B", Decimal("7.1"), Decimal("7.3"), at(2)));
        ex.insert(FxConflictResolutionRecordsCompanion::insert("r", "ast", at(1), "A", R"(["B"])", Decimal("7.1"),
                                                               R"(["7.3"])", at(2)));
    });
    // A run row of an unknown run is refused.
    EXPECT_NE(
        failure([](Executor& ex) { ex.insert(ImportRunRowRecordsCompanion::insert("x:1", "x", 1)); }).find("sqlite: "),
        std::string::npos);

    // Deleting a lot keeps the disposal and clears its lotId: the sale remains on record even when
    // the lot it was matched with is gone.
    run([](Executor& ex) { ex.deleteWhere<LotRecordsTable>("id = ?", {"lot"}); });
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<LotDisposalRecord>(); }).at(0).lotId, std::nullopt);

    run([](Executor& ex) {
        // The first lot has already been deleted, so a second one is needed for the empty lot
        // table below to prove anything about deleting the account.
        ex.insert(LotRecordsCompanion::insert("lot2", "acc", "ast", Decimal("1"), Decimal("1"), Decimal("1"),
                                              Decimal("1"), "USD", at(3), at(4), at(4)));
        ex.deleteWhere<AccountRecordsTable>("id = ?", {"acc"});
    });
    EXPECT_EQ(count("lot_records"), 0);
    // The disposal had lost its lot in the step before, so it was its own reference to the account
    // that removed it.
    EXPECT_EQ(count("lot_disposal_records"), 0);
    EXPECT_EQ(count("projection_keyframe_records"), 0);
    EXPECT_EQ(count("projection_snapshot_records"), 1);  // no reference: stays until the next full run
    // Import history and templates outlive the account; they lose the link and keep the rest.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<ImportRunRecord>(); }).at(0).accountId, std::nullopt);
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<ImportTemplateRecord>(); }).at(0).accountId, std::nullopt);

    run([](Executor& ex) {
        // The run takes its rows and issues with it. The issue goes through its runId, since its
        // rowId names a row that was not stored.
        ex.deleteWhere<ImportRunRecordsTable>("id = ?", {"run"});
        ex.deleteWhere<AssetRecordsTable>("id = ?", {"ast"});
    });
    EXPECT_EQ(count("import_run_row_records"), 0);
    EXPECT_EQ(count("import_issue_records"), 0);
    // The sync state and the open conflict belong to the asset and are removed with it.
    EXPECT_EQ(count("quote_sync_state_records"), 0);
    EXPECT_EQ(count("fx_conflict_records"), 0);
    EXPECT_EQ(count("fx_conflict_resolution_records"), 1);  // outlives its asset
}

}  // namespace
}  // namespace qv::db
