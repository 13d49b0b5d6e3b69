#pragma once

#include "core/database/tables/account_records.h"
#include "core/money/decimal.h"
#include "portfolio/ledger/activity_save_row.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv {

class ActivityRepository;
class Clock;
class HoldingsSnapshotRepository;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The deposit (or withdrawal) of the difference between `target` and `current`, both in the account's own
// currency, dated `now`; none when they are equal.
std::optional<ActivitySaveRequest> cashAdjustmentRequest(const AccountRecord& account, const Decimal& current,
                                                         const Decimal& target, const DateTime& now,
                                                         const std::string& note);

// Sets the cash in the account's currency of today's holdings snapshot to `amount`, creating (or reviving)
// the day's snapshot, and records it for sync. Positions and other currencies stay. One transaction.
void saveHoldingsCash(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                      const HoldingsSnapshotRepository& snapshots, const AccountRecord& account,
                      const Decimal& amount, const std::string& note);

// What a cash adjustment writes: today's snapshot cash for an account tracked by holdings snapshots, else
// the deposit or withdrawal of the difference (nothing when there is none).
struct CashAdjustmentWriters {
    std::shared_ptr<db::AppDatabase> database;
    std::shared_ptr<ActivityRepository> activities;
    std::shared_ptr<HoldingsSnapshotRepository> snapshots;
    std::shared_ptr<const Clock> clock;
};
QFuture<void> saveCashAdjustment(const CashAdjustmentWriters& writers, const AccountRecord& account,
                                 const Decimal& current, const Decimal& target, const std::string& note);

}  // namespace qv
