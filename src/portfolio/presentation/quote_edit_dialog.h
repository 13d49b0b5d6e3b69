#pragma once

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

class QString;
class QWidget;

namespace qv {

struct AssetRecord;
struct QuoteRecord;

// The asset of that id among `assets`, or nullptr.
const AssetRecord* quoteAssetById(const std::vector<AssetRecord>& assets, const std::string& id);

// "SYMBOL · Name", as quote lists and the quote form name an asset.
QString quoteAssetLabel(const AssetRecord& asset);

// Adds a quote (no `quote`; `assetId` preselects the asset) or edits or deletes `quote`, in an in-window
// dialog. Completes with true when a quote was saved or deleted, with false when cancelled or dismissed, and
// at once with false (opening nothing) when `assets` is empty. The context must sit below a ProviderScope.
QFuture<bool> showQuoteEditDialog(QWidget* context, const std::vector<AssetRecord>& assets,
                                  const std::optional<QuoteRecord>& quote = std::nullopt,
                                  const std::optional<std::string>& assetId = std::nullopt);

}  // namespace qv
