/*
 * Runs the activity repository against the fixture's database and compares both the stored rows
 * and the change-log events with what each write should leave. The account "acc" exists before a
 * test starts, and a mark on the event list splits the log into steps. newEvents() moves that
 * mark, so a test that does not call it after its setup writes would see those events in its next
 * check. The clock is moved by hand, which makes a changed or unchanged updatedAt visible.
 */
#include "portfolio/ledger/activity_repository.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "portfolio/ledger/account_repository.h"
#include "support/ledger_repository_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Adds one cash account, a ready-made deposit request and a moving mark over the event log to the
// shared ledger fixture.
class ActivityRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    // The account comes first because a deposit for an unknown account fails. The mark is set
    // after it, so events from creating the account stay out of the first newEvents().
    void SetUp() override {
        AccountInput in = testing::accountInput("acc", AccountType::cash, "CNY");
        in.name = "Cash";
        await(accounts.create(in));
        mark = events().size();
    }
    // Events appended since the last call.
    Strings newEvents() {
        // The mark moves by exactly the number returned, so a second call with no write between
        // them returns an empty list.
        Strings out = eventsSince(mark);
        mark += out.size();
        return out;
    }
    // Finds soft-deleted rows too, which the unlink test relies on for "b"; value() throws when
    // there is no row with this id.
    ActivityRecord raw(const std::string& id) { return rowById<ActivityRecord>(id).value(); }
    ActivitySaveRequest deposit(const std::string& id) {
        ActivitySaveRequest r;
        r.id = id;
        r.accountId = "acc";
        r.activityDate = DateTime::utc(2024, 3, 1);
        r.amount = Decimal(100);
        // Lower case on purpose for the checks: the stored row must come back as "CNY".
        r.currency = "cny";
        r.type = ActivityType::deposit;
        return r;
    }

    // Both repositories are built from the base class's db and clock, so db must already be set
    // when the base constructor ends.
    AccountRepository accounts{*db, clock};
    ActivityRepository repo{*db, clock};
    // Count of log events already handed out or skipped.
    std::size_t mark = 0;
};

TEST_F(ActivityRepositoryTest, SaveStoresDefaultsThenKeepsWhatALaterSaveLeavesOut) {
    auto first = deposit("a1");
    first.sourceGroupId = "link:a1:a2";
    first.notes = " hello ";
    first.charges = std::vector<ActivityChargeLine>{{"fee", "Wire", Decimal(1)}};
    EXPECT_EQ(await(repo.save(first)), "a1");
    auto row = raw("a1");
    EXPECT_EQ(row.status, "posted");
    EXPECT_EQ(row.currency, "CNY");
    EXPECT_FALSE(row.needsReview);
    EXPECT_FALSE(row.isUserModified);
    EXPECT_EQ(row.isExternal, std::nullopt);
    EXPECT_EQ(row.notes, "hello");
    EXPECT_EQ(row.metadataJson, R"({"charges":[{"category":"fee","label":"Wire","amount":"1"}]})");
    EXPECT_EQ(newEvents(), (Strings{"activity/a1/upsert"}));

    // Sets the flag by plain SQL, past the repository, so it adds no event; the last check
    // therefore counts just the two later saves.
    await(db->run([](db::Executor& ex) { ex.execute("UPDATE activity_records SET needs_review = 1"); }));
    auto again = deposit("a1");
    // The same blank text has two outcomes: the group id is a kept field and survives, while notes
    // are replaced and become null.
    again.sourceGroupId = "  ";
    again.notes = "  ";
    again.amount = std::nullopt;
    // Moves time on so that the updatedAt of the second save differs from that of the first.
    clock.advanceSeconds(10);
    await(repo.save(again));
    row = raw("a1");
    EXPECT_EQ(row.sourceGroupId, "link:a1:a2");
    EXPECT_EQ(row.notes, std::nullopt);
    EXPECT_EQ(row.amount, std::nullopt);
    EXPECT_TRUE(row.needsReview);
    EXPECT_EQ(row.metadataJson, R"({"charges":[{"category":"fee","label":"Wire","amount":"1"}]})");
    EXPECT_TRUE(row.updatedAt.isAtSameMomentAs(clock.nowUtc()));

    // The review flag lasts only while the effective status is "posted", so saving as "draft"
    // drops it.
    again.status = "draft";
    await(repo.save(again));
    EXPECT_FALSE(raw("a1").needsReview);
    EXPECT_EQ(raw("a1").status, "draft");
    EXPECT_EQ(newEvents(), (Strings{"activity/a1/upsert", "activity/a1/upsert"}));
}

