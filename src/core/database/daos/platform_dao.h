#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/platform_records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

// The platforms table. Reads and writes run on the caller's executor, so they join its transaction.
class PlatformDao {
public:
    explicit PlatformDao(AppDatabase& db) : db_(db) {}

    // Live platforms by sort order, then name.
    WatchHandle watchAll(std::function<void(const std::vector<PlatformRecord>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Soft-deleted platforms too.
    std::optional<PlatformRecord> getById(Executor& ex, const std::string& id) const;
    void upsert(Executor& ex, const PlatformRecordsCompanion& c) const;
    int softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const;

private:
    AppDatabase& db_;
};

}  // namespace qv::db
