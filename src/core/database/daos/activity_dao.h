#pragma once

#include "core/database/activity_rows.h"
#include "core/database/app_database.h"
#include "core/database/tables/activity_records.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

// The latest and the earliest activity date of an asset.
struct ActivityDateBounds {
    std::optional<DateTime> max;
    std::optional<DateTime> min;
    bool operator==(const ActivityDateBounds&) const = default;
};

// The ledger of activities. Reads and writes run on the caller's executor, so they join its transaction.
class ActivityDao {
public:
    explicit ActivityDao(AppDatabase& db);
    ActivityDao(AppDatabase& db, const Clock& clock);

    std::optional<ActivityRecord> getById(Executor& ex, const std::string& id) const;
    std::vector<ActivityRecord> getByIds(Executor& ex, const std::vector<std::string>& ids) const;
    // By date, then creation time.
    std::vector<ActivityRecord> getAll(Executor& ex) const;
    // The live transfer_in and transfer_out legs, in the order getAll gives them.
    std::vector<ActivityRecord> getTransferLegs(Executor& ex) const;
    std::vector<ActivityRecord> getForAccount(Executor& ex, const std::string& accountId) const;
    // By date only.
    std::vector<ActivityRecord> getForAsset(Executor& ex, const std::string& assetId) const;
    // Newest date first, then newest creation; one shared read per change.
    WatchHandle watchAll(std::function<void(const ActivityRows&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    std::optional<ActivityRecord> findByIdempotencyKey(Executor& ex, const std::string& key) const;
    // The keys among `keys` that live activities use; 400 keys per statement.
    std::set<std::string> existingIdempotencyKeys(Executor& ex, const std::vector<std::string>& keys) const;
    std::optional<DateTime> firstActivityDateOverall(Executor& ex) const;
    std::map<std::string, ActivityDateBounds> boundsByAsset(Executor& ex) const;

    // The companion must carry id and type.
    void upsert(Executor& ex, const ActivityRecordsCompanion& c) const;
    // All or nothing; a stored row with the same id is rewritten whole (absent columns take their defaults).
    void insertAll(Executor& ex, const std::vector<ActivityRecordsCompanion>& rows) const;
    // The same for rows that stay where they are (another thread may read them meanwhile).
    void insertInPlace(Executor& ex, std::span<const ActivityRecordsCompanion> rows) const;
    int softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const;
    // Notes change only when given.
    void setMetadata(Executor& ex, const std::string& id, const std::optional<std::string>& metadataJson,
                     const std::optional<std::string>& notes) const;
    void markReviewed(Executor& ex, const std::vector<std::string>& ids) const;
    void setExternal(Executor& ex, const std::string& id) const;
    void setSourceGroupId(Executor& ex, const std::string& id, const std::optional<std::string>& groupId) const;
    void clearSourceGroup(Executor& ex, const std::string& groupId) const;

private:
    AppDatabase& db_;
    const Clock& clock_;
};

// Every live activity newest first as the watched list reads them, in `parts` stretches of rowids read side
// by side on connections of their own where the database allows it (as large tables are read), else in one
// read; `rowids`, when given, gets each row's rowid in the same order.
std::vector<ActivityRecord> liveActivitiesNewestFirstInParts(Executor& ex, std::size_t parts,
                                                             std::vector<std::int64_t>* rowids = nullptr);

}  // namespace qv::db