// The unknown account makes the save throw, and neither a row nor an event may remain.
TEST_F(ActivityRepositoryTest, ASaveForAMissingAccountWritesNothing) {
    auto r = deposit("x");
    r.accountId = "nope";
    EXPECT_ANY_THROW(await(repo.save(r)));
    EXPECT_TRUE(newEvents().empty());
    EXPECT_TRUE(await(repo.getAll()).empty());
}

TEST_F(ActivityRepositoryTest, AFailureInsideANestedWriteRollsBackTheOuterTransaction) {
    EXPECT_ANY_THROW(await(db->transaction([&](db::Executor& ex) {
        // This save succeeds and joins the outer transaction; with a commit of its own, "ok" would
        // still be listed after the failure.
        repo.save(ex, deposit("ok"));
        auto bad = deposit("bad");
        bad.accountId = "nope";
        // The exception leaves the lambda uncaught, which fails the outer transaction and takes
        // the row "ok" and its event with it.
        repo.save(ex, bad);
    })));
    EXPECT_TRUE(await(repo.getAll()).empty());
    EXPECT_TRUE(newEvents().empty());
}

TEST_F(ActivityRepositoryTest, LinkUnlinkReviewAndExternal) {
    await(repo.save(deposit("a")));
    await(repo.save(deposit("b")));
    // Drops the events of the two saves so that the next check sees the link alone.
    newEvents();
    const auto before = raw("a").updatedAt;
    // Without this step an updatedAt rewritten by linkPair would equal the old one and the check
    // below would prove nothing.
    clock.advanceSeconds(60);
    await(repo.linkPair("a", "b"));
    EXPECT_EQ(raw("a").sourceGroupId, "link:a:b");
    EXPECT_EQ(raw("b").sourceGroupId, "link:a:b");
    EXPECT_TRUE(raw("a").updatedAt.isAtSameMomentAs(before));
    EXPECT_EQ(newEvents(), (Strings{"activity/a/upsert", "activity/b/upsert"}));

    // With "b" deleted, unlinking still clears the group on both rows but logs an upsert for the
    // live row "a" alone.
    await(repo.remove("b"));
    EXPECT_EQ(newEvents(), (Strings{"activity/b/delete"}));
    await(repo.unlinkPair("link:a:b"));
    EXPECT_EQ(raw("a").sourceGroupId, std::nullopt);
    EXPECT_EQ(raw("b").sourceGroupId, std::nullopt);
    EXPECT_EQ(newEvents(), (Strings{"activity/a/upsert"}));

    await(repo.markReviewed({}));
    EXPECT_TRUE(newEvents().empty());
    await(repo.save(deposit("c")));
    newEvents();
    // The repeated "c" gives one event, "missing" gives none, and events follow the order of first
    // appearance.
    await(repo.markReviewed({"c", "a", "c", "missing"}));
    EXPECT_EQ(newEvents(), (Strings{"activity/c/upsert", "activity/a/upsert"}));

    await(repo.setExternal("a"));
    EXPECT_EQ(raw("a").isExternal, true);
    // Unlike markReviewed, remove logs its event even for an id that has no row.
    await(repo.remove("never"));
    EXPECT_EQ(newEvents(), (Strings{"activity/a/upsert", "activity/never/delete"}));
}

TEST_F(ActivityRepositoryTest, SameAccountExchangeWritesBothLegs) {
    // 100 CNY become 14 USD, a quotient of 0.14, so the USD leg's rate is 1 / 0.14, cut to
    // 7.142857142857142857. The CNY leg is in the account currency and gets 1.
    await(repo.createSameAccountFx("acc", "CNY", DateTime::utc(2024, 3, 2), "cny", Decimal(100), "usd", Decimal(14)));
    const auto rows = await(repo.getAll());
    // Must stop the test on failure, since the next lines index both rows.
    ASSERT_EQ(rows.size(), 2u);
    // Both legs carry the same date, so they are told apart by type and not by their place in the
    // list.
    const auto& out = rows[0].type == "transfer_out" ? rows[0] : rows[1];
    const auto& in = rows[0].type == "transfer_out" ? rows[1] : rows[0];
    EXPECT_EQ(out.currency, "CNY");
    EXPECT_EQ(out.fxRate, Decimal(1));
    EXPECT_EQ(in.currency, "USD");
    EXPECT_EQ(in.fxRate, Decimal("7.142857142857142857"));
    EXPECT_EQ(out.sourceGroupId, in.sourceGroupId);
    // A result of 0 from rfind with start 0 means the text begins with "fx:".
    EXPECT_EQ(out.sourceGroupId->rfind("fx:", 0), 0u);
    EXPECT_TRUE(out.isUserModified);
    EXPECT_EQ(out.isExternal, false);
    EXPECT_EQ(newEvents(), (Strings{"activity/" + out.id + "/upsert", "activity/" + in.id + "/upsert"}));
}

