#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/quote_sync_state_records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

// Quote-sync bookkeeping, one row per asset. Reads and writes run on the caller's executor, so they join its
// transaction. The rewrites after a failure, of the data source and of the profile stamp are each one
// statement, so two of them for the same asset cannot lose a count or a value.
class QuoteSyncStateDao {
public:
    explicit QuoteSyncStateDao(AppDatabase& db);
    QuoteSyncStateDao(AppDatabase& db, const Clock& clock);

    std::vector<QuoteSyncStateRecord> getAll(Executor& ex) const;
    WatchHandle watchAll(std::function<void(const std::vector<QuoteSyncStateRecord>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    std::optional<QuoteSyncStateRecord> getByAssetId(Executor& ex, const std::string& assetId) const;
    void upsert(Executor& ex, const QuoteSyncStateRecordsCompanion& c) const;
    // Synced now: the error count back to 0. An asset without a row gets none.
    void updateAfterSync(Executor& ex, const std::string& assetId) const;
    // One more failure with its message; creates the row (count 1) when the asset has none.
    void updateAfterFailure(Executor& ex, const std::string& assetId, const std::string& message) const;
    void setDataSource(Executor& ex, const std::string& assetId, const std::string& source) const;
    void markProfileEnriched(Executor& ex, const std::string& assetId) const;

private:
    AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv::db
