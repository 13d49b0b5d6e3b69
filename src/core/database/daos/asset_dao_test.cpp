/*
 * Exercises the asset DAO on a database file in a temporary directory, with a log that records its
 * lines and a clock the tests move by hand. The fixture seeds live, inactive and soft-deleted
 * assets, so each read has rows it must leave out. Narrow updates are checked by comparing whole
 * rows before and after, and restoring is checked through the row, the log and the unique symbol
 * key.
 */
#include "core/database/daos/asset_dao.h"

#include "core/database/database_error.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include "support/test_values.h"

namespace qv::db {
namespace {

using testing::openDatabase;
using testing::RecordingLog;

using test_values::at;

AssetRecordsCompanion asset(const std::string& id, const std::string& symbol, const std::string& currency = "USD") {
    return AssetRecordsCompanion::insert(id, symbol, "Asset " + symbol, currency, at(1), at(1));
}

// Sorting is for reads that promise no order; leave it off where the order itself is under test.
std::vector<std::string> idsOf(std::vector<AssetRecord> rows, bool sorted = false) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    if (sorted) std::sort(out.begin(), out.end());
    return out;
}

struct AssetDaoTest : ::testing::Test {
    AssetDaoTest() {
        db->transaction([&](Executor& ex) {
              // MSFT goes in before AAPL, so a list in symbol order cannot come from insertion
              // order by chance.
              dao.upsert(ex, asset("b", "MSFT"));
              dao.upsert(ex, asset("a", "AAPL"));
              AssetRecordsCompanion inactive = asset("i", "IBM");
              inactive.isActive = false;
              dao.upsert(ex, inactive);
              AssetRecordsCompanion deleted = asset("d", "DELL");
              deleted.deletedAt = at(5);
              deleted.isActive = false;
              // Shares its type with the live EURUSD asset, so the read by instrument type has a
              // deleted row to filter out.
              deleted.instrumentType = "fx";
              dao.upsert(ex, deleted);
              AssetRecordsCompanion fx = asset("fx", "EURUSD");
              fx.instrumentType = "fx";
              dao.upsert(ex, fx);
          }).waitForFinished();
    }
    template <class Fn>
    auto run(Fn fn) {
        // result() waits for the work and rethrows its exception, which the refusal check in the
        // restore test relies on.
        return db->run(fn).result();
    }

    // Members are built in this order and destroyed in reverse: the DAO goes before the database
    // and clock it refers to, and the directory goes last.
    qv::testing::TempDir dir;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<AppDatabase> db = openDatabase(dir.file("assets.sqlite"), std::nullopt, log);
    qv::testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    AssetDao dao{*db, clock};
};

TEST_F(AssetDaoTest, Reads) {
    // AAPL, EURUSD, MSFT in symbol order; IBM is inactive and DELL is deleted, so neither appears.
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getAll(ex); })), (std::vector<std::string>{"a", "fx", "b"}));
    EXPECT_FALSE(run([&](Executor& ex) { return dao.getById(ex, "d"); }));
    EXPECT_TRUE(run([&](Executor& ex) { return dao.getById(ex, "d", true); }));
    EXPECT_EQ(idsOf(run([&](Executor& ex) {
                        // The repeated "a" must come back once, "d" is deleted and "zz" does not
                        // exist, which leaves "a" and the inactive "i".
                        return dao.getByIds(ex, {"a", "d", "i", "a", "zz"});
                    }),
                    true),
              (std::vector<std::string>{"a", "i"}));
    EXPECT_EQ(idsOf(run([&](Executor& ex) { return dao.getByInstrumentType(ex, "fx"); })),
              std::vector<std::string>{"fx"});
    const auto inactive = run([&](Executor& ex) { return dao.findBySymbol(ex, "IBM", "USD"); });
    ASSERT_TRUE(inactive);
    EXPECT_EQ(inactive->id, "i");
    // IBM is stored in USD only, so the symbol alone must not match.
    EXPECT_FALSE(run([&](Executor& ex) { return dao.findBySymbol(ex, "IBM", "EUR"); }));
}

TEST_F(AssetDaoTest, NarrowUpdatesTouchOnlyTheirColumnsAndUpdatedAt) {
    const auto before = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    run([&](Executor& ex) {
        dao.updateProfile(ex, "a", {.sector = "Technology", .strike = Decimal("12.50")});
        return 0;
    });
    auto after = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    EXPECT_EQ(after.sector, "Technology");
    EXPECT_EQ(after.strike, Decimal("12.5"));
    EXPECT_EQ(after.updatedAt.toUtc(), DateTime::utc(2024, 3, 5, 12));
    // Put the three expected changes back, so that one whole-row comparison covers every other
    // column.
    after.sector = before.sector;
    after.strike = before.strike;
    after.updatedAt = before.updatedAt;
    EXPECT_EQ(after, before);  // nothing else changed

    // Ten seconds on, the new updated_at can be told from the one the first update wrote.
    clock.advanceSeconds(10);
    run([&](Executor& ex) {
        // An empty profile must leave the sector set above in place.
        dao.updateProfile(ex, "a", {});
        dao.setPreferredProvider(ex, "a", "yahoo");
        dao.setQuoteMode(ex, "a", "manual");
        return 0;
    });
    auto a = *run([&](Executor& ex) { return dao.getById(ex, "a"); });
    EXPECT_EQ(a.preferredProvider, "yahoo");
    EXPECT_EQ(a.quoteMode, "manual");
    EXPECT_EQ(a.sector, "Technology");
    EXPECT_EQ(a.updatedAt.toUtc(), DateTime::utc(2024, 3, 5, 12, 0, 10));
    run([&](Executor& ex) {
        // No provider must clear the stored "yahoo", not be skipped as a value not given.
        dao.setPreferredProvider(ex, "a", std::nullopt);
        return 0;
    });
    EXPECT_EQ(run([&](Executor& ex) { return dao.getById(ex, "a"); })->preferredProvider, std::nullopt);
}

TEST_F(AssetDaoTest, RestoreMakesADeletedAssetLiveAndActive) {
    run([&](Executor& ex) {
        dao.restore(ex, "d");
        return 0;
    });
    // Read without deleted rows, so finding it at all shows that deleted_at was cleared.
    const auto d = run([&](Executor& ex) { return dao.getById(ex, "d"); });
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isActive);
    const auto lines = log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info: 恢复资产 | id=d | 影响行数=1"), lines.end());
    // The symbol index is not a conflict target: a second live DELL in USD is refused.
    EXPECT_THROW(run([&](Executor& ex) {
                     dao.upsert(ex, asset("d2", "DELL"));
                     return 0;
                 }),
                 SqliteException);
}

}  // namespace
}  // namespace qv::db