// "bank" and the Wire fee of 1 occur in both k and d1 but appear once in the result; the Stamp tax
// and "typed" are new and are appended.
TEST_F(ActivityRepositoryTest, MergeFoldsNotesAndChargesIntoTheKeptRow) {
    auto k = deposit("k");
    k.notes = "bank";
    k.charges = std::vector<ActivityChargeLine>{{"fee", "Wire", Decimal(1)}};
    auto d1 = deposit("d1");
    d1.notes = " bank ";
    d1.charges = std::vector<ActivityChargeLine>{{"fee", "Wire", Decimal(1)}, {"tax", "Stamp", Decimal("0.5")}};
    auto d2 = deposit("d2");
    d2.notes = "typed";
    for (const auto& r : {k, d1, d2}) await(repo.save(r));
    newEvents();
    // The kept id may stand in the list and is not deleted. "gone" has no row yet still logs a
    // delete, and the upsert of "k" comes last.
    await(repo.mergeDuplicates({"d1", "k", "d2", "gone"}, "k"));
    const auto kept = raw("k");
    EXPECT_EQ(kept.notes, "bank · typed");
    EXPECT_EQ(kept.metadataJson, R"({"charges":[{"category":"fee","label":"Wire","amount":"1"},)"
                                 R"({"category":"tax","label":"Stamp","amount":"0.5"}]})");
    // Amounts are not added up: three deposits of 100 leave 100.
    EXPECT_EQ(kept.amount, Decimal(100));
    EXPECT_EQ(newEvents(),
              (Strings{"activity/d1/delete", "activity/d2/delete", "activity/gone/delete", "activity/k/upsert"}));
    EXPECT_EQ(await(repo.getAll()).size(), 1u);

    // When the row to keep does not exist nothing is deleted either, so "k" stays.
    await(repo.mergeDuplicates({"k"}, "missing"));
    EXPECT_TRUE(newEvents().empty());
}

TEST_F(ActivityRepositoryTest, IdempotencyLookupFindsDeletedRows) {
    auto r = deposit("m");
    // The key is trimmed when saved and again when looked up, so differing outer spaces still
    // match.
    r.idempotencyKey = " mail-1 ";
    await(repo.save(r));
    await(repo.remove("m"));
    const auto found = await(repo.findByIdempotencyKey("mail-1 "));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "m");
    EXPECT_EQ(await(repo.findByIdempotencyKey("   ")), std::nullopt);
    EXPECT_EQ(await(repo.findByIdempotencyKey("other")), std::nullopt);
}

// Each change of the table brings one new read of the live rows, newest first; copies of a delivery share it.
TEST_F(ActivityRepositoryTest, TheWatchDeliversOneSharedReadOfTheLiveRowsNewestFirstPerChange) {
    // Dates rise in the order of saving, so newest first is the reverse of the insert order.
    auto older = deposit("old");
    older.activityDate = DateTime::utc(2024, 2, 1);
    await(repo.save(older));
    await(repo.save(deposit("mid")));
    auto newer = deposit("new");
    newer.activityDate = DateTime::utc(2024, 3, 4);
    await(repo.save(newer));
    db::testing::settle();  // the writes' notification comes before the watch starts

    std::vector<ActivityRows> seen;
    const auto ids = [](const ActivityRows& rows) {
        Strings out;
        for (const ActivityRecord& r : rows) out.push_back(r.id);
        return out;
    };
    // The callback writes to seen by reference; the handle is declared after it and so is
    // destroyed before it.
    auto handle = repo.watchAll([&](const ActivityRows& rows) { seen.push_back(rows); });
    ASSERT_TRUE(db::testing::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(ids(seen[0]), (Strings{"new", "mid", "old"}));

    await(repo.remove("mid"));
    ASSERT_TRUE(db::testing::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(ids(seen[1]), (Strings{"new", "old"}));
    EXPECT_NE(seen[1], seen[0]);
    const ActivityRows copy = seen[1];
    EXPECT_TRUE(copy.sharesRowsWith(seen[1]));
    // Equal addresses show that copying the list does not copy its records.
    EXPECT_EQ(&copy.front(), &seen[1].front());
}

}  // namespace
}  // namespace qv
