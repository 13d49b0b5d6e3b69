#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "features/snapshots/presentation/snapshot_detail_dialog.h"

#include <QFuture>

#include <optional>
#include <vector>

class QWidget;

namespace qv {

struct HoldingEntryDialogArgs {
    std::vector<AccountRecord> accounts;  // at least one
    std::vector<AssetRecord> assets;
    std::optional<HoldingsSnapshotRecord> snapshot;  // given: no date row, the entry goes into it
    std::optional<SnapshotPositionRecord> position;  // the row being edited
    std::optional<SnapshotBalanceRecord> balance;    // the row being edited
    bool accountChoice = false;
};

// Adds one position or balance to the snapshot of an account and day (creating or reviving it), or edits
// one; every save switches the account to holdings tracking and queues the snapshot and the account.
// Completes with true after a save, false when cancelled or dismissed. The context must sit below a
// ProviderScope.
QFuture<bool> showHoldingEntryDialog(QWidget* context, HoldingEntryDialogArgs args);

}  // namespace qv
