/*
 * Turns weight groupings, slices, cash modes, fractions and target differences into display texts,
 * and works out which slice a detail view shows next. The label functions choose a localized text
 * by enum value, and slices named by the user's data return their stored label. Building a cursor
 * copies the slices to step through and finds the tapped one; the cursor then uses the shared
 * wrap-around function for its steps.
 */
#include "features/dashboard/holdings_data/holdings_weight_labels.h"

#include "core/formatting/finance_formatter.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "features/dashboard/holdings_data/holdings_weight_target_rules.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

// The asset case leaves the switch and shares the final return, so a value outside the enumerators
// also gets the asset text. Without a default branch, compilers can warn when a new grouping is
// not handled.
QString holdingsWeightGroupingLabel(const AppLocalizations& l10n, HoldingsWeightGrouping grouping) {
    switch (grouping) {
        case HoldingsWeightGrouping::account: return l10n.dashboardHoldingsWeightGroupAccount();
        case HoldingsWeightGrouping::risk: return l10n.dashboardHoldingsWeightGroupRisk();
        case HoldingsWeightGrouping::asset: break;
    }
    return l10n.dashboardHoldingsWeightGroupAsset();
}

QString holdingsWeightSliceLabel(const AppLocalizations& l10n, const HoldingsWeightSlice& slice) {
    switch (slice.kind) {
        case HoldingsWeightSliceKind::risk:
            // The text comes from the tier and not from the slice label, which risk slices leave
            // empty.
            return holdingRiskTierLabel(l10n, slice.riskTier.value_or(HoldingRiskTier::unknown));
        case HoldingsWeightSliceKind::cash: return l10n.dashboardHoldingsWeightCash();
        case HoldingsWeightSliceKind::other: return l10n.dashboardHoldingsWeightOther();
        case HoldingsWeightSliceKind::asset:
        case HoldingsWeightSliceKind::account: break;
    }
    return QString::fromStdString(slice.label);
}

QString holdingsWeightCashModeLabel(const AppLocalizations& l10n, HoldingsWeightGrouping grouping,
                                    HoldingsWeightCashMode mode) {
    if (grouping == HoldingsWeightGrouping::account) {
        switch (mode) {
            case HoldingsWeightCashMode::include: return l10n.dashboardHoldingsWeightCashInAccount();
            case HoldingsWeightCashMode::separate: return l10n.dashboardHoldingsWeightCashSeparate();
            case HoldingsWeightCashMode::exclude: break;
        }
        return l10n.dashboardHoldingsWeightCashExcludeFromRatio();
    }
    if (mode == HoldingsWeightCashMode::exclude) return l10n.dashboardHoldingsWeightCashExclude();
    // Separate reads as include outside the account grouping.
    return grouping == HoldingsWeightGrouping::risk ? l10n.dashboardHoldingsWeightCashIncludeLowRisk()
                                                    : l10n.dashboardHoldingsWeightCashSeparateSlice();
}

QString formatHoldingsWeightPercent(const l10n::Locale& locale, double fraction) {
    return formatPercent(locale, fraction, PercentFormat{.decimalDigits = 1});
}

QString formatHoldingsWeightPercent(const QWidget* context, double fraction) {
    return formatPercent(context, fraction, PercentFormat{.decimalDigits = 1});
}

QString holdingsWeightDeltaText(const AppLocalizations& l10n, const l10n::Locale& locale, HoldingsWeightGrouping grouping,
                                const HoldingsWeightSlice& slice, const Decimal& delta, const QString& currency) {
    if (delta.isZero()) return l10n.dashboardHoldingsWeightTargetNoChange();
    const QString amount = formatMoney(locale, delta.abs(), currency);
    // The sign chooses between the two wordings, and the amount is shown without it. The share
    // estimate below receives the signed difference.
    QString text = delta > Decimal(0) ? l10n.dashboardHoldingsWeightAddAmount(amount)
                                      : l10n.dashboardHoldingsWeightReduceAmount(amount);
    if (const auto shares = holdingsWeightSharesApprox(grouping, slice, delta))
        text += u' ' + l10n.dashboardHoldingsTargetSharesApprox(formatQuantity(locale, *shares));
    return text;
}

int HoldingsWeightSliceCursor::indexAt(int step) const {
    // With a single slice there is nowhere to step, and the current index is returned, so the
    // result can be used as an index directly.
    return steppedEntryIndex(static_cast<int>(slices.size()), index, step, false).value_or(index);
}

std::optional<int> steppedEntryIndex(int count, int index, int step, bool saving) {
    if (saving || count <= 1) return std::nullopt;
    // The C++ remainder keeps the sign of the dividend, so one remainder could give a negative
    // index. From index 0 with step -1 and count 3, -1 % 3 is -1, adding 3 gives 2, and the second
    // remainder leaves 2. From index 2 with step 1 the result is 0.
    return ((index + step) % count + count) % count;
}

HoldingsWeightSliceCursor holdingsWeightSliceCursor(const HoldingsWeightSlice& tapped,
                                                    const std::vector<HoldingsWeightSlice>& shown) {
    HoldingsWeightSliceCursor cursor;
    for (const auto& slice : shown)
        if (slice.kind != HoldingsWeightSliceKind::other) cursor.slices.push_back(slice);
    for (std::size_t i = 0; i < cursor.slices.size(); ++i) {
        // Slices are matched by id, so the cursor shows the copy from the shown list even if the
        // tapped slice carries older figures.
        if (cursor.slices[i].id == tapped.id) {
            cursor.index = static_cast<int>(i);
            return cursor;
        }
    }
    // Inserting the tapped slice guarantees at least one element, which current() needs because it
    // does not check the index.
    cursor.slices.insert(cursor.slices.begin(), tapped);
    cursor.index = 0;
    return cursor;
}

}  // namespace qv
