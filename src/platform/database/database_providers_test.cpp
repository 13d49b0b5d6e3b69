#include "platform/database/database_providers.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/tables/portfolio_records.h"
#include "core/security/secure_store.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::Executor;

PortfolioRecordsCompanion portfolio(const std::string& id) {
    const auto t = DateTime::fromUnixSeconds(1000, true);
    return PortfolioRecordsCompanion::insert(id, "P " + id, t, t);
}

TEST(DatabaseProvidersTest, WithoutStartUpTheDatabaseIsNotProvided) {
    ProviderContainer c;
    try {
        c.read(appDatabaseProvider);
        FAIL();
    } catch (const db::DatabaseNotProvidedException& e) {
        EXPECT_STREQ(e.what(), "databaseStateProvider must be overridden during bootstrap.");
    }
}

TEST(DatabaseProvidersTest, ASwapMovesEveryReaderToTheNewFile) {
    qv::testing::TempDir dir;
    auto first = db::testing::openDatabase(dir.file("first.sqlite"));
    first->run([](Executor& ex) { ex.insert(portfolio("old")); }).waitForFinished();
    ProviderContainer c({databaseStateProvider.overrideWithValue(first)});

    std::vector<std::shared_ptr<db::AppDatabase>> seen;
    auto sub = c.listen(appDatabaseProvider, [&](const auto&, const auto& next) { seen.push_back(next); });
    EXPECT_EQ(c.read(appDatabaseProvider), first);

    // The swap: close the live instance, open the new one fully, then hand it over.
    auto old = c.read(databaseStateProvider);
    old->close().waitForFinished();
    auto second = db::testing::openDatabase(dir.file("second.sqlite"));
    second
        ->run([](Executor& ex) {
            ex.selectValue("SELECT 1");
            ex.insert(portfolio("new"));
        })
        .waitForFinished();
    c.read(databaseStateProvider.notifier())->set(second);

    ASSERT_TRUE(db::testing::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), second);
    const auto rows = c.read(appDatabaseProvider)->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>(); });
    ASSERT_EQ(rows.result().size(), 1u);
    EXPECT_EQ(rows.result()[0].id, "new");
    EXPECT_THROW(old->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(),
                 db::DatabaseClosedException);
}

TEST(DatabaseProvidersTest, TheKeyServiceUsesTheContainersSecureStorage) {
    auto store = std::make_shared<InMemorySecureStore>();
    ProviderContainer c(
        {secureStorageServiceProvider.overrideWithValue(std::make_shared<SecureStorageService>(store))});
    const auto key = c.read(databaseEncryptionKeyServiceProvider)->ensureKey().result();
    EXPECT_EQ(store->read("database_encryption_key"), key);
}

}  // namespace
}  // namespace qv
