// The schema of a new database and the projection markers its triggers write, in two time zones.
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/executor.h"
#include "core/database/projection_triggers.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/database_test.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include "support/test_values.h"

namespace qv::db {
namespace {

using test_values::at;

// A projection_state_records row without its scope. An empty dirtyFrom stands for SQL NULL, which
// is not the same as 0: NULL says there is no day to recompute, 0 says recompute from the
// beginning. The defaulted comparison takes in both fields, so an expected marker pins the day and
// the number of writes together.
struct Marker {
    std::optional<int64_t> dirtyFrom;
    int64_t version = 0;
    bool operator==(const Marker&) const = default;
};
// GoogleTest finds this overload when a comparison fails, so the message shows markers as
// {1704038400, v1} or {NULL, v0} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Marker& m) {
    return os << "{" << (m.dirtyFrom ? intText(*m.dirtyFrom) : "NULL") << ", v" << m.version << "}";
}
using Markers = std::map<std::string, Marker>;

// Names of one kind of schema object in creation order, since sqlite_master gets a row per object
// as it is made. The LIKE filter leaves out SQLite's own objects, such as the automatic indexes
// behind primary keys, which would otherwise mix with the expected names.
std::vector<std::string> names(Executor& ex, const char* type) {
    std::vector<std::string> out;
    for (const auto& r : ex.select("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                   "ORDER BY rowid",
                                   {type}))
        out.push_back(r.at(0).toText());
    return out;
}

// The constructor opens the database, so a derived fixture can already use it in SetUp. Tests that
// close and reopen the file must use the same name, p.sqlite.
class DatabaseTest : public testing::DatabaseFileTest {
protected:
    DatabaseTest() { open("p.sqlite"); }
    // Reads the committed markers into a map ordered by scope, so comparisons do not depend on the
    // order in which markers were written. Comparing the whole map also catches a marker too many,
    // not just a missing or wrong one.
    Markers markers() {
        return run([](Executor& ex) {
            Markers out;
            for (const auto& r : ex.select("SELECT scope, dirty_from, version FROM projection_state_records")) {
                Marker m;
                if (!r.at(1).isNull()) m.dirtyFrom = r.at(1).toInt();
                m.version = r.at(2).toInt();
                out[r.at(0).toText()] = m;
            }
            return out;
        });
    }
    // The markers that fn leaves, starting from none.
    Markers markersOf(const std::function<void(Executor&)>& fn) {
        // The delete and fn share one transaction, so versions count from 1 for what fn does. The
        // seeded "@all" of a new database has to go first: while it is pending and unread, a new
        // account would get no marker. Only markers are cleared; ledger rows that earlier calls
        // stored stay and are used by later steps of the same test.
        testing::await(db->transaction([&](Executor& ex) {
            ex.execute("DELETE FROM projection_state_records");
            fn(ex);
        }));
        return markers();
    }
};

// The expected names are written out by hand, and order counts. They are checked against the
// registry and then against the file itself, so a new table or registry index has to be added here
// at its registry position.
TEST_F(DatabaseTest, NewDatabaseHasTheWholeSchemaInRegistryOrder) {
    const std::vector<std::string> tables = {"app_kv",
                                             "portfolio_records",
                                             "account_records",
                                             "asset_records",
                                             "activity_records",
                                             "quote_records",
                                             "quote_sync_state_records",
                                             "daily_account_valuation_records",
                                             "projection_state_records",
                                             "lot_records",
                                             "lot_disposal_records",
                                             "projection_keyframe_records",
                                             "projection_snapshot_records",
                                             "holdings_snapshot_records",
                                             "snapshot_position_records",
                                             "snapshot_balance_records",
                                             "import_run_records",
                                             "import_run_row_records",
                                             "import_issue_records",
                                             "fx_conflict_records",
                                             "fx_conflict_resolution_records",
                                             "import_template_records",
                                             "contribution_limit_records",
                                             "platform_records",
                                             "sync_state_records",
                                             "sync_outbox_records",
                                             "sync_entity_meta_records",
                                             "sync_tombstone_records",
                                             "sync_conflict_records",
                                             "sync_applied_event_records",
                                             "sync_snapshot_records",
                                             "health_issue_ignore_records",
                                             "taxonomy_records",
                                             "taxonomy_category_records",
                                             "asset_taxonomy_assignment_records",
                                             "widget_target_records"};
    const std::vector<std::string> indexes = {"portfolio_records_name",
                                              "account_records_name",
                                              "asset_records_symbol",
                                              "activity_records_account_date",
                                              "activity_records_asset_date",
                                              "quote_records_asset_day_source",
                                              "quote_sync_state_asset",
                                              "daily_account_valuation_account_date",
                                              "daily_account_valuation_date",
                                              "lot_records_account_asset",
                                              "lot_disposal_records_account_asset",
                                              "projection_keyframe_account_date",
                                              "holdings_snapshot_account_date",
                                              "snapshot_position_snapshot",
                                              "snapshot_balance_snapshot",
                                              "import_run_started",
                                              "import_run_row_run",
                                              "import_issue_run_row",
                                              "fx_conflict_asset_day",
                                              "fx_conflict_resolution_asset_day",
                                              "import_template_name",
                                              "contribution_limit_account_period",
                                              "platform_records_name",
                                              "sync_outbox_status_created",
                                              "sync_conflict_entity",
                                              "sync_applied_event_seq",
                                              "sync_snapshot_seq",
                                              "health_issue_ignore_key",
                                              "taxonomy_records_kind",
                                              "taxonomy_category_taxonomy_parent",
                                              "asset_taxonomy_assignment_asset_taxonomy",
                                              "widget_target_logical_subject_key"};
    const auto& schema = appSchema();
    std::vector<std::string> registryTables, registryIndexes;
    for (const auto* t : schema.tables()) registryTables.push_back(t->name());
    for (const auto* i : schema.indexes()) registryIndexes.push_back(i->name);
    EXPECT_EQ(registryTables, tables);
    EXPECT_EQ(registryIndexes, indexes);
    // An assertion that ends the test, because the next check dereferences the pointer; an unknown
    // name gives a null pointer, as the last lookup shows.
    ASSERT_NE(schema.index("quote_sync_state_asset"), nullptr);
    EXPECT_EQ(schema.index("quote_sync_state_asset")->createSql(),
              "CREATE UNIQUE INDEX quote_sync_state_asset ON quote_sync_state_records (\"asset_id\");");
    EXPECT_EQ(schema.index("no_such_index"), nullptr);

    run([&](Executor& ex) {
        EXPECT_EQ(names(ex, "table"), tables);
        // The registry's indexes, then the lookup indexes outside it.
        auto withLookupIndexes = indexes;
        // The lookup indexes are created after those of the registry, so they come last in
        // creation order: 32 registry indexes and these 4 make the 36 that the next test counts.
        withLookupIndexes.insert(withLookupIndexes.end(),
                                 {"activity_records_source_group", "activity_records_idempotency_key",
                                  "lot_disposal_records_lot", "activity_records_live_order"});
        EXPECT_EQ(names(ex, "index"), withLookupIndexes);
        // SQLite stores the text of a CREATE statement without IF NOT EXISTS and without the
        // closing semicolon, so the expected text has neither, whereas createSql() above ends in
        // one.
        EXPECT_EQ(
            ex.selectValue("SELECT sql FROM sqlite_master WHERE name = 'activity_records_source_group'")->toText(),
            "CREATE INDEX activity_records_source_group ON activity_records (source_group_id) WHERE "
            "source_group_id IS NOT NULL");
        const auto triggers = names(ex, "trigger");
        EXPECT_EQ(triggers, std::vector<std::string>(projectionTriggerNames().begin(), projectionTriggerNames().end()));
        // The comparison above would still pass if a trigger vanished from both the script and the
        // list of names; the fixed count would not.
        EXPECT_EQ(triggers.size(), 23u);
        // SQLite keeps this setting per connection and not in the file, so it shows that opening
        // turned enforcement on. The cascade from an asset to its quotes, tested further down,
        // depends on it.
        EXPECT_EQ(ex.selectValue("PRAGMA foreign_keys")->toInt(), 1);
        EXPECT_EQ(ex.selectValue("PRAGMA user_version")->toInt(), 30);
        // No registry index has a condition; the key column is quoted.
        for (const auto& r : ex.select("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                                       "name NOT IN ('activity_records_source_group', "
                                       "'activity_records_idempotency_key')"))
            EXPECT_EQ(r.at(0).toText().find("WHERE"), std::string::npos) << r.at(0).toText();
        // KEY is an SQL keyword, which is why column names are quoted in the generated index
        // statements.
        EXPECT_EQ(ex.selectValue("SELECT sql FROM sqlite_master WHERE name = 'health_issue_ignore_key'")->toText(),
                  "CREATE UNIQUE INDEX health_issue_ignore_key ON health_issue_ignore_records (\"kind\", \"key\")");
    });
    // Read after the database was opened, so the seed's updated_at lies slightly before it; the
    // tolerance of five seconds absorbs a slow start. The check also shows that the SQL side
    // stores whole seconds, not milliseconds.
    const auto now = std::time(nullptr);
    const auto seeded = run([](Executor& ex) {
        return ex.select("SELECT scope, dirty_from, version, updated_at FROM projection_state_records");
    });
    // Exactly one row: creating the schema seeds "@all" from 0 at version 1 and leaves no "@read"
    // row. It must end the test on failure, as the lines below index the first row.
    ASSERT_EQ(seeded.size(), 1u);
    EXPECT_EQ(seeded[0].at(0).toText(), "@all");
    EXPECT_EQ(seeded[0].at(1).toInt(), 0);
    EXPECT_EQ(seeded[0].at(2).toInt(), 1);
    EXPECT_NEAR(double(seeded[0].at(3).toInt()), double(now), 5);
    // A new database gets no base currency.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<AppKvData>().size(); }), 0u);
}

// The seed starts at version 1 and its day is set to NULL, as if consumed.
// installProjectionMarkers runs the script and seeds again, giving day 0 and version 2;
// installProjectionTriggers then runs the script alone, so the version stays at 2.
TEST_F(DatabaseTest, TheScriptRunAgainReplacesTheSameTriggersAndTheSeedRaisesTheVersion) {
    testing::await(db->transaction([](Executor& ex) {
        ex.execute("UPDATE projection_state_records SET dirty_from = NULL");
        installProjectionMarkers(ex);
        installProjectionTriggers(ex);
    }));
    run([](Executor& ex) {
        EXPECT_EQ(names(ex, "trigger"),
                  std::vector<std::string>(projectionTriggerNames().begin(), projectionTriggerNames().end()));
        // Running the script twice more must not add indexes: each lookup index is created only if
        // missing.
        EXPECT_EQ(ex.selectValue("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                 "'sqlite_%'")
                      ->toInt(),
                  36);
    });
    EXPECT_EQ(markers(), (Markers{{"@all", {0, 2}}}));
}

// A file that holds a trigger as an earlier version wrote it gets the current ones on its next open; a
// trigger no longer made is dropped.
TEST_F(DatabaseTest, TriggersAsAnEarlierVersionWroteThemAreReplacedOnOpen) {
    // Trigger text by name as the file holds it, so the comparison sees a changed body as well as
    // a missing or an extra trigger.
    auto stored = [this] {
        return run([](Executor& ex) {
            std::map<std::string, std::string> out;
            for (const auto& r : ex.select("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"))
                out[r.at(0).toText()] = r.at(1).toText();
            return out;
        });
    };
    const auto current = stored();
    // Accounts are marked by the executor after their insert. A trigger of this name left in an
    // old file would mark them a second time, so opening has to drop it.
    EXPECT_EQ(current.count("projection_account_insert"), 0u);
    for (const std::string& former : formerProjectionTriggerStatements()) {
        SCOPED_TRACE(former);
        run([&](Executor& ex) {
            // The trigger's name is cut from the statement: it starts after the 15 characters of
            // "CREATE TRIGGER " and ends at the next space. This relies on each former statement
            // beginning with exactly that text and having a space after the name.
            const std::size_t nameStart = std::string("CREATE TRIGGER ").size();
            // The current trigger of that name has to go first, as CREATE TRIGGER fails when the
            // name is taken. IF EXISTS covers triggers no longer made, for which there is nothing
            // to drop.
            ex.execute("DROP TRIGGER IF EXISTS " + former.substr(nameStart, former.find(' ', nameStart) - nameStart));
            ex.execute(former);
        });
        // Proves that the old form really is in place. If a former statement equalled the current
        // one, the final comparison would pass without any replacement having happened.
        ASSERT_NE(stored(), current);
        // Triggers are checked when a file is opened, so the old connection is closed and a new
        // one opened. Each round ends with the current triggers, which makes it the starting point
        // for the next former statement.
        testing::await(db->close());
        db = testing::openDatabase(dir.file("p.sqlite"));
        EXPECT_EQ(stored(), current);
    }
}

// The lookups by idempotency key and by lot, and the export's walk of the live ledger in date order, use
// their indexes; a database made without them gets them back on its next open.
TEST_F(DatabaseTest, LookupIndexesServeTheirQueriesAndAreCreatedWhenMissing) {
    // The detail text is the fourth column of EXPLAIN QUERY PLAN, after id, parent and an unused
    // one. It names the index chosen for each step, so searching it for a name shows whether the
    // index is used.
    const auto plan = [&](const std::string& sql) {
        return run([sql](Executor& ex) {
            std::string details;
            for (const auto& r : ex.select("EXPLAIN QUERY PLAN " + sql)) details += r.at(3).toText() + "\n";
            return details;
        });
    };
    const auto expectIndexes = [&] {
        // This index only holds rows whose key is not null. SQLite may use such a partial index
        // only when the query rules out NULL, which both = and IN do; the two forms are checked
        // separately because each has to satisfy that rule.
        EXPECT_NE(plan("SELECT id FROM activity_records WHERE deleted_at IS NULL AND idempotency_key = 'k'")
                      .find("activity_records_idempotency_key"),
                  std::string::npos);
        EXPECT_NE(plan("SELECT idempotency_key FROM activity_records WHERE deleted_at IS NULL AND idempotency_key IN "
                       "('a', 'b')")
                      .find("activity_records_idempotency_key"),
                  std::string::npos);
        EXPECT_NE(plan("SELECT id FROM lot_disposal_records WHERE lot_id = 'l'").find("lot_disposal_records_lot"),
                  std::string::npos);
        // Windowed or not, the live rows come in export order from the index alone: no sort, no table read.
        for (const std::string where : {"", " AND activity_date >= 5 AND activity_date < 9"}) {
            // With deleted_at fixed by the condition, the remaining index order has to be
            // activity_date, created_at, id for the rows to come out sorted. The rowid is part of
            // every SQLite index entry, so selecting it needs no table read.
            const std::string order = plan("SELECT rowid FROM activity_records WHERE deleted_at IS NULL" + where +
                                           " ORDER BY activity_date, created_at, id");
            EXPECT_NE(order.find("COVERING INDEX activity_records_live_order"), std::string::npos) << order;
            // SQLite reports a separate sort step as a temporary B-tree. A column missing from the
            // index, or a changed ORDER BY, would bring it back even if the index were still used
            // for the search.
            EXPECT_EQ(order.find("TEMP B-TREE"), std::string::npos) << order;
        }
    };
    // Run once on the new file and once after the indexes were dropped and the file reopened, so
    // the same plans have to hold for a created and for a repaired database.
    expectIndexes();
    testing::await(db->run([](Executor& ex) {
        ex.execute("DROP INDEX activity_records_idempotency_key");
        ex.execute("DROP INDEX lot_disposal_records_lot");
        ex.execute("DROP INDEX activity_records_live_order");
    }));
    testing::await(db->close());
    db = testing::openDatabase(dir.file("p.sqlite"));
    expectIndexes();
}

TEST_F(DatabaseTest, MarkerWritesDoNotWakeWatchedQueriesButTheLedgerWriteDoes) {
    int markerRuns = 0, activityRuns = 0;
    // Builds the query for a watch. The lambda keeps only the pointer to the table name, which is
    // fine for the string literals passed here; a temporary string would not live long enough.
    auto countOf = [](const char* table) {
        return std::function<int64_t(Executor&)>(
            [table](Executor& ex) { return ex.selectValue(std::string("SELECT count(*) FROM ") + table)->toInt(); });
    };
    auto markerWatch = db->watch<int64_t>(countOf("projection_state_records"), {"projection_state_records"},
                                          [&](const int64_t&) { ++markerRuns; });
    auto activityWatch =
        db->watch<int64_t>(countOf("activity_records"), {"activity_records"}, [&](const int64_t&) { ++activityRuns; });
    // Both watches must have delivered their first result before anything is written. Otherwise a
    // first delivery could already include the new rows, and the counts below would not tell a
    // wake-up from a start.
    ASSERT_TRUE(testing::waitUntil([&] { return markerRuns == 1 && activityRuns == 1; }));
    // The unread "@all" of the new database covers the account, so inserting it writes no marker.
    // The marker for a1 checked at the end therefore comes from the activity's trigger.
    run([](Executor& ex) {
        ex.insert(AccountRecordsCompanion::insert("a1", "Cash", "cash", "USD", at(1), at(1)));
        ex.insert(ActivityRecordsCompanion::insert("x", "a1", "deposit", at(1704065400), "USD", at(1), at(1)));
    });
    ASSERT_TRUE(testing::waitUntil([&] { return activityRuns == 2; }));
    // Nothing signals that a callback will not come, so the test gives a late one time to arrive
    // before it checks that the marker count is still 1.
    testing::settle();
    EXPECT_EQ(markerRuns, 1);
    // Without this check the test would also pass if no marker had been written at all.
    EXPECT_EQ(markers().count("a1"), 1u);
}

// The triggers sit on the ledger tables and survive the dropping of the marker table, so the next
// activity insert fails inside its trigger. SQLite then undoes the whole statement, and no
// activity can be stored without its marker. The account goes in before the drop, because the
// foreign key needs it and marking it needs the table.
TEST_F(DatabaseTest, ALedgerWriteWhoseMarkerFailsIsNotStored) {
    run([](Executor& ex) {
        ex.insert(AccountRecordsCompanion::insert("a1", "Cash", "cash", "USD", at(1), at(1)));
        ex.execute("DROP TABLE projection_state_records");
    });
    EXPECT_THROW(
        testing::await(db->run([](Executor& ex) {
            ex.insert(ActivityRecordsCompanion::insert("x", "a1", "deposit", at(1704065400), "USD", at(1), at(1)));
        })),
        SqliteException);
    EXPECT_EQ(run([](Executor& ex) { return ex.selectValue("SELECT count(*) FROM activity_records")->toInt(); }), 0);
}

// New accounts are marked after their statement, in its transaction, as a trigger per row marked them:
// each from the beginning when nothing covers them, none while an unread "@all" does, and once a run has
// read that "@all", "@all" raised once per account. The same through every way of writing them.
TEST_F(DatabaseTest, NewAccountsGetTheMarkersATriggerPerRowWouldWrite) {
    // The two seeds stand for the two states of a pending "@all". Alone it is unread and covers
    // new accounts; with the "@read" row beside it a run has already read it, so accounts added
    // later would be missed unless its version rises.
    const std::string seedAll =
        "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@all', 0, 1, 0)";
    const std::string seedRead =
        "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@read', NULL, 0, 0)";
    struct State {
        const char* what;
        std::vector<std::string> seed;
        Markers twoAccounts;  // after n1 and n2
    };
    // In the last state "@all" goes from version 1 to 3, one step for each of the two accounts,
    // even when a single statement inserts both. The "@read" row has to stay as it was.
    const State states[] = {
        {"nothing pending", {}, {{"n1", {0, 1}}, {"n2", {0, 1}}}},
        {"an unread @all", {seedAll}, {{"@all", {0, 1}}}},
        {"an @all a run has read", {seedAll, seedRead}, {{"@all", {0, 3}}, {"@read", {std::nullopt, 0}}}},
    };
    auto account = [](const char* id) { return AccountRecordsCompanion::insert(id, id, "cash", "USD", at(1), at(1)); };
    struct Path {
        const char* what;
        std::function<void(AppDatabase&)> write;
    };
    // The first and third paths use run with separate calls or one statement, the second wraps a
    // batch in a transaction, and the last puts two statements in one text. The markers must come
    // out equal for all of them, so a new way of writing accounts belongs in this list.
    const Path paths[] = {
        {"typed inserts, each on its own",
         [&](AppDatabase& d) {
             testing::await(d.run([&](Executor& ex) {
                 ex.insert(account("n1"));
                 ex.upsert(account("n2"));
             }));
         }},
        {"typed inserts in one transaction",
         [&](AppDatabase& d) {
             testing::await(d.transaction([&](Executor& ex) {
                 ex.insertAll(std::vector{account("n1"), account("n2")});
             }));
         }},
        {"one raw statement of two rows",
         [](AppDatabase& d) {
             testing::await(d.run([](Executor& ex) {
                 ex.execute(
                     "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                     "('n1', 'n1', 'cash', 'USD', 1, 1), ('n2', 'n2', 'cash', 'USD', 1, 1)");
             }));
         }},
        {"a script",
         [](AppDatabase& d) {
             testing::await(d.run([](Executor& ex) {
                 // n2 is not stored yet, so REPLACE has no row to remove and acts as a plain
                 // insert; the point is that the second statement of a script is marked as well.
                 ex.execute(
                     "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                     "('n1', 'n1', 'cash', 'USD', 1, 1); INSERT OR REPLACE INTO account_records (id, name, "
                     "type, currency, created_at, updated_at) VALUES ('n2', 'n2', 'cash', 'USD', 1, 1);");
             }));
         }},
    };
    for (const State& state : states) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(state.what) + ", " + path.what);
            run([&](Executor& ex) {
                // Accounts have to be deleted before the markers: deleting an account writes an
                // "@all" marker, which would otherwise remain and change the state being set up.
                // The seeds come last for the same reason.
                ex.execute("DELETE FROM account_records");
                ex.execute("DELETE FROM projection_state_records");
                for (const auto& sql : state.seed) ex.execute(sql);
            });
            path.write(*db);
            EXPECT_EQ(markers(), state.twoAccounts);
        }
    }
}

// Within a transaction the markers follow what the marker rows say at each insert, and a statement or
// transaction that fails leaves neither accounts nor markers; the caller's own counts stay its own.
TEST_F(DatabaseTest, NewAccountMarkersFollowTheTransactionAndLeaveTheStatementsCounts) {
    auto account = [](const char* id) { return AccountRecordsCompanion::insert(id, id, "cash", "USD", at(1), at(1)); };
    // Removes the "@all" a new database is seeded with, so that the transaction below decides by
    // itself when one is pending.
    run([](Executor& ex) { ex.execute("DELETE FROM projection_state_records"); });
    testing::await(db->transaction([&](Executor& ex) {
        // The marker is written by plain SQL inside the transaction. Whatever is remembered about
        // the marker rows has to notice such writes, here first the insert and then the delete, or
        // n1 and n2 would be judged by an outdated state.
        ex.execute(
            "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@all', 0, 1, 0)");
        ex.insert(account("n1"));                            // covered by the unread @all
        ex.execute("DELETE FROM projection_state_records");  // a run consumed it
        ex.insert(account("n2"));
        // Marking n2 runs after its insert and writes a row of its own. The caller must still see
        // one changed row and the rowid of the account, not those of the marker.
        EXPECT_EQ(ex.changes(), 1);
        EXPECT_EQ(ex.lastInsertRowid(), ex.selectValue("SELECT rowid FROM account_records WHERE id = 'n2'")->toInt());
        ex.insert(account("n3"), InsertMode::InsertOrIgnore);
        // The second n3 is ignored as a duplicate, so it changes no rows and must not raise the
        // marker either; n3 is expected at version 1, not 2.
        ex.insert(account("n3"), InsertMode::InsertOrIgnore);
        EXPECT_EQ(ex.changes(), 0);
    }));
    EXPECT_EQ(markers(), (Markers{{"n2", {0, 1}}, {"n3", {0, 1}}}));

    // A rollback to a savepoint takes back the @all that covered n6: n7 needs its own marker.
    run([](Executor& ex) { ex.execute("DELETE FROM projection_state_records"); });
    testing::await(db->transaction([&](Executor& ex) {
        // The "@all" row and n6 are both written after the savepoint. ROLLBACK TO undoes them but
        // leaves the savepoint open, so RELEASE is needed to end it. The transaction itself goes
        // on, which means that knowledge of a covering "@all" must be dropped at the partial
        // rollback and not only at the end of the transaction.
        ex.execute("SAVEPOINT event");
        ex.execute(
            "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@all', 0, 1, 0)");
        ex.insert(account("n6"));
        ex.execute("ROLLBACK TO event");
        ex.execute("RELEASE event");
        ex.insert(account("n7"));
    }));
    EXPECT_EQ(markers(), (Markers{{"n7", {0, 1}}}));
    // Sets the start for the two failures below: accounts n1, n2 and n3, with markers for n2 and
    // n3 as before. Deleting n7 marks "@all", so the markers are cleared after it. No "@all" may
    // be left, as it would cover n4 and n5 and hide a marker written by mistake.
    run([](Executor& ex) {
        ex.execute("DELETE FROM account_records WHERE id = 'n7'");
        ex.execute("DELETE FROM projection_state_records");
        ex.execute("INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('n2', 0, "
                   "1, 0), ('n3', 0, 1, 0)");
    });

    // The second row breaks the key: the statement stores nothing, and marks nothing.
    EXPECT_THROW(run([](Executor& ex) {
                     ex.execute(
                         "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) "
                         "VALUES ('n4', 'n4', 'cash', 'USD', 1, 1), ('n1', 'n1', 'cash', 'USD', 1, 1)");
                 }),
                 SqliteException);
    // Here the insert itself succeeds, and the exception thrown afterwards rolls the transaction
    // back. The account and its marker have to disappear together.
    EXPECT_THROW(testing::await(db->transaction([&](Executor& ex) {
                     ex.insert(account("n5"));
                     throw DatabaseException("cancelled");
                 })),
                 DatabaseException);
    EXPECT_EQ(markers(), (Markers{{"n2", {0, 1}}, {"n3", {0, 1}}}));
    // The three are n1, n2 and n3: n6 went with the savepoint, n7 was deleted, and n4 and n5 were
    // never committed.
    EXPECT_EQ(run([](Executor& ex) { return ex.selectValue("SELECT count(*) FROM account_records")->toInt(); }), 3);
}

// The marker cases run in a zone east and a zone west of UTC: the day is the process's local day.
class MarkerTest : public DatabaseTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Accounts and assets go in first because activities, quotes and snapshots refer to them and
    // foreign keys are enforced. The type "FX" is in capitals while other cases write "fx", so the
    // tests need the triggers to ignore case.
    void SetUp() override {
        run([](Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("a1", "Cash", "cash", "USD", at(1), at(1)));
            ex.insert(AccountRecordsCompanion::insert("a2", "Broker", "securities", "USD", at(1), at(1)));
            ex.insert(AssetRecordsCompanion::insert("aapl", "AAPL", "Apple", "USD", at(1), at(1)));
            AssetRecordsCompanion fx =
                AssetRecordsCompanion::insert("usdcny", "USDCNY", "USD/CNY", "CNY", at(1), at(1));
            fx.instrumentType = "FX";
            ex.insert(fx);
        });
    }
    // Local midnight of the day of t, computed by the C library in the pinned zone.
    static int64_t midnight(int64_t t) {
        const std::time_t tt = t;
        std::tm lt{};
        localtime_r(&tt, &lt);
        lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
        // Lets mktime decide whether daylight saving time applies at midnight. On 2024-03-10 in
        // New York, 12:00 UTC is already summer time but midnight was not: keeping the flag would
        // give 04:00 UTC instead of the correct 05:00 UTC, 1710046800.
        lt.tm_isdst = -1;
        return std::mktime(&lt);
    }
    static ActivityRecordsCompanion activity(const std::string& id, const std::string& account, int64_t when,
                                             const char* type = "deposit") {
        return ActivityRecordsCompanion::insert(id, account, type, at(when), "USD", at(1), at(1));
    }

