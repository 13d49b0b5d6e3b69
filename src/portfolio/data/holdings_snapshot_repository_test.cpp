/*
 * Exercises the snapshot repository against a SQLite file in a temporary directory, with a fake
 * clock so that deletion times can be checked exactly. The repository tests write rows through
 * writeSnapshot inside a transaction, call record or remove, and then read the outbox and the row
 * counts back. The last test instead swaps the database under a provider container and compares
 * the repositories it hands out.
 */
#include "portfolio/data/holdings_snapshot_repository.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/text/number_text.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/holdings_snapshot_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/ledger_repository_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qv {
namespace {

using db::testing::await;

class HoldingsSnapshotRepositoryTest : public ::testing::Test {
protected:
    // Stores the account and the two assets that the rows from writeSnapshot name.
    void SetUp() override {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", t0, t0));
            for (const char* id : {"aapl", "msft"}) ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", t0, t0));
        }));
    }
    // The snapshot's rows as a dialog writes them.
    void writeSnapshot(db::Executor& ex, const std::string& id, int positions, int balances) {
        // The counter gives each snapshot its own day: the first in a test is dated 1 March 2024,
        // the second 2 March. A rolled-back write still uses up its day.
        const DateTime t = DateTime::utc(2024, 3, ++snapshots);
        ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, "acc", t, t));
        // `positions` can be at most 2, because the loop indexes this array directly.
        const char* assets[] = {"aapl", "msft"};
        // Quantities are 10 and 11, so a test can tell the rows apart and check their order.
        for (int i = 0; i < positions; ++i)
            ex.insert(SnapshotPositionRecordsCompanion::insert(id + "-p" + intText(i), id, assets[i],
                                                               Decimal(10 + i), "USD"));
        // The first balance is cash and any later one a liability, all at -5.5, so two balances
        // cover both kinds.
        for (int i = 0; i < balances; ++i)
            ex.insert(SnapshotBalanceRecordsCompanion::insert(id + "-b" + intText(i), id,
                                                              i == 0 ? "cash" : "liability", "USD", Decimal("-5.5")));
    }
    std::vector<SyncOutboxRecord> events() { return testing::outboxRows(*db); }
    // A table name cannot be bound as an SQL parameter, so it is joined into the text.
    // Soft-deleted rows are counted too.
    int count(const char* table) {
        return await(db->run([table](db::Executor& ex) {
            return static_cast<int>(ex.selectValue(std::string("SELECT count(*) FROM ") + table)->toInt());
        }));
    }

    DateTime t0 = DateTime::utc(2024, 1, 1);
    int snapshots = 0;
    testing::TempDir dir;
    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the file is opened, and `repo` takes references to the database and the clock, so it comes
    // last.
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("snapshots.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    HoldingsSnapshotRepository repo{*db, clock};
};

// Covers both overloads: s1 is recorded through the executor in the transaction that writes it, s2
// through the future form once its rows are committed.
TEST_F(HoldingsSnapshotRepositoryTest, RecordQueuesTheSnapshotWithItsRowsInTheWritersTransaction) {
    await(db->transaction([&](db::Executor& ex) {
        writeSnapshot(ex, "s1", 2, 2);
        repo.record(ex, "s1");
    }));
    await(db->transaction([&](db::Executor& ex) { writeSnapshot(ex, "s2", 0, 0); }));
    await(repo.record("s2"));

    const auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].entity, "holdings_snapshot");
    EXPECT_EQ(log[0].entityId, "s1");
    EXPECT_EQ(log[0].op, "upsert");
    const auto payload = nlohmann::json::parse(log[0].payload);
    EXPECT_EQ(payload["id"], "s1");
    EXPECT_EQ(payload["accountId"], "acc");
    ASSERT_EQ(payload["positions"].size(), 2u);
    EXPECT_EQ(payload["positions"][0]["assetId"], "aapl");
    // The second position holds 10 + 1. Decimals are expected as JSON strings, so a payload with
    // the number 11 would fail here.
    EXPECT_EQ(payload["positions"][1]["quantity"], "11");
    ASSERT_EQ(payload["balances"].size(), 2u);
    EXPECT_EQ(payload["balances"][1]["kind"], "liability");
    // The stored sign must reach the payload unchanged, even for a liability.
    EXPECT_EQ(payload["balances"][1]["amount"], "-5.5");

    // Without rows the lists are there and empty.
    const auto empty = nlohmann::json::parse(log[1].payload);
    EXPECT_EQ(log[1].entityId, "s2");
    EXPECT_TRUE(empty["positions"].is_array() && empty["positions"].empty());
    EXPECT_TRUE(empty["balances"].is_array() && empty["balances"].empty());
}

