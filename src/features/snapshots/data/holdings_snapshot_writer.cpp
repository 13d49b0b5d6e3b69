/*
 * Writes manual holdings entries and finds, creates or revives the snapshot they belong to.
 * saveHoldingEntry resolves the snapshot, writes the row, switches the account's tracking mode and
 * then puts snapshot and account on the outbox, in that order and in one transaction. The two
 * delete functions remove a single row and record the snapshot again. Recording comes last in each
 * path, so that the queued event reflects the rows as changed.
 */
#include "features/snapshots/data/holdings_snapshot_writer.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/value_codec.h"
#include "core/ids/sync_ids.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "portfolio/data/holdings_snapshot_repository.h"

namespace qv {

// Run this inside a transaction, because reviving takes several statements. It queues nothing
// itself: the caller records the snapshot after adding its rows. Use the returned id, which can
// differ from the computed one when the row was found by account and date.
std::string ensureHoldingsSnapshot(db::Executor& ex, const std::string& accountId, const DateTime& day,
                                   const std::string& source, const DateTime& nowUtc) {
    const std::string id = SyncIds::holdingsSnapshot(accountId, day);
    // By id first: a row of this account and day stored at another instant (another time zone) still
    // carries the id, and inserting would collide with it.
    auto existing = ex.selectOne<HoldingsSnapshotRecord>("WHERE id = ?", {id});
    if (!existing)
        existing = ex.selectOne<HoldingsSnapshotRecord>("WHERE account_id = ? AND snapshot_date = ? LIMIT 1",
                                                        {accountId, db::codec::toSql(day)});
    if (!existing) {
        auto row = HoldingsSnapshotRecordsCompanion::insert(id, accountId, day, nowUtc);
        // Only a new row takes the source argument; a revived snapshot keeps the source it had.
        row.source = source;
        ex.insert(row);
        return id;
    }
    if (existing->deletedAt) {
        ex.deleteWhere<SnapshotPositionRecordsTable>("snapshot_id = ?", {existing->id});
        ex.deleteWhere<SnapshotBalanceRecordsTable>("snapshot_id = ?", {existing->id});
        // Fields left unset in a companion are not written, so account, date and source stay as
        // they are. Assigning nullopt to deletedAt does count as set and clears the column.
        HoldingsSnapshotRecordsCompanion revive;
        revive.updatedAt = nowUtc;
        revive.deletedAt = std::nullopt;
        ex.update(revive, "id = ?", {existing->id});
    }
    return existing->id;
}

void saveHoldingEntry(db::Executor& ex, db::AppDatabase& database, const Clock& clock, const SnapshotEntryInput& e) {
    const DateTime now = clock.nowUtc();
    ex.transaction([&] {
        // A given snapshot id is used as it stands, without lookup, creation or revival, and the
        // day is then not read.
        const std::string snapshotId =
            e.snapshotId ? *e.snapshotId : ensureHoldingsSnapshot(ex, e.accountId, e.day, "manual", now);
        if (e.kind == "position") {
            // An edit goes by row id alone and leaves the row in the snapshot it already belongs
            // to. The kind picks the table, so it must fit the table in which the edited row
            // lives.
            if (e.editedRowId) {
                SnapshotPositionRecordsCompanion change;
                change.assetId = e.assetId;
                change.quantity = e.value;
                change.currency = e.currency;
                change.costBasis = e.costBasis;
                ex.update(change, "id = ?", {*e.editedRowId});
            } else {
                auto row = SnapshotPositionRecordsCompanion::insert(newUuidV4(), snapshotId, e.assetId, e.value,
                                                                    e.currency);
                row.costBasis = e.costBasis;
                ex.insert(row);
            }
        } else if (e.editedRowId) {
            SnapshotBalanceRecordsCompanion change;
            change.kind = e.kind;
            change.currency = e.currency;
            change.amount = e.value;
            change.label = e.label;
            ex.update(change, "id = ?", {*e.editedRowId});
        } else {
            auto row = SnapshotBalanceRecordsCompanion::insert(newUuidV4(), snapshotId, e.kind, e.currency, e.value);
            row.label = e.label;
            ex.insert(row);
        }
        AccountRecordsCompanion mode;
        mode.trackingMode = std::string("holdings");
        ex.update(mode, "id = ?", {e.accountId});
        // Must follow the row write above, otherwise the event would carry the snapshot without
        // this change.
        HoldingsSnapshotRepository(database, clock).record(ex, snapshotId);
        // The account is read back after the update, so its event carries the new tracking mode;
        // if the account is not found, no account event is queued.
        if (const auto account = db::AccountDao(database).getById(ex, e.accountId))
            db::SyncOutboxService(database, clock).recordAccount(ex, *account);
    });
}

void deleteSnapshotPosition(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                            const std::string& snapshotId, const std::string& positionId) {
    // The row is found by its own id, and snapshotId serves only to record the snapshot, so the
    // caller has to pass the pair that belongs together. Both steps should share the caller's
    // transaction, as none is opened here.
    ex.deleteWhere<SnapshotPositionRecordsTable>("id = ?", {positionId});
    HoldingsSnapshotRepository(database, clock).record(ex, snapshotId);
}

void deleteSnapshotBalance(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                           const std::string& snapshotId, const std::string& balanceId) {
    ex.deleteWhere<SnapshotBalanceRecordsTable>("id = ?", {balanceId});
    HoldingsSnapshotRepository(database, clock).record(ex, snapshotId);
}

}  // namespace qv
