#pragma once

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/widget_target_records.h"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;

// The writer of widget targets and the reader their consumers watch. A target is one row per trimmed
// (logical id, subject key, target key), kept for ever: clearing soft-deletes it and the next save of the
// same keys revives it under the same id. Each write is one transaction with its change-log event.
class WidgetTargetRepository {
public:
    WidgetTargetRepository(db::AppDatabase& db, const Clock& clock);

    // Live targets, most recently updated first.
    db::WatchHandle watchAll(std::function<void(const std::vector<WidgetTargetRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Live targets of exactly this logical id (not trimmed), by subject key, then target key.
    db::WatchHandle watchForLogicalId(std::string logicalId,
                                      std::function<void(const std::vector<WidgetTargetRecord>&)> onData,
                                      std::function<void(const std::exception_ptr&)> onError = {}) const;
    QFuture<std::vector<WidgetTargetRecord>> getAllByLogicalId(std::string logicalId) const;
    // The row of the trimmed keys; a soft-deleted one only with includeDeleted.
    QFuture<std::optional<WidgetTargetRecord>> getByKey(std::string logicalId, std::string subjectKey,
                                                        std::string targetKey, bool includeDeleted = false) const;

    // Creates, updates or revives the target and gives the stored row. A blank logical id or target key fails
    // with an ArgumentError before the database is touched. Neither the value nor the kind is checked here.
    QFuture<WidgetTargetRecord> save(std::string logicalId, std::string subjectKey, std::string targetKey,
                                     Decimal targetValue, std::optional<std::string> valueKind,
                                     std::optional<std::string> currency = std::nullopt);
    // Soft-deletes the live target of the keys; without one nothing is written.
    QFuture<void> clear(std::string logicalId, std::string subjectKey, std::string targetKey);

private:
    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
