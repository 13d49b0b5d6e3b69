/*
 * Runs random and chosen writes against a temporary SQLite database while activity and quote lists
 * are watched, and compares the delivered lists with rows read afresh and sorted here. A statement
 * observer sorts the watchers' reads into whole and patched by their SQL text, so the tests also
 * check how a list was obtained, not just what it holds. Each random step declares which lists it
 * must force to a whole read. The fixture runs each test under two database setups, and its id
 * counter and database carry on through all the steps of a test.
 */
#include "core/database/row_changes.h"

#include "core/database/daos/activity_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/executor.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"
#include "support/test_values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::db {
namespace {

using test_values::at;

// Four assets, 30 days and two sources give quote() 240 places to draw from, few enough that draws
// meet taken places and rows of one asset gather.
const std::vector<std::string> kAssets = {"a1", "a2", "a3", "a4"};
constexpr std::int64_t kBase = 1'700'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Every live activity newest first, equal dates and creation times in table order: the list a whole read gives.
std::vector<ActivityRecord> expectedActivities(Executor& ex) {
    // The rowid order matters: the stable sort below keeps it wherever both sort keys are equal.
    auto rows = ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
    std::stable_sort(rows.begin(), rows.end(), [](const ActivityRecord& a, const ActivityRecord& b) {
        // The pair compares the activity date first and the creation time only when the dates are
        // equal; the strict > puts the newest first.
        const auto ka = std::pair(a.activityDate.microsecondsSinceEpoch(), a.createdAt.microsecondsSinceEpoch());
        const auto kb = std::pair(b.activityDate.microsecondsSinceEpoch(), b.createdAt.microsecondsSinceEpoch());
        return ka > kb;
    });
    return rows;
}

// Every live quote newest day first, a day's quotes in table order.
std::vector<QuoteRecord> expectedQuotes(Executor& ex) {
    auto rows = ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
    std::stable_sort(rows.begin(), rows.end(), [](const QuoteRecord& a, const QuoteRecord& b) {
        return a.day.microsecondsSinceEpoch() > b.day.microsecondsSinceEpoch();
    });
    return rows;
}

// The rows of each asset, in list order.
std::map<std::string, std::vector<QuoteRecord>> rowChangesQuotesByAsset(const std::vector<QuoteRecord>& rows) {
    // An asset without rows gets no entry here. The caller looks assets up with operator[], which
    // then supplies an empty list, so an asset missing on both sides compares equal.
    std::map<std::string, std::vector<QuoteRecord>> out;
    for (const QuoteRecord& r : rows) out[r.assetId].push_back(r);
    return out;
}

// Rows share an asset key exactly when they name one asset.
bool rowChangesKeysMatchAssets(const QuoteRows& rows) {
    // Both directions are needed. If "a1" had keys 4 and 9, each key would still name one asset
    // and the first map would be content; the second map finds the clash.
    std::map<std::uint32_t, std::string> assetOfKey;
    std::map<std::string, std::uint32_t> keyOfAsset;
    for (const QuoteView q : rows) {
        // The range check comes first, so that keyText is not asked for a key beyond the list's
        // texts.
        if (q.assetKey() >= rows.textKeys() || rows.keyText(q.assetKey()) != q.assetId()) return false;
        // emplace leaves an existing entry alone, so the comparison below is with the asset and
        // key met first.
        const auto [a, newAsset] = assetOfKey.emplace(q.assetKey(), q.assetId());
        const auto [k, newKey] = keyOfAsset.emplace(q.assetId(), q.assetKey());
        if (a->second != q.assetId() || k->second != q.assetKey()) return false;
    }
    return true;
}

// Which lists a step must read whole at their next read.
enum Whole : int { kNeither = 0, kActivities = 1, kQuotes = 2, kBoth = 3 };

// The field whole is a set of bits tested with &, so kBoth (3) answers to both kActivities (1) and
// kQuotes (2). The name shows up in the trace of a failing step.
struct WriteStep {
    const char* name;
    Whole whole;
    std::function<void(Executor&, std::mt19937&)> run;
};

// Both watched lists over one database, after a random sequence of writes.
class WatchedListsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::optional<MigrationStrategy> plain;
        if (!GetParam()) plain = MigrationStrategy{[](Executor& ex) { appSchema().createAll(ex); }, {}};
        path = dir.file("lists.sqlite");
        db = testing::openDatabase(path, std::nullopt, nullptr, plain);
        // Without foreign keys either, a DELETE without WHERE clears a table at once, reporting no row.
        if (!GetParam()) db->run([](Executor& ex) { ex.execute("PRAGMA foreign_keys = OFF"); }).waitForFinished();
        // Accounts and assets come first because the activities and quotes written later refer to
        // them by id.
        db->transaction([](Executor& ex) {
              for (const char* id : {"acc1", "acc2"})
                  ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", at(0), at(0)));
              for (const auto& id : kAssets) ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", at(0), at(0)));
          }).waitForFinished();
        db->run([this](Executor& ex) {
              // The counters hang on the exact SQL of the list readers. If a reader's statement is
              // reworded, this filter must follow, or its reads go uncounted and the expectations
              // on the counts fail.
              ex.observeStatements([this](std::string_view sql) {
                  const bool activities = sql.find("FROM activity_records WHERE deleted_at IS NULL") != sql.npos;
                  const bool quotes = sql.find("FROM quote_records WHERE deleted_at IS NULL") != sql.npos;
                  // Asking for rowid as the last selected column keeps out other reads of the same
                  // tables, such as those that build the expected lists.
                  if (!sql.starts_with("SELECT") || (!activities && !quotes) || sql.find(", rowid FROM") == sql.npos)
                      return;
                  // A whole read asks for the table in rowid order; a read of chosen rows has no
                  // such clause and counts as patched.
                  const bool whole = sql.find("ORDER BY rowid") != sql.npos;
                  (activities ? (whole ? wholeActivityReads : patchedActivityReads)
                              : (whole ? wholeQuoteReads : patchedQuoteReads))++;
              });
          }).waitForFinished();
    }
    void TearDown() override {
        // The observer holds this and writes to the counters, which are destroyed before db, so it
        // is taken off while the fixture is still whole.
        db->run([](Executor& ex) { ex.observeStatements({}); }).waitForFinished();
    }

    // One counter serves every prefix and never goes back, so "act1" may be followed by "q2" and
    // an id is not handed out twice within a test.
    std::string nextId(const char* prefix) { return prefix + intText(++ids); }

    // A stored row's id, any of them (soft-deleted ones too), or empty.
    static std::string anyId(Executor& ex, const char* table, std::mt19937& rng) {
        // Picks by position in rowid order, so the same seed over the same table contents gives
        // the same row. An empty table returns before a random number is drawn, and callers must
        // cope with the empty id.
        const auto n = ex.selectValue(std::string("SELECT count(*) FROM ") + table)->toInt();
        if (n == 0) return {};
        const auto row = ex.selectValue(std::string("SELECT id FROM ") + table + " ORDER BY rowid LIMIT 1 OFFSET ?",
                                        {static_cast<std::int64_t>(rng() % n)});
        return row->toText();
    }

    // Few dates and creation times, so that ties are common.
    ActivityRecordsCompanion activity(std::mt19937& rng, const std::string& id) {
        // Six dates times three creation times make 18 different sort keys, so among 19 such rows
        // at least two tie and only the table order can separate them.
        const std::int64_t created = kBase + static_cast<std::int64_t>(rng() % 3) * 60;
        auto c = ActivityRecordsCompanion::insert(id, rng() % 2 ? "acc1" : "acc2", "DEPOSIT",
                                                  at(kBase + static_cast<std::int64_t>(rng() % 6) * kSecondsPerDay), "USD",
                                                  at(created), at(created));
        c.amount = Decimal(intText(rng() % 1000));
        if (rng() % 2) c.assetId = kAssets[rng() % kAssets.size()];
        return c;
    }

    // A quote on a free (asset, day, source); nothing when the drawn one is taken.
    std::optional<QuoteRecordsCompanion> quote(Executor& ex, std::mt19937& rng, const std::string& id) {
        // The draw is not repeated when its place is taken, so a step that asks for three quotes
        // may insert fewer, or none.
        const std::string asset = kAssets[rng() % kAssets.size()];
        const DateTime day = at(kBase + static_cast<std::int64_t>(rng() % 30) * kSecondsPerDay);
        const std::string source = rng() % 2 ? "manual" : "feed";
        if (QuoteDao(*db).findByAssetDaySource(ex, asset, day, source, true)) return std::nullopt;
        // The list keeps ids in three forms: a UUID's bytes, a short text after the asset id, or the text.
        std::string quoteId = id;
        // A third of the fresh ids become UUIDs; half of the remaining two thirds get the asset id
        // in front, as in "a1|q7"; the last third stay plain text.
        if (id.starts_with("q") && rng() % 3 == 0) {
            char uuid[40];
            // The last group carries the id counter, so two ids differ even if the random first
            // group repeats. The text takes 36 characters and a terminator, which fits the buffer.
            std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(rng()),
                          static_cast<unsigned>(ids));
            quoteId = uuid;
        } else if (id.starts_with("q") && rng() % 2 == 0) {
            quoteId = asset + "|" + id;
        }
        auto c =
            QuoteRecordsCompanion::insert(quoteId, asset, day, Decimal(intText(rng() % 500 + 1)), "USD", day);
        c.source = source;
        // Columns most rows leave empty.
        if (rng() % 4 == 0) c.open = Decimal("1.25");
        // These columns are drawn independently, so a row may have one of them without the others,
        // and patching must keep set and empty values apart for each column.
        if (rng() % 5 == 0) c.adjClose = Decimal("2.5");
        if (rng() % 6 == 0) {
            c.isAdjusted = true;
            c.adjustmentNote = rng() % 2 ? "split" : "dividend";
        }
        return c;
    }

    // The closures hold this and so must not outlive the fixture. A step is picked by its position
    // modulo the size of this list, so adding, removing or moving one changes the sequence that
    // each seed plays.
    std::vector<WriteStep> steps() {
        // Takes the arguments of the SET part only; the id goes on the end because the WHERE
        // placeholder is the last one in the statement. An empty id, from an empty table, makes
        // the step do nothing.
        auto update = [](Executor& ex, const char* table, const std::string& set, const std::string& id, SqlArgs args) {
            if (id.empty()) return;
            args.emplace_back(id);
            ex.execute(std::string("UPDATE ") + table + " SET " + set + " WHERE id = ?", args,
                       {{table, UpdateKind::Update}});
        };
        return {
            {"insert activities", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
                     ex.insert(activity(rng, nextId("act")));
             }},
            {"change an amount", kNeither,
             [=](Executor& ex, std::mt19937& rng) {
                 update(ex, "activity_records", "amount = ?", anyId(ex, "activity_records", rng),
                        {intText(rng() % 100)});
             }},
            {"move an activity in the order", kNeither,
             [=](Executor& ex, std::mt19937& rng) {
                 // Both sort keys change while the rowid stays. The new values come from the same
                 // small sets, so the row often lands among ties, where its old table position
                 // decides its place.
                 ActivityRecordsCompanion c;
                 c.activityDate = at(kBase + static_cast<std::int64_t>(rng() % 6) * kSecondsPerDay);
                 c.createdAt = at(kBase + static_cast<std::int64_t>(rng() % 3) * 60);
                 const auto id = anyId(ex, "activity_records", rng);
                 if (!id.empty()) ex.update(c, "id = ?", {id});
             }},
            {"soft-delete an activity", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 // The row stays in the table and its change is reported as an update, yet it must
                 // leave the live list. A row that is already soft-deleted may be drawn too, which
                 // leaves the list as it was.
                 const auto id = anyId(ex, "activity_records", rng);
                 if (!id.empty()) ActivityDao(*db).softDeleteById(ex, id, at(kBase));
             }},
            {"revive an activity", kNeither,
             [=](Executor& ex, std::mt19937& rng) {
                 // The drawn row may be live already: then it is written without becoming a new
                 // member of the list, and the patch must not add it twice.
                 update(ex, "activity_records", "deleted_at = NULL", anyId(ex, "activity_records", rng), {});
             }},
            {"delete an activity", kNeither,
             [](Executor& ex, std::mt19937& rng) {
                 const auto id = anyId(ex, "activity_records", rng);
                 if (!id.empty()) ex.deleteWhere<ActivityRecordsTable>("id = ?", {id});
             }},
            {"upsert activities", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 // When a row exists, it is written twice in this step, once by upsert and once by
                 // insertAll, so the same rowid can be reported more than once. With an empty
                 // table, fresh ids are used instead.
                 const auto old = anyId(ex, "activity_records", rng);
                 ActivityDao(*db).upsert(ex, activity(rng, old.empty() ? nextId("act") : old));
                 ActivityDao(*db).insertAll(
                     ex, {activity(rng, nextId("act")), activity(rng, old.empty() ? nextId("act") : old)});
             }},
            {"insert or replace an activity", kActivities,
             [this](Executor& ex, std::mt19937& rng) {
                 // A whole read is expected even when the table was empty and the fresh id
                 // replaces nothing: the use of REPLACE is enough.
                 const auto old = anyId(ex, "activity_records", rng);
                 ex.insert(activity(rng, old.empty() ? nextId("act") : old), InsertMode::InsertOrReplace);
             }},
            {"delete every activity", kActivities,
             [this](Executor& ex, std::mt19937& rng) {
                 // Expected to be read whole under both setups, whether or not the rows are
                 // cleared at once. The three inserts leave the list with rows for the steps that
                 // follow.
                 ex.execute("DELETE FROM activity_records", {}, {{"activity_records", UpdateKind::Delete}});
                 for (int i = 0; i < 3; ++i) ex.insert(activity(rng, nextId("act")));
             }},
            {"insert many activities", kActivities,
             [this](Executor& ex, std::mt19937& rng) {
                 // The hook sees these 300 rows in full; the whole read comes from their number
                 // alone. It has to stay above the limit the activity reader passes to take.
                 ex.transaction([&] {
                     for (int i = 0; i < 300; ++i) ex.insert(activity(rng, nextId("act")));
                 });
             }},
            {"insert quotes", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 for (int i = 0; i < 3; ++i)
                     if (auto q = quote(ex, rng, nextId("q"))) ex.insert(*q);
             }},
            {"insert forty quotes", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 // Forty rows at most, which must stay within the quote reader's limit, since this
                 // step expects a patch.
                 for (int i = 0; i < 40; ++i)
                     if (auto q = quote(ex, rng, nextId("q"))) ex.insert(*q);
             }},
            {"insert quotes of a new day", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 // After every day so far: they go in front of the list (and of a list made so before).
                 const DateTime day = at(kBase + (30 + ++newDays) * kSecondsPerDay);
                 for (int i = 0; i < 1 + static_cast<int>(rng() % 3); ++i) {
                     // quote() looks for a free place on a day it draws itself, and that day is
                     // replaced below.
                     auto q = quote(ex, rng, nextId("q"));
                     if (!q) continue;
                     q->day = day;
                     // Checked again for the new day: two rows of this loop can draw the same
                     // asset and source, which would collide once both have this day.
                     if (QuoteDao(*db).findByAssetDaySource(ex, q->assetId.value(), day, q->source.value(), true))
                         continue;
                     ex.insert(*q);
                 }
             }},
            {"change a close", kNeither,
             [=](Executor& ex, std::mt19937& rng) {
                 update(ex, "quote_records", "close = ?", anyId(ex, "quote_records", rng),
                        {intText(rng() % 100 + 1)});
             }},
            {"move a quote to another day", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 // quote() serves only to find a free asset, day and source; the id and the prices
                 // it makes up are dropped.
                 const auto id = anyId(ex, "quote_records", rng);
                 const auto q = quote(ex, rng, id);
                 if (id.empty() || !q) return;
                 // The asset may change along with the day, so both the asset that loses the row
                 // and the one that gains it have changed rows.
                 QuoteRecordsCompanion c;
                 c.assetId = q->assetId;
                 c.day = q->day;
                 c.source = q->source;
                 ex.update(c, "id = ?", {id});
             }},
            {"soft-delete a quote", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 const auto id = anyId(ex, "quote_records", rng);
                 if (!id.empty()) QuoteDao(*db).softDeleteById(ex, id, at(kBase));
             }},
            {"revive a quote", kNeither,
             [=](Executor& ex, std::mt19937& rng) {
                 update(ex, "quote_records", "deleted_at = NULL", anyId(ex, "quote_records", rng), {});
             }},
            {"delete a quote", kNeither,
             [](Executor& ex, std::mt19937& rng) {
                 const auto id = anyId(ex, "quote_records", rng);
                 if (!id.empty()) ex.deleteWhere<QuoteRecordsTable>("id = ?", {id});
             }},
            {"upsert quotes", kNeither,
             [this](Executor& ex, std::mt19937& rng) {
                 const auto id = anyId(ex, "quote_records", rng);
                 // Writes the stored row again under its own id, asset, day and source with
                 // another close. With an empty table the id is empty, no row is found, and only
                 // the new quote below is written.
                 if (const auto r = ex.selectOne<QuoteRecord>("WHERE id = ?", {id})) {
                     auto c = QuoteRecordsCompanion::insert(r->id, r->assetId, r->day,
                                                            Decimal(intText(rng() % 100 + 1)), r->currency,
                                                            r->createdAt);
                     c.source = r->source;
                     QuoteDao(*db).upsert(ex, c);
                 }
                 if (auto q = quote(ex, rng, nextId("q"))) QuoteDao(*db).upsertAll(ex, {*q});
             }},
            {"insert or replace a quote of a taken day", kQuotes,
             [this](Executor& ex, std::mt19937& rng) {
                 // The step needs a row to collide with. In an empty table every place is free, so
                 // this insert cannot be skipped for a taken one.
                 if (ex.selectRows<QuoteRecord>("LIMIT 1").empty())
                     if (auto q = quote(ex, rng, nextId("q"))) ex.insert(*q);
                 const auto taken = ex.selectRows<QuoteRecord>("ORDER BY rowid LIMIT 1");
                 ASSERT_FALSE(taken.empty());
                 // The id is new while the asset, day and source are taken, so the row that
                 // REPLACE removes is one with a different id.
                 auto c = QuoteRecordsCompanion::insert(nextId("q"), taken[0].assetId, taken[0].day,
                                                        Decimal(intText(rng() % 100 + 1)), "USD", taken[0].day);
                 c.source = taken[0].source;
                 ex.insert(c, InsertMode::InsertOrReplace);
             }},
            {"delete every quote", kQuotes,
             [this](Executor& ex, std::mt19937& rng) {
                 ex.execute("DELETE FROM quote_records", {}, {{"quote_records", UpdateKind::Delete}});
                 for (int i = 0; i < 3; ++i)
                     if (auto q = quote(ex, rng, nextId("q"))) ex.insert(*q);
             }},
            {"delete an asset and its quotes", kNeither,
             [](Executor& ex, std::mt19937& rng) {
                 // With foreign keys on, the asset's dependent rows are changed by the database
                 // itself, and the hook must report them for the patch to be right. The asset is
                 // put back so that later steps can refer to it.
                 const std::string asset = kAssets[rng() % kAssets.size()];
                 ex.deleteWhere<AssetRecordsTable>("id = ?", {asset});
                 ex.insert(AssetRecordsCompanion::insert(asset, asset, asset, "USD", at(0), at(0)));
             }},
            // The asset row that REPLACE removes goes unreported, but the rows its foreign keys then remove or
            // change are reported.
            {"replace an asset", kNeither,
             [](Executor& ex, std::mt19937& rng) {
                 const std::string asset = kAssets[rng() % kAssets.size()];
                 ex.insert(AssetRecordsCompanion::insert(asset, asset, asset, "USD", at(0), at(0)),
                           InsertMode::InsertOrReplace);
             }},
            {"roll back writes to both", kBoth,
             [this](Executor& ex, std::mt19937& rng) {
                 // The rowids collected before the rollback name writes that no longer exist, so
                 // neither list may be patched from them. The exception makes the transaction roll
                 // back and is caught here so that the step ends normally.
                 try {
                     ex.transaction([&] {
                         ex.insert(activity(rng, nextId("act")));
                         ex.execute("UPDATE quote_records SET close = '1'", {},
                                    {{"quote_records", UpdateKind::Update}});
                         throw std::runtime_error("undone");
                     });
                 } catch (const std::runtime_error&) {
                 }
             }},
            {"roll back to a savepoint", kBoth,
             [this](Executor& ex, std::mt19937& rng) {
                 // The first insert is committed, while the second insert and both updates are
                 // undone, so the reported rowids mix real writes with undone ones.
                 ex.transaction([&] {
                     ex.insert(activity(rng, nextId("act")));
                     ex.execute("SAVEPOINT undo");
                     ex.insert(activity(rng, nextId("act")));
                     ex.execute("UPDATE activity_records SET amount = '5'", {},
                                {{"activity_records", UpdateKind::Update}});
                     ex.execute("UPDATE quote_records SET close = '2'", {}, {{"quote_records", UpdateKind::Update}});
                     ex.execute("ROLLBACK TO undo");
                     // ROLLBACK TO leaves the savepoint open; RELEASE removes it before the
                     // transaction commits.
                     ex.execute("RELEASE undo");
                 });
             }},
            {"vacuum after deletes", kBoth,
             [](Executor& ex, std::mt19937& rng) {
                 // The deletes leave gaps in the rowids, and VACUUM may renumber the rows of a
                 // table without an INTEGER PRIMARY KEY. Rowids remembered from before could then
                 // name other rows. No table is announced here; the caller does that after the
                 // step.
                 for (const char* table : {"activity_records", "quote_records"}) {
                     const auto id = anyId(ex, table, rng);
                     if (!id.empty()) ex.execute(std::string("DELETE FROM ") + table + " WHERE id = ?", {id});
                 }
                 ex.execute("VACUUM");
             }},
            {"write from another connection", kBoth,
             [this](Executor&, std::mt19937& rng) {
                 sqlite3* other = nullptr;
                 ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                 // Waits up to five seconds for a lock held by the watched database's connection,
                 // where the write would otherwise fail at once.
                 sqlite3_busy_timeout(other, 5000);
                 // With empty tables max(rowid) and min(rowid) are NULL and the first two updates
                 // match nothing. The account's name grows by a dot each time, so this connection
                 // commits a real change in every case, and both lists are expected to be read
                 // whole.
                 const std::string sql =
                     "UPDATE activity_records SET amount = '" + intText(rng() % 100) +
                     "', deleted_at = NULL WHERE rowid = (SELECT max(rowid) FROM activity_records); "
                     "UPDATE quote_records SET close = '3' WHERE rowid = (SELECT min(rowid) FROM quote_records); "
                     "UPDATE account_records SET name = name || '.' WHERE id = 'acc1';";
                 EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                 sqlite3_close(other);
             }},
        };
    }

    // Declared before db and so destroyed after it: the fixture lets go of the database before the
    // directory that holds its file.
    qv::testing::TempDir dir;
    std::string path;
    std::shared_ptr<AppDatabase> db;
    int ids = 0;
    int newDays = 0;
    // Atomic because the observer counts on the database thread while the test reads the values on
    // its own.
    std::atomic<int> wholeActivityReads = 0, patchedActivityReads = 0, wholeQuoteReads = 0, patchedQuoteReads = 0;
};

