#pragma once

#include "core/database/database_writer_fwd.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>

namespace qv {

// The snapshot of an account and day, created or revived as needed; returns its id. The deterministic id
// is looked up first, then the account's row stored at the day's local midnight (a row written under
// another id). A deleted snapshot comes back empty: its old positions and balances are removed, as
// deleting it promised. A live one keeps its rows and its source.
std::string ensureHoldingsSnapshot(db::Executor& ex, const std::string& accountId, const DateTime& day,
                                   const std::string& source, const DateTime& nowUtc);

// One position or balance typed into the entry dialog.
struct SnapshotEntryInput {
    std::string accountId;
    std::optional<std::string> snapshotId;  // absent: the snapshot of accountId and day
    DateTime day;                           // local midnight; read only without a snapshot id
    std::string kind;                       // "position", "cash" or "liability"
    std::string assetId;                    // positions only
    Decimal value;                          // the quantity of a position, the amount of a balance
    std::optional<Decimal> costBasis;       // positions only
    std::string currency;
    std::optional<std::string> label;          // balances only
    std::optional<std::string> editedRowId;    // the position or balance being edited
};

// In one transaction: the snapshot, the row (inserted or updated), the account switched to holdings
// tracking, and both put on the change log.
void saveHoldingEntry(db::Executor& ex, db::AppDatabase& database, const Clock& clock, const SnapshotEntryInput& entry);

// Hard-deletes one position or balance and queues the snapshot again.
void deleteSnapshotPosition(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                            const std::string& snapshotId, const std::string& positionId);
void deleteSnapshotBalance(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                           const std::string& snapshotId, const std::string& balanceId);

}  // namespace qv
