/*
 * Runs an encryption change through a real container, with in-memory stores for preferences and
 * secrets and a temporary data directory. The test seeds one row in an unencrypted database, lets
 * the controller encrypt it, then reads the container again. It checks that a different, encrypted
 * instance is live, that the row came along, and that the flag went up and down once.
 */
#include "platform/database/database_maintenance_providers.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/executor.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_storage_service.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

// The controller over a real container: the swap reaches every reader of the live database, and the
// in-progress flag is true while the operation runs.
TEST(DatabaseMaintenanceProviders, EncryptionChangeSwapsTheLiveDatabaseOfTheContainer) {
    testing::TempDir dir;
    const QByteArray previous = qgetenv("QUENVALE_DATA_DIR");
    // Set before the first database is made, since that one is given a name and no path.
    qputenv("QUENVALE_DATA_DIR", dir.path().string().c_str());
    {
        // The inner block destroys the container and the databases while the variable still names
        // the temporary directory.
        auto database = std::make_shared<db::AppDatabase>("quenval", std::nullopt, nullptr);
        database
            ->run([](db::Executor& ex) {
                ex.execute(
                    "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                    "('a1', 'Broker', 'securities', 'USD', 1, 1)");
            })
            .waitForFinished();
        auto store = std::make_shared<InMemoryPreferencesStore>();
        std::shared_ptr<PreferencesService> preferences{
            PreferencesService::create(store, AppLogger("Quenval.偏好设置")).release()};
        auto keys = std::make_shared<db::DatabaseEncryptionKeyService>(
            std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));
        ProviderContainer c{{databaseStateProvider.overrideWithValue(database),
                             preferencesServiceProvider.overrideWithValue(preferences),
                             databaseEncryptionKeyServiceProvider.overrideWithValue(keys),
                             appLoggerProvider.overrideWithValue(AppLogger("Quenval"))}};
        std::vector<bool> flags;
        // The subscription is kept in a variable so that listening lasts through the whole
        // operation.
        auto sub = c.listen(databaseMaintenanceInProgressProvider,
                            [&](const auto&, const bool& next) { flags.push_back(next); });

        auto done = c.read(databaseMaintenanceControllerProvider)->setEncryptionEnabled(true);
        // The worker blocks until its calls have run on this thread, so the wait has to serve this
        // thread's events. A plain waitForFinished here would leave both sides waiting for each
        // other.
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 20000));
        EXPECT_TRUE(done.result().encrypted);
        auto live = c.read(appDatabaseProvider);
        EXPECT_NE(live, database);
        EXPECT_TRUE(live->encrypted());
        const auto count =
            live->run([](db::Executor& ex) { return ex.selectValue("SELECT count(*) FROM account_records")->toInt(); });
        // The one seeded account is found through the new instance, so the content was carried
        // over.
        EXPECT_EQ(count.result(), 1);
        // Exactly two changes: set once at the start, cleared once at the end.
        EXPECT_EQ(flags, (std::vector<bool>{true, false}));
        EXPECT_FALSE(c.read(databaseMaintenanceInProgressProvider));
    }
    qputenv("QUENVALE_DATA_DIR", previous);
}

}  // namespace
}  // namespace qv