// After every step the delivered lists equal a whole read of the tables: a new value each time, the one
// before left as it was. Steps the update hook sees in full are patched in; the others read everything.
TEST_P(WatchedListsTest, EveryDeliveredListEqualsAWholeRead) {
    ActivityRows activities;
    QuoteRows quotes;
    int activityLists = 0, quoteLists = 0;
    auto activityWatch = ActivityDao(*db).watchAll([&](const ActivityRows& rows) {
        activities = rows;
        ++activityLists;
    });
    // The reader keeps one LiveQuoteRows for the life of the watch. A new one for each read would
    // have no previous list to patch.
    auto quoteWatch = db->watch<QuoteRows>(
        [live = std::make_shared<LiveQuoteRows>()](Executor& ex) { return live->read(ex); }, {"quote_records"},
        [&](const QuoteRows& rows) {
            quotes = rows;
            ++quoteLists;
        });
    ASSERT_TRUE(testing::waitUntil([&] { return activityLists == 1 && quoteLists == 1; }));
    // The first delivery has nothing to build on, so each list starts with exactly one whole read.
    EXPECT_EQ(wholeActivityReads, 1);
    EXPECT_EQ(wholeQuoteReads, 1);

    const auto all = steps();
    // A new seed restarts the random numbers but not the database: 150 steps run over one growing
    // history. Replaying a failure of seed 2 therefore needs the steps of seed 1 before it.
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        for (int n = 0; n < 50; ++n) {
            const WriteStep& step = all[rng() % all.size()];
            SCOPED_TRACE(std::string("seed ") + intText(seed) + ", step " + intText(n) + ": " +
                         step.name);
            const ActivityRows activitiesBefore = activities;
            const QuoteRows quotesBefore = quotes;
            // The list copies may share their rows with the delivered value, so the records are
            // copied out as well. If a patch changed shared rows in place, the old list would no
            // longer match these.
            const std::vector<ActivityRecord> activityRecordsBefore = activitiesBefore.rows();
            const std::vector<QuoteRecord> quoteRecordsBefore = quotesBefore.records();
            // Taken before the step runs, as the checks below compare differences, not totals.
            const int lists[2] = {activityLists, quoteLists};
            const int whole[2] = {wholeActivityReads, wholeQuoteReads};

            // The step, then one notice for both tables: each list is read exactly once after it.
            db->run([&](Executor& ex) {
                  step.run(ex, rng);
                  ex.markUpdated("activity_records", UpdateKind::Any);
                  ex.markUpdated("quote_records", UpdateKind::Any);
              }).waitForFinished();
            ASSERT_TRUE(
                testing::waitUntil([&] { return activityLists == lists[0] + 1 && quoteLists == lists[1] + 1; }));

            // Read after both deliveries and before the next step, so the tables are in the state
            // the lists were built from.
            const auto [expectedActivityRows, expectedQuoteRows] =
                db->run([](Executor& ex) { return std::pair(expectedActivities(ex), expectedQuotes(ex)); }).result();
            ASSERT_EQ(activities.rows(), expectedActivityRows);
            ASSERT_EQ(quotes.records(), expectedQuoteRows);
            // Empty lists are all equal; any other is a new value.
            EXPECT_TRUE(activities.empty() || !activities.sharesRowsWith(activitiesBefore));
            // A new value is required even when the step changed no quote, since both tables are
            // announced after each step.
            EXPECT_TRUE(quotes.empty() || !quotes.sharesRowsWith(quotesBefore));
            EXPECT_EQ(activitiesBefore.rows(), activityRecordsBefore);
            EXPECT_EQ(quotesBefore.records(), quoteRecordsBefore);

            // A bulk insert over the limit is read whole too; any other step without a hidden change is patched.
            EXPECT_EQ(wholeActivityReads - whole[0], (step.whole & kActivities) ? 1 : 0);
            // For example, a kBoth step gives 3 & 2, which is not zero, so exactly one whole quote
            // read is expected; an activities-only step gives 1 & 2 = 0 and expects none.
            EXPECT_EQ(wholeQuoteReads - whole[1], (step.whole & kQuotes) ? 1 : 0);
            EXPECT_TRUE(rowChangesKeysMatchAssets(quotes));

            // A patched list names the assets whose rows changed; every other asset's rows are as they were.
            const std::vector<std::string>* changed = quotes.changedAssetsSince(quotesBefore.serial());
            // (An empty list, never patched from anything, tells nothing either.)
            if (wholeQuoteReads == whole[1] && !quotesBefore.empty() && !quotes.empty()) {
                ASSERT_NE(changed, nullptr);
                // The order is part of what is promised: the binary search below would miss names
                // in an unsorted list.
                EXPECT_TRUE(std::is_sorted(changed->begin(), changed->end()));
                // Not const, because looking up an asset without rows adds an empty entry.
                auto before = rowChangesQuotesByAsset(quoteRecordsBefore);
                auto after = rowChangesQuotesByAsset(expectedQuoteRows);
                for (const std::string& asset : kAssets) {
                    // Checked in one direction only: naming an asset whose rows turn out the same
                    // is allowed, but leaving out one whose rows differ is a failure.
                    if (std::binary_search(changed->begin(), changed->end(), asset)) continue;
                    EXPECT_EQ(after[asset], before[asset]) << asset;
                }
            } else if (wholeQuoteReads != whole[1]) {
                EXPECT_EQ(changed, nullptr);  // a whole read tells nothing of what changed
            }
        }
    }
    // Guards the test itself: lists that were always read whole would be correct too, and would
    // prove nothing about patching.
    EXPECT_GT(patchedActivityReads, 20);
    EXPECT_GT(patchedQuoteReads, 20);
}