    // Created after the base class has opened the file and before SetUp runs, so the fixture rows
    // and the test body see the pinned zone. The expected days and SQLite's 'localtime' then refer
    // to the same zone.
    qv::testing::ScopedTimeZone zone{GetParam()};
};

// Chosen so that the two zones disagree on the date: it is 07:30 on 1 January in Shanghai and
// 18:30 on 31 December in New York. Code that took the UTC day would fail in both.
constexpr int64_t kNewYearsEveLate = 1704065400;  // 2023-12-31 23:30 UTC
// Tests move kNewYearsEveLate by whole multiples of this, from 5 days back to 40 days on. Neither
// zone changes its clock in that span, so each step lands at the same local time of another day.
constexpr int64_t kDay = 86400;

TEST_P(MarkerTest, TheDayIsTheLocalDayOfTheMachine) {
    const auto m = markersOf([](Executor& ex) { ex.insert(activity("x", "a1", kNewYearsEveLate)); });
    // 1 January 00:00 at UTC+8; 31 December 00:00 at UTC-5.
    const int64_t expected = std::string(GetParam()) == "Asia/Shanghai" ? 1704038400 : 1703998800;
    // Checks the helper against fixed numbers first, since the other tests take their expected
    // days from it.
    EXPECT_EQ(midnight(kNewYearsEveLate), expected);
    EXPECT_EQ(m, (Markers{{"a1", {expected, 1}}}));
    // A day that starts daylight saving time in New York still starts at its local midnight.
    const int64_t dstDay = 1710072000;  // 2024-03-10 12:00 UTC
    // In New York this instant is 08:00 summer time on a day that began in winter time; in
    // Shanghai it is 20:00 and midnight is 1710000000. Subtracting the current offset instead of
    // looking up midnight's own would be an hour off in New York.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.insert(activity("y", "a2", dstDay)); }),
              (Markers{{"a2", {midnight(dstDay), 1}}}));
}

