/*
 * Runs the account repository on the fixture's database with a clock the tests move by hand, and
 * checks both the stored rows and the change-log events. Events are reduced to four fields so that
 * expected lists compare by value. The repository's getById hides deleted rows, so raw and
 * deletedAt query the tables directly for those. Covered are creating, reviving, updating,
 * archiving, cascading deletes and rollback.
 */
#include "portfolio/ledger/account_repository.h"

#include "core/database/sync/sync_payloads.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "support/ledger_repository_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

// Holds the outbox fields a test can predict; the defaulted equality compares all four, including
// the payload.
struct Event {
    std::string entity;
    std::string entityId;
    std::string op;
    std::string payload;
    bool operator==(const Event&) const = default;
};

// The payload isn't printed, so two events that differ only there look the same in a failure
// message.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.entity << "/" << e.entityId << "/" << e.op;
}

class AccountRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    std::vector<Event> events() {
        std::vector<Event> out;
        for (const auto& r : outbox()) out.push_back({r.entity, r.entityId, r.op, r.payload});
        return out;
    }
    // Empty both for a missing row and for one that isn't deleted, so an empty result proves a row
    // live only if it is known to exist.
    std::optional<std::string> deletedAt(const std::string& table, const std::string& id) {
        return await(db->run([&](db::Executor& ex) -> std::optional<std::string> {
            const auto v = ex.selectValue("SELECT deleted_at FROM " + table + " WHERE id = ?", {id});
            if (!v || v->isNull()) return std::nullopt;
            return v->toText();
        }));
    }
    // Finds deleted rows too, unlike the repository's getById.
    std::optional<AccountRecord> raw(const std::string& id) { return rowById<AccountRecord>(id); }
    AccountInput input(const std::string& name = "Broker") {
        AccountInput in;
        in.name = name;
        in.type = AccountType::securities;
        // Lower case here, so that tests can see it stored as "USD".
        in.currency = "usd";
        in.costBasisMethod = CostBasisMethod::fifo;
        return in;
    }

    // Initialised before SetUp runs, so the base class must have created db and clock in its
    // constructor.
    AccountRepository repo{*db, clock};
};

TEST_F(AccountRepositoryTest, CreateStoresTheRowAndItsEvent) {
    auto in = input("  Broker ");
    in.historicalProfit = Decimal("12.50");
    const AccountRecord a = await(repo.create(in));
    EXPECT_EQ(a.name, "Broker");
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.trackingMode, "transactions");
    EXPECT_TRUE(a.isActive);
    EXPECT_FALSE(a.isArchived);
    EXPECT_FALSE(a.isDefault);
    // The profit given as 12.50 is stored without its trailing zero, as "12.5".
    EXPECT_EQ(a.metaJson, R"({"accounting":{"costBasisMethod":"fifo"},"historicalPnl":{"profit":"12.5"}})");
    EXPECT_TRUE(a.createdAt.isAtSameMomentAs(clock.nowUtc()));
    // A UUID in text form has 36 characters: 32 hex digits and four hyphens.
    EXPECT_EQ(a.id.size(), 36u);
    // Exactly one event, whose payload must match the returned row.
    EXPECT_EQ(events(), (std::vector<Event>{{"account", a.id, "upsert", SyncPayloads::account(a)}}));
}

// With the first create at second 0, the second at 60 keeps creation time 0 and gets update time
// 60. After the remove, the create at 120 starts afresh with creation time 120.
TEST_F(AccountRepositoryTest, CreateUnderAnIdKeepsALiveAccountAndRevivesADeletedOne) {
    auto in = input();
    in.id = "seed-account-usd";
    const auto first = await(repo.create(in));
    clock.advanceSeconds(60);
    const auto again = await(repo.create(in));
    EXPECT_TRUE(again.createdAt.isAtSameMomentAs(first.createdAt));
    EXPECT_TRUE(again.updatedAt.isAtSameMomentAs(clock.nowUtc()));

    await(repo.remove("seed-account-usd"));
    clock.advanceSeconds(60);
    const auto revived = await(repo.create(in));
    EXPECT_TRUE(revived.createdAt.isAtSameMomentAs(clock.nowUtc()));
    EXPECT_EQ(revived.deletedAt, std::nullopt);
}