// The writer's rows and the event are one unit: a failure after record leaves neither, and a failing append
// takes the rows with it instead of leaving a snapshot that never syncs.
TEST_F(HoldingsSnapshotRepositoryTest, AFailedWriteStoresNeitherRowsNorEvent) {
    // The throw comes after record, when rows and event are already written in the open
    // transaction, so only a rollback can bring the counts back to zero.
    EXPECT_THROW(await(db->transaction([&](db::Executor& ex) {
                     writeSnapshot(ex, "s1", 2, 1);
                     repo.record(ex, "s1");
                     throw std::runtime_error("dialog failed");
                 })),
                 std::runtime_error);
    EXPECT_EQ(count("holdings_snapshot_records"), 0);
    EXPECT_EQ(count("snapshot_position_records"), 0);
    EXPECT_EQ(count("sync_outbox_records"), 0);
    // The sync metadata is checked as well, so that a leftover entry for the undone event would be
    // noticed.
    EXPECT_EQ(count("sync_entity_meta_records"), 0);

    // With its table gone the append inside record fails by itself, without a throw from the
    // writer. The outbox can't be counted from here on, so only the snapshot tables are.
    await(db->run([](db::Executor& ex) { ex.execute("DROP TABLE sync_outbox_records"); }));
    EXPECT_ANY_THROW(await(db->transaction([&](db::Executor& ex) {
        writeSnapshot(ex, "s2", 1, 0);
        repo.record(ex, "s2");
    })));
    EXPECT_EQ(count("holdings_snapshot_records"), 0);
    EXPECT_EQ(count("snapshot_position_records"), 0);
}

// Both ids end at record's early return: "gone" has a header, but its deletion mark fails the
// `deleted_at IS NULL` filter, and "missing" has no header at all.
TEST_F(HoldingsSnapshotRepositoryTest, RecordOfADeletedOrMissingSnapshotQueuesNothing) {
    await(db->transaction([&](db::Executor& ex) {
        writeSnapshot(ex, "gone", 1, 0);
        HoldingsSnapshotRecordsCompanion c;
        c.deletedAt = t0;
        ex.update(c, "id = ?", {std::string("gone")});
    }));
    await(repo.record("gone"));
    await(repo.record("missing"));
    EXPECT_TRUE(events().empty());
}

TEST_F(HoldingsSnapshotRepositoryTest, RemoveIsSoftAndAlwaysQueuesTheDeletion) {
    await(db->transaction([&](db::Executor& ex) { writeSnapshot(ex, "s1", 2, 1); }));
    await(repo.remove("s1"));
    // No header matches this id, yet remove queues the event without looking at whether a row was
    // marked.
    await(repo.remove("unknown"));

    const auto header = await(db->run(
        [](db::Executor& ex) { return ex.selectOne<HoldingsSnapshotRecord>("WHERE id = ?", {std::string("s1")}); }));
    ASSERT_TRUE(header && header->deletedAt && header->updatedAt);
    EXPECT_TRUE(header->deletedAt->isAtSameMomentAs(clock.nowUtc()));
    // Both stamps come from the single time that remove reads before its transaction, so they must
    // be equal, not just close.
    EXPECT_EQ(*header->updatedAt, *header->deletedAt);
    EXPECT_TRUE(header->snapshotDate.isAtSameMomentAs(DateTime::utc(2024, 3, 1)));
    // Only the header is marked; the two positions and the balance remain as rows.
    EXPECT_EQ(count("snapshot_position_records"), 2);
    EXPECT_EQ(count("snapshot_balance_records"), 1);
    EXPECT_EQ(count("holdings_snapshot_records"), 1);

    const auto log = events();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& [event, id] : {std::pair{log[0], "s1"}, std::pair{log[1], "unknown"}}) {
        EXPECT_EQ(event.entity, "holdings_snapshot");
        EXPECT_EQ(event.entityId, id);
        EXPECT_EQ(event.op, "delete");
        // A deletion carries no fields; the id travels in entityId alone.
        EXPECT_EQ(event.payload, "{}");
    }
}

TEST_F(HoldingsSnapshotRepositoryTest, TheProviderFollowsTheLiveDatabase) {
    testing::TempDir otherDir;
    auto other = db::testing::openDatabase(otherDir.file("other.sqlite"));
    // Overriding the database state, not the repository, keeps the real dependency chain in play,
    // so setting a new database has to travel through it.
    ProviderContainer c{{databaseStateProvider.overrideWithValue(db)}};
    const auto first = c.read(holdingsSnapshotRepositoryProvider);
    EXPECT_EQ(c.read(holdingsSnapshotRepositoryProvider), first);
    c.read(databaseStateProvider.notifier())->set(other);
    // `first` still owns the old repository, so a new one cannot reuse its address and the pointer
    // comparison is reliable.
    EXPECT_NE(c.read(holdingsSnapshotRepositoryProvider), first);
}

}  // namespace
}  // namespace qv
