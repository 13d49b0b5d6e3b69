#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

// The accounts table. Reads and writes run on the caller's executor, so they join its transaction.
class AccountDao {
public:
    explicit AccountDao(AppDatabase& db) : db_(db) {}

    // A live account by id.
    std::optional<AccountRecord> getById(Executor& ex, const std::string& id) const;
    // Live accounts, oldest first; archived ones only when asked for.
    std::vector<AccountRecord> getAll(Executor& ex, bool includeArchived = false) const;
    WatchHandle watchAll(bool includeArchived, std::function<void(const std::vector<AccountRecord>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    // The companion must carry the id.
    void upsert(Executor& ex, const AccountRecordsCompanion& c) const;
    // Sets updated_at and deleted_at to `at`; the row stays. The number of rows changed.
    int softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const;

private:
    AppDatabase& db_;
};

}  // namespace qv::db
