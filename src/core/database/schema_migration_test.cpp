/*
 * Builds SQLite files at older schema versions from checked-in SQL, lets the application's
 * database layer open and upgrade them, and checks what is left on disk. The checks mostly read
 * the file back over a separate plain SQLite connection, so they don't rely on the layer that did
 * the upgrade. A newly created file serves as the reference: its schema is turned into sets of
 * text that an upgraded file has to match. The order within a test matters: prepare the file, open
 * and close it through the application, then query it.
 */
#include "core/database/schema_migration.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qv::db {
namespace {

using testing::await;
using testing::openDatabase;
using testing::RecordingLog;

// Without QV_SOURCE_DIR the path is relative to the working directory, so the tests then have to
// be started from the source root.
std::string fixturePath(const std::string& file) {
    const char* root = std::getenv("QV_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/fixtures/database/" + file;
}

// A file that can't be opened gives an empty string and no error; fixtureFile relies on that to
// report a missing fixture.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rows of a query on a plain file, each row's values joined with "|".
std::vector<std::string> query(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    // SQLite usually hands out a handle even when opening fails, so the failure path closes it
    // too.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file;
        return out;
    }
    sqlite3_stmt* st = nullptr;
    // A statement that doesn't compile marks the test as failed and returns no rows. Callers that
    // use at(0) then get an exception instead of reading past the end.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_close(db);
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i) row += "|";
            const auto* t = sqlite3_column_text(st, i);
            // NULL becomes the word NULL while empty text adds nothing, so the two stay apart: the
            // values 'a', '' and NULL give "a||NULL".
            row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

void execFile(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message belongs to SQLite and is copied before sqlite3_free releases it.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // A failed ASSERT returns from this function at once, so the check comes after the message is
    // freed and the handle closed. The calling test carries on after such a failure.
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// A file at an older schema, from the checked-in fixture of that version.
std::string fixtureFile(const qv::testing::TempDir& dir, int version) {
    // The version is part of the name, so different versions can share a directory. The same
    // version twice needs two directories, or the fixture would run on a file that already has its
    // tables.
    const std::string file = dir.file("v" + intText(version) + ".sqlite");
    const std::string sql = readFile(fixturePath("schema_v" + intText(version) + ".sql"));
    EXPECT_FALSE(sql.empty()) << "missing fixture for version " << version;
    execFile(file, "BEGIN;\n" + sql + "\nCOMMIT;");  // one sync, not one per statement
    return file;
}

void openAndClose(const std::string& file, std::shared_ptr<RecordingLog> log = nullptr) {
    auto db = openDatabase(file, std::nullopt, log);
    // Waiting for a trivial query makes sure the upgrade has run. An upgrade that fails throws
    // from this same call, as AFailedUpgradeLeavesTheOldFile shows.
    await(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }));
    await(db->close());
}

