/*
 * Runs the demo ledger's seed, clear and reset against a SQLite file in a temporary directory,
 * then reads the rows back and compares them with fixed counts and figures. The fixture's readers
 * query the database anew on each call, so a check sees what is stored at that moment. compute()
 * turns stored records into a kernel run, and expectDemoFigures() holds its result against sums
 * written out beside the expected values. Five tests call the service directly; the last goes
 * through a ProviderContainer and has to wait for futures and provider updates to arrive.
 */
#include "features/settings/data/test_data_service.h"

#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "kernel/account_state.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/activity_save_row.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

class TestDataServiceTest : public ::testing::Test {
protected:
    std::vector<AccountRecord> accounts() { return await(AccountRepository(*database, clock).getAll()); }
    std::vector<ActivityRecord> activities() { return await(ActivityRepository(*database, clock).getAll()); }
    std::vector<AssetRecord> assets() {
        return await(database->run([this](db::Executor& ex) { return db::AssetDao(*database).getAll(ex); }));
    }
    std::optional<std::string> kv(const std::string& key) {
        return await(DatabaseAppKvStore(database, nullptr).read(key));
    }
    // The FX pairs the seed made sure of, as "BASE/QUOTE".
    std::vector<std::string> fxPairs() {
        // Sorted, so that the order in which the DAO returns assets does not matter to a caller
        // that indexes the pairs.
        std::vector<std::string> out;
        for (const AssetRecord& a : assets())
            if (a.kind == "fx") out.push_back(a.symbol);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Leaves out the FX pairs, because seeding adds those as assets too: with two pairs stored,
    // assets() holds eleven rows while the demo's listed count stays at nine.
    std::vector<AssetRecord> listed() {
        std::vector<AssetRecord> out;
        for (const AssetRecord& a : assets())
            if (a.kind != "fx") out.push_back(a);
        return out;
    }

    // Accounts and activities come from the caller, but assets are read from the database here, so
    // the run must happen while the seeded assets are still stored. The policy time is fixed on 10
    // January 2025, after the activities of 2024, so all of them lie in its past.
    std::shared_ptr<const KernelResult> compute(const std::vector<AccountRecord>& acc,
                                                const std::vector<ActivityRecord>& act) {
        KernelRunRequest request;
        request.input.policy = mapKernelPolicy(DateTime::local(2025, 1, 10, 9), "USD", "Asia/Shanghai");
        request.input.accounts = mapKernelAccounts(acc);
        request.input.assets = mapKernelAssets(assets());
        request.input.activities = mapKernelActivities(act);
        return std::make_shared<const KernelResult>(
            PortfolioKernel::compute(request, [](const std::string&) {}, [](const KernelProgress&) {}));
    }
    // Cash and open quantities of each demo account, as the demo's own figures add up.
    void expectDemoFigures(const KernelResult& result) {
        // Positions carry asset ids; this map turns them into symbols, so that the expected
        // quantities can be written with symbols alone.
        std::map<std::string, std::string> symbolOf;
        for (const AssetRecord& a : assets()) symbolOf[a.id] = a.symbol;
        struct Expected {
            const char* account;
            const char* currency;
            const char* cash;
            std::map<std::string, std::string> quantities;
        };
        // Each cash figure is the running sum in the comment above its row. For the USD account:
        // 50000 − 9250 = 40750, − 7400 = 33350, + 120 = 33470, − 15000 = 18470, + 2200 = 20670. A
        // change to a seeded amount has to be carried into both the sum and the string.
        const std::vector<Expected> expected = {
            // 200000 − 168000 − 9500 + 2000 + 35000 − 36000 − 15
            {"seed-account-cny", "CNY", "23485", {{"600519", "80"}, {"000001", "1000"}, {"510300", "10000"}}},
            // 50000 − 9250 − 7400 + 120 − 15000 + 2200
            {"seed-account-usd", "USD", "20670", {{"AAPL", "40"}, {"MSFT", "20"}, {"GOOGL", "100"}}},
            // 300000 − 60000 − 37500 + 800 − 124000 + 19000
            {"seed-account-hkd", "HKD", "98300", {{"00700", "150"}, {"09988", "500"}, {"00005", "2000"}}},
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.account);
            const AccountState* state = result.accountStates().find(e.account);
            // A failed ASSERT returns from this helper only: the remaining accounts are skipped,
            // while the calling test goes on. The trace above names the account that failed.
            ASSERT_NE(state, nullptr);
            const CashBucket* cash = state->findCash(e.currency);
            ASSERT_NE(cash, nullptr);
            EXPECT_EQ(cash->amount, Decimal(e.cash));
            std::map<std::string, std::string> quantities;
            // Positions sold down to zero are left out, and the maps are then compared as a whole,
            // so an unexpected open position fails just as a missing one does. Quantities are
            // compared as text, so "80" must match toString() exactly, whereas cash is compared as
            // a Decimal.
            for (const PositionState& p : state->positions())
                if (p.quantity() != Decimal("0")) quantities[symbolOf[p.assetId]] = p.quantity().toString();
            EXPECT_EQ(quantities, e.quantities);
        }
    }