// The steps build on each other: activities x1 to x5 stay stored while markersOf clears only the
// markers. Changing the day of one of them, or the order of the steps, changes the days expected
// further down.
TEST_P(MarkerTest, ActivityWritesMoveTheDayBackAndRaiseTheVersion) {
    const int64_t t = kNewYearsEveLate;
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.insert(activity("x1", "a1", t));
                  ex.insert(activity("x2", "a1", t + 10 * kDay));  // later: the day stays
              }),
              (Markers{{"a1", {midnight(t), 2}}}));
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.insert(activity("x3", "a1", t + 10 * kDay));
                  ex.insert(activity("x4", "a1", t - 5 * kDay));  // earlier: moves back
              }),
              (Markers{{"a1", {midnight(t - 5 * kDay), 2}}}));
    // A consumed marker (dirty_from NULL) takes the new day.
    run([](Executor& ex) { ex.execute("UPDATE projection_state_records SET dirty_from = NULL"); });
    // Uses run and not markersOf, because the marker left by the step before is needed. It stood
    // at version 2 with its day set to NULL; this write takes the new day as it is, although it is
    // later than the former one, and raises the version to 3.
    run([&](Executor& ex) { ex.insert(activity("x5", "a1", t + 20 * kDay)); });
    EXPECT_EQ(markers(), (Markers{{"a1", {midnight(t + 20 * kDay), 3}}}));

    // Moving an activity to another account and day marks both, each at its own day.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.execute("UPDATE activity_records SET account_id = 'a2', activity_date = ? WHERE id = 'x2'",
                             {t + 30 * kDay});
              }),
              (Markers{{"a1", {midnight(t + 10 * kDay), 1}}, {"a2", {midnight(t + 30 * kDay), 1}}}));
    // An edit within one account marks the earlier of the old and the new day; the version rises twice.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.execute("UPDATE activity_records SET activity_date = ? WHERE id = 'x5'", {t + 40 * kDay});
              }),
              (Markers{{"a1", {midnight(t + 20 * kDay), 2}}}));
    // A delete has only the old row to go by, so the marker takes the day x4 had.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.deleteWhere<ActivityRecordsTable>("id = ?", {"x4"}); }),
              (Markers{{"a1", {midnight(t - 5 * kDay), 1}}}));
}

