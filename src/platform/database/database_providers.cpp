#include "platform/database/database_providers.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/database_error.h"
#include "core/database/secure_storage_secret_store.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const StateProvider<std::shared_ptr<db::AppDatabase>> databaseStateProvider{
    "databaseStateProvider",
    [](Ref&) -> std::shared_ptr<db::AppDatabase> { throw db::DatabaseNotProvidedException(); }};

const Provider<std::shared_ptr<db::AppDatabase>> appDatabaseProvider{
    "appDatabaseProvider", [](Ref& ref) { return ref.watch(databaseStateProvider); }};

const Provider<std::shared_ptr<db::DatabaseEncryptionKeyService>> databaseEncryptionKeyServiceProvider{
    "databaseEncryptionKeyServiceProvider", [](Ref& ref) {
        auto store = std::make_shared<db::SecureStorageSecretStore>(ref.watch(secureStorageServiceProvider));
        return std::make_shared<db::DatabaseEncryptionKeyService>(std::move(store));
    }};

}  // namespace qv
