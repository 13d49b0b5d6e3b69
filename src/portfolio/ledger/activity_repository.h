#pragma once

#include "core/database/activity_rows.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "portfolio/ledger/activity_save_row.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;

// The writer of activities. Every write is one transaction with its change-log events; inside another
// write's transaction it joins it, and its failure fails the whole.
class ActivityRepository {
public:
    ActivityRepository(db::AppDatabase& db, const Clock& clock);

    // Live activities, newest first; one shared read per change.
    db::WatchHandle watchAll(std::function<void(const ActivityRows&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Live activities, oldest first.
    QFuture<std::vector<ActivityRecord>> getAll() const;
    QFuture<std::optional<ActivityRecord>> getById(const std::string& id) const;
    // Soft-deleted rows too; a blank key finds nothing.
    QFuture<std::optional<ActivityRecord>> findByIdempotencyKey(const std::string& key) const;

    // The saved activity's id.
    QFuture<std::string> save(ActivitySaveRequest request);
    QFuture<void> remove(std::string id);
    QFuture<void> markReviewed(std::vector<std::string> ids);
    QFuture<void> setExternal(std::string id);
    QFuture<void> linkPair(std::string first, std::string second, std::optional<std::string> groupId = std::nullopt);
    QFuture<void> unlinkPair(std::string groupId);
    QFuture<void> createSameAccountFx(std::string accountId, std::string accountCurrency, DateTime date,
                                      std::string fromCurrency, Decimal fromAmount, std::string toCurrency,
                                      Decimal toAmount);
    // Folds the charge lines and notes of `ids` into `keepId` and deletes them.
    QFuture<void> mergeDuplicates(std::vector<std::string> ids, std::string keepId);

    std::string save(db::Executor& ex, const ActivitySaveRequest& request);

private:
    std::optional<ActivityRecord> live(db::Executor& ex, const std::string& id) const;
    void recordIfLive(db::Executor& ex, const std::string& id) const;
    void softDelete(db::Executor& ex, const std::string& id, const DateTime& at) const;

    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
