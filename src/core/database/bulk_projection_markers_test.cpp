#include "core/database/bulk_projection_markers.h"

#include "core/database/executor.h"
#include "core/text/number_text.h"
#include "support/database_test.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace qv::db {
namespace {

class BulkProjectionMarkersTest : public testing::DatabaseFileTest {
protected:
    BulkProjectionMarkersTest() { open("bulk.sqlite"); }

    // Every marker row but its time, after `fill` wrote into emptied tables (appended: after `stored`, with the
    // triggers in place).
    std::vector<std::string> markersAfter(bool bulk, void (*write)(Executor&) = fill,
                                          BulkProjectionMarkers::Rows rows = BulkProjectionMarkers::Rows::all,
                                          void (*stored)(Executor&) = nullptr) {
        return run([&](Executor& ex) {
            std::vector<std::string> out;
            ex.transaction([&] {
                ex.execute("DELETE FROM activity_records");
                ex.execute("DELETE FROM quote_records");
                ex.execute("DELETE FROM projection_state_records");
                if (stored) stored(ex);
                std::optional<BulkProjectionMarkers> markers;
                if (bulk)
                    markers.emplace(ex,
                                    std::initializer_list{BulkProjectionMarkers::List::activities,
                                                          BulkProjectionMarkers::List::quotes},
                                    rows);
                write(ex);
                if (markers) markers->finish();
                for (const auto& r : ex.select("SELECT scope, coalesce(dirty_from, -1), version FROM "
                                               "projection_state_records ORDER BY scope"))
                    out.push_back(r.at(0).toText() + " " + intText(r.at(1).toInt()) + " v" + intText(r.at(2).toInt()));
            });
            return out;
        });
    }

    struct ActivityRow {
        const char* id;
        const char* account;
        const char* type;
        std::int64_t date;
        const char* group;
        const char* asset;
    };
    static void insertActivities(Executor& ex, std::initializer_list<ActivityRow> rows) {
        for (const auto& r : rows)
            ex.execute("INSERT INTO activity_records (id, account_id, asset_id, type, activity_date, currency, "
                       "source_group_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'USD', ?, 1, 1)",
                       {r.id, r.account, r.asset ? SqlValue(r.asset) : SqlValue(), r.type, r.date,
                        r.group ? SqlValue(r.group) : SqlValue()});
    }

