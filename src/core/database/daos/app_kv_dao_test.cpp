/*
 * Runs AppKvDao on a database file in a temporary directory, with a fake clock and a log that
 * keeps its lines. One test checks stored values, times and exact log lines, the other follows a
 * watched key through a write and a delete.
 */
#include "core/database/daos/app_kv_dao.h"

#include "core/database/tables/app_kv.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;
using testing::waitUntil;

// The order of the members matters: the directory must exist before the database file is opened in
// it, and the dao refers to both the database and the clock. They are destroyed in reverse, so the
// database goes before its directory.
struct AppKvDaoTest : ::testing::Test {
    qv::testing::TempDir dir;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("kv.sqlite"), std::nullopt, log);
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    AppKvDao dao{*db, clock};

    // Compares whole lines, including the level in front, so a change to a log text in the dao
    // also fails these tests.
    bool logged(const std::string& line) const {
        for (const auto& l : log->lines())
            if (l == line) return true;
        return false;
    }
};

TEST_F(AppKvDaoTest, ReadsWritesAndDeletes) {
    const auto [missing, empty] =
        db->run([&](Executor& ex) { return std::pair(dao.read(ex, "theme"), dao.readAll(ex)); }).result();
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(logged("debug: 读取键值 | key=theme | 命中=false"));
    EXPECT_TRUE(logged("debug: 读取全部键值 | 数量=0"));

    db->run([&](Executor& ex) { dao.write(ex, "theme", "dark"); }).waitForFinished();
    // Moves the clock to 12:01 between the writes, so the time checked below can only come from
    // the second one.
    clock.advanceSeconds(60);
    db->run([&](Executor& ex) { dao.write(ex, "theme", "日本"); }).waitForFinished();
    const auto rows = db->run([](Executor& ex) { return ex.selectRows<AppKvData>(); }).result();
    // A single row shows that the second write replaced the value instead of adding another row
    // for the key.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "日本");
    EXPECT_EQ(rows[0].updatedAt.toUtc(), DateTime::utc(2024, 3, 5, 12, 1));
    EXPECT_TRUE(logged("info: 写入键值成功 | key=theme | 内容长度=2"));  // UTF-16 units, not bytes
    EXPECT_EQ(db->run([&](Executor& ex) { return dao.read(ex, "theme"); }).result(), "日本");
    EXPECT_TRUE(logged("debug: 读取键值 | key=theme | 命中=true"));

    // The second delete finds nothing left, hence the counts 1 and then 0 in the log.
    db->run([&](Executor& ex) {
          dao.deleteByKey(ex, "theme");
          dao.deleteByKey(ex, "theme");
      }).waitForFinished();
    EXPECT_TRUE(logged("info: 删除键值 | key=theme | 影响行数=1"));
    EXPECT_TRUE(logged("info: 删除键值 | key=theme | 影响行数=0"));
}

TEST_F(AppKvDaoTest, WatchFollowsWritesAndDeletes) {
    std::vector<std::optional<std::string>> seen;
    std::vector<std::map<std::string, std::string>> all;
    auto one = dao.watch("k", [&](const std::optional<std::string>& v) { seen.push_back(v); });
    auto every = dao.watchAll([&](const std::map<std::string, std::string>& m) { all.push_back(m); });
    // Waits for both first deliveries before writing. Otherwise a watch could see the table for
    // the first time with the value already in it, and the checks for an empty start would fail.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1 && all.size() == 1; }));
    EXPECT_EQ(seen[0], std::nullopt);
    EXPECT_TRUE(all[0].empty());
    db->run([&](Executor& ex) { dao.write(ex, "k", "v"); }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2 && all.size() == 2; }));
    EXPECT_EQ(seen[1], "v");
    EXPECT_EQ(all[1], (std::map<std::string, std::string>{{"k", "v"}}));
    db->run([&](Executor& ex) { dao.deleteByKey(ex, "k"); }).waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    // A deleted key is delivered as nullopt, the same as one that was never written.
    EXPECT_EQ(seen[2], std::nullopt);
    EXPECT_TRUE(logged("debug: 监听到键值变化 | key=k | 命中=true"));
}

}  // namespace
}  // namespace qv::db
