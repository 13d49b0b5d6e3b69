/*
 * Computes what the holdings widgets show from raw numbers and enum values: which entries to draw,
 * how labels wrap, how amounts and percents read, and which colours and captions belong to a tier
 * or mode. The functions keep no state of their own. Amounts do depend on the application's
 * privacy switch, and the widget overload of the tier colour depends on the current theme, both
 * read at the time of the call, so callers have to ask again after either changes.
 */
#include "features/dashboard/presentation/holdings_kit_format.h"

#include "core/formatting/finance_formatter.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "l10n/generated/app_localizations.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qv {

// Divides the scrolled span by the entry width, rounding the start down and the end up so that
// partly visible entries count. Ten entries 40 wide, scrolled by 80 in a viewport of 100, give
// floor(2) = 2 and ceil(4.5) = 5, so entries 2, 3 and 4.
EntryRange visibleEntryRange(int count, double scrollOffset, double entryExtent, double viewportExtent) {
    // Written as a negated comparison so that a NaN width lands here too. Without a usable width
    // every entry counts as visible, and a negative count becomes an empty range.
    if (count < 1 || !(entryExtent > 0)) return {0, std::max(count, 0)};
    const auto clampIndex = [](double v, int lo, int hi) {
        // std::clamp would hand NaN through, and converting NaN to int is undefined. Clamping as
        // double before the cast does the same service for values outside the int range.
        if (std::isnan(v)) return lo;
        return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
    };
    const int start = clampIndex(std::floor(scrollOffset / entryExtent), 0, count - 1);
    // The start is at most count - 1, so start + 1 never exceeds count: the clamp bounds stay
    // ordered and the window holds at least one entry.
    const int end = clampIndex(std::ceil((scrollOffset + viewportExtent) / entryExtent), start + 1, count);
    return {start, end};
}

// Fills lines greedily with whole words and falls back to a line-break search when that produces
// no break. Lengths are counted in QChar units.
QString wrapAxisLabel(const QString& text) {
    constexpr int kLimit = 8;
    const QString trimmed = text.trimmed();
    if (trimmed.size() <= kLimit) return trimmed;
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    const QStringList words = trimmed.split(kSpaces, Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        QString out;
        int line = 0;
        for (const QString& word : words) {
            // The extra 1 is the joining space. In "Real Estate" the second word would need 4 + 1
            // + 6 = 11, so it starts a new line. A word longer than the limit is still placed
            // whole, on its own line.
            if (line > 0 && word.size() + line + 1 > kLimit) {
                out += u'\n';
                line = 0;
            } else if (line > 0) {
                out += u' ';
                line += 1;
            }
            out += word;
            line += static_cast<int>(word.size());
        }
        // Collapsing runs of white space can make the words fit one line after all; then the
        // original trimmed text is split below.
        if (out.contains(u'\n')) return out;
    }
    // Split only where a line may break (between the characters of scripts without spaces, say); one long
    // word stays whole, and the painter elides it, rather than reading "Microsof" over "t".
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, trimmed);
    // Ends up as the last permitted break at or before position 8, or stays 0 when there is none,
    // in which case the text is returned in one piece.
    qsizetype at = 0;
    for (qsizetype next = breaks.toNextBoundary(); next > 0 && next <= kLimit; next = breaks.toNextBoundary()) at = next;
    if (at <= 0 || at >= trimmed.size()) return trimmed;
    return trimmed.left(at) + u'\n' + trimmed.mid(at);
}

QString formatCompactAmount(const l10n::Locale& locale, const std::optional<double>& value) {
    // Absence is tested before privacy, so a missing amount shows the dash even while amounts are
    // masked.
    if (!value) return kMissingValueText;
    if (privacyModeEnabled()) return kMaskedAmountText;
    return formatCompactNumber(locale, *value);
}

QString formatCompactSignedAmount(const l10n::Locale& locale, const std::optional<double>& value) {
    if (!value) return kMissingValueText;
    if (privacyModeEnabled()) return kMaskedAmountText;
    const QString text = formatCompactNumber(locale, *value);
    // Zero and NaN get no plus, as neither compares above zero; a minus comes from the formatter.
    return *value > 0 ? u'+' + text : text;
}