TEST_F(AccountRepositoryTest, ATableCheckFailureWritesNothing) {
    auto in = input();
    in.currency = " usd";  // not trimmed: four characters
    // The failed upsert ends the transaction before an event is recorded, so both the accounts and
    // the log must be empty.
    EXPECT_ANY_THROW(await(repo.create(in)));
    EXPECT_TRUE(await(repo.getAll()).empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(AccountRepositoryTest, UpdateAndArchiveAppendEventsOnlyForLiveRows) {
    const auto a = await(repo.create(input()));
    auto in = input("Renamed");
    in.costBasisMethod = CostBasisMethod::lifo;
    in.portfolioId = std::nullopt;
    clock.advanceSeconds(5);
    await(repo.update(a, in));
    const auto updated = *await(repo.getById(a.id));
    EXPECT_EQ(updated.name, "Renamed");
    EXPECT_EQ(updated.costBasisMethod, "lifo");
    EXPECT_EQ(updated.metaJson, R"({"accounting":{"costBasisMethod":"lifo"}})");
    await(repo.setArchived(updated, true));
    EXPECT_TRUE(await(repo.getById(a.id))->isArchived);
    // One event each for the create, the update and the archiving.
    EXPECT_EQ(events().size(), 3u);

    await(repo.remove(a.id));
    const auto deletedAtBefore = deletedAt("account_records", a.id);
    // The record in updated was read before the delete, so it carries no deletion time; writing
    // from it must change the name without reviving the row.
    await(repo.update(updated, input("Ghost")));
    EXPECT_EQ(raw(a.id)->name, "Ghost");
    await(repo.setArchived(updated, false));
    // The upserts ran, but the row stays deleted and gets no event.
    EXPECT_FALSE(raw(a.id)->isArchived);
    EXPECT_EQ(deletedAt("account_records", a.id), deletedAtBefore);
    // Only the remove has added an event since the count of three.
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(AccountRepositoryTest, DeleteCascadesToLiveRowsWithEventsInOrder) {
    const auto a = await(repo.create(input()));
    const auto other = await(repo.create(input("Other")));
    const std::string t = "2024-01-01T00:00:00.000Z";
    // act1 and act2 stay live, actOld is marked deleted below, and otherAct belongs to the other
    // account, so just the first two may be deleted by the cascade.
    for (const char* id : {"act1", "act2", "actOld"})
        exec(
            "INSERT INTO activity_records(id, account_id, type, activity_date, currency, created_at, updated_at) "
            "VALUES (?, ?, 'deposit', ?, 'USD', ?, ?)",
            {id, a.id, t, t, t});
    exec(
        "INSERT INTO activity_records(id, account_id, type, activity_date, currency, created_at, updated_at) "
        "VALUES ('otherAct', ?, 'deposit', ?, 'USD', ?, ?)",
        {other.id, t, t, t});
    exec("UPDATE activity_records SET deleted_at = ? WHERE id = 'actOld'", {t});
    exec("INSERT INTO holdings_snapshot_records(id, account_id, snapshot_date, created_at) VALUES ('snap', ?, ?, ?)",
         {a.id, t, t});
    // The two creates have already logged events, so only the part of the log past this count is
    // checked.
    const auto before = events().size();

    clock.advanceSeconds(30);
    await(repo.remove(a.id));
    const auto all = events();
    const std::vector<Event> appended(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Two activities, one snapshot and the account; no contribution limit was inserted, so none is
    // logged.
    ASSERT_EQ(appended.size(), 4u);
    EXPECT_EQ(appended[0].entity, "activity");
    EXPECT_EQ(appended[1].entity, "activity");
    // The query that collects the ids has no ORDER BY, so the two activities are compared as a
    // set.
    EXPECT_EQ((std::set<std::string>{appended[0].entityId, appended[1].entityId}),
              (std::set<std::string>{"act1", "act2"}));
    EXPECT_EQ(appended[2], (Event{"holdings_snapshot", "snap", "delete", "{}"}));
    EXPECT_EQ(appended[3], (Event{"account", a.id, "delete", "{}"}));
    for (const auto& e : appended) EXPECT_EQ(e.payload, "{}");

    EXPECT_TRUE(deletedAt("activity_records", "act1"));
    EXPECT_EQ(deletedAt("activity_records", "actOld"), t);  // keeps its old deletion
    EXPECT_FALSE(deletedAt("activity_records", "otherAct"));
    EXPECT_TRUE(deletedAt("holdings_snapshot_records", "snap"));
    EXPECT_EQ(await(repo.getById(a.id)), std::nullopt);

    // Deleting again moves the deletion time and appends another account event.
    clock.advanceSeconds(30);
    await(repo.remove(a.id));
    EXPECT_EQ(events().back(), (Event{"account", a.id, "delete", "{}"}));
    // Just one more event, because the activities and the snapshot are no longer live and aren't
    // logged again.
    EXPECT_EQ(events().size(), all.size() + 1);
}

TEST_F(AccountRepositoryTest, DeletingOrRevivingAnAccountWithoutActivitiesLeavesAMarker) {
    auto in = input();
    in.id = "acc-empty";
    await(repo.create(in));
    const auto markerVersion = [&]() -> std::optional<std::int64_t> {
        return await(db->run([](db::Executor& ex) -> std::optional<std::int64_t> {
            const auto v = ex.selectValue("SELECT version FROM projection_state_records WHERE scope = 'acc-empty'");
            if (!v || v->isNull()) return std::nullopt;
            return std::stoll(v->toText());
        }));
    };
    // Empties the table after the create, so a marker found later must come from the delete.
    exec("DELETE FROM projection_state_records");
    await(repo.remove("acc-empty"));
    const auto afterDelete = markerVersion();
    ASSERT_TRUE(afterDelete);
    // Moves the clock on before the revive, whose marker must have a higher version than the one
    // left by the delete.
    clock.advanceSeconds(1);
    await(repo.create(in));
    ASSERT_TRUE(markerVersion());
    EXPECT_GT(*markerVersion(), *afterDelete);
}

TEST_F(AccountRepositoryTest, AFailureInsideAnOuterTransactionRollsItAllBack) {
    const auto a = await(repo.create(input()));
    const auto before = events().size();
    // Both calls take the running executor and join the outer transaction, so the create that
    // fails also undoes the remove that had succeeded. The account must be live again and the
    // remove's event gone.
    EXPECT_ANY_THROW(await(db->transaction([&](db::Executor& ex) {
        repo.remove(ex, a.id);
        auto bad = input("");  // the table refuses an empty name
        repo.create(ex, bad);
    })));
    EXPECT_TRUE(await(repo.getById(a.id)));
    EXPECT_EQ(events().size(), before);
}

}  // namespace
}  // namespace qv
