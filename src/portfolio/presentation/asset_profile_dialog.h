#pragma once

#include "core/database/tables/asset_records.h"

#include <QFuture>

#include <vector>

class QWidget;

namespace qv {

// The profile of an asset in an in-window dialog: class, sector, country, a category per taxonomy, ISIN, the
// alternative flag and the option contract terms; `assets` are offered as the underlying asset. True after a
// save, false when cancelled or dismissed. The context must sit below a ProviderScope.
QFuture<bool> showAssetProfileDialog(QWidget* context, const AssetRecord& asset, const std::vector<AssetRecord>& assets);

}  // namespace qv