TEST_P(MarkerTest, TransferGroupsMarkEveryOtherAccountAtItsDay) {
    const int64_t t = kNewYearsEveLate;
    auto grouped = [](ActivityRecordsCompanion c, std::optional<std::string> group) {
        c.sourceGroupId = group;
        return c;
    };
    // Without a group (NULL or blank) only the row's own account is marked.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.insert(grouped(activity("n1", "a1", t), std::nullopt));
                  ex.insert(grouped(activity("b1", "a1", t), std::string("")));
                  ex.insert(grouped(activity("b2", "a2", t + kDay), std::string("")));
              }),
              (Markers{{"a1", {midnight(t), 2}}, {"a2", {midnight(t + kDay), 1}}}));
    run([&](Executor& ex) { ex.insert(grouped(activity("out", "a1", t + 3 * kDay), std::string("g"))); });
    // The inserted leg marks a2 at its own day 5, and a1 at day 3, the day of the leg already
    // stored, not at the day of the new one.
    EXPECT_EQ(
        markersOf([&](Executor& ex) { ex.insert(grouped(activity("in", "a2", t + 5 * kDay), std::string("g"))); }),
        (Markers{{"a2", {midnight(t + 5 * kDay), 1}}, {"a1", {midnight(t + 3 * kDay), 1}}}));
    // Updating one leg marks the other leg's account too.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.execute("UPDATE activity_records SET notes = 'x' WHERE id = 'in'"); }),
              (Markers{{"a2", {midnight(t + 5 * kDay), 2}}, {"a1", {midnight(t + 3 * kDay), 1}}}));
    // A row that joins a group or leaves it marks the group's rows, by its new group or by its old one.
    for (const char* group : {"'g'", "NULL"}) {
        SCOPED_TRACE(group);
        // n1 lies in a1 at day 0. Its old and new row give a1 two writes, and the leg "out", also
        // in a1 at day 3, gives a third, so a1 is at version 3 with the earliest day. The leg "in"
        // marks a2 once. The first round joins the group and the second leaves it, so the order of
        // the two values matters.
        EXPECT_EQ(markersOf([&](Executor& ex) {
                      ex.execute(std::string("UPDATE activity_records SET source_group_id = ") + group +
                                 " WHERE id = 'n1'");
                  }),
                  (Markers{{"a1", {midnight(t), 3}}, {"a2", {midnight(t + 5 * kDay), 1}}}));
    }
    // Two other legs of one account and day mark it once.
    run([&](Executor& ex) { ex.insert(grouped(activity("in2", "a2", t + 5 * kDay), std::string("g"))); });
    // The legs "in" and "in2" share account a2 and day 5, so they count as one mark; one mark per
    // leg would give version 2.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.execute("UPDATE activity_records SET notes = 'y' WHERE id = 'out'"); }),
              (Markers{{"a1", {midnight(t + 3 * kDay), 2}}, {"a2", {midnight(t + 5 * kDay), 1}}}));
    // Deleting one leg marks its own account and the account of the leg that stays.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.deleteWhere<ActivityRecordsTable>("id = ?", {"out"}); }),
              (Markers{{"a1", {midnight(t + 3 * kDay), 1}}, {"a2", {midnight(t + 5 * kDay), 1}}}));
}