    // Members are built in this order and destroyed in reverse. The time zone is set before any
    // date is made, the directory outlives the database file in it, and the clock, handed to the
    // service by reference, outlives the service.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("demo.sqlite"));
    TestDataService service{database, clock};
};

TEST_F(TestDataServiceTest, SeedWritesTheDemoLedgerWhoseKernelResultMatchesItsFigures) {
    await(service.seed());
    const auto acc = accounts();
    ASSERT_EQ(acc.size(), 3u);
    EXPECT_EQ(listed().size(), 9u);
    const auto act = activities();
    ASSERT_EQ(act.size(), 19u);
    EXPECT_EQ(kv("debug.test_data.seeded"), "true");
    // No base currency stored: USD, so CNY and HKD are priced against it.
    EXPECT_EQ(fxPairs().size(), 2u);

    expectDemoFigures(*compute(acc, act));
}

// Overwrites one seeded buy through the ordinary repository, then seeds again. The quantity goes
// from 50 to 1 and back to 50, and the unchanged counts show that the second seed updated rows
// instead of adding them.
TEST_F(TestDataServiceTest, SeedingAgainRestoresChangedValuesAndAddsNothing) {
    await(service.seed());
    ActivityRepository repo(*database, clock);
    auto changed = *await(repo.getById("seed-activity-usd-02"));
    ActivitySaveRequest edit;
    // Keeping the id makes the save replace the seeded row; the count of 19 at the end would
    // otherwise be 20.
    edit.id = changed.id;
    edit.accountId = changed.accountId;
    edit.activityDate = changed.activityDate;
    edit.currency = changed.currency;
    edit.type = ActivityType::buy;
    edit.assetId = changed.assetId;
    edit.quantity = Decimal("1");
    edit.unitPrice = Decimal("1");
    edit.amount = Decimal("1");
    await(repo.save(edit));
    await(service.seed());
    EXPECT_EQ(accounts().size(), 3u);
    EXPECT_EQ(listed().size(), 9u);
    EXPECT_EQ(activities().size(), 19u);
    EXPECT_EQ(await(repo.getById("seed-activity-usd-02"))->quantity, Decimal("50"));
}

// Mixes the user's rows with the demo's: an account of their own, which must survive, and an
// activity inside a demo account, which must go. After the reset there are 3 + 1 = 4 accounts but
// only 19 activities, so the extra deposit does not come back with its account.
TEST_F(TestDataServiceTest, ClearKeepsTheUsersOwnDataAndTheAssets) {
    AccountRepository accountsRepo(*database, clock);
    AccountInput own;
    own.id = "mine";
    own.name = "Mine";
    own.currency = "EUR";
    own.type = AccountType::cash;
    own.costBasisMethod = CostBasisMethod::fifo;
    await(accountsRepo.create(own));
    await(service.seed());
    ActivitySaveRequest extra;  // the user's own activity in a demo account goes with it
    extra.accountId = "seed-account-usd";
    extra.activityDate = DateTime::local(2024, 12, 1);
    extra.currency = "USD";
    extra.type = ActivityType::deposit;
    extra.amount = Decimal("5");
    await(ActivityRepository(*database, clock).save(extra));

    await(service.clear());
    const auto left = accounts();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "mine");
    EXPECT_TRUE(activities().empty());
    EXPECT_EQ(listed().size(), 9u);
    EXPECT_EQ(kv("debug.test_data.seeded"), "false");

    await(service.reset());
    EXPECT_EQ(accounts().size(), 4u);
    EXPECT_EQ(activities().size(), 19u);
}

