#pragma once

// Pure helpers of the holdings widgets: the scrolled entry window, axis labels, compact numbers, the
// threshold percent, tier colours and the kit's labels.

#include "features/dashboard/domain/holdings_display_modes.h"

#include <QColor>
#include <QString>

#include <optional>

class QWidget;

namespace qv {

class AppLocalizations;
class Decimal;
enum class Brightness;
enum class HoldingRiskTier;
enum class HoldingTargetKind;
namespace l10n {
class Locale;
}


// The half-open window [start, end) of equally wide entries a horizontally scrolled viewport shows.
struct EntryRange {
    int start = 0;
    int end = 0;
    bool operator==(const EntryRange&) const = default;
};
EntryRange visibleEntryRange(int count, double scrollOffset, double entryExtent, double viewportExtent);

// Category labels under bars: at most 8 characters per line where words allow, else a hard split.
QString wrapAxisLabel(const QString& text);

// "—" when absent, the mask in privacy mode, else the locale's short compact notation (1.2K, 3.4M).
QString formatCompactAmount(const l10n::Locale& locale, const std::optional<double>& value);
// As above with "+" before a value above zero.
QString formatCompactSignedAmount(const l10n::Locale& locale, const std::optional<double>& value);
// value × 100 with one fraction digit, signed, then "%"; never masked.
QString formatCompactPercent(const l10n::Locale& locale, const std::optional<double>& value);
// 0.15 → "15%", 0.125 → "12.5%"; one decimal whenever fraction × 100 is not a whole double.
QString formatThresholdPercent(double fraction);
// formatThresholdPercent without the "%".
QString thresholdPercentNumber(double fraction);

QColor holdingRiskColor(Brightness brightness, HoldingRiskTier tier);
QColor holdingRiskColor(const QWidget* context, HoldingRiskTier tier);
// White on dark colours, black on light ones (WCAG relative luminance).
QColor contrastColor(const QColor& color);

QString holdingViewModeLabel(const AppLocalizations& l10n, HoldingsViewMode mode, bool shortLabel = false);
QString holdingGroupingLabel(const AppLocalizations& l10n, HoldingsChartGrouping grouping, bool shortLabel = false);
QString holdingRiskTierLabel(const AppLocalizations& l10n, HoldingRiskTier tier);
QString holdingTargetKindLabel(const AppLocalizations& l10n, HoldingTargetKind kind);

}  // namespace qv