// A split marks its asset from 0 and not from its own day, while the account is marked at the day
// as for other activities. Both markers are checked for each case.
TEST_P(MarkerTest, SplitsMarkTheirAssetFromTheBeginning) {
    const int64_t t = kNewYearsEveLate;
    auto onAsset = [](ActivityRecordsCompanion c, std::optional<std::string> override = std::nullopt) {
        c.assetId = std::string("aapl");
        if (override) c.activityTypeOverride = *override;
        return c;
    };
    struct Case {
        const char* what;
        ActivityRecordsCompanion row;
        bool marksAsset;
    };
    // The effective type is the override unless that is missing or blank, otherwise the plain
    // type; blanks around it and letter case do not count. So " Split " over "buy" is a split, "
    // " falls back to "SPLIT", and "dividend" over "split" is none. Without an asset there is no
    // scope to mark.
    const Case cases[] = {
        {"by type", onAsset(activity("s1", "a1", t, "split")), true},
        {"by override", onAsset(activity("s2", "a1", t, "buy"), " Split "), true},
        {"blank override", onAsset(activity("s3", "a1", t, "SPLIT"), "  "), true},
        {"override wins", onAsset(activity("s4", "a1", t, "split"), "dividend"), false},
        {"no asset", activity("s5", "a1", t, "split"), false},
    };
    for (const auto& c : cases) {
        const auto m = markersOf([&](Executor& ex) { ex.insert(c.row); });
        EXPECT_EQ(m.count("a:aapl"), c.marksAsset ? 1u : 0u) << c.what;
        if (c.marksAsset) {
            EXPECT_EQ(m.at("a:aapl"), (Marker{0, 1})) << c.what;
        }
        EXPECT_EQ(m.at("a1"), (Marker{midnight(t), 1})) << c.what;
    }
    // Removing a split changes the asset's history as much as adding one, so the old row marks the
    // asset too.
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.deleteWhere<ActivityRecordsTable>("id = ?", {"s1"}); }).count("a:aapl"),
              1u);
    // Editing a split marks the asset once for the old row and once for the new one.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.execute("UPDATE activity_records SET notes = 'n' WHERE id = 's2'");
              }).at("a:aapl"),
              (Marker{0, 2}));
}

