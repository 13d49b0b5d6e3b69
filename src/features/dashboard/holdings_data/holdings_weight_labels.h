#pragma once

// The texts of the holdings weight widget that its view, slice dialog and editor share.

#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class AppLocalizations;
class Decimal;
struct HoldingsWeightSlice;
enum class HoldingsWeightGrouping;
enum class HoldingsWeightCashMode;
namespace l10n {
class Locale;
}

QString holdingsWeightGroupingLabel(const AppLocalizations& l10n, HoldingsWeightGrouping grouping);
// Asset and account slices carry their own label; the others take a localized one.
QString holdingsWeightSliceLabel(const AppLocalizations& l10n, const HoldingsWeightSlice& slice);
QString holdingsWeightCashModeLabel(const AppLocalizations& l10n, HoldingsWeightGrouping grouping,
                                    HoldingsWeightCashMode mode);
// The fraction in the locale's percent pattern with exactly one fraction digit.
QString formatHoldingsWeightPercent(const l10n::Locale& locale, double fraction);
QString formatHoldingsWeightPercent(const QWidget* context, double fraction);

// "At target" for no difference, else the amount to add or reduce, followed by the approximate
// number of shares when the slice gives one.
QString holdingsWeightDeltaText(const AppLocalizations& l10n, const l10n::Locale& locale, HoldingsWeightGrouping grouping,
                                const HoldingsWeightSlice& slice, const Decimal& delta, const QString& currency);

// The slices the detail dialog steps through and the one it shows. The other slice is never among
// them; a tapped slice missing from the shown ones comes first.
struct HoldingsWeightSliceCursor {
    std::vector<HoldingsWeightSlice> slices;
    int index = 0;

    bool canSwitch() const { return slices.size() > 1; }
    const HoldingsWeightSlice& current() const { return slices[static_cast<std::size_t>(index)]; }
    // The slice `step` places away, wrapping around at both ends.
    int indexAt(int step) const;
};
// Where a step of ±1 from `index` among `count` entries leads; none while a save runs or when there is
// nothing to step to, so a step never drops the input of a pending save.
std::optional<int> steppedEntryIndex(int count, int index, int step, bool saving);

HoldingsWeightSliceCursor holdingsWeightSliceCursor(const HoldingsWeightSlice& tapped,
                                                    const std::vector<HoldingsWeightSlice>& shown);

}  // namespace qv
