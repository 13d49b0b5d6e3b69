/*
 * Keeps holdings snapshots and their sync events in step. The overloads that return a future open
 * a transaction and pass its executor to the overload of the same name, which does the work, so
 * code already inside a transaction calls the executor form directly. record reads the rows back
 * from the tables, so they must be written first. carryForwardIfEmpty queues no event itself; it
 * has to run before record for the copied rows to be in the payload.
 */
#include "portfolio/data/holdings_snapshot_repository.h"

#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/value_codec.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "portfolio/ledger/soft_delete.h"

namespace qv {

HoldingsSnapshotRepository::HoldingsSnapshotRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), outbox_(db, clock) {}

QFuture<void> HoldingsSnapshotRepository::record(std::string snapshotId) {
    // The id is moved into the lambda because the work may run after this call has returned;
    // `this` is captured as a plain pointer, so the repository must outlive the work.
    return db_.transaction([this, snapshotId = std::move(snapshotId)](db::Executor& ex) { record(ex, snapshotId); });
}

void HoldingsSnapshotRepository::record(db::Executor& ex, const std::string& snapshotId) const {
    ex.transaction([&] {
        const auto header = ex.selectOne<HoldingsSnapshotRecord>("WHERE id = ? AND deleted_at IS NULL", {snapshotId});
        if (!header) return;
        // SQLite promises no row order without ORDER BY; sorting by rowid gives the payload's
        // lists a fixed one.
        const auto positions =
            ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY rowid", {snapshotId});
        const auto balances =
            ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY rowid", {snapshotId});
        outbox_.recordHoldingsSnapshot(ex, *header, positions, balances);
    });
}

QFuture<void> HoldingsSnapshotRepository::remove(std::string snapshotId) {
    return db_.transaction([this, snapshotId = std::move(snapshotId)](db::Executor& ex) { remove(ex, snapshotId); });
}

void HoldingsSnapshotRepository::remove(db::Executor& ex, const std::string& snapshotId) const {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        markDeleted<HoldingsSnapshotRecordsCompanion>(ex, now, "id = ?", {snapshotId});
        outbox_.recordDelete(ex, SyncEntity::holdingsSnapshot, snapshotId);
    });
}

void HoldingsSnapshotRepository::carryForwardIfEmpty(db::Executor& ex, const std::string& accountId,
                                                     const std::string& snapshotId, const DateTime& day) {
    // SELECT EXISTS gives exactly one row holding 0 or 1, so the result can be dereferenced
    // unchecked. One row of either kind is enough to stop the copy.
    const bool hasRows =
        ex.selectValue("SELECT EXISTS (SELECT 1 FROM snapshot_position_records WHERE snapshot_id = ?) OR "
                       "EXISTS (SELECT 1 FROM snapshot_balance_records WHERE snapshot_id = ?)",
                       {snapshotId, snapshotId})
            ->toInt() != 0;
    if (hasRows) return;
    // The date test is strict: with live snapshots on 1, 3 and 5 March and a `day` of 5 March, the
    // rows of 3 March are copied.
    const auto previous = ex.selectOne<HoldingsSnapshotRecord>(
        "WHERE account_id = ? AND snapshot_date < ? AND deleted_at IS NULL ORDER BY snapshot_date DESC LIMIT 1",
        {accountId, db::codec::toSql(day)});
    if (!previous) return;
    for (auto p : ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY rowid", {previous->id})) {
        // The source rows stay in the table, so each copy needs an id of its own.
        p.id = newUuidV4();
        p.snapshotId = snapshotId;
        ex.insertRow(p);
    }
    for (auto b : ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY rowid", {previous->id})) {
        b.id = newUuidV4();
        b.snapshotId = snapshotId;
        ex.insertRow(b);
    }
}

}  // namespace qv