TEST_F(TestDataServiceTest, WithACnyBaseOnlyTheOtherTwoCurrenciesGetPairs) {
    // Lower case and surrounding blanks are deliberate: the stored text must still count as CNY
    // for the pairs below to come out.
    await(DatabaseAppKvStore(database, nullptr).write("finance.base_currency", " cny "));
    await(service.seed());
    const auto pairs = fxPairs();
    ASSERT_EQ(pairs.size(), 2u);
    for (const std::string& p : pairs) EXPECT_NE(p.find("CNY"), std::string::npos) << p;
    // The two symbols are joined before the search, so the check holds whichever pair comes first
    // and whichever side of the slash a currency is on.
    EXPECT_NE((pairs[0] + pairs[1]).find("USD"), std::string::npos);
    EXPECT_NE((pairs[0] + pairs[1]).find("HKD"), std::string::npos);
}

TEST_F(TestDataServiceTest, SeededFollowsTheThreeDemoAccounts) {
    ProviderContainer container({databaseStateProvider.overrideWithValue(database)});
    auto sub = container.listen(testDataSeededProvider, [](const auto&, const auto&) {});
    // Gives an empty optional until the stream has delivered a value. An empty optional equals
    // neither true nor false, so the waits below pass on a delivered answer, not on the loading
    // state.
    auto seeded = [&] {
        const auto v = container.read(testDataSeededProvider);
        return v.valueOrNull() ? std::optional<bool>(*v.valueOrNull()) : std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return seeded() == false; }));
    await(service.seed());
    ASSERT_TRUE(waitUntil([&] { return seeded() == true; }));
    // Removing one of the three is enough to turn the answer to false, though the other two and
    // their activities are still there.
    await(AccountRepository(*database, clock).remove("seed-account-hkd"));
    ASSERT_TRUE(waitUntil([&] { return seeded() == false; }));
    await(service.reset());  // the missing account comes back
    ASSERT_TRUE(waitUntil([&] { return seeded() == true; }));
    EXPECT_EQ(activities().size(), 19u);
}

// The path the developer page takes: the controller read from the live container, with the kernel
// result and the seeded switch listened to as the shell and the page do.
TEST_F(TestDataServiceTest, TheControllerSeedsAndClearsThroughTheContainer) {
    // The container wants a shared clock, but this one is a member of the fixture; the empty
    // deleter lets the pointer refer to it without ever deleting it.
    ProviderContainer container({databaseStateProvider.overrideWithValue(database),
                                 clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](auto*) {}))});
    auto kernel = container.listen(kernelResultProvider, [](const auto&, const auto&) {});
    auto seededSub = container.listen(testDataSeededProvider, [](const auto&, const auto&) {});
    auto seeded = [&] {
        const auto v = container.read(testDataSeededProvider);
        return v.valueOrNull() ? std::optional<bool>(*v.valueOrNull()) : std::nullopt;
    };
    auto result = [&]() -> std::shared_ptr<const KernelResult> {
        const auto v = container.read(kernelResultProvider);
        return v.isData() ? *v.valueOrNull() : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return seeded() == false && result() != nullptr; }, 20000));
    // Kept as the reference for the comparison after seeding, and taken only once a first result
    // exists: with a null here, any result at all would look new.
    const auto before = result();

    auto controller = container.read(testDataControllerProvider);
    auto seeding = controller->seed();
    // The refresh runs on this thread's event loop, so the future is waited for while events are
    // processed. The await that follows finds it finished and brings out an error, if there was
    // one.
    ASSERT_TRUE(waitUntil([&] { return seeding.isFinished(); }, 20000));
    await(seeding);
    ASSERT_TRUE(waitUntil([&] { return seeded() == true; }));
    // The controller invalidated the views: a new result over the demo ledger.
    ASSERT_TRUE(waitUntil([&] { return result() && result() != before && result()->accountStates().find("seed-account-hkd"); },
                          20000));
    expectDemoFigures(*result());

    auto clearing = controller->clear();
    ASSERT_TRUE(waitUntil([&] { return clearing.isFinished(); }, 20000));
    await(clearing);
    ASSERT_TRUE(waitUntil([&] { return seeded() == false; }));
    EXPECT_TRUE(accounts().empty());
    EXPECT_EQ(listed().size(), 9u);
}

}  // namespace
}  // namespace qv
