/*
 * Runs the form's writes through real repositories on a temporary database and checks the rows
 * that result. The tests build an ActivityFormState, hand it to run, which derives the writes and
 * waits for them, and then read the ledger back. The accounts usd and eur exist before each test
 * starts. The checks centre on group ids, on retries that share one progress object, and on fields
 * an edit must keep or clear.
 */
#include "features/activities/presentation/activity_form_writer.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "features/activities/presentation/activity_form_model.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <QObject>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

class ActivityFormWriterTest : public ::testing::Test {
protected:
    // The created records are kept in accountRows because the form state looks its account up
    // there.
    void SetUp() override {
        for (const auto& [id, currency] : {std::pair{"usd", "USD"}, std::pair{"eur", "EUR"}}) {
            AccountInput in;
            in.id = id;
            in.name = id;
            in.type = AccountType::securities;
            in.currency = currency;
            in.costBasisMethod = CostBasisMethod::fifo;
            accountRows.push_back(await(accounts.create(in)));
        }
    }

    // Runs one save and waits for it; the error text, or empty on success.
    std::string run(const ActivityFormState& state, std::shared_ptr<ActivityWriteProgress> progress,
                    std::string* savedId = nullptr) {
        // The state's account must be one of accountRows, since the pointer is dereferenced on the
        // next line.
        const AccountRecord* account = state.account(accountRows);
        auto future = writeActivityForm(activities, activityFormWriteOf(state, *account), progress, &context);
        // Polls instead of asking for the result at once: the continuations run on the context's
        // thread, which is this one, and blocking it would keep them from running.
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        try {
            // result() rethrows an exception stored in the future, which is how a failed write
            // reaches the catch below and becomes the returned text.
            const std::string id = future.result();
            if (savedId) *savedId = id;
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::vector<ActivityRecord> all() { return await(activities.getAll()); }
    // The id must exist, as the optional is dereferenced unchecked.
    ActivityRecord byId(const std::string& id) { return *await(activities.getById(id)); }

    ActivityFormState transferOut(const std::string& amount) {
        auto s = ActivityFormState::forNew(accountRows, DateTime::local(2024, 6, 10));
        s.accountId = "usd";
        s.currency = "USD";
        s.chooseType(ActivityType::transferOut);
        s.amount = amount;
        return s;
    }

    std::string insert(ActivitySaveRequest r) { return await(activities.save(std::move(r))); }
    // Leaves the id unset, so each insert adds a new row; without a group the leg starts out
    // unlinked.
    ActivitySaveRequest leg(ActivityType type, std::optional<std::string> group = std::nullopt) {
        ActivitySaveRequest r;
        r.accountId = "eur";
        r.activityDate = DateTime::local(2024, 6, 9);
        r.amount = Decimal(90);
        r.currency = "EUR";
        r.type = type;
        r.sourceGroupId = std::move(group);
        return r;
    }

    // Members are destroyed in reverse order, so the repositories go before the database and clock
    // they were given, and the fixture lets go of the database before the directory is removed.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("writer.sqlite"));
    testing::FakeClock clock;
    AccountRepository accounts{*db, clock};
    ActivityRepository activities{*db, clock};
    std::vector<AccountRecord> accountRows;
    QObject context;
};

// createCounterpart passes no group to linkPair, so the repository forms one from the two ids:
// activity a and counterpart b both end up in "link:a:b".
TEST_F(ActivityFormWriterTest, NewTransferWithCounterpartIsLinkedUnderTheTwoIds) {
    auto s = transferOut("100");
    s.setCounterpart(*counterpartDraftOf("eur", s.type, s.subtype, s.date, "EUR", "92", "", "arrives"));
    std::string saved;
    ASSERT_EQ(run(s, std::make_shared<ActivityWriteProgress>(), &saved), "");
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    // The order of getAll is not relied on; the counterpart is whichever row does not have the
    // saved id.
    const auto& other = rows[0].id == saved ? rows[1] : rows[0];
    EXPECT_EQ(other.type, "transfer_in");
    EXPECT_EQ(other.notes, "arrives");
    EXPECT_FALSE(other.assetId);
    EXPECT_EQ(byId(saved).sourceGroupId, "link:" + saved + ":" + other.id);
    EXPECT_EQ(other.sourceGroupId, "link:" + saved + ":" + other.id);
    EXPECT_TRUE(byId(saved).isUserModified);
}

TEST_F(ActivityFormWriterTest, RetryAfterAPartWayFailureReusesTheWrittenRows) {
    auto s = transferOut("100");
    // The counterpart's account does not exist: the activity is written, then the leg fails.
    s.setCounterpart(*counterpartDraftOf("gone", s.type, s.subtype, s.date, "EUR", "92", "", ""));
    auto progress = std::make_shared<ActivityWriteProgress>();
    EXPECT_NE(run(s, progress), "");
    // The first write stays although the run as a whole failed, and its id is already in progress.
    ASSERT_EQ(all().size(), 1u);
    ASSERT_TRUE(progress->savedId);
    EXPECT_EQ(all()[0].id, *progress->savedId);

    // The user corrects the leg and saves again: no second copy of the activity.
    s.counterpart->accountId = "eur";
    // The amount changes too, which shows that the retry really updates the first row and does not
    // merely skip it.
    s.amount = "101";
    std::string saved;
    ASSERT_EQ(run(s, progress, &saved), "");
    EXPECT_EQ(saved, *progress->savedId);
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(byId(saved).amount, Decimal(101));
    ASSERT_TRUE(progress->counterpartId);
    EXPECT_EQ(byId(saved).sourceGroupId, "link:" + saved + ":" + *progress->counterpartId);

    // A further retry (say the window closed before the page left) writes nothing new either.
    ASSERT_EQ(run(s, progress), "");
    // Both ids are in progress by now, so both saves are updates and the count stays at two.
    EXPECT_EQ(all().size(), 2u);
}

// The save is followed by unlinkPair("G"), which clears mine and oldOther, and then by a link of
// mine and candidate under "G". Only oldOther is left without a group.
TEST_F(ActivityFormWriterTest, PickingAnUngroupedLegDissolvesTheOldGroupAndLinksUnderIt) {
    const std::string mine = insert(leg(ActivityType::transferOut, "G"));
    const std::string oldOther = insert(leg(ActivityType::transferIn, "G"));
    const std::string candidate = insert(leg(ActivityType::transferIn));
    auto s = ActivityFormState::forEdit(byId(mine));
    s.pickPair(byId(candidate));
    // The candidate has no group, so the writer has to fall back to the loaded id.
    EXPECT_FALSE(s.groupId);
    ASSERT_EQ(run(s, std::make_shared<ActivityWriteProgress>()), "");
    EXPECT_FALSE(byId(oldOther).sourceGroupId);
    EXPECT_EQ(byId(mine).sourceGroupId, "G");
    EXPECT_EQ(byId(candidate).sourceGroupId, "G");
}

// Unlinking goes by group id, so the other leg is cleared as well, although the form only opened
// mine.
TEST_F(ActivityFormWriterTest, UnlinkThenSaveClearsTheWholeGroup) {
    const std::string mine = insert(leg(ActivityType::transferOut, "G"));
    const std::string other = insert(leg(ActivityType::transferIn, "G"));
    auto s = ActivityFormState::forEdit(byId(mine));
    s.unlinkPair();
    ASSERT_EQ(run(s, std::make_shared<ActivityWriteProgress>()), "");
    EXPECT_FALSE(byId(mine).sourceGroupId);
    EXPECT_FALSE(byId(other).sourceGroupId);
}

TEST_F(ActivityFormWriterTest, SavedEditKeepsASubtypeTheFormCannotShowAndClearsASettlementDate) {
    auto r = leg(ActivityType::transferIn);
    r.subtype = ActivitySubtype::conversionIn;
    r.settlementDate = DateTime::local(2024, 6, 11);
    r.activityTypeOverride = "deposit";
    const std::string id = insert(r);
    auto s = ActivityFormState::forEdit(byId(id));
    s.notes = "edited";
    // Resetting these two fields must empty the stored columns; a save that skipped absent values
    // would leave the old date and override in place.
    s.settlementDate.reset();
    s.typeOverride.reset();
    ASSERT_EQ(run(s, std::make_shared<ActivityWriteProgress>()), "");
    const auto stored = byId(id);
    EXPECT_EQ(stored.subtype, "CONVERSION_IN");
    EXPECT_FALSE(stored.settlementDate);
    EXPECT_FALSE(stored.activityTypeOverride);
    EXPECT_EQ(stored.notes, "edited");
    // No rate was ever set, and saving the edit must not make one up.
    EXPECT_EQ(stored.fxRate, std::nullopt);
}

}  // namespace
}  // namespace qv
