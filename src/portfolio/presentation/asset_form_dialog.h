#pragma once

#include "core/database/tables/asset_records.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace qv {

class AssetSearchBackend;

// Opens the asset form in an in-window dialog: a search of the market-data services (or everything
// typed by hand), then `findOrCreate`, today's price and the taxonomy choices. The future has the
// stored asset, or none when the dialog was closed without saving. The context must sit below a
// ProviderScope. Without a backend the search goes to the asset search service.
QFuture<std::optional<AssetRecord>> showAssetFormDialog(QWidget* context, const std::string& defaultCurrency,
                                                        std::shared_ptr<AssetSearchBackend> backend = nullptr);

}  // namespace qv
