#pragma once

#include "core/async/stream.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class AppKvStore;
class Clock;
class DateTime;

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The change log's part that synced app preferences need: one upsert event of the entity
// `appPreference` with the payload {"key", "value", "updatedAt"}. Runs inside the caller's transaction.
class AppPreferenceChangeLog {
public:
    virtual ~AppPreferenceChangeLog() = default;
    virtual void recordAppPreference(db::Executor& ex, const std::string& key, const DateTime& updatedAt,
                                     const std::string& value) = 0;
};

// Synced app preferences: each write goes to `app_kv` together with its change-log event.
class AppPreferenceRepository {
public:
    AppPreferenceRepository(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<AppKvStore> store,
                            std::shared_ptr<AppPreferenceChangeLog> changeLog, const Clock& clock);

    QFuture<std::optional<std::string>> read(const std::string& key);
    Stream<std::optional<std::string>> watch(const std::string& key);
    // The value and its change-log event in one transaction: both are stored or neither.
    QFuture<void> set(const std::string& key, const std::string& value);

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<AppKvStore> store_;
    std::shared_ptr<AppPreferenceChangeLog> changeLog_;
    const Clock& clock_;
};

// The change log of the live database. Until the sync change log exists, writing a synced
// preference fails rather than leaving the other devices silently behind.
extern const Provider<std::shared_ptr<AppPreferenceChangeLog>> appPreferenceChangeLogProvider;
extern const Provider<std::shared_ptr<AppPreferenceRepository>> appPreferenceRepositoryProvider;

}  // namespace qv