// A trigger that replaces rows removes them unreported: while one exists, every read is whole.
TEST_P(WatchedListsTest, ATriggerThatReplacesRowsKeepsEveryReadWhole) {
    ActivityRows activities;
    int lists = 0;
    auto watch = ActivityDao(*db).watchAll([&](const ActivityRows& rows) {
        activities = rows;
        ++lists;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return lists == 1; }));
    std::mt19937 rng(7);
    // Inserting the row and creating the trigger in one job leads to the second delivery. The new
    // trigger changes the schema version, so the tracker examines the schema again at its next
    // look.
    db->run([&](Executor& ex) {
          ex.insert(activity(rng, "act1"));
          ex.execute(
              "CREATE TRIGGER copy_on_note AFTER UPDATE OF notes ON activity_records WHEN NEW.id <> 'copy' BEGIN "
              "INSERT OR REPLACE INTO activity_records (id, account_id, type, activity_date, currency, created_at, "
              "updated_at, notes) SELECT 'copy', account_id, type, activity_date, currency, created_at, updated_at, "
              "NEW.notes FROM activity_records WHERE id = NEW.id; END");
      }).waitForFinished();
    ASSERT_TRUE(testing::waitUntil([&] { return lists == 2; }));
    // The first note makes the row 'copy'; the second and third replace it, and those are the
    // removals that go unreported.
    for (const char* note : {"first", "second", "third"}) {
        SCOPED_TRACE(note);
        const int seen = lists;
        const int whole = wholeActivityReads;
        db->run([&](Executor& ex) {
              ex.execute("UPDATE activity_records SET notes = ? WHERE id = 'act1'", {note},
                         {{"activity_records", UpdateKind::Update}});
          }).waitForFinished();
        ASSERT_TRUE(testing::waitUntil([&] { return lists == seen + 1; }));
        EXPECT_EQ(activities.rows(), db->run([](Executor& ex) { return expectedActivities(ex); }).result());
        // The row act1 and its copy: a stale 'copy' left in the list would make three.
        EXPECT_EQ(activities.size(), 2u);
        EXPECT_EQ(wholeActivityReads, whole + 1);
    }
}

