/*
 * Drives rebuild, list and resolve against a database file in a temporary directory, with the
 * quotes written by raw SQL so that a test controls the text of each close, the exact instant of
 * its day and its deleted mark. The usual path is to store quotes, rebuild, take a conflict from
 * the list, resolve it, then check the returned list and count the rows left. Days are UTC
 * midnights counted from a fixed date while the local zone is Shanghai, so one calendar date can
 * stand for two instants. Triggers that abort a write show that a failed call rolls back whole.
 */
#include "features/quotes/data/quote_reconciliation_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/fx_conflict_resolution_records.h"
#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace qv {
namespace {

const DateTime kToday = DateTime::utc(2026, 6, 15);

// Midnight UTC, so day(-2) is 2026-06-13T00:00Z whatever the local zone is; the tests set it
// against DateTime::local.
DateTime day(int64_t offset) {
    return DateTime::fromEpochDay(kToday.epochDay() + offset, true);
}

struct Conflict {
    std::string assetId;
    int64_t dayOffset;
    std::string sourceA, rateA, sourceB, rateB;
    bool operator<(const Conflict& o) const {
        return std::tie(assetId, dayOffset, sourceA) < std::tie(o.assetId, o.dayOffset, o.sourceA);
    }
    // Compares all six fields, the rates as text, so an expectation also fixes which source is on
    // side A.
    bool operator==(const Conflict&) const = default;
};

// GoogleTest prints a mismatch through this operator; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Conflict& c) {
    return out << c.assetId << " " << c.dayOffset << " " << c.sourceA << "=" << c.rateA << " " << c.sourceB << "="
               << c.rateB;
}

class QuoteReconciliationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"X", "Y", "Z"})
            exec(
                "INSERT INTO asset_records (id, symbol, name, quote_currency, created_at, updated_at) "
                "VALUES (?, ?, ?, 'USD', 0, 0)",
                {id, id, id});
    }
    void exec(const std::string& sql, db::SqlArgs args = {}) {
        // The lambda holds sql and args by reference, so the wait has to stay: it keeps both alive
        // until the statement has run. It also rethrows a failed statement, so that a broken setup
        // does not pass unnoticed.
        database->run([&](db::Executor& ex) { ex.execute(sql, args); }).waitForFinished();
    }
    // The close goes in as the text given, so that differently written equal values can be stored.
    void store(const std::string& asset, DateTime dayValue, const std::string& source, const std::string& close,
               bool deleted = false) {
        // The running number makes ids such as "X-1" and "X-2", so several rows can share an asset
        // and a day. The day goes in as the seconds of the exact instant, not as a calendar date.
        exec(
            "INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at, deleted_at) "
            "VALUES (?, ?, ?, ?, 'USD', ?, 0, ?)",
            {asset + "-" + intText(++rows_), asset, dayValue.toUnixSeconds(), close, source,
             deleted ? db::SqlValue(std::int64_t{1}) : db::SqlValue(nullptr)});
    }
    // The query has to yield a row, as its value is dereferenced unchecked; COUNT(*) does so even
    // for an empty table.
    int64_t count(const std::string& sql) {
        return database->run([&](db::Executor& ex) { return ex.selectValue(sql)->toInt(); }).result();
    }
    // For UTC midnights the division is exact: -172800 / 86400 = -2. Ids and creation times are
    // left out, so lists from different rebuilds can be compared.
    std::vector<Conflict> conflicts(const std::vector<FxConflictRecord>& rows) {
        std::vector<Conflict> out;
        for (const auto& r : rows)
            out.push_back({r.assetId, (r.day.toUnixSeconds() - kToday.toUnixSeconds()) / 86400, r.sourceA,
                           r.rateA.toString(), r.sourceB, r.rateB.toString()});
        return out;
    }
    std::vector<FxConflictResolutionRecord> resolutions() {
        return database->run([&](db::Executor& ex) { return ex.selectRows<FxConflictResolutionRecord>(); }).result();
    }
    // Matches the exact instant. A missing conflict marks the test as failed but does not stop it;
    // the caller goes on with a default record.
    FxConflictRecord conflictOf(const std::string& asset, int64_t dayOffset) {
        for (auto& c : db::testing::await(service.list()))
            if (c.assetId == asset && c.day.isAtSameMomentAs(day(dayOffset))) return c;
        ADD_FAILURE() << "no conflict " << asset << " " << dayOffset;
        return {};
    }

    // Members are destroyed in reverse order, which the order here relies on: the service goes
    // before the clock it refers to and the counter its lambda uses, and the database before the
    // directory that holds its file.
    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    qv::testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("reconcile.sqlite"));
    // Noon, so a creation or decision time taken from the quote's day, a midnight, would not pass
    // for the clock's time.
    qv::testing::FakeClock clock{DateTime::utc(2026, 6, 15, 12)};
    int ids_ = 0;
    QuoteReconciliationService service{database, clock, [this] { return "c" + intText(++ids_); }};
    int rows_ = 0;
};

