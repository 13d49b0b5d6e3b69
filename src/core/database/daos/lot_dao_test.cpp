/*
 * Checks that the lot DAO replaces lots and disposals as one unit, on a temporary database file.
 * The fixture gives each of two accounts one lot and one disposal, and the tests compare the ids
 * left in both tables after a replacement that succeeds, does nothing or fails.
 */
#include "core/database/daos/lot_dao.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::db {
namespace {

using testing::openDatabase;

DateTime t0() {
    return DateTime::fromUnixSeconds(0, true);
}

LotRecordsCompanion lot(const std::string& id, const std::string& account) {
    return LotRecordsCompanion::insert(id, account, "x", Decimal(10), Decimal(10), Decimal(100), Decimal(100), "USD",
                                       t0(), t0(), t0());
}

LotDisposalRecordsCompanion disposal(const std::string& id, const std::string& lotId, const std::string& account) {
    LotDisposalRecordsCompanion c = LotDisposalRecordsCompanion::insert(
        id, account, "x", Decimal(1), Decimal(12), Decimal(10), Decimal(2), Decimal(2), t0(), t0());
    // The insert helper does not take the lot id, so the link is set separately.
    c.lotId = lotId;
    return c;
}

struct LotDaoTest : ::testing::Test {
    LotDaoTest() {
        exec([](Executor& ex) {
            // The accounts and the asset go in first, since the lots and disposals name them by
            // id.
            for (const char* id : {"acc1", "acc2"})
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", t0(), t0()));
            ex.insert(AssetRecordsCompanion::insert("x", "X", "X", "USD", t0(), t0()));
        });
        exec([&](Executor& ex) {
            dao.replaceAll(ex, {disposal("d1", "l1", "acc1"), disposal("d2", "l2", "acc2")},
                           {lot("l1", "acc1"), lot("l2", "acc2")});
        });
    }
    // Throws if the work fails, so a test goes on only after a commit.
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }
    // Lots come first, then disposals, each sorted by id; the seeded state reads l1, l2, d1, d2.
    std::vector<std::string> ids() {
        return db
            ->run([](Executor& ex) {
                std::vector<std::string> out;
                for (const auto& r : ex.selectRows<LotRecord>("ORDER BY id")) out.push_back(r.id);
                for (const auto& r : ex.selectRows<LotDisposalRecord>("ORDER BY id")) out.push_back(r.id);
                return out;
            })
            .result();
    }

    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("lots.sqlite"));
    LotDao dao{*db};
};

TEST_F(LotDaoTest, ReplaceForAccountsTouchesOnlyThoseAccounts) {
    // Rows are passed on purpose with an empty account set: neither l9 nor d9 may be stored.
    exec([&](Executor& ex) { dao.replaceForAccounts(ex, {}, {disposal("d9", "l9", "acc1")}, {lot("l9", "acc1")}); });
    EXPECT_EQ(ids(), (std::vector<std::string>{"l1", "l2", "d1", "d2"}));
    exec([&](Executor& ex) {
        // l1 and d1 give way to l3 and d3, while l2 and d2 of the other account stay.
        dao.replaceForAccounts(ex, {"acc1"}, {disposal("d3", "l3", "acc1")}, {lot("l3", "acc1")});
    });
    EXPECT_EQ(ids(), (std::vector<std::string>{"l2", "l3", "d2", "d3"}));
}

TEST_F(LotDaoTest, AFailedReplacementKeepsTheOldRows) {
    // A repeated id among the new lots fails the plain insert: the deletes roll back with it.
    auto failed = db->transaction([&](Executor& ex) { dao.replaceAll(ex, {}, {lot("n", "acc1"), lot("n", "acc1")}); });
    EXPECT_THROW(failed.waitForFinished(), SqliteException);
    EXPECT_EQ(ids(), (std::vector<std::string>{"l1", "l2", "d1", "d2"}));
    failed = db->transaction([&](Executor& ex) {
        // The lot l5 is inserted before the disposal is tried, so its absence afterwards shows
        // that the rollback covers new rows as well as deleted ones.
        dao.replaceForAccounts(ex, {"acc2"}, {disposal("d1", "l2", "acc2")}, {lot("l5", "acc2")});
    });
    EXPECT_THROW(failed.waitForFinished(), SqliteException);  // d1 of acc1 is still there
    EXPECT_EQ(ids(), (std::vector<std::string>{"l1", "l2", "d1", "d2"}));

    // One call must empty both tables, as the id list covers lots and disposals.
    exec([&](Executor& ex) { dao.deleteAll(ex); });
    EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace qv::db
