/*
 * Writes a target cash balance in the way the account is tracked. For "holdings" the target itself
 * becomes the cash amount of today's snapshot, and the current balance plays no part. Otherwise
 * the difference between the two is saved as a deposit or withdrawal, and no difference means no
 * write. The snapshot path does its lookups, writes and sync records in one transaction, so they
 * take effect together or not at all.
 */
#include "features/accounts/presentation/cash_adjustment_writer.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/value_codec.h"
#include "core/domain/activity_type.h"
#include "core/ids/sync_ids.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "portfolio/ledger/activity_repository.h"

#include <stdexcept>

namespace qv {
namespace {

// The one row the lookup names; two are a broken ledger, which the user is told about.
template <class Row>
std::optional<Row> singleCashRow(db::Executor& ex, std::string_view where, const db::SqlArgs& args, const char* what) {
    auto rows = ex.selectRows<Row>(where, args);
    if (rows.size() > 1) throw std::runtime_error(std::string("More than one ") + what + " matches");
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace

// The sign is carried by the type and the amount stays positive: from 100 to 75.5 the difference
// is -24.5, saved as a withdrawal of 24.5. Equal balances give nullopt, which avoids a zero
// activity.
std::optional<ActivitySaveRequest> cashAdjustmentRequest(const AccountRecord& account, const Decimal& current,
                                                         const Decimal& target, const DateTime& now,
                                                         const std::string& note) {
    const Decimal difference = target - current;
    if (difference.isZero()) return std::nullopt;
    ActivitySaveRequest request;
    request.accountId = account.id;
    request.activityDate = now;
    request.amount = difference.abs();
    request.currency = account.currency;
    request.type = difference.isNegative() ? ActivityType::withdrawal : ActivityType::deposit;
    request.notes = note;
    request.isUserModified = true;
    return request;
}

void saveHoldingsCash(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                      const HoldingsSnapshotRepository& snapshots, const AccountRecord& account,
                      const Decimal& amount, const std::string& note) {
    // Taken once, so the lookup, the id, the insert and the carry-forward all mean the same day
    // even if midnight passes meanwhile.
    const DateTime day = clock.now().startOfDay();
    ex.transaction([&] {
        // Deleted headers count: the day's snapshot is revived rather than made again under the same id.
        auto header = singleCashRow<HoldingsSnapshotRecord>(ex, "WHERE account_id = ? AND snapshot_date = ?",
                                                        {account.id, db::codec::toSql(day)}, "snapshot of the day");
        const DateTime now = clock.now().toUtc();
        if (!header) {
            const std::string id = SyncIds::holdingsSnapshot(account.id, day);
            ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, account.id, day, now));
            // The steps below need a full record in `header`, whichever branch supplied it.
            header = ex.selectOne<HoldingsSnapshotRecord>("WHERE id = ?", {id});
            if (!header) throw std::runtime_error("The new snapshot could not be read back");
            // Comes before the cash lookup, so a cash row carried forward is found and updated
            // below instead of getting a second one beside it.
            HoldingsSnapshotRepository::carryForwardIfEmpty(ex, account.id, header->id, day);
        } else if (header->deletedAt) {
            HoldingsSnapshotRecordsCompanion revive;
            revive.updatedAt = now;
            revive.deletedAt = std::nullopt;
            ex.update(revive, "id = ?", {header->id});
            HoldingsSnapshotRepository::carryForwardIfEmpty(ex, account.id, header->id, day);
        }
        // Matched by currency as well, so cash held in other currencies in the same snapshot stays
        // as it is.
        const auto balance = singleCashRow<SnapshotBalanceRecord>(
            ex, "WHERE snapshot_id = ? AND kind = 'cash' AND currency = ?", {header->id, account.currency},
            "cash balance of the account's currency");
        if (!balance) {
            auto row = SnapshotBalanceRecordsCompanion::insert(newUuidV4(), header->id, "cash", account.currency, amount);
            row.label = note;
            ex.insert(row);
        } else {
            // Only the amount and label are changed; the row keeps its id.
            SnapshotBalanceRecordsCompanion change;
            change.amount = amount;
            change.label = note;
            ex.update(change, "id = ?", {balance->id});
        }
        // Recorded after the balance is written, so that the change is already in place, and
        // within the same transaction.
        snapshots.record(ex, header->id);
        // The account is read again here instead of using the caller's copy, which may be out of
        // date; if the row is gone, no account change is recorded.
        if (const auto stored = db::AccountDao(database).getById(ex, account.id))
            db::SyncOutboxService(database, clock).recordAccount(ex, *stored);
    });
}

QFuture<void> saveCashAdjustment(const CashAdjustmentWriters& writers, const AccountRecord& account,
                                 const Decimal& current, const Decimal& target, const std::string& note) {
    if (account.trackingMode == "holdings") {
        // Captured by value, because the work may run after this function has returned and its
        // reference parameters are gone. `writers` holds pointers, so the objects behind them must
        // live until the future finishes.
        return writers.database->transaction([writers, account, target, note](db::Executor& ex) {
            saveHoldingsCash(ex, *writers.database, *writers.clock, *writers.snapshots, account, target, note);
        });
    }
    auto request = cashAdjustmentRequest(account, current, target, writers.clock->now(), note);
    // An unchanged balance returns a future that is already finished, so the caller treats it as
    // an ordinary successful save.
    if (!request) {
        QFutureInterface<void> nothing;
        nothing.reportStarted();
        nothing.reportFinished();
        return nothing.future();
    }
    // Only the outcome matters here, not the new id.
    return QFuture<void>(writers.activities->save(std::move(*request)));
}

}  // namespace qv
