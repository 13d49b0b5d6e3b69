/*
 * Runs the repository against an SQLite file in a temporary directory, with a clock that moves
 * only when a test advances it. Tests write through the repository, wait for the returned future,
 * then compare the stored rows and the change-log events with what the call promised. Because time
 * stands still between advances, stamps can be compared for exact equality. Reading the tables
 * directly lets a test see soft-deleted rows and notice a write that should not have happened.
 */
#include "features/dashboard/data/widget_target_repository.h"

#include "core/database/tables/sync_outbox_records.h"
#include "core/error/argument_error.h"
#include "core/ids/sync_ids.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <new>

namespace qv {
namespace {

using db::testing::await;
using Strings = std::vector<std::string>;

class WidgetTargetRepositoryTest : public ::testing::Test {
protected:
    // Flattens the change log to "entity/id/op" strings in the order the events were added, so one
    // comparison covers count, order and content.
    Strings events() {
        return await(db->run([](db::Executor& ex) {
            Strings out;
            for (const auto& r : ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"))
                out.push_back(r.entity + "/" + r.entityId + "/" + r.op);
            return out;
        }));
    }
    // Goes round the repository's own reads, so soft-deleted rows are included. Tests index the
    // result by the order in which rows were first saved.
    std::vector<WidgetTargetRecord> allRows() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<WidgetTargetRecord>("ORDER BY rowid"); }));
    }
    // Takes the value as text so that a number such as 120.5 reaches Decimal without passing
    // through a double. The defaults suit tests that care only about keys and times.
    WidgetTargetRecord save(const std::string& logical, const std::string& subject, const std::string& key,
                            const char* value, std::optional<std::string> kind = std::string("price"),
                            std::optional<std::string> currency = std::string("USD")) {
        return await(repo.save(logical, subject, key, Decimal(value), kind, currency));
    }

    // The order of these members matters: the repository keeps references to the database and the
    // clock, and the database file lies in the directory. Members are destroyed in reverse, so the
    // repository goes first and the directory last.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("targets.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 2, 1, 9)};
    WidgetTargetRepository repo{*db, clock};
};