// A ledger large enough that a patch copies its kept rows in slices side by side: an update that moves a
// row across slices, a soft delete and an insert are patched in, and the list equals a whole read.
TEST_P(WatchedListsTest, ALargeLedgerIsPatchedInSlicesLikeAWholeRead) {
    std::mt19937 rng(11);
    db->transaction([&](Executor& ex) {
          for (int i = 0; i < 40'000; ++i) ex.insert(activity(rng, nextId("act")));
      }).waitForFinished();
    testing::settle();
    ActivityRows activities;
    int lists = 0;
    auto watch = ActivityDao(*db).watchAll([&](const ActivityRows& rows) {
        activities = rows;
        ++lists;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return lists == 1; }));
    // Taken after the first list has arrived, so its whole read is not counted against the patch.
    const int whole = wholeActivityReads;
    const int patched = patchedActivityReads;
    db->run([&](Executor& ex) {
          ActivityRecordsCompanion moved;
          // Drawn dates end at day 5, so day 9 is later than every other row's and act5 must move
          // to the very front.
          moved.activityDate = at(kBase + 9 * kSecondsPerDay);
          moved.amount = Decimal(7);
          ASSERT_EQ(ex.update(moved, "id = ?", {std::string("act5")}), 1);
          ActivityRecordsCompanion gone;
          gone.deletedAt = at(kBase);
          ASSERT_EQ(ex.update(gone, "id = ?", {std::string("act39990")}), 1);
          // This id does not come from the counter, whose ids have digits right after the prefix,
          // so it cannot meet an existing one.
          ex.insert(activity(rng, "act-new"));
          ex.markUpdated("activity_records", UpdateKind::Any);
      }).waitForFinished();
    ASSERT_TRUE(testing::waitUntil([&] { return lists == 2; }));
    EXPECT_EQ(wholeActivityReads, whole);
    // The update, the soft delete and the insert arrive together as one patch, not as three.
    EXPECT_EQ(patchedActivityReads, patched + 1);
    const auto expected = db->run([](Executor& ex) { return expectedActivities(ex); }).result();
    // One row left the live list and one joined it, so the size is again 40,000.
    ASSERT_EQ(activities.size(), 40'000u);
    ASSERT_EQ(activities.rows(), expected);
    EXPECT_EQ(activities.front().id, "act5");
}

// Each test of the fixture runs once for each value; SetUp reads the value, and the suffix shows
// which setup failed.
INSTANTIATE_TEST_SUITE_P(Schemas, WatchedListsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithTriggers" : "PlainTables"; });

}  // namespace
}  // namespace qv::db
