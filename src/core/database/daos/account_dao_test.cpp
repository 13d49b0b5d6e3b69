/*
 * Runs the account and platform DAOs against database files in a temporary directory. Each test
 * opens its watch first, writes in one transaction and waits for that to finish, then checks the
 * results. Watched lists are polled for, because they may arrive after the write has finished. The
 * two tests also pin down a difference: a soft-deleted account is hidden from getById, a
 * soft-deleted platform is not.
 */
#include "core/database/daos/account_dao.h"

#include "core/database/daos/platform_dao.h"
#include "core/database/database_error.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include "support/test_values.h"

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;
using testing::waitUntil;

using test_values::at;

// `created` fills both the creation and the update time, so a later change to updatedAt alone
// shows up in a check.
AccountRecordsCompanion account(const std::string& id, std::int64_t created, bool archived = false) {
    AccountRecordsCompanion rest;
    rest.isArchived = archived;
    return AccountRecordsCompanion::insert(id, "Account " + id, "securities", "USD", at(created), at(created), rest);
}

using testing::idsOf;

TEST(AccountDaoTest, LiveAccountsOldestFirstArchivedOnRequestSoftDeleteKeepsTheRow) {
    qv::testing::TempDir dir;
    auto log = std::make_shared<RecordingLog>();
    auto db = openDatabase(dir.file("a.sqlite"), std::nullopt, log);
    AccountDao dao(*db);
    std::vector<std::vector<std::string>> watched;
    auto handle = dao.watchAll(false, [&](const std::vector<AccountRecord>& rows) { watched.push_back(idsOf(rows)); });
    // Inserted out of time order, so that the result cannot come from insertion order: by creation
    // time the rows are d (50), a (100), b (200), c (300). With d deleted and b archived, the
    // plain list is a, c and the full one a, b, c.
    db->transaction([&](Executor& ex) {
          dao.upsert(ex, account("c", 300));
          dao.upsert(ex, account("a", 100));
          dao.upsert(ex, account("b", 200, true));
          dao.upsert(ex, account("d", 50));
          EXPECT_EQ(dao.softDeleteById(ex, "d", at(900)), 1);
          // An unknown id must not throw here, or the whole transaction would fail with it.
          EXPECT_EQ(dao.softDeleteById(ex, "nobody", at(900)), 0);
      }).waitForFinished();
    const auto [plain, archived, deleted, byId] =
        db->run([&](Executor& ex) {
              return std::tuple(idsOf(dao.getAll(ex)), idsOf(dao.getAll(ex, true)), dao.getById(ex, "d"),
                                dao.getById(ex, "a"));
          }).result();
    EXPECT_EQ(plain, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(archived, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(deleted, std::nullopt);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->name, "Account a");
    // Selected directly, without a deleted_at condition, since getById would hide the row whose
    // timestamps are checked next.
    const auto stored = db->run([](Executor& ex) { return ex.selectOne<AccountRecord>("WHERE id = 'd'"); }).result();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->deletedAt->toUtc(), at(900));
    EXPECT_EQ(stored->updatedAt.toUtc(), at(900));
    // Only the latest delivery is compared: earlier ones may hold a list from before the writes.
    // The empty check comes first because back() needs an element.
    ASSERT_TRUE(waitUntil([&] { return !watched.empty() && watched.back() == std::vector<std::string>{"a", "c"}; }));

    // An upsert of an existing id updates only the columns it carries.
    AccountRecordsCompanion rename;
    rename.id = "a";
    rename.name = "Renamed";
    db->run([&](Executor& ex) { dao.upsert(ex, rename); }).waitForFinished();
    const auto renamed = db->run([&](Executor& ex) { return dao.getById(ex, "a"); }).result();
    EXPECT_EQ(renamed->name, "Renamed");
    EXPECT_EQ(renamed->createdAt.toUtc(), at(100));

    auto lines = log->lines();
    for (const char* line :
         {"info: 保存账户 | id=a", "info: 软删除账户 | id=d | 影响行数=1", "info: 软删除账户 | id=nobody | 影响行数=0"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A partial row without the id is refused before any SQL.
    EXPECT_THROW(db->run([&](Executor& ex) { dao.upsert(ex, AccountRecordsCompanion{}); }).waitForFinished(),
                 DatabaseException);
}

// Soft-deletes one of four platforms, then expects the watch to drop it and getById to still
// return it.
TEST(PlatformDaoTest, WatchLeavesOutDeletedByOrderThenNameGetByIdDoesNot) {
    qv::testing::TempDir dir;
    auto db = openDatabase(dir.file("p.sqlite"));
    PlatformDao dao(*db);
    std::vector<std::vector<std::string>> watched;
    auto handle = dao.watchAll([&](const std::vector<PlatformRecord>& rows) {
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(r.name);
        watched.push_back(names);
    });
    db->transaction([&](Executor& ex) {
          // Zeta goes in before Alpha with the same order 1, so only the tie-break on name can put
          // Alpha first. First leads with order 0; Gone, also 0, would come second if it were not
          // deleted.
          for (const auto& [id, name, order] : {std::tuple("1", "Zeta", 1), std::tuple("2", "Alpha", 1),
                                                std::tuple("3", "First", 0), std::tuple("4", "Gone", 0)}) {
              PlatformRecordsCompanion rest;
              rest.sortOrder = order;
              dao.upsert(ex, PlatformRecordsCompanion::insert(id, name, at(1), at(1), rest));
          }
          EXPECT_EQ(dao.softDeleteById(ex, "4", at(5)), 1);
      }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] {
        return !watched.empty() && watched.back() == std::vector<std::string>{"First", "Alpha", "Zeta"};
    }));
    const auto gone = db->run([&](Executor& ex) { return dao.getById(ex, "4"); }).result();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deletedAt->toUtc(), at(5));
}

}  // namespace
}  // namespace qv::db
