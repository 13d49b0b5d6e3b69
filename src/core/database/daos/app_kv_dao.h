#pragma once

#include "core/database/app_database.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qv {
class Clock;
}

namespace qv::db {

// The key-value table `app_kv`. Reads and writes run on the caller's executor, so they join its transaction.
class AppKvDao {
public:
    explicit AppKvDao(AppDatabase& db);
    AppKvDao(AppDatabase& db, const Clock& clock);

    std::optional<std::string> read(Executor& ex, const std::string& key) const;
    std::map<std::string, std::string> readAll(Executor& ex) const;
    WatchHandle watch(const std::string& key, std::function<void(const std::optional<std::string>&)> onData,
                      std::function<void(const std::exception_ptr&)> onError = {}) const;
    WatchHandle watchAll(std::function<void(const std::map<std::string, std::string>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Inserts or replaces the value, with updated_at = now.
    void write(Executor& ex, const std::string& key, const std::string& value) const;
    void deleteByKey(Executor& ex, const std::string& key) const;

private:
    AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv::db
