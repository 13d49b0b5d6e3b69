/*
 * Lets a user correct the quantity and average cost of one holding by hand. holdingQuickEditStart
 * supplies the figures to begin with, parseHoldingQuickEdit turns the typed text into an edit or
 * rejects it, and saveHoldingQuickEdit writes that edit into the account's holdings snapshot of
 * the current day. The snapshot is created or revived if need be, and the change is recorded for
 * sync in the same transaction.
 */
#include "features/portfolio/presentation/holding_quick_edit.h"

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
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/holdings_snapshot_repository.h"

namespace qv {
namespace {

std::optional<Decimal> parseLoose(const std::string& text) {
    std::string cleaned;
    // All commas are dropped as grouping marks, so "1,234.5" is read as 1234.5. Text with nothing
    // else in it counts as no input.
    for (char c : trim(text))
        if (c != ',') cleaned += c;
    if (cleaned.empty()) return std::nullopt;
    return Decimal::parse(cleaned);
}

}  // namespace

// The figures come from the first source that has them: the position in the account's state, then
// the holding's own cost converted to the quote currency, then that cost as it stands. Cost and
// currency are replaced together, so they always match.
HoldingQuickEditStart holdingQuickEditStart(const HoldingResult& holding, const KernelResult* result,
                                            const std::string& quoteCurrency) {
    HoldingQuickEditStart out{holding.quantity, holding.averageCost(), holding.currency};
    if (result == nullptr) return out;
    if (const AccountState* state = result->accountStates().find(holding.accountId)) {
        if (const PositionState* position = state->findPosition(holding.assetId)) {
            const Decimal quantity = position->quantity();
            // The guard avoids a division by zero. A cost basis of 250 over 10 units gives 25.
            out.averageCost = quantity.sign() > 0 ? ratioAt8(position->costBasis(), quantity) : Decimal();
            out.currency = position->currency;
            return out;
        }
    }
    if (quoteCurrency.empty() || quoteCurrency == holding.currency) return out;
    const auto converted =
        result->surfaces().fx.convert(out.averageCost, holding.currency, quoteCurrency, result->facts().policy.asOf);
    // Without a rate the holding's own cost and currency stay in place.
    if (converted) {
        // At the places of the base figure: the inverse rate's last digit is no part of it.
        out.averageCost = converted->round(8);
        out.currency = quoteCurrency;
    }
    return out;
}

std::optional<HoldingQuickEdit> parseHoldingQuickEdit(std::string accountId, std::string assetId,
                                                      std::string quoteCurrency, const std::string& quantityText,
                                                      const std::string& averageCostText) {
    const auto quantity = parseLoose(quantityText);
    const auto averageCost = parseLoose(averageCostText);
    // A quantity of zero is accepted, because saving it removes the position.
    if (!quantity || quantity->isNegative() || !averageCost) return std::nullopt;
    return HoldingQuickEdit{std::move(accountId), std::move(assetId), std::move(quoteCurrency), *quantity,
                            *averageCost};
}

void saveHoldingQuickEdit(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                          const HoldingQuickEdit& edit) {
    const DateTime now = clock.now();
    // The day is taken before the conversion to UTC, which could move the time into a neighbouring
    // date. Day and stamp come from one clock reading, so they can't disagree around midnight.
    const DateTime day = now.startOfDay();
    const DateTime stamp = now.toUtc();
    // Snapshot, position and sync entries succeed or fail together.
    ex.transaction([&] {
        std::string snapshotId;
        // Deleted snapshots are matched as well, so one that was deleted today is revived below
        // and not inserted a second time.
        const auto existing = ex.selectOne<HoldingsSnapshotRecord>("WHERE account_id = ? AND snapshot_date = ?",
                                                                   {edit.accountId, db::codec::toSql(day)});
        if (!existing) {
            snapshotId = SyncIds::holdingsSnapshot(edit.accountId, day);
            ex.insert(HoldingsSnapshotRecordsCompanion::insert(snapshotId, edit.accountId, day, stamp));
            // Has to run before the position is written, since a snapshot that already holds the
            // edited position is no longer empty.
            HoldingsSnapshotRepository::carryForwardIfEmpty(ex, edit.accountId, snapshotId, day);
        } else {
            snapshotId = existing->id;
            if (existing->deletedAt) {
                HoldingsSnapshotRecordsCompanion revive;
                revive.updatedAt = stamp;
                revive.deletedAt = std::nullopt;
                ex.update(revive, "id = ?", {snapshotId});
                HoldingsSnapshotRepository::carryForwardIfEmpty(ex, edit.accountId, snapshotId, day);
            }
        }

        // Read after the carry-forward, so a position that was just carried over is updated and
        // not added twice.
        const auto position = ex.selectOne<SnapshotPositionRecord>("WHERE snapshot_id = ? AND asset_id = ?",
                                                                   {snapshotId, edit.assetId});
        if (!edit.quantity.isZero()) {
            // The row stores the total cost, not the average: 10 units at 25 are saved as 250.
            const Decimal costBasis = edit.quantity * edit.averageCost;
            if (!position) {
                auto row = SnapshotPositionRecordsCompanion::insert(newUuidV4(), snapshotId, edit.assetId,
                                                                    edit.quantity, edit.quoteCurrency);
                row.costBasis = costBasis;
                ex.insert(row);
            } else {
                // Sets quantity and cost alone; the row keeps its id and currency.
                SnapshotPositionRecordsCompanion change;
                change.quantity = edit.quantity;
                change.costBasis = costBasis;
                ex.update(change, "id = ?", {position->id});
            }
        } else if (position) {
            // Zero means that the holding is gone. If there was no row, nothing is deleted, but
            // the snapshot is still recorded below.
            ex.deleteWhere<SnapshotPositionRecordsTable>("id = ?", {position->id});
        }

        // Comes last so that the recorded state includes the edit.
        HoldingsSnapshotRepository(database, clock).record(ex, snapshotId);
        if (const auto account = db::AccountDao(database).getById(ex, edit.accountId))
            db::SyncOutboxService(database, clock).recordAccount(ex, *account);
    });
}

QFuture<void> saveHoldingQuickEdit(db::AppDatabase& database, const Clock& clock, HoldingQuickEdit edit) {
    // The edit is moved into the task, but database and clock are captured by reference and must
    // outlive it.
    return database.transaction(
        [&database, &clock, edit = std::move(edit)](db::Executor& ex) { saveHoldingQuickEdit(ex, database, clock, edit); });
}

}  // namespace qv
