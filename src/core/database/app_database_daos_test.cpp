/*
 * Checks that one database returns the same DAO object on each call, and that two open databases
 * share neither DAO objects nor stored values.
 */
#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

TEST(AppDatabaseDaosTest, EachDatabaseHandsOutItsOwnDaos) {
    qv::testing::TempDir dir;
    auto first = testing::openDatabase(dir.file("first.sqlite"));
    auto second = testing::openDatabase(dir.file("second.sqlite"));
    EXPECT_EQ(&first->appKvDao(), &first->appKvDao());
    EXPECT_NE(static_cast<void*>(&first->quoteSyncStateDao()), static_cast<void*>(&second->quoteSyncStateDao()));
    // Waited for, so that the reads below come after the commit.
    first->transaction([&](Executor& ex) { first->appKvDao().write(ex, "k", "one"); }).waitForFinished();
    EXPECT_EQ(first->run([&](Executor& ex) { return first->appKvDao().read(ex, "k"); }).result(), "one");
    // The write went to the first file only.
    EXPECT_EQ(second->run([&](Executor& ex) { return second->appKvDao().read(ex, "k"); }).result(), std::nullopt);
}

}  // namespace
}  // namespace qv::db