TEST_F(QuoteReconciliationServiceTest, RebuildRecordsTheLowestAndHighestDistinctCloseOfEachDay) {
    store("X", day(-1), "YAHOO", "7.20");  // 7.20 and 7.2 are one close
    store("X", day(-1), "SINA", "7.2");
    // Of 7.1, 7.3 and 7.2 the lowest and the highest make the conflict; the source in between
    // appears on neither side.
    store("X", day(-2), "YAHOO", "7.1");
    store("X", day(-2), "SINA", "7.3");
    store("X", day(-2), "import", "7.2");
    store("X", day(-3), "YAHOO", "5");
    store("X", day(-3), "SINA", "6", true);  // deleted rows take no part
    // The higher close is stored first, yet the expected row has 1 on side A: the sides follow the
    // close, not the insert order.
    store("Y", day(-5), "manual", "2");
    store("Y", day(-5), "YAHOO", "1");
    // UTC midnight and Shanghai midnight of one calendar date are different days here.
    store("Z", day(-4), "YAHOO", "1");
    // Midnight of 2026-06-11 in Shanghai is 2026-06-10T16:00Z, eight hours before day(-4). Each
    // instant then has a single source, so 1 against 2 is no conflict.
    store("Z", DateTime::local(2026, 6, 11), "import", "2");

    const auto rebuilt = db::testing::await(service.rebuild());
    EXPECT_EQ(conflicts(rebuilt), (std::vector<Conflict>{{"X", -2, "YAHOO", "7.1", "SINA", "7.3"},
                                                         {"Y", -5, "YAHOO", "1", "manual", "2"}}));
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_TRUE(rebuilt[0].createdAt.isAtSameMomentAs(clock.now()));
    EXPECT_EQ(conflicts(db::testing::await(service.list())), conflicts(rebuilt));

    // A rebuild replaces the table: new ids, and a day that agrees again is gone.
    exec("UPDATE quote_records SET close = '1' WHERE asset_id = 'Y'");
    const auto again = db::testing::await(service.rebuild());
    ASSERT_EQ(again.size(), 1u);
    // The first rebuild used c1 and c2 for its two rows. The row of X is written afresh as c3
    // although its values are the same.
    EXPECT_EQ(again[0].id, "c3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_conflict_records"), 1);
}

TEST_F(QuoteReconciliationServiceTest, ResolveKeepsOneSourceRecordsTheDecisionAndRebuilds) {
    store("X", day(-2), "YAHOO", "7.1");
    store("X", day(-2), "SINA", "7.3");
    store("X", day(-2), "import", "7.2");
    store("X", day(-2), "manual", "9", true);              // deleted: removed for good, not recorded
    store("X", DateTime::local(2026, 6, 13), "csv", "8");  // same calendar date, other instant: recorded, kept
    store("X", day(-3), "YAHOO", "5");
    store("X", day(-3), "SINA", "6");
    db::testing::await(service.rebuild());

    // The returned list is already rebuilt: day -2 has one live source left and the csv row is
    // alone at its instant, so only day -3 still disagrees.
    const auto after = db::testing::await(service.resolve(conflictOf("X", -2), "SINA"));
    EXPECT_EQ(conflicts(after), (std::vector<Conflict>{{"X", -3, "YAHOO", "5", "SINA", "6"}}));

    const auto rs = resolutions();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].keptSource, "SINA");
    EXPECT_EQ(rs[0].keptRate, Decimal("7.3"));
    EXPECT_TRUE(rs[0].day.isAtSameMomentAs(day(-2)));
    EXPECT_TRUE(rs[0].resolvedAt.isAtSameMomentAs(clock.now()));
    const auto sources = nlohmann::json::parse(rs[0].removedSourcesJson);
    const auto rates = nlohmann::json::parse(rs[0].removedRatesJson);
    ASSERT_EQ(sources.size(), 3u);
    ASSERT_EQ(rates.size(), 3u);
    std::set<std::pair<std::string, std::string>> removed;
    // The two arrays run in parallel, rates[i] belonging to sources[i]. Collecting pairs in a set
    // leaves their order open.
    for (std::size_t i = 0; i < sources.size(); ++i)
        removed.emplace(sources[i].get<std::string>(), rates[i].get<std::string>());
    EXPECT_EQ(removed,
              (std::set<std::pair<std::string, std::string>>{{"YAHOO", "7.1"}, {"import", "7.2"}, {"csv", "8"}}));

    // Soft-deleted rows are filtered out, so this holds whether a removed quote is gone or only
    // marked. The csv row does not count, its day being 28800 seconds earlier.
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE deleted_at IS NULL AND day = " +
                    intText(day(-2).toUnixSeconds())),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE source = 'csv'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE source = 'manual'"), 0);
}