TEST_F(WidgetTargetRepositoryTest, SaveClearSaveKeepsOneRowAndRecordsUpsertDeleteUpsert) {
    const auto first = save("holdings_pnl|g1", "asset-1", "take_profit", "120.5");
    // The id is computed from the three keys alone, which is why the save after a clear can be
    // expected to give the same one.
    const std::string id = SyncIds::widgetTarget("holdings_pnl|g1", "asset-1", "take_profit");
    EXPECT_EQ(first.id, id);
    EXPECT_EQ(first.createdAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_FALSE(first.deletedAt.has_value());

    // With five minutes before each later step, the save, the clear and the revival happen at
    // 09:00, 09:05 and 09:10, so a stamp taken from the wrong step shows up.
    clock.advanceSeconds(300);
    await(repo.clear("holdings_pnl|g1", "asset-1", "take_profit"));
    auto rows = allRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deletedAt->microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_EQ(rows[0].updatedAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_EQ(rows[0].targetValue, Decimal("120.5"));  // a clear changes nothing else
    EXPECT_FALSE(await(repo.getByKey("holdings_pnl|g1", "asset-1", "take_profit")).has_value());
    EXPECT_TRUE(await(repo.getByKey("holdings_pnl|g1", "asset-1", "take_profit", true)).has_value());

    clock.advanceSeconds(300);
    const auto revived = save("holdings_pnl|g1", "asset-1", "take_profit", "130");
    EXPECT_EQ(revived.id, id);
    // Revival is an update of the old row: the creation time stays at 09:00 while the update time
    // moves to 09:10.
    EXPECT_EQ(revived.createdAt, first.createdAt);
    EXPECT_EQ(revived.updatedAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_FALSE(revived.deletedAt.has_value());
    EXPECT_EQ(revived.targetValue, Decimal("130"));
    // The table holds only the latest state, one row, while the log keeps all three steps.
    EXPECT_EQ(allRows().size(), 1u);
    EXPECT_EQ(events(), (Strings{"widget_target/" + id + "/upsert", "widget_target/" + id + "/delete",
                                 "widget_target/" + id + "/upsert"}));
}

// Each case leaves just one key blank, so the expected argument name is unambiguous. The last one
// shows that a tab counts as blank too.
TEST_F(WidgetTargetRepositoryTest, BlankKeysAreRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* logical;
        const char* key;
        const char* name;
        const char* message;
    } cases[] = {
        {"   ", "build", "logicalId", "目标必须关联组件"},
        {"", "build", "logicalId", "目标必须关联组件"},
        {"holdings_detail|g", "", "targetKey", "目标字段不能为空"},
        {"holdings_detail|g", " \t", "targetKey", "目标字段不能为空"},
    };
    for (const auto& c : cases) {
        try {
            // The wait is inside the try block, so the error is caught whether the call itself
            // throws or the future carries it.
            await(repo.save(c.logical, "a", c.key, Decimal(1), std::nullopt));
            ADD_FAILURE() << "saved " << c.logical << "/" << c.key;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Checked once after the loop: a single row or event left by any of the four cases would fail
    // here.
    EXPECT_TRUE(allRows().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(WidgetTargetRepositoryTest, KeysAreStoredTrimmedAndOptionalTextsBlankToNull) {
    // The empty subject key is accepted and stored as it is; only the logical id and the target
    // key must have text.
    const auto row = save("  holdings_weight|risk|g  ", "", " weight ", "0.25", std::string("  "), std::string(" usd "));
    EXPECT_EQ(row.logicalId, "holdings_weight|risk|g");
    EXPECT_EQ(row.subjectKey, "");
    EXPECT_EQ(row.targetKey, "weight");
    EXPECT_FALSE(row.valueKind.has_value());
    EXPECT_EQ(row.currency, std::optional<std::string>("usd"));  // case is the caller's

    // A negative value is stored unchanged. Kind and currency are treated separately: " ratio " is
    // trimmed and kept, while the blank currency becomes null.
    const auto zero = save("w1", "s", "k", "-3", std::string(" ratio "), std::string("   "));
    EXPECT_EQ(zero.targetValue, Decimal("-3"));
    EXPECT_EQ(zero.valueKind, std::optional<std::string>("ratio"));
    EXPECT_FALSE(zero.currency.has_value());

    // Reads by key trim; the logical-id list takes the id as given.
    EXPECT_TRUE(await(repo.getByKey(" holdings_weight|risk|g ", " ", "weight ")).has_value());
    EXPECT_TRUE(await(repo.getAllByLogicalId(" holdings_weight|risk|g")).empty());
    EXPECT_EQ(await(repo.getAllByLogicalId("holdings_weight|risk|g")).size(), 1u);
}

// Of the three clears only the second finds a live target. The first meets no row and the third a
// row already soft-deleted, so the log ends with two events: the upsert and one delete.
TEST_F(WidgetTargetRepositoryTest, ClearingWithoutALiveTargetWritesNothing) {
    await(repo.clear("nobody", "a", "build"));
    save("g", "a", "build", "1");
    await(repo.clear("g", "a", "build"));
    const auto before = events();
    await(repo.clear("g", "a", "build"));  // already cleared
    EXPECT_EQ(events(), before);
    EXPECT_EQ(before.size(), 2u);
}

TEST_F(WidgetTargetRepositoryTest, ListsOrderNewestFirstOrBySubjectThenKey) {
    // The saves are one second apart because the newest-first order needs distinct update times.
    // The first target is cleared at the end and must appear in neither list.
    save("g", "b", "stop_loss", "1");
    clock.advanceSeconds(1);
    save("g", "a", "take_profit", "2");
    clock.advanceSeconds(1);
    save("g", "a", "build", "3");
    clock.advanceSeconds(1);
    save("other", "", "weight", "4");
    await(repo.clear("g", "b", "stop_loss"));

    Strings byLogical;
    for (const auto& r : await(repo.getAllByLogicalId("g"))) byLogical.push_back(r.subjectKey + ":" + r.targetKey);
    // Both rows have subject "a", so the target key decides: "build" comes first although it was
    // saved later.
    EXPECT_EQ(byLogical, (Strings{"a:build", "a:take_profit"}));

    // The callback writes to these two by reference. They are declared before the handle, so the
    // handle is destroyed first when the test ends.
    std::vector<WidgetTargetRecord> all;
    bool received = false;
    auto handle = repo.watchAll([&](const std::vector<WidgetTargetRecord>& rows) {
        all = rows;
        received = true;
    });
    ASSERT_TRUE(db::testing::waitUntil([&] { return received; }));
    Strings newest;
    for (const auto& r : all) newest.push_back(r.logicalId + ":" + r.targetKey);
    EXPECT_EQ(newest, (Strings{"other:weight", "g:build", "g:take_profit"}));

    // A write re-emits.
    clock.advanceSeconds(1);
    // This target was the oldest of the three live ones. It can reach the front only through a new
    // delivery, so the wait cannot be satisfied by the first list.
    save("g", "a", "take_profit", "9");
    EXPECT_TRUE(db::testing::waitUntil([&] { return !all.empty() && all.front().targetKey == "take_profit"; }));
}

// The page that asked may be gone, and the repository with it, before the database thread takes the writes.
TEST_F(WidgetTargetRepositoryTest, WritesQueuedByARepositoryAlreadyGoneStillLand) {
    // Gives the later clear a live target to delete; without it the clear would write nothing and
    // prove nothing.
    save("holdings_pnl|g1", "asset-1", "stop_loss", "80");
    clock.advanceSeconds(60);
    std::promise<void> open;
    // Holds up the database thread until the promise is set, so both writes below are still queued
    // when the repository is destroyed. The shared future makes the lambda copyable.
    auto gate = db->run([wait = open.get_future().share()](db::Executor&) { wait.wait(); });

    // Raw storage with placement new lets the destructor run by hand while the bytes stay ours to
    // overwrite. The database and the clock live on in the fixture.
    alignas(WidgetTargetRepository) unsigned char storage[sizeof(WidgetTargetRepository)];
    auto* gone = new (storage) WidgetTargetRepository(*db, clock);
    auto saved = gone->save("holdings_pnl|g2", "asset-2", "take_profit", Decimal("150"), std::string("price"));
    auto cleared = gone->clear("holdings_pnl|g1", "asset-1", "stop_loss");
    gone->~WidgetTargetRepository();
    // What the repository held is garbage now: a task still reading it would not get far.
    std::memset(storage, 0xA5, sizeof storage);
    // Must come after the destruction and the overwrite; opened earlier, the writes could run
    // while the repository still existed.
    open.set_value();

    await(gate);
    EXPECT_EQ(await(saved).targetValue, Decimal("150"));
    await(cleared);
    const auto rows = allRows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[0].deletedAt.has_value());
    EXPECT_EQ(rows[0].deletedAt->microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    EXPECT_FALSE(rows[1].deletedAt.has_value());
    const std::string first = SyncIds::widgetTarget("holdings_pnl|g1", "asset-1", "stop_loss");
    const std::string second = SyncIds::widgetTarget("holdings_pnl|g2", "asset-2", "take_profit");
    // The events follow the order of the queue: the early save, then the queued save, then the
    // queued clear.
    EXPECT_EQ(events(), (Strings{"widget_target/" + first + "/upsert", "widget_target/" + second + "/upsert",
                                 "widget_target/" + first + "/delete"}));
}

}  // namespace
}  // namespace qv