TEST_P(MarkerTest, AccountsMarkOnlyWhatChangesTheResult) {
    // Builds one UPDATE on account a1 from a SET list. The changes are kept from call to call,
    // which is why the order of the checks matters.
    auto update = [](const char* set) {
        return
            [set](Executor& ex) { ex.execute(std::string("UPDATE account_records SET ") + set + " WHERE id = 'a1'"); };
    };
    EXPECT_EQ(markersOf(update("name = 'Renamed', updated_at = 99")), Markers{});
    // What counts is the value, not whether the column is named in the statement; otherwise saving
    // an unchanged account would start a recomputation.
    EXPECT_EQ(markersOf(update("currency = 'USD'")), Markers{});  // the same value
    EXPECT_EQ(markersOf(update("currency = 'EUR'")), (Markers{{"a1", {0, 1}}}));
    // In SQL a comparison with <> yields NULL when one side is NULL, so a change from NULL to a
    // value shows only with a comparison that treats NULL as a value.
    EXPECT_EQ(markersOf(update("meta_json = '{}'")), (Markers{{"a1", {0, 1}}}));  // from NULL
    EXPECT_EQ(markersOf(update("is_archived = 1")), (Markers{{"a1", {0, 1}}}));
    // Soft-deleting and reviving an account without activities must reach the cached result.
    EXPECT_EQ(markersOf(update("deleted_at = 1000, updated_at = 1000")), (Markers{{"a1", {0, 1}}}));
    EXPECT_EQ(markersOf(update("deleted_at = NULL")), (Markers{{"a1", {0, 1}}}));
    EXPECT_EQ(markersOf([](Executor& ex) {
                  ex.insert(AccountRecordsCompanion::insert("a3", "New", "cash", "USD", at(1), at(1)));
              }),
              (Markers{{"a3", {0, 1}}}));
    // Once the account is gone its own scope has no account behind it, so the delete marks "@all"
    // and not a3.
    EXPECT_EQ(markersOf([](Executor& ex) { ex.deleteWhere<AccountRecordsTable>("id = ?", {"a3"}); }),
              (Markers{{"@all", {0, 1}}}));
}