TEST_F(QuoteReconciliationServiceTest, ResolveSoftDeletesSyncedManualQuotesWithTheirDeleteEvent) {
    // A provider's bar, a typed quote and an imported one.
    exec("INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at) "
         "VALUES ('X_20260613_YAHOO', 'X', ?, '7.1', 'USD', 'YAHOO', 0)",
         {day(-2).toUnixSeconds()});
    // With closes from 7.1 to 7.4 the conflict names the sources of those two. The one kept below
    // has 7.3 and is on neither side: any source with a row that day can be kept.
    exec("INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at) "
         "VALUES ('typed', 'X', ?, '7.2', 'USD', 'manual', 0), ('imported', 'X', ?, '7.4', 'USD', 'csv', 0), "
         "('kept', 'X', ?, '7.3', 'USD', 'broker', 0)",
         {day(-2).toUnixSeconds(), day(-2).toUnixSeconds(), day(-2).toUnixSeconds()});
    db::testing::await(service.rebuild());

    db::testing::await(service.resolve(conflictOf("X", -2), "broker"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE id = 'X_20260613_YAHOO'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE id IN ('typed', 'imported') AND deleted_at IS NOT NULL"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records WHERE deleted_at IS NULL"), 1);
    // Other devices learn of both deletions; the provider's bar was never synced and leaves no event.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox_records WHERE entity = 'manual_quote' AND op = 'delete' "
                    "AND entity_id IN ('typed', 'imported')"),
              2);
    // The total equals the two deletions, so the raw inserts above and the kept quote left no
    // event either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox_records"), 2);
    EXPECT_TRUE(db::testing::await(service.list()).empty());
}

TEST_F(QuoteReconciliationServiceTest, ResolveWithoutRowsToRemoveOrToKeepChangesNothing) {
    store("X", day(-2), "YAHOO", "7.1");
    store("X", day(-2), "SINA", "7.3");
    db::testing::await(service.rebuild());
    // Taken once and used again after the quotes have changed, like a choice made from an outdated
    // list.
    const FxConflictRecord conflict = conflictOf("X", -2);

    // The kept source has no row that day (the list is older than the quotes): nothing removed.
    EXPECT_EQ(db::testing::await(service.resolve(conflict, "TENCENT")).size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records"), 2);

    // Only the kept source's row is left: no decision to record, and the conflict is gone.
    exec("DELETE FROM quote_records WHERE source = 'YAHOO'");
    EXPECT_TRUE(db::testing::await(service.resolve(conflict, "SINA")).empty());
    // Covers the earlier call with the absent source too: neither call left a decision.
    EXPECT_TRUE(resolutions().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records"), 1);
}

TEST_F(QuoteReconciliationServiceTest, AFailureInsideResolveOrRebuildLeavesEverythingAsItWas) {
    store("X", day(-2), "YAHOO", "7.1");
    store("X", day(-2), "SINA", "7.3");
    db::testing::await(service.rebuild());
    const FxConflictRecord conflict = conflictOf("X", -2);

    // The delete after the recorded decision fails: neither the decision nor any delete stays.
    exec("CREATE TRIGGER fail_quote_delete BEFORE DELETE ON quote_records BEGIN SELECT RAISE(ABORT, 'boom'); END");
    // The row to remove is a provider's bar, so it goes by DELETE and meets the trigger; a soft
    // delete is an update and would get past it.
    EXPECT_ANY_THROW(db::testing::await(service.resolve(conflict, "SINA")));
    EXPECT_TRUE(resolutions().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_records"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fx_conflict_records"), 1);
    exec("DROP TRIGGER fail_quote_delete");

    // A rebuild whose insert fails keeps the previous table.
    store("Y", day(-5), "manual", "2");
    // A second conflict makes the new table differ from the old one. Finding X alone afterwards
    // shows that the old row came back and nothing of the failed rebuild stayed.
    store("Y", day(-5), "YAHOO", "1");
    exec(
        "CREATE TRIGGER fail_conflict_insert BEFORE INSERT ON fx_conflict_records BEGIN "
        "SELECT RAISE(ABORT, 'boom'); END");
    EXPECT_ANY_THROW(db::testing::await(service.rebuild()));
    EXPECT_EQ(conflicts(db::testing::await(service.list())),
              (std::vector<Conflict>{{"X", -2, "YAHOO", "7.1", "SINA", "7.3"}}));
}

}  // namespace
}  // namespace qv