    static void fill(Executor& ex) {
        // Late evening in New York is the next day in UTC: the days are local midnights.
        insertActivities(ex, {
            {"a1", "acc1", "deposit", 1'700'000'000, nullptr, nullptr},
            {"a2", "acc1", "deposit", 1'699'920'000, nullptr, nullptr},
            {"t1", "acc1", "transfer_out", 1'700'100'000, "g1", nullptr},
            {"t2", "acc2", "transfer_in", 1'700'090'000, "g1", nullptr},
            {"t3", "acc3", "transfer_in", 1'700'080'000, "g1", nullptr},
            {"s1", "acc2", "split", 1'700'200'000, nullptr, "ast"},
            {"e1", "acc3", "buy", 1'700'010'000, "", "ast"},
        });
        ex.execute("INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at, updated_at) "
                   "VALUES ('q1', 'ast', 1700000000, '1', 'USD', 'manual', 1, 1), "
                   "('q2', 'ast', 1699000000, '2', 'USD', 'manual', 1, 1)");
    }

    void SetUp() override {
        run([](Executor& ex) {
            for (const char* account : {"acc1", "acc2", "acc3", "acc4"})
                ex.execute("INSERT INTO account_records (id, name, type, currency, created_at, updated_at) "
                           "VALUES (?, 'A', 'brokerage', 'USD', 1, 1)",
                           {std::string(account)});
            ex.execute("INSERT INTO asset_records (id, symbol, name, quote_currency, created_at, updated_at) VALUES "
                       "('ast', 'ABC', 'ABC', 'USD', 1, 1)");
        });
    }

    std::vector<std::string> triggers() {
        return run([](Executor& ex) {
            std::vector<std::string> out;
            for (const auto& r : ex.select("SELECT name || ':' || sql FROM sqlite_master WHERE type = 'trigger' "
                                           "ORDER BY name"))
                out.push_back(r.at(0).toText());
            return out;
        });
    }
};

// The markers written from the whole tables are the ones the triggers write row by row, and the triggers are
// back as they were.
TEST_F(BulkProjectionMarkersTest, WritesTheMarkersTheInsertTriggersWouldHave) {
    qv::testing::ScopedTimeZone zone("America/New_York");
    const auto before = triggers();
    const auto byTrigger = markersAfter(false);
    ASSERT_GE(byTrigger.size(), 5u);
    EXPECT_EQ(markersAfter(true), byTrigger);
    EXPECT_EQ(triggers(), before);
}

// Where a clock was set back across midnight, a later instant has an earlier local day: the earliest day of
// an account is not the day of its earliest instant.
TEST_F(BulkProjectionMarkersTest, TakesTheEarliestLocalDayWhereTheClockWentBackAcrossMidnight) {
    qv::testing::ScopedTimeZone zone("America/St_Johns");
    const auto write = [](Executor& ex) {
        struct Row {
            const char* id;
            const char* account;
            std::int64_t date;
        } rows[] = {
            {"b1", "acc1", 1'289'097'030},  // 00:00:30 on 7 November 2010, before the clock went back at 00:01
            {"b2", "acc1", 1'289'098'800},  // 23:30 on 6 November, half an hour later
            {"b3", "acc1", 1'289'300'000},  // days later
            {"b4", "acc2", 1'289'098'800},
            {"b5", "acc2", 1'289'097'030},
        };
        for (const auto& r : rows)
            ex.execute("INSERT INTO activity_records (id, account_id, type, activity_date, currency, created_at, "
                       "updated_at) VALUES (?, ?, 'deposit', ?, 'USD', 1, 1)",
                       {r.id, r.account, r.date});
    };
    const auto byTrigger = markersAfter(false, write);
    ASSERT_EQ(byTrigger.size(), 2u);
    EXPECT_EQ(markersAfter(true, write), byTrigger);
    EXPECT_EQ(markersAfter(true, write, BulkProjectionMarkers::Rows::appended), byTrigger);
}

// Rows added to stored ones: only the new rows count, their days join the stored markers' days, and a
// transfer group's new rows also mark the group's stored rows in other accounts.
TEST_F(BulkProjectionMarkersTest, AppendedRowsGetTheMarkersTheInsertTriggersWouldHave) {
    qv::testing::ScopedTimeZone zone("America/New_York");
    const auto stored = [](Executor& ex) {
        fill(ex);
        ex.execute(
            "INSERT INTO activity_records (id, account_id, type, activity_date, currency, source_group_id, "
            "created_at, updated_at) VALUES ('old', 'acc3', 'transfer_in', 1700300000, 'USD', 'g2', 1, 1)");
        // A run has taken acc2's marker: its stored days, earlier than its new ones, must not come back.
        ex.execute("DELETE FROM projection_state_records WHERE scope = 'acc2'");
    };
    const auto appended = [](Executor& ex) {
        insertActivities(ex, {
            {"n1", "acc1", "deposit", 1'699'000'000, nullptr, nullptr},  // before every stored day of acc1
            {"n2", "acc2", "deposit", 1'700'500'000, nullptr, nullptr},  // after acc2's stored days
            {"n3", "acc2", "transfer_out", 1'700'310'000, "g2", nullptr},
            {"n4", "acc1", "transfer_in", 1'700'320'000, "g2", nullptr},
            {"n5", "acc2", "transfer_out", 1'700'400'000, "g1", nullptr},
            {"n6", "acc4", "split", 1'700'600'000, nullptr, "ast"},
            {"n7", "acc4", "buy", 1'700'700'000, nullptr, "ast"},
        });
        ex.execute(
            "INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at, updated_at) "
            "VALUES ('q3', 'ast', 1698000000, '3', 'USD', 'manual', 1, 1)");
    };
    const auto before = triggers();
    const auto byTrigger = markersAfter(false, appended, BulkProjectionMarkers::Rows::appended, stored);
    ASSERT_GE(byTrigger.size(), 6u);
    EXPECT_EQ(markersAfter(true, appended, BulkProjectionMarkers::Rows::appended, stored), byTrigger);
    EXPECT_EQ(triggers(), before);
    // Into emptied tables, the new rows are all the rows.
    EXPECT_EQ(markersAfter(true, fill, BulkProjectionMarkers::Rows::appended), markersAfter(false));
}

// A failure while the triggers are set aside rolls their removal back with the rows.
TEST_F(BulkProjectionMarkersTest, AFailedWriteBringsTheTriggersBack) {
    const auto before = triggers();
    EXPECT_THROW(run([](Executor& ex) {
                     ex.transaction([&] {
                         BulkProjectionMarkers markers(ex, {BulkProjectionMarkers::List::activities});
                         ex.execute("INSERT INTO no_such_table VALUES (1)");
                         markers.finish();
                     });
                 }),
                 std::exception);
    EXPECT_EQ(triggers(), before);
    run([](Executor& ex) {
        ex.execute("DELETE FROM projection_state_records");
        ex.execute("INSERT INTO activity_records (id, account_id, type, activity_date, currency, created_at, "
                   "updated_at) VALUES ('n1', 'acc1', 'deposit', 1700000000, 'USD', 1, 1)");
    });
    EXPECT_EQ(count("projection_state_records"), 1);
}

}  // namespace
}  // namespace qv::db