TEST_P(MarkerTest, AssetsAndQuotesMarkTheirScopes) {
    auto update = [](const char* id, const char* set) {
        return [id, set](Executor& ex) {
            ex.execute(std::string("UPDATE asset_records SET ") + set + " WHERE id = ?", {std::string(id)});
        };
    };
    // The symbol of an FX asset affects more than the asset itself, so a change marks everything
    // as well. The multiplier, changed on the next line, stays with the asset's own scope.
    EXPECT_EQ(markersOf(update("usdcny", "symbol = 'USDCNH'")), (Markers{{"a:usdcny", {0, 1}}, {"@all", {0, 1}}}));
    EXPECT_EQ(markersOf(update("usdcny", "contract_multiplier = '2'")), (Markers{{"a:usdcny", {0, 1}}}));
    EXPECT_EQ(markersOf(update("aapl", "name = 'Apple Inc.'")), Markers{});
    EXPECT_EQ(markersOf(update("aapl", "symbol = 'AAPL2'")), (Markers{{"a:aapl", {0, 1}}}));
    // An asset that becomes an FX asset gets the wider mark as well, here written in small
    // letters.
    EXPECT_EQ(markersOf(update("aapl", "instrument_type = 'fx'")), (Markers{{"a:aapl", {0, 1}}, {"@all", {0, 1}}}));
    // Puts aapl back to a type other than FX, so that its quotes below are marked under "q:" and
    // not "fx:". The markers this writes do not matter, as the next step clears them.
    run(update("aapl", "instrument_type = 'equity', symbol = 'AAPL'"));

    const int64_t t = kNewYearsEveLate;
    auto quote = [](const char* id, const char* asset, int64_t day) {
        return QuoteRecordsCompanion::insert(id, asset, at(day), Decimal("7.1"), "CNY", at(1));
    };
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.insert(quote("q1", "usdcny", t));
                  ex.insert(quote("q2", "aapl", t + kDay));
              }),
              (Markers{{"fx:usdcny", {midnight(t), 1}}, {"q:aapl", {midnight(t + kDay), 1}}}));
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  // The quote moves from day 1 to day 9. Both rows mark the asset, and the earlier
                  // day stays because the old quote is now missing from there on.
                  ex.execute("UPDATE quote_records SET day = ? WHERE id = 'q2'", {t + 9 * kDay});
              }),
              (Markers{{"q:aapl", {midnight(t + kDay), 2}}}));
    EXPECT_EQ(markersOf([&](Executor& ex) { ex.deleteWhere<QuoteRecordsTable>("id = ?", {"q1"}); }),
              (Markers{{"fx:usdcny", {midnight(t), 1}}}));

    // Quotes stored before their asset row (foreign keys off, as an import of an old file may leave them):
    // a quote of a missing asset marks "q:"; the fx asset arriving later marks "fx:" from its earliest quote.
    run([](Executor& ex) { ex.execute("PRAGMA foreign_keys = OFF"); });
    // With no asset row to say that eurusd is an FX asset, both quotes fall under "q:". The second
    // is the earlier one and moves the day back to it, at version 2.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.insert(quote("q3", "eurusd", t + 2 * kDay));
                  ex.insert(quote("q4", "eurusd", t - 2 * kDay));
              }),
              (Markers{{"q:eurusd", {midnight(t - 2 * kDay), 2}}}));
    run([](Executor& ex) { ex.execute("PRAGMA foreign_keys = ON"); });
    // The FX asset marks "fx:" once from the earliest of its two stored quotes, not once per
    // quote, besides its own "a:" scope from 0. msft is not an FX asset and marks only itself.
    EXPECT_EQ(markersOf([](Executor& ex) {
                  AssetRecordsCompanion fx =
                      AssetRecordsCompanion::insert("eurusd", "EURUSD", "EUR/USD", "USD", at(1), at(1));
                  fx.instrumentType = "fx";
                  ex.insert(fx);
                  ex.insert(AssetRecordsCompanion::insert("msft", "MSFT", "Microsoft", "USD", at(1), at(1)));
              }),
              (Markers{{"a:eurusd", {0, 1}}, {"fx:eurusd", {midnight(t - 2 * kDay), 1}}, {"a:msft", {0, 1}}}));
    EXPECT_EQ(markersOf([](Executor& ex) { ex.deleteWhere<AssetRecordsTable>("id = ?", {"msft"}); }),
              (Markers{{"a:msft", {0, 1}}}));
    // Deleting an fx asset cascades to its quotes, whose deletes mark too.
    const auto m = markersOf([](Executor& ex) { ex.deleteWhere<AssetRecordsTable>("id = ?", {"eurusd"}); });
    // Two scopes are picked out instead of comparing the whole map, since the cascaded quote
    // deletes write markers too. Looking a scope up with at fails the test if it is absent.
    EXPECT_EQ(m.at("a:eurusd"), (Marker{0, 1}));
    EXPECT_EQ(m.at("@all"), (Marker{0, 1}));
}

