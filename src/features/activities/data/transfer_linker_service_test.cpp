/*
 * Tests the pairing of transfer legs against a real database file in a temporary directory. The
 * fixture stores two accounts, two assets and one USD/CNY quote; each test then replaces the
 * activities with its own short list of legs. Most checks compare proposed pairs by id, while the
 * linking tests also read back the group ids, sync events and log lines. Dates are built in a
 * fixed time zone, so day distances don't depend on the machine.
 */
#include "features/activities/data/transfer_linker_service.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/fx/fx_service.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// One leg on 10 May plus `days`, at noon.
struct Leg {
    std::string id;
    std::string type;  // "out" or "in"
    std::string account;
    // Without a value the column stays unset, as for the securities legs that carry only a
    // quantity.
    std::optional<std::string> amount;
    std::string currency = "USD";
    int days = 0;
    std::optional<std::string> asset{};
    std::optional<std::string> quantity{};
    std::string status = "posted";
    // Presets the source group id; text other than blanks makes the leg count as already paired.
    std::optional<std::string> group{};
    int hours = 0;  // beyond the days
};

// Hours are added after the days: onDay(3, 23) is 14 May at 11:00, which is 95 hours after
// onDay(0) and counts as three whole days.
DateTime onDay(int days, int hours = 0) {
    return DateTime::local(2024, 5, 10 + days, 12).addSeconds(static_cast<std::int64_t>(hours) * 3600);
}

