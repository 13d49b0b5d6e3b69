#pragma once

#include <QFuture>

#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

// Adds a quote (no `quote`; `assetId` preselects the asset) or edits or deletes `quote`, in an in-window
// dialog. Completes with true when a quote was saved or deleted, with false when cancelled or dismissed, and
// at once with false (opening nothing) when `assets` is empty. The context must sit below a ProviderScope.
QFuture<bool> showQuoteEditDialog(QWidget* context, const std::vector<AssetRecord>& assets,
                                  const std::optional<QuoteRecord>& quote = std::nullopt,
                                  const std::optional<std::string>& assetId = std::nullopt);

}  // namespace qv