// Everything a schema defines, as comparable text: columns as sets (an added column comes last), with
// their type, nullability, default and key; foreign keys; indexes with their columns; trigger names.
std::map<std::string, std::set<std::string>> schemaOf(const std::string& file) {
    // The key prefixes "table ", "fk " and "index " keep the kinds apart, so a mismatch names the
    // object it belongs to.
    std::map<std::string, std::set<std::string>> out;
    for (const auto& t : query(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        for (const auto& c :
             query(file, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t + "')"))
            out["table " + t].insert(c);
        for (const auto& f :
             query(file, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('" + t + "')"))
            out["fk " + t].insert(f);
    }
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have no SQL text and
    // are left out here.
    for (const auto& i : query(file,
                               "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                               "NULL ORDER BY name")) {
        // Each row is "name|table", so the part before the first bar is the index name. The set
        // for that index then also takes rows such as "0|logical_id" and "1|subject_key", whose
        // leading number keeps the column order significant.
        const std::string name = i.substr(0, i.find('|'));
        out["index " + name].insert(i);
        for (const auto& c : query(file, "SELECT seqno, name FROM pragma_index_info('" + name + "')"))
            out["index " + name].insert(c);
    }
    for (const auto& t : query(file, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'"))
        out["triggers"].insert(t);
    return out;
}

// The path doesn't exist yet, so opening it takes the creation route and not an upgrade. The fixed
// name allows one such file per directory.
std::string newFile(const qv::testing::TempDir& dir) {
    const std::string file = dir.file("new.sqlite");
    openAndClose(file);
    return file;
}

// The checked-in version-30 statements are the schema that creation makes; the older fixtures are
// generated from them by scripts/make_schema_fixtures.py.
TEST(SchemaFixtures, CurrentFixtureIsTheCreatedSchema) {
    qv::testing::TempDir dir;
    const std::string fresh = newFile(dir);
    if (const char* out = std::getenv("QV_DUMP_SCHEMA")) {
        std::ofstream f(out);
        // Tables come first, then indexes, then triggers, so that replaying the dump finds a table
        // before the objects built on it. Names starting with sqlite_ are reserved and couldn't be
        // created by a replay.
        for (const auto& s : query(fresh,
                                   "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                                   "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid"))
            f << s << ";\n\n";
    }
    // The application never opens this file, so no upgrade step can hide a difference between the
    // fixture and the created schema.
    const std::string fixture = fixtureFile(dir, 30);
    auto expected = schemaOf(fresh);
    auto actual = schemaOf(fixture);
    EXPECT_EQ(actual, expected);
}

int userVersion(const std::string& file) {
    return std::stoi(query(file, "PRAGMA user_version").at(0));
}

std::vector<std::string> infoLines(const RecordingLog& log) {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. substr(6) then cuts off "info: ", which is six characters long.
    for (const auto& l : log.lines())
        if (l.rfind("info: 升级数据库", 0) == 0) out.push_back(l.substr(6));
    return out;
}

// Every fixture reaches the schema that creation makes: the same columns with their types, defaults and
// constraints, foreign keys, indexes and triggers, and keeps its rows.
TEST(SchemaMigration, EveryFixtureReachesTheCurrentSchema) {
    qv::testing::TempDir dir;
    const auto expected = schemaOf(newFile(dir));
    for (int version : {1, 2, 8, 10, 14, 25, 28, 29}) {
        SCOPED_TRACE("from version " + intText(version));
        const std::string file = fixtureFile(dir, version);
        openAndClose(file);
        EXPECT_EQ(userVersion(file), 30);
        auto actual = schemaOf(file);
        // A copy for each version, because the index entry is erased for some versions and must
        // still be expected for the others.
        auto want = expected;
        // The index of the applied-event table comes only with creation or the version-1 upgrade.
        if (version >= 2 && version <= 26) {
            // Versions 2, 8, 10, 14 and 25 come through here, while 1, 28 and 29 have to end up
            // with the index. Checking that it is absent first keeps the erase from being the only
            // trace of the difference.
            EXPECT_EQ(actual.count("index sync_applied_event_seq"), 0u);
            want.erase("index sync_applied_event_seq");
        }
        EXPECT_EQ(actual, want);
        // The fixtures from version 25 on hold the account insert trigger, which is no longer made.
        EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").at(0), "23");
        EXPECT_TRUE(query(file, "SELECT name FROM sqlite_master WHERE name = 'valuation_snapshot_records'").empty());
        if (version >= 2) {
            // These queries read whole tables, so a row that was lost and a row that was copied
            // twice both fail.
            EXPECT_EQ(query(file, "SELECT name FROM account_records"), std::vector<std::string>{"Broker"});
            EXPECT_EQ(query(file, "SELECT id, quantity, unit_price FROM activity_records"),
                      std::vector<std::string>{"act1|10|150.25"});
            EXPECT_EQ(query(file, "SELECT value FROM app_kv WHERE key = 'ui.theme'"), std::vector<std::string>{"dark"});
        }
    }
}

// Rows that existed before a column was added must read its default, such as 1 for
// contract_multiplier, and NULL where the expected value shows none, such as deleted_at.
TEST(SchemaMigration, DefaultsOfAddedColumnsFillExistingRows) {
    qv::testing::TempDir dir;
    const std::string file = fixtureFile(dir, 2);
    openAndClose(file);
    // Step 3 marks market instruments; other kinds stay manual.
    EXPECT_EQ(query(file,
                    "SELECT id, quote_mode, contract_multiplier, is_alternative, deleted_at FROM asset_records "
                    "ORDER BY id"),
              (std::vector<std::string>{"as1|market|1|0|NULL", "as2|manual|1|0|NULL"}));
    EXPECT_EQ(query(file, "SELECT tracking_mode, portfolio_id FROM account_records"),
              std::vector<std::string>{"transactions|NULL"});
    EXPECT_EQ(query(file, "SELECT needs_review, is_user_modified, settlement_date FROM activity_records"),
              std::vector<std::string>{"0|0|NULL"});
    EXPECT_EQ(query(file, "SELECT is_adjusted, open FROM quote_records"), std::vector<std::string>{"0|NULL"});
}

TEST(SchemaMigration, StepsRunInTheirFixedOrder) {
    qv::testing::TempDir dir;
    // From version 8 the steps 9 to 30 are all due, so the ones that run out of numeric order show
    // up in the log. The count below agrees: 30 - 8 = 22 lines.
    const std::string file = fixtureFile(dir, 8);
    auto log = std::make_shared<RecordingLog>();
    openAndClose(file, log);
    const auto lines = infoLines(*log);
    // Stops the test before the fixed indexes 0 to 4 and back() could reach past a shorter log.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "升级数据库 → v10：结构化导入问题表");
    EXPECT_EQ(lines[1], "升级数据库 → v9：组合与账户归属");
    EXPECT_EQ(lines[2], "升级数据库 → v13：导入运行账户与逐行草稿");
    EXPECT_EQ(lines[3], "升级数据库 → v12：账户 meta、资产 provider symbol、导入模板与 FX 审计");
    EXPECT_EQ(lines[4], "升级数据库 → v11：Decimal 精度修复，清理派生投影与 lots 缓存");
    EXPECT_EQ(lines.back(), "升级数据库 v29 → v30：保留旧用户的隐式 CNY 基准币种");
    EXPECT_EQ(lines.size(), 5u + 17u);  // 10, 9, 13, 12, 11 and 14 to 30
}

TEST(SchemaMigration, DerivedCachesAreClearedOnlyBeforeVersion11) {
    qv::testing::TempDir dir;
    // Version 10 is the last one for which step 11 is still due, and that step empties
    // lot_records. Version 14 is past it and must keep its row.
    const std::string v10 = fixtureFile(dir, 10);
    const std::string v14 = fixtureFile(dir, 14);
    openAndClose(v10);
    openAndClose(v14);
    EXPECT_EQ(query(v10, "SELECT count(*) FROM lot_records").at(0), "0");
    EXPECT_EQ(query(v14, "SELECT count(*) FROM lot_records").at(0), "1");
    // Step 15 empties the markers and leaves the one full recomputation.
    EXPECT_EQ(query(v14, "SELECT scope, dirty_from FROM projection_state_records"), std::vector<std::string>{"@all|0"});
}

TEST(SchemaMigration, BaseCurrencyOfOlderFilesOnly) {
    qv::testing::TempDir dir;
    struct Case {
        int version;  // 0: a new file
        std::optional<std::string> stored;
        std::vector<std::string> expected;
    };
    // An older file without a stored currency gets CNY, a stored value stays, and a new file gets
    // no row at all. For {29, "EUR"} the row is inserted before the upgrade, step 30 finds it, and
    // EUR is still the only value afterwards.
    const std::vector<Case> cases = {
        {0, std::nullopt, {}},       {1, std::nullopt, {"CNY"}}, {1, "USD", {"USD"}},
        {29, std::nullopt, {"CNY"}}, {29, "EUR", {"EUR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(intText(c.version) + " " + c.stored.value_or("-"));
        // Versions 1 and 29 both occur twice and would otherwise share one file name, so each case
        // gets its own directory.
        qv::testing::TempDir caseDir;
        std::string file = caseDir.file("new.sqlite");
        if (c.version) {
            file = fixtureFile(caseDir, c.version);
            if (c.stored)
                execFile(file, "INSERT INTO app_kv (key, value, updated_at) VALUES ('finance.base_currency', '" +
                                   *c.stored + "', 1)");
        }
        openAndClose(file);
        EXPECT_EQ(query(file, "SELECT value FROM app_kv WHERE key = 'finance.base_currency'"), c.expected);
    }
}

TEST(SchemaMigration, VersionOneGetsEverythingAndAFullRecomputation) {
    qv::testing::TempDir dir;
    const std::string file = fixtureFile(dir, 1);
    openAndClose(file);
    // The marker '@all' with dirty_from 0 stands for the full recomputation. The filter on scope
    // leaves other markers out of the comparison.
    EXPECT_EQ(query(file, "SELECT scope, dirty_from FROM projection_state_records WHERE scope = '@all'"),
              std::vector<std::string>{"@all|0"});
    EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_applied_event_seq'").at(0), "1");
}

TEST(SchemaMigration, WidgetTargetsOfVersion28GetTheirNewKey) {
    qv::testing::TempDir dir;
    const std::string file = fixtureFile(dir, 28);
    openAndClose(file);
    // The old row ends with an empty subject_key, the target_key 'goal' and a NULL value_kind; the
    // double bar is the empty text.
    EXPECT_EQ(query(file, "SELECT logical_id, subject_key, target_key, value_kind FROM widget_target_records"),
              std::vector<std::string>{"net-worth||goal|NULL"});
    EXPECT_TRUE(query(file, "SELECT name FROM sqlite_master WHERE name = 'widget_target_logical'").empty());
    EXPECT_EQ(query(file, "SELECT name FROM pragma_index_info('widget_target_logical_subject_key')"),
              (std::vector<std::string>{"logical_id", "subject_key", "target_key"}));
}

TEST(SchemaMigration, AccountsWithRowsCannotBeDeletedAfterTheRebuild) {
    qv::testing::TempDir dir;
    const std::string file = fixtureFile(dir, 25);
    // SQLite enforces foreign keys per connection and has them off by default, so the deletes go
    // through the application's connection and not through execFile.
    auto db = openDatabase(file);
    for (const char* child : {"activity_records", "holdings_snapshot_records", "contribution_limit_records"}) {
        SCOPED_TRACE(child);
        // Only the one child table keeps a row of the account.
        await(db->run([&](Executor& ex) {
            // The passes share one database. The savepoint lets each pass empty two child tables
            // and still hand all the rows on to the next.
            ex.execute("SAVEPOINT keep");
            // With the other two tables empty, only the foreign key of the remaining child can
            // stop the delete. A rebuild that lost one of the three references would therefore
            // show in its own pass.
            for (const char* other : {"activity_records", "holdings_snapshot_records", "contribution_limit_records"})
                if (std::string(other) != child) ex.execute("DELETE FROM " + std::string(other));
            try {
                ex.execute("DELETE FROM account_records WHERE id = 'acc1'");
                ADD_FAILURE() << "the account was deleted";
            } catch (const SqliteException& e) {
                // The text is checked so that an unrelated SQL error can't pass as a blocked
                // delete.
                EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
            }
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes
            // it, so that the next pass doesn't nest inside it.
            ex.execute("ROLLBACK TO keep");
            ex.execute("RELEASE keep");
        }));
    }
    await(db->close());
    // The rebuilt table kept its triggers: a new activity leaves a marker for its account.
    execFile(file,
             "DELETE FROM projection_state_records; INSERT INTO activity_records (id, account_id, type, "
             "activity_date, currency, created_at, updated_at) VALUES ('act2', 'acc1', 'deposit', 1700000000, "
             "'USD', 1, 1)");
    // The markers were deleted before the insert, so the single 'acc1' row can only come from the
    // trigger that the insert fired.
    EXPECT_EQ(query(file, "SELECT scope FROM projection_state_records"), std::vector<std::string>{"acc1"});
}

// A step that fails half-way leaves the file exactly as it was, at its old version; the next open, once
// the cause is gone, runs the whole upgrade again.
TEST(SchemaMigration, AFailedUpgradeLeavesTheOldFile) {
    qv::testing::TempDir dir;
    const std::string file = fixtureFile(dir, 2);
    // A leftover table in the way of the rebuild of step 26, long after the first steps ran.
    execFile(file, "CREATE TABLE tmp_for_copy_activity_records (x)");
    // Taken after the blocking table was added, so that table is part of the state the file must
    // return to.
    const auto before = schemaOf(file);
    auto db = openDatabase(file);
    // openDatabase itself doesn't report the failed upgrade here; the exception arrives with the
    // first awaited run.
    EXPECT_THROW(await(db->run([](Executor& ex) { ex.selectValue("SELECT 1"); })), DatabaseException);
    // Lets go of the database before the plain connection inspects the file.
    db.reset();
    // The version is written in the same transaction as the steps, so the rollback keeps it at 2,
    // and the later open starts again from the first step.
    EXPECT_EQ(userVersion(file), 2);
    EXPECT_EQ(schemaOf(file), before);
    EXPECT_EQ(query(file, "SELECT count(*) FROM activity_records").at(0), "1");

    execFile(file, "DROP TABLE tmp_for_copy_activity_records");
    openAndClose(file);
    EXPECT_EQ(userVersion(file), 30);
}

}  // namespace
}  // namespace qv::db