QString formatCompactPercent(const l10n::Locale& locale, const std::optional<double>& value) {
    if (!value) return kMissingValueText;
    const QString text = formatFixedNumber(locale, *value * 100, 1) + u'%';
    // The sign is decided by the unrounded value, not by the digits shown.
    return *value > 0 ? u'+' + text : text;
}

QString thresholdPercentNumber(double fraction) {
    const double p = fraction * 100;
    // The test is for an exactly whole double: 0.4 gives "40", while 0.07 × 100 is
    // 7.000000000000001 and therefore reads "7.0".
    if (std::fmod(p, 1.0) == 0) return QString::number(p, 'f', 0);
    // Halves away from zero, whatever the platform's printf does with them.
    const double rounded = std::round(p * 10) / 10;
    return QString::number(rounded, 'f', 1);
}

QString formatThresholdPercent(double fraction) {
    return thresholdPercentNumber(fraction) + u'%';
}

// The unknown tier leaves the switch and takes the same grey in both brightnesses; the others have
// a separate shade for dark.
QColor holdingRiskColor(Brightness brightness, HoldingRiskTier tier) {
    const bool dark = brightness == Brightness::dark;
    switch (tier) {
        case HoldingRiskTier::extreme: return QColor(dark ? 0xFF453A : 0xFF3B30);
        case HoldingRiskTier::high: return QColor(dark ? 0xFF9F0A : 0xFF9500);
        case HoldingRiskTier::medium: return QColor(dark ? 0x0A84FF : 0x007AFF);
        case HoldingRiskTier::low: return QColor(dark ? 0x30D158 : 0x34C759);
        case HoldingRiskTier::unknown: break;
    }
    return QColor(0x8E8E93);
}

QColor holdingRiskColor(const QWidget* context, HoldingRiskTier tier) {
    return holdingRiskColor(Theme::of(context).brightness, tier);
}

// Linearises the channels, weights them into a luminance l and compares (l + 0.05)² with 0.15,
// which puts the switch at l of about 0.34. Yellow, at 0.93, gets black text; #007AFF, at about
// 0.21, gets white.
QColor contrastColor(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double l = 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    const bool light = (l + 0.05) * (l + 0.05) > 0.15;
    return light ? QColor(Qt::black) : QColor(Qt::white);
}

QString holdingViewModeLabel(const AppLocalizations& l10n, HoldingsViewMode mode, bool shortLabel) {
    if (mode == HoldingsViewMode::global)
        return shortLabel ? l10n.dashboardHoldingsViewGlobalShort() : l10n.dashboardHoldingsViewGlobal();
    return shortLabel ? l10n.dashboardHoldingsViewDetailShort() : l10n.dashboardHoldingsViewDetail();
}

QString holdingGroupingLabel(const AppLocalizations& l10n, HoldingsChartGrouping grouping, bool shortLabel) {
    if (grouping == HoldingsChartGrouping::risk)
        return shortLabel ? l10n.dashboardHoldingsRisk() : l10n.dashboardHoldingsGroupRisk();
    return shortLabel ? l10n.dashboardHoldingsGroupPnlShort() : l10n.dashboardHoldingsGroupPnl();
}

QString holdingRiskTierLabel(const AppLocalizations& l10n, HoldingRiskTier tier) {
    switch (tier) {
        case HoldingRiskTier::extreme: return l10n.dashboardHoldingsRiskExtreme();
        case HoldingRiskTier::high: return l10n.dashboardHoldingsRiskHigh();
        case HoldingRiskTier::medium: return l10n.dashboardHoldingsRiskMedium();
        case HoldingRiskTier::low: return l10n.dashboardHoldingsRiskLow();
        case HoldingRiskTier::unknown: break;
    }
    return l10n.dashboardHoldingsRiskUnknown();
}

QString holdingTargetKindLabel(const AppLocalizations& l10n, HoldingTargetKind kind) {
    switch (kind) {
        case HoldingTargetKind::build: return l10n.dashboardHoldingsTargetBuild();
        case HoldingTargetKind::takeProfit: return l10n.dashboardHoldingsTargetTakeProfit();
        case HoldingTargetKind::stopLoss: break;
    }
    // Reached by the stop-loss kind, whose case breaks out so that each path through the function
    // returns a label.
    return l10n.dashboardHoldingsTargetStopLoss();
}

}  // namespace qv