TEST_P(MarkerTest, SnapshotsMarkTheirAccountAtTheSnapshotDay) {
    const int64_t t = kNewYearsEveLate;
    EXPECT_EQ(
        markersOf([&](Executor& ex) { ex.insert(HoldingsSnapshotRecordsCompanion::insert("s1", "a1", at(t), at(1))); }),
        (Markers{{"a1", {midnight(t), 1}}}));
    // Stored outside markersOf, as it only prepares a second snapshot in another account and on
    // another day for the steps below.
    run([&](Executor& ex) {
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("s2", "a2", at(t + 4 * kDay), at(1)));
    });
    // Positions and balances carry no date or account of their own here; both come from the
    // snapshot they refer to, so p1 marks a1 at the day of s1 and b1 marks a2 at the day of s2.
    EXPECT_EQ(markersOf([](Executor& ex) {
                  ex.insert(SnapshotPositionRecordsCompanion::insert("p1", "s1", "aapl", Decimal("10"), "USD"));
                  ex.insert(SnapshotBalanceRecordsCompanion::insert("b1", "s2", "cash", "USD", Decimal("5")));
              }),
              (Markers{{"a1", {midnight(t), 1}}, {"a2", {midnight(t + 4 * kDay), 1}}}));
    // Moving a position to another snapshot marks both snapshots' accounts.
    EXPECT_EQ(markersOf([](Executor& ex) {
                  ex.execute("UPDATE snapshot_position_records SET snapshot_id = 's2' WHERE id = 'p1'");
              }),
              (Markers{{"a1", {midnight(t), 1}}, {"a2", {midnight(t + 4 * kDay), 1}}}));
    EXPECT_EQ(markersOf([](Executor& ex) { ex.deleteWhere<SnapshotBalanceRecordsTable>("id = ?", {"b1"}); }),
              (Markers{{"a2", {midnight(t + 4 * kDay), 1}}}));
    // The old row marks day 0 and the new one the day before it, so a1 ends at the earlier day
    // with version 2.
    EXPECT_EQ(markersOf([&](Executor& ex) {
                  ex.execute("UPDATE holdings_snapshot_records SET snapshot_date = ? WHERE id = 's1'", {t - kDay});
              }),
              (Markers{{"a1", {midnight(t - kDay), 2}}}));
    // A position of a snapshot that does not exist marks nothing.
    run([](Executor& ex) { ex.execute("PRAGMA foreign_keys = OFF"); });
    // Possible only with foreign keys off. The snapshot lookup finds no row, so there is neither
    // an account nor a day to mark, and the insert still succeeds.
    EXPECT_EQ(markersOf([](Executor& ex) {
                  ex.insert(SnapshotPositionRecordsCompanion::insert("p9", "missing", "aapl", Decimal("1"), "USD"));
              }),
              Markers{});
}

TEST_P(MarkerTest, OnlyTheFinanceSettingsMarkEverything) {
    // Writes through upsert, so the first call for a key inserts and later ones update; both ways
    // have to follow the same rules.
    auto put = [](const char* key, const char* value) {
        return [key, value](Executor& ex) { ex.upsert(AppKvCompanion::insert(key, value)); };
    };
    EXPECT_EQ(markersOf(put("finance.base_currency", "CNY")), (Markers{{"@all", {0, 1}}}));
    EXPECT_EQ(markersOf(put("finance.base_currency", "CNY")), Markers{});  // the same value again
    EXPECT_EQ(markersOf(put("finance.base_currency", "USD")), (Markers{{"@all", {0, 1}}}));
    EXPECT_EQ(markersOf(put("finance.timezone", "Asia/Shanghai")), (Markers{{"@all", {0, 1}}}));
    EXPECT_EQ(markersOf(put("ui.theme", "dark")), Markers{});
    // The same rule on a plain UPDATE: a setting outside the finance keys changes its value and
    // still marks nothing.
    EXPECT_EQ(markersOf([](Executor& ex) { ex.execute("UPDATE app_kv SET value = 'light' WHERE key = 'ui.theme'"); }),
              Markers{});
    EXPECT_EQ(markersOf([](Executor& ex) { ex.deleteWhere<AppKvTable>("\"key\" = ?", {"finance.timezone"}); }),
              (Markers{{"@all", {0, 1}}}));
    // A pending "@all" from the middle of history goes back to the beginning.
    run([](Executor& ex) { ex.execute("UPDATE projection_state_records SET dirty_from = 1000 WHERE scope = '@all'"); });
    // Uses run to keep the marker from the delete above, which was at version 1 and has had its
    // day set to 1000. The new currency differs from the stored "USD", so the day falls back to 0
    // and the version rises to 2.
    run(put("finance.base_currency", "EUR"));
    EXPECT_EQ(markers().at("@all"), (Marker{0, 2}));
}

// Each MarkerTest runs once per zone. A zone added here also needs a name below and its own
// expected midnight in TheDayIsTheLocalDayOfTheMachine, as both places treat a zone other than
// Shanghai as New York.
INSTANTIATE_TEST_SUITE_P(Zones, MarkerTest, ::testing::Values("Asia/Shanghai", "America/New_York"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the zone names with their slash cannot be used directly,
                             // and each name has to be unique.
                             return std::string(info.param) == "Asia/Shanghai" ? "Shanghai" : "NewYork";
                         });

}  // namespace
}  // namespace qv::db
