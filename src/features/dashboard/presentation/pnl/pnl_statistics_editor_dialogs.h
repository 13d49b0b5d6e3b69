#pragma once

// The two dialogs of the P&L statistics editor: which lines (and modes) to draw, and which asset serves as
// the benchmark (with adding an asset and fetching its quotes). Each completes with the new value on
// Save/Confirm and with nothing on Cancel or dismissal; neither writes the widget itself.

#include "core/database/tables/asset_records.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"

#include <QFuture>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

#include "features/reports/data/benchmark_quote_counts.h"

namespace qv {

class AppLocalizations;

using PnlLineOptionsMap = std::map<PnlStatisticsLine, PnlLineOptions>;

struct PnlBenchmarkCandidate {
    AssetRecord asset;
    int quoteCount = 0;
    DateTime lastQuoteDay;
};

// Assets with at least two live quote rows (as the database counts them, `readBenchmarkQuoteStats`),
// cash symbols ("$CASH-…") left out, sorted by symbol.
std::vector<PnlBenchmarkCandidate> pnlBenchmarkCandidates(const std::vector<AssetRecord>& assets,
                                                          const BenchmarkQuoteStats& stats);

struct PnlBenchmarkSelection {
    std::optional<std::string> assetId;
    PnlLineOptions options;
};

// The refusal of a line choice: none enabled, or an enabled line without a mode. Empty when fine.
QString pnlLineChoiceError(const AppLocalizations& l, const PnlLineOptionsMap& lines);
// A switch of the line selection: the mode set, then the line enabled exactly when a mode is on.
PnlLineOptionsMap pnlLinesWithMode(PnlLineOptionsMap lines, PnlStatisticsLine line, bool percent, bool value);

QFuture<std::optional<PnlBenchmarkSelection>> showPnlBenchmarkDialog(QWidget* context,
                                                                     const std::optional<std::string>& currentAssetId,
                                                                     const std::string& baseCurrency);
QFuture<std::optional<PnlLineOptionsMap>> showPnlLineSelectionDialog(QWidget* context, const PnlLineOptionsMap& lines,
                                                                     PnlStatisticsPeriod period);

}  // namespace qv
