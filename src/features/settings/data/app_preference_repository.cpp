/*
 * Stores synced app preferences so that a value is never kept without its change-log event. Reads
 * and watches are handed to the key-value store, while a write opens its own database transaction
 * for the row and the event. The providers at the end wire this up.
 */
#include "features/settings/data/app_preference_repository.h"

#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"

#include <stdexcept>

namespace qv {

// The clock is held by reference and must outlive the repository.
AppPreferenceRepository::AppPreferenceRepository(std::shared_ptr<db::AppDatabase> database,
                                                 std::shared_ptr<AppKvStore> store,
                                                 std::shared_ptr<AppPreferenceChangeLog> changeLog, const Clock& clock)
    : database_(std::move(database)), store_(std::move(store)), changeLog_(std::move(changeLog)), clock_(clock) {}

QFuture<std::optional<std::string>> AppPreferenceRepository::read(const std::string& key) {
    return store_->read(key);
}

Stream<std::optional<std::string>> AppPreferenceRepository::watch(const std::string& key) {
    return store_->watch(key);
}

QFuture<void> AppPreferenceRepository::set(const std::string& key, const std::string& value) {
    // Read once, so the row and its event carry the same time.
    const DateTime updatedAt = clock_.nowUtc();
    // The callback holds copies and not `this`, so it does not depend on the repository still
    // being there when it runs.
    auto changeLog = changeLog_;
    return database_->transaction([key, value, updatedAt, changeLog](db::Executor& ex) {
        DatabaseAppKvStore::writeIn(ex, key, value, updatedAt);
        // Throwing here rolls back the row written just above.
        if (!changeLog) throw std::logic_error("the sync change log is not available");
        changeLog->recordAppPreference(ex, key, updatedAt, value);
    });
}

// Null by default; a container that supports synced writes has to override it.
const Provider<std::shared_ptr<AppPreferenceChangeLog>> appPreferenceChangeLogProvider{
    "appPreferenceChangeLogProvider", [](Ref&) { return std::shared_ptr<AppPreferenceChangeLog>(); }};

const Provider<std::shared_ptr<AppPreferenceRepository>> appPreferenceRepositoryProvider{
    "appPreferenceRepositoryProvider", [](Ref& ref) {
        return std::make_shared<AppPreferenceRepository>(ref.watch(appDatabaseProvider), ref.watch(appKvStoreProvider),
                                                         ref.watch(appPreferenceChangeLogProvider), systemClock());
    }};

}  // namespace qv
