/*
 * Defines the holder of the live database, the view of it that readers watch, and the key service.
 * The holder has no default value: its initial function throws, so an override must come before
 * the first read.
 */
#include "platform/database/database_providers.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/database_error.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const StateProvider<std::shared_ptr<db::AppDatabase>> databaseStateProvider{
    "databaseStateProvider",
    [](Ref&) -> std::shared_ptr<db::AppDatabase> { throw db::DatabaseNotProvidedException(); }};

const Provider<std::shared_ptr<db::AppDatabase>> appDatabaseProvider{
    "appDatabaseProvider", [](Ref& ref) { return ref.watch(databaseStateProvider); }};

const Provider<std::shared_ptr<db::DatabaseEncryptionKeyService>> databaseEncryptionKeyServiceProvider{
    "databaseEncryptionKeyServiceProvider", [](Ref& ref) {
        // Watched, so a replaced secure storage gives a new key service.
        return std::make_shared<db::DatabaseEncryptionKeyService>(ref.watch(secureStorageServiceProvider));
    }};

}  // namespace qv