// Member initializers run before the constructor body, so the database is open and the time zone
// set when the rows are inserted.
class TransferLinkerTest : public ::testing::Test {
protected:
    TransferLinkerTest() {
        await(db->run([&](db::Executor& ex) {
            for (const char* id : {"A", "B"})
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", stamp, stamp));
            for (const char* id : {"X", "Y"}) ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", stamp, stamp));
            // The pair is stored as an asset of type fx whose quote is the rate: one USD is 7.14
            // CNY. The linker loads it from here when a test gives no service of its own.
            auto fx = AssetRecordsCompanion::insert("fx", "USD/CNY", "USD/CNY", "CNY", stamp, stamp);
            fx.instrumentType = std::string("fx");
            ex.insert(fx);
            ex.insert(
                QuoteRecordsCompanion::insert("q", "fx", DateTime::local(2024, 5, 10), Decimal("7.14"), "CNY", stamp));
        }));
    }
    // Replaces all activities and clears the outbox, so neither legs nor events of an earlier case
    // can affect the next one.
    void legs(const std::vector<Leg>& legs) {
        await(db->run([&](db::Executor& ex) {
            ex.execute("DELETE FROM activity_records");
            ex.execute("DELETE FROM sync_outbox_records");
            int n = 0;
            for (const Leg& l : legs) {
                // The first stamp grows by a second per leg, so legs with the same activity date
                // still differ in list order.
                auto c =
                    ActivityRecordsCompanion::insert(l.id, l.account, l.type == "out" ? "transfer_out" : "transfer_in",
                                                     onDay(l.days, l.hours), l.currency, stamp.addSeconds(n), stamp);
                ++n;
                if (l.amount) c.amount = Decimal(*l.amount);
                if (l.quantity) c.quantity = Decimal(*l.quantity);
                c.assetId = l.asset;
                c.status = l.status;
                c.sourceGroupId = l.group;
                ex.insert(c);
            }
        }));
    }
    // Uses a new linker per call, so no rates are carried over, and checks the form of every link
    // id on the way.
    std::vector<std::pair<std::string, std::string>> suggested() {
        TransferLinkerService linker(*db, clock);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& l : await(linker.suggest())) {
            EXPECT_EQ(l.id, "link:" + l.outId + ":" + l.inId);
            out.emplace_back(l.outId, l.inId);
        }
        return out;
    }
    // The order by id is fixed, so lists read before and after a change can be compared position
    // by position.
    std::vector<ActivityRecord> activities() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<ActivityRecord>("ORDER BY id"); }));
    }
    // Events come back in the order of their insertion, each as entity/id/operation.
    std::vector<std::string> events() {
        return await(db->run([](db::Executor& ex) {
            std::vector<std::string> out;
            for (const auto& r : ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"))
                out.push_back(r.entity + "/" + r.entityId + "/" + r.op);
            return out;
        }));
    }

    // Declared before the database and the dates so that it is in force first. The zone had no
    // clock change in 2024, so a local day has 24 hours.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("linker.sqlite"));
    // The clock is a month after the stamp of the stored rows, so an updated_at taken from it
    // would stand out.
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    const DateTime stamp = DateTime::utc(2024, 5, 1);
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each case is one list of legs and the exact pairs expected from it; an empty list means that
// nothing may pair. The limits are tested from both sides where rounding matters: 3 days and 23
// hours count as 3 days and pass between accounts, 4 days do not. Inside one account, a day and 23
// hours count as 1 and pass, 2 days do not.
TEST_F(TransferLinkerTest, PairsByToleranceWindowAndRate) {
    struct Case {
        // Shown when the case fails, as all cases share one assertion.
        const char* name;
        std::vector<Leg> legs;
        Pairs pairs;
    };
    // Amounts sit close to the limits. For 1000 the tolerance is 5.01, so 995.5 passes with 4.5
    // and 994.9 fails with 5.1. At 7.14, 14 USD become 99.96 CNY, 0.04 from 100 with 0.51 allowed.
    // Quantities 1 and 1.011 differ by 0.011, above the 0.01 that applies to them. In the case of
    // the nearer day, 99.6 on the same day scores 0.4, while the exact 100 a day later scores a
    // billion.
    const std::vector<Case> cases = {
        {"cash within half a percent, 3 days apart",
         {{"o", "out", "A", "1000"}, {"i", "in", "B", "995.5", "USD", 3}},
         {{"o", "i"}}},
        {"cash 4 days apart", {{"o", "out", "A", "1000"}, {"i", "in", "B", "995.5", "USD", 4}}, {}},
        {"cash beyond the tolerance", {{"o", "out", "A", "1000"}, {"i", "in", "B", "994.9"}}, {}},
        {"negative amount", {{"o", "out", "A", "1000"}, {"i", "in", "B", "-1000"}}, {}},
        {"missing amount", {{"o", "out", "A", std::nullopt}, {"i", "in", "B", "1000"}}, {}},
        {"one account, one currency", {{"o", "out", "A", "1000"}, {"i", "in", "A", "1000"}}, {}},
        {"one account across currencies",
         {{"o", "out", "A", "100", "CNY"}, {"i", "in", "A", "14", "USD"}},
         {{"o", "i"}}},
        {"one account across currencies, 2 days apart",
         {{"o", "out", "A", "100", "CNY"}, {"i", "in", "A", "14", "USD", 2}},
         {}},
        {"two accounts across currencies, rate from the nearest quote day",
         {{"o", "out", "A", "100", "cny", 3}, {"i", "in", "B", "14", "usd", 3}},
         {{"o", "i"}}},
        {"no rate for the currencies", {{"o", "out", "A", "100", "EUR"}, {"i", "in", "B", "100", "USD"}}, {}},
        {"securities within half a percent",
         {{"o", "out", "A", {}, "USD", 0, "X", "100"}, {"i", "in", "B", {}, "USD", 2, "X", "100.4"}},
         {{"o", "i"}}},
        {"securities never below 0.01",
         {{"o", "out", "A", {}, "USD", 0, "X", "-1"}, {"i", "in", "B", {}, "USD", 0, "X", "1.008"}},
         {{"o", "i"}}},
        {"securities beyond the tolerance",
         {{"o", "out", "A", {}, "USD", 0, "X", "1"}, {"i", "in", "B", {}, "USD", 0, "X", "1.011"}},
         {}},
        {"securities in one account",
         {{"o", "out", "A", {}, "USD", 0, "X", "1"}, {"i", "in", "A", {}, "USD", 0, "X", "1"}},
         {}},
        {"different assets",
         {{"o", "out", "A", "1", "USD", 0, "X", "1"}, {"i", "in", "B", "1", "USD", 0, "Y", "1"}},
         {}},
        {"asset against cash", {{"o", "out", "A", "1", "USD", 0, "X", "1"}, {"i", "in", "B", "1"}}, {}},
        {"pending and grouped legs stay out",
         {{"o", "out", "A", "10"},
          {"p", "in", "B", "10", "USD", 0, {}, {}, "pending"},
          {"g", "in", "B", "10", "USD", 0, {}, {}, "posted", "fx:1"},
          {"b", "in", "B", "10", "USD", 1, {}, {}, "posted", "  "}},
         {{"o", "b"}}},
        {"equally good legs: the earlier, then the other",
         {{"o1", "out", "A", "10"}, {"o2", "out", "A", "10"}, {"i1", "in", "B", "10"}, {"i2", "in", "B", "10"}},
         {{"o1", "i1"}, {"o2", "i2"}}},
        {"the nearer day beats the closer amount",
         {{"o", "out", "A", "100"}, {"far", "in", "B", "100", "USD", 1}, {"near", "in", "B", "99.6"}},
         {{"o", "near"}}},
        {"within a day, the closer amount",
         {{"o", "out", "A", "100"}, {"a", "in", "B", "99.6"}, {"b", "in", "B", "100.1"}},
         {{"o", "b"}}},
        {"cash 3 days and 23 hours later",
         {{"o", "out", "A", "10"}, {"i", "in", "B", "10", "USD", 3, {}, {}, "posted", {}, 23}},
         {{"o", "i"}}},
        {"cash 3 days and 23 hours earlier",
         {{"o", "out", "A", "10"}, {"i", "in", "B", "10", "USD", -3, {}, {}, "posted", {}, -23}},
         {{"o", "i"}}},
        {"securities 4 days and an hour apart",
         {{"o", "out", "A", {}, "USD", 0, "X", "1"}, {"i", "in", "B", {}, "USD", -4, "X", "1", "posted", {}, -1}},
         {}},
        {"one account across currencies, a day and 23 hours apart",
         {{"o", "out", "A", "100", "CNY"}, {"i", "in", "A", "14", "USD", 1, {}, {}, "posted", {}, 23}},
         {{"o", "i"}}},
        {"among legs of other assets and days, the one of the asset in the window",
         {{"o", "out", "A", {}, "USD", 0, "X", "5"},
          {"y", "in", "B", {}, "USD", 0, "Y", "5"},
          {"cash", "in", "B", "5"},
          {"far", "in", "B", {}, "USD", 5, "X", "5"},
          {"x", "in", "B", {}, "USD", 2, "X", "5"}},
         {{"o", "x"}}},
        {"out legs take the in legs in turn",
         {{"o1", "out", "A", {}, "USD", 0, "X", "10"},
          {"i2", "in", "B", {}, "USD", 0, "X", "10"},
          {"o2", "out", "A", {}, "USD", 1, "X", "10"},
          {"i1", "in", "B", {}, "USD", 1, "X", "10"}},
         {{"o1", "i2"}, {"o2", "i1"}}},
    };
    for (const Case& c : cases) {
        legs(c.legs);
        EXPECT_EQ(suggested(), c.pairs) << c.name;
    }
    EXPECT_TRUE(events().empty());  // suggesting writes nothing
}

// Among equally good legs the one listed first wins, whatever their days.
TEST_F(TransferLinkerTest, EquallyGoodLegsGoByTheirPlaceInTheList) {
    // Both in legs are one day from the out leg and have its amount, so their scores are equal and
    // only the list position can decide.
    legs({{"a-later", "in", "B", "10", "USD", 1}, {"b-earlier", "in", "B", "10", "USD", -1}, {"o", "out", "A", "10"}});
    const std::vector<ActivityRecord> listed = activities();  // by id: the later leg first
    ASSERT_EQ(listed.front().id, "a-later");
    TransferLinkerService linker(*db, clock);
    // The scan meets b-earlier first because it goes by time; a-later then replaces it, having the
    // same score but index 0 instead of 1.
    EXPECT_EQ(await(db->run([&](db::Executor& ex) { return linker.findLinks(ex, listed); })),
              (std::vector<TransferLink>{{"link:o:a-later", "o", "a-later"}}));
    // Now b-earlier has the lower index and stays. The same legs can be searched again because
    // findLinks stores nothing.
    std::vector<ActivityRecord> reversed(listed.rbegin(), listed.rend());
    EXPECT_EQ(await(db->run([&](db::Executor& ex) { return linker.findLinks(ex, reversed); })),
              (std::vector<TransferLink>{{"link:o:b-earlier", "o", "b-earlier"}}));
}

TEST_F(TransferLinkerTest, LinkingWritesBothLegsAndTheirEvents) {
    // The last two legs agree in amount and day, so only the pending status keeps them apart.
    legs({{"o", "out", "A", "1000"},
          {"i", "in", "B", "995.5", "USD", 3},
          {"lone", "out", "B", "5"},
          {"p", "in", "A", "5", "USD", 0, {}, {}, "pending"}});
    // Kept to show that pairing leaves updated_at alone.
    const auto before = activities();
    testing::LogCapture logs;
    TransferLinkerService linker(*db, clock, AppLogger("Quenval.导入"));
    EXPECT_EQ(await(linker.linkAccount("Z")), 1);  // any account: every transfer takes part
    const auto after = activities();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k) {
        const bool paired = after[k].id == "o" || after[k].id == "i";
        // The unpaired legs must still have no group id at all, not an empty one.
        EXPECT_EQ(after[k].sourceGroupId, paired ? std::optional<std::string>("link:o:i") : std::nullopt);
        EXPECT_EQ(after[k].updatedAt, before[k].updatedAt);
    }
    // One event per leg, the out leg first, and none for the legs left alone.
    EXPECT_EQ(events(), (std::vector<std::string>{"activity/o/upsert", "activity/i/upsert"}));
    EXPECT_EQ(logs.startingWith("[转账配对]"), (std::vector<std::string>{"[转账配对] 已配对 1 组"}));

    logs.clear();
    // Both paired legs now have a group id and are no candidates any more, so the second run
    // returns before it writes or logs.
    EXPECT_EQ(await(linker.linkAccount("A")), 0);  // nothing left to pair
    EXPECT_TRUE(logs.startingWith("[转账配对]").empty());
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(TransferLinkerTest, AFailedWriteKeepsNoPair) {
    // Amounts of 10 and 20 are far outside each other's tolerance, which fixes the pairs as o1
    // with i1 and o2 with i2.
    legs({{"o1", "out", "A", "10"}, {"i1", "in", "B", "10"}, {"o2", "out", "A", "20"}, {"i2", "in", "B", "20"}});
    await(db->run([](db::Executor& ex) {
        // The trigger refuses only the in leg of one pair. Its out leg is updated just before, so
        // there is at least one earlier write that the rollback must undo.
        ex.execute(
            "CREATE TRIGGER refuse BEFORE UPDATE OF source_group_id ON activity_records "
            "WHEN NEW.id = 'i2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }));
    testing::LogCapture logs;
    TransferLinkerService linker(*db, clock, AppLogger("Quenval.导入"));
    EXPECT_ANY_THROW(await(linker.linkAccount("A")));
    // Checks every leg, including those whose own update had succeeded.
    for (const auto& a : activities()) EXPECT_EQ(a.sourceGroupId, std::nullopt) << a.id;
    // Events are recorded in the same transaction, so none may remain for a pair that was undone.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(logs.startingWith("[转账配对]").empty());
}

TEST_F(TransferLinkerTest, AGivenServiceKeepsItsRates) {
    // At the given rate 10 USD are exactly 100 CNY. At the stored 7.14 they would be 71.4, far
    // outside the tolerance of 0.51, so a pair proves that the given service was used.
    legs({{"o", "out", "A", "100", "CNY"}, {"i", "in", "A", "10", "USD"}});
    auto fx = std::make_shared<FxService>(
        *db, std::vector<ExchangeRate>{{"USD", "CNY", Decimal("10"), DateTime::local(2024, 5, 10)}});
    TransferLinkerService linker(*db, clock, std::nullopt, fx);
    EXPECT_EQ(await(linker.suggest()), (std::vector<TransferLink>{{"link:o:i", "o", "i"}}));
}

}  // namespace
}  // namespace qv
