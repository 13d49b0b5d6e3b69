#pragma once

#include "core/async/stream.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv {

class AppLogger;
class DateTime;

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The settings that travel with the data: text values under text keys in `app_kv`.
class AppKvStore {
public:
    virtual ~AppKvStore() = default;
    // The key's value; nothing when there is no row.
    virtual QFuture<std::optional<std::string>> read(const std::string& key) = 0;
    // Inserts or updates the key's row; nothing is added to the change log.
    virtual QFuture<void> write(const std::string& key, const std::string& value) = 0;
    // The key's value at once and after every change of the table.
    virtual Stream<std::optional<std::string>> watch(const std::string& key) = 0;
};

// Over the live database.
class DatabaseAppKvStore : public AppKvStore {
public:
    DatabaseAppKvStore(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<AppLogger> logger);

    QFuture<std::optional<std::string>> read(const std::string& key) override;
    QFuture<void> write(const std::string& key, const std::string& value) override;
    Stream<std::optional<std::string>> watch(const std::string& key) override;

    // The same write inside a running transaction.
    static void writeIn(db::Executor& ex, const std::string& key, const std::string& value, const DateTime& updatedAt);
    static std::optional<std::string> readIn(db::Executor& ex, const std::string& key);

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<AppLogger> logger_;
};

}  // namespace qv
