/*
 * Turns a tap on a holdings card into the dialog's options and opens the dialog with them. The
 * tapped entry and the chart's entries go through the same conversion, so both hold the same
 * fields for a holding.
 */
#include "features/dashboard/presentation/holdings/holding_detail_dialog_opener.h"

#include "features/dashboard/presentation/holdings/holding_chart_entry.h"
#include "features/dashboard/presentation/holdings/holding_detail_dialog.h"
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"

namespace qv {

HoldingDetailDialogEntry holdingDetailDialogEntryOf(const HoldingChartEntry& entry) {
    // Filled by position, so the order here must follow the members of HoldingDetailDialogEntry.
    return HoldingDetailDialogEntry{entry.item, entry.targets, entry.volatility, entry.riskTier};
}

HoldingDetailDialogOptions holdingDetailDialogOptionsOf(const HoldingTapContext& tap,
                                                        std::function<void(const std::string&)> push) {
    HoldingDetailDialogOptions options;
    options.tapped = holdingDetailDialogEntryOf(tap.tapped);
    options.entries.reserve(tap.entries.size());
    for (const auto& entry : tap.entries) options.entries.push_back(holdingDetailDialogEntryOf(entry));
    options.logicalId = tap.targetGroupId;
    options.displayCurrency = tap.displayCurrency;
    options.accent = tap.accent;
    options.editableKinds = tap.editableKinds;
    options.readOnly = tap.readOnly;
    options.push = std::move(push);
    return options;
}

void openHoldingDetailDialog(QWidget* anchor, const HoldingTapContext& tap,
                             std::function<void(const std::string&)> push) {
    // The options argument picks the overload declared in holding_detail_dialog.h, so this call
    // does not come back here.
    openHoldingDetailDialog(anchor, holdingDetailDialogOptionsOf(tap, std::move(push)));
}

}  // namespace qv
