#pragma once

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/time/date_time.h"

#include <QFuture>

#include <string>

namespace qv {

class Clock;

// Puts holdings snapshots on the change log. The dialogs write a snapshot's header, positions and
// balances themselves and then call record in the same transaction, so the rows and their event
// commit together: a snapshot is never stored without the event that syncs it.
class HoldingsSnapshotRepository {
public:
    HoldingsSnapshotRepository(db::AppDatabase& db, const Clock& clock);

    // Queues the live snapshot as it stands now, with its positions and balances nested; a deleted or
    // missing snapshot queues nothing. Inside a running transaction it joins it.
    QFuture<void> record(std::string snapshotId);
    void record(db::Executor& ex, const std::string& snapshotId) const;
    // Soft delete (the rows stay for the header's sake); the delete event is queued even when no row has
    // the id.
    QFuture<void> remove(std::string snapshotId);
    void remove(db::Executor& ex, const std::string& snapshotId) const;

    // Fills a snapshot that has no positions and no balances of its own with copies of the rows of the
    // account's latest live snapshot before `day`. The holdings are read as exactly the latest snapshot of a
    // day, so a new day's snapshot that held only what was just edited would drop everything else.
    static void carryForwardIfEmpty(db::Executor& ex, const std::string& accountId, const std::string& snapshotId,
                                    const DateTime& day);

private:
    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
