#pragma once

#include "features/sync/domain/sync_apply_event.h"

#include <QFuture>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

class Clock;
struct SyncConflictRecord;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// Applies remote changes to the local tables by last-writer-wins against each row's meta row, keeps the
// tombstones, conflicts and applied-event ids, advances the local clock past the newest remote one, and asks
// the projection for a full rebuild after a batch that wrote something. A batch is one transaction; each event
// runs inside a savepoint, so an event refused by a constraint leaves nothing of itself behind.
class SyncApplyService {
public:
    explicit SyncApplyService(std::shared_ptr<db::AppDatabase> db);
    SyncApplyService(std::shared_ptr<db::AppDatabase> db, const Clock& clock);

    // Runs inside the batch's transaction before the first event (the snapshot restore clears tables here).
    using BeforeApply = std::function<void(db::Executor&)>;

    // The number of events whose row was written. With `rebuild` false the caller rebuilds the projection
    // itself (once after several batches, as a pull of many pages does) with rebuildProjection.
    QFuture<int> applyBatch(std::vector<SyncApplyEvent> events, BeforeApply beforeApply = {},
                            bool rebuildWhenEmpty = false, bool rebuild = true) const;
    // A snapshot's rows as one batch into the synced tables emptied first (clearSyncedTablesForSnapshot), then
    // the full projection rebuild. The activities' per-row projection markers are written set-based after
    // the rows, in the same transaction.
    QFuture<int> applySnapshot(std::vector<SyncApplyEvent> events) const;
    // The full projection rebuild that follows batches that wrote.
    QFuture<void> rebuildProjection() const;
    // Applies the remote side of a recorded conflict as a new event. Fails with std::logic_error
    // "The conflict does not contain a usable remote payload." when there is none to apply.
    QFuture<void> resolveConflictWithRemote(const SyncConflictRecord& conflict) const;

    // The most events of pulled pages the engine hands over as one batch: a batch up to this size applies with a
    // page cache that holds what it touches.
    static constexpr std::size_t kLargestGroupEvents = 5000;

    static constexpr const char* kUnusableConflict = "The conflict does not contain a usable remote payload.";

private:
    QFuture<int> run(std::vector<SyncApplyEvent> events, BeforeApply beforeApply, bool intoEmptied,
                     bool rebuildWhenEmpty, bool rebuild) const;

    std::shared_ptr<db::AppDatabase> db_;
    const Clock& clock_;
};

}  // namespace qv
