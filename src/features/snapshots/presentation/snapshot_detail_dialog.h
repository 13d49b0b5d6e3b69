#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"

#include <QFuture>

#include <optional>
#include <vector>

class QWidget;

namespace qv {

// One snapshot's positions and balances, to add, edit and delete. `account` absent: the snapshot's account
// is not among the live ones, and only deleting works. Completes when closed.
QFuture<void> showSnapshotDetailDialog(QWidget* context, const HoldingsSnapshotRecord& snapshot,
                                       const std::optional<AccountRecord>& account, std::vector<AssetRecord> assets);

}  // namespace qv
