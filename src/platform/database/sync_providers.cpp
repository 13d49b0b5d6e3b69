/*
 * Builds the sync repositories and the outbox service over whichever database is live. All three
 * come from one helper and watch the database provider, so a swap gives new objects.
 */
#include "platform/database/sync_providers.h"

#include "core/database/sync/sync_outbox_service.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"

namespace qv {

namespace {

// An object over the database that keeps the database alive as long as it lives.
template <class T>
std::shared_ptr<T> over(const std::shared_ptr<db::AppDatabase>& database) {
    // The object is built on a plain reference to the database, so the deleter holds the shared
    // pointer. The object is deleted first and the database released afterwards.
    return std::shared_ptr<T>(new T(*database, systemClock()), [database](T* p) { delete p; });
}

}  // namespace

const Provider<std::shared_ptr<db::SyncStateRepository>> syncStateRepositoryProvider{
    "syncStateRepositoryProvider",
    [](Ref& ref) { return over<db::SyncStateRepository>(ref.watch(appDatabaseProvider)); }};

const Provider<std::shared_ptr<db::SyncOutboxRepository>> syncOutboxRepositoryProvider{
    "syncOutboxRepositoryProvider",
    [](Ref& ref) { return over<db::SyncOutboxRepository>(ref.watch(appDatabaseProvider)); }};

const Provider<std::shared_ptr<db::SyncOutboxService>> syncOutboxServiceProvider{
    "syncOutboxServiceProvider", [](Ref& ref) { return over<db::SyncOutboxService>(ref.watch(appDatabaseProvider)); }};

}  // namespace qv
