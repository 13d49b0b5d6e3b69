/*
 * Turns the P&L statistics configuration and data into the texts, colours and legend entries that
 * the widget shows. Label functions map enum values to localized strings, and the summaries join
 * those into one line. Number functions apply the privacy mask before they format anything.
 * Visibility and legend both start from the options of a line and then check that its points hold
 * values of the wanted kind, so a mode that is switched on but has no data yields nothing.
 * Everything is computed from the arguments, apart from the privacy mode, which is read at each
 * call.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"

#include "core/formatting/finance_formatter.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <QStringList>

#include <cmath>

namespace qv {

namespace {

QString pnlTrimmedName(const std::optional<std::string>& name) {
    return name ? QString::fromStdString(*name).trimmed() : QString();
}

// Counts UCS-4 units because QString::size() counts UTF-16 units: a character outside the basic
// plane counts as one here, not two.
qsizetype pnlCodePoints(const QString& text) { return static_cast<qsizetype>(text.toUcs4().size()); }

}  // namespace

QString pnlLineLabel(const AppLocalizations& l, PnlStatisticsLine line, PnlStatisticsPeriod period) {
    switch (line) {
    case PnlStatisticsLine::cumulative: return l.dashboardPnlStatisticsLineCumulative();
    case PnlStatisticsLine::period:
        return period == PnlStatisticsPeriod::monthly ? l.dashboardPnlStatisticsLineMonthly()
                                                      : l.dashboardPnlStatisticsLineDaily();
    case PnlStatisticsLine::benchmark: return l.dashboardPnlStatisticsLineBenchmark();
    }
    return {};
}

QString pnlPercentLineLabel(const AppLocalizations& l, PnlStatisticsLine line, PnlStatisticsPeriod period) {
    switch (line) {
    case PnlStatisticsLine::cumulative: return l.dashboardPnlStatisticsLineCumulativeTwr();
    case PnlStatisticsLine::period:
        return period == PnlStatisticsPeriod::monthly ? l.dashboardPnlStatisticsLineMonthlyTwr()
                                                      : l.dashboardPnlStatisticsLineDailyTwr();
    // The benchmark has no separate return label, so both modes share the plain one.
    case PnlStatisticsLine::benchmark: return pnlLineLabel(l, line, period);
    }
    return {};
}

QString pnlSeriesLabel(const AppLocalizations& l, const std::optional<std::string>& benchmarkName,
                       PnlStatisticsLine line, bool percent, PnlStatisticsPeriod period) {
    const QString name = pnlTrimmedName(benchmarkName);
    // Tested before percent, so a named benchmark reads the same for amounts and returns. A
    // missing or blank name falls through to the plain labels.
    if (line == PnlStatisticsLine::benchmark && !name.isEmpty())
        return pnlLineLabel(l, line, period) + QLatin1Char(' ') + name;
    return percent ? pnlPercentLineLabel(l, line, period) : pnlLineLabel(l, line, period);
}

QString pnlPeriodLabel(const AppLocalizations& l, PnlStatisticsPeriod period) {
    return period == PnlStatisticsPeriod::monthly ? l.dashboardPnlStatisticsPeriodMonthly()
                                                  : l.dashboardPnlStatisticsPeriodDaily();
}

QString pnlRangeLabel(const AppLocalizations& l, PnlStatisticsRange range) {
    switch (range) {
    case PnlStatisticsRange::month1: return l.dashboardPnlStatisticsRangeMonth1();
    case PnlStatisticsRange::month6: return l.dashboardPnlStatisticsRangeMonth6();
    case PnlStatisticsRange::month12: return l.dashboardPnlStatisticsRangeMonth12();
    case PnlStatisticsRange::year1: return l.dashboardPnlStatisticsRangeYear1();
    case PnlStatisticsRange::year3: return l.dashboardPnlStatisticsRangeYear3();
    case PnlStatisticsRange::year5: return l.dashboardPnlStatisticsRangeYear5();
    }
    return {};
}

QString pnlModesText(const AppLocalizations& l, const PnlLineOptions& options) {
    QStringList modes;
    if (options.amount) modes << l.dashboardPnlStatisticsAmount();
    if (options.percent) modes << l.dashboardPnlStatisticsPercent();
    return modes.join(QStringLiteral("·"));
}

QString pnlLineSummary(const AppLocalizations& l, const std::map<PnlStatisticsLine, PnlLineOptions>& lines,
                       PnlStatisticsPeriod period) {
    QStringList entries;
    // The benchmark is left out because pnlBenchmarkSummary describes it. The list also fixes the
    // order of the entries, independent of how the map sorts its keys.
    for (const auto line : {PnlStatisticsLine::cumulative, PnlStatisticsLine::period}) {
        const auto it = lines.find(line);
        // An enabled line with neither mode is skipped too; otherwise it would show an empty pair
        // of brackets.
        if (it == lines.end() || !it->second.enabled || !(it->second.amount || it->second.percent)) continue;
        entries << pnlLineLabel(l, line, period) + QStringLiteral("（") + pnlModesText(l, it->second) +
                       QStringLiteral("）");
    }
    return entries.isEmpty() ? l.dashboardPnlStatisticsNoLinesSelected() : entries.join(QStringLiteral("  "));
}

QString pnlBenchmarkSummary(const AppLocalizations& l, const std::optional<std::string>& assetId,
                            const std::optional<std::string>& assetName, const PnlLineOptions& options) {
    if (!assetId) return l.dashboardPnlStatisticsBenchmarkNone();
    const QString name = QString::fromStdString(assetName.value_or(*assetId));
    const QString modes = pnlModesText(l, options);
    return modes.isEmpty() ? name : name + QStringLiteral("（") + modes + QStringLiteral("）");
}

QColor pnlLineColor(const ColorScheme& colors, PnlStatisticsLine line, const QColor& accent) {
    switch (line) {
    case PnlStatisticsLine::cumulative: return colors.secondary;
    // Without a valid tertiary colour this line shares the colour of the cumulative one.
    case PnlStatisticsLine::period: return colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
    case PnlStatisticsLine::benchmark: return accent.isValid() ? accent : colors.primary;
    }
    return colors.primary;
}

QColor pnlSoftLineColor(QColor color, Brightness brightness) {
    // Replaces the alpha of the colour instead of scaling it. The parameter is a copy, so the
    // caller's colour keeps its own alpha.
    color.setAlphaF(brightness == Brightness::dark ? 0.72 : 0.5);
    return color;
}

QString pnlAxisPercent(const l10n::Locale& locale, double value) {
    // Comes before the finite check, so in privacy mode a missing value looks the same as a real
    // one.
    if (privacyModeEnabled()) return kMaskedAmountText;
    if (!std::isfinite(value)) return kMissingValueText;
    // The digit count follows the value before rounding, so 9.96 still gets one digit and reads
    // +10.0%, while 10.4 reads +10%.
    const int digits = std::abs(value) < 10 ? 1 : 0;
    const QString text = formatFixedNumber(locale, value, digits) + QLatin1Char('%');
    return value > 0 ? QLatin1Char('+') + text : text;
}

QString pnlCompactAmount(const l10n::Locale& locale, double value) {
    if (privacyModeEnabled()) return kMaskedAmountText;
    const QString text = formatCompactNumber(locale, value);
    return value > 0 ? QLatin1Char('+') + text : text;
}

bool pnlBenchmarkNameFitsInline(const QString& name, const QString& reference) {
    return pnlCodePoints(name.trimmed()) <= pnlCodePoints(reference.trimmed());
}

// Joins title and currency, period, range, latest cumulative values and benchmark name into one
// comma-separated text. Parts without data are dropped, so their number varies. The values pass
// through pnlCompactAmount and pnlAxisPercent, which keeps them masked in privacy mode.
QString pnlSemanticsLabel(const AppLocalizations& l, const l10n::Locale& locale, const PnlStatisticsConfig& config,
                          const PnlStatisticsData& data, PnlStatisticsRange range) {
    QStringList parts;
    parts << l.dashboardPnlStatisticsWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(data.currency);
    parts << pnlPeriodLabel(l, config.period);
    parts << pnlRangeLabel(l, range);
    if (!data.cumulative.empty()) {
        // Only the last point is read, which relies on the points being in date order. If it lacks
        // an amount or a return, that part is omitted and no earlier point is searched.
        const auto& last = data.cumulative.back();
        if (last.amount)
            parts << l.dashboardPnlStatisticsLineCumulative() + QLatin1Char(' ') +
                         pnlCompactAmount(locale, last.amount->toDouble());
        // Points store returns as fractions while pnlAxisPercent expects percent units: 0.0102
        // becomes 1.02 and reads +1.0%.
        if (last.percent) parts << pnlAxisPercent(locale, last.percent->toDouble() * 100);
    }
    if (data.benchmarkName)
        parts << l.dashboardPnlStatisticsLineBenchmark() + QLatin1Char(' ') + QString::fromStdString(*data.benchmarkName);
    return parts.join(QStringLiteral(", "));
}

// A single value is enough, so a series with gaps counts as having amounts; an empty one does not.
bool pnlLineHasAmounts(const std::vector<PnlStatisticsPoint>& points) {
    for (const auto& p : points)
        if (p.amount) return true;
    return false;
}

bool pnlLineHasPercents(const std::vector<PnlStatisticsPoint>& points) {
    for (const auto& p : points)
        if (p.percent) return true;
    return false;
}

// Returns a reference into data, so the result must not outlive it; passing a temporary would
// leave it dangling.
const std::vector<PnlStatisticsPoint>& pnlPointsOf(const PnlStatisticsData& data, PnlStatisticsLine line) {
    switch (line) {
    case PnlStatisticsLine::cumulative: return data.cumulative;
    case PnlStatisticsLine::period: return data.period;
    // Leaves the switch to share the final return, which also gives any unlisted value a valid
    // reference.
    case PnlStatisticsLine::benchmark: break;
    }
    return data.benchmark;
}

// Applies the same conditions as buildPnlLegendItems, so a line is visible exactly when it gets a
// legend entry. Keep the two in step when changing either.
bool pnlLineVisible(const PnlStatisticsConfig& config, const PnlStatisticsData& data, PnlStatisticsLine line) {
    const auto options = config.optionsFor(line);
    if (!options.enabled) return false;
    const auto& points = pnlPointsOf(data, line);
    return (options.amount && pnlLineHasAmounts(points)) || (options.percent && pnlLineHasPercents(points));
}

// Gives each line up to two entries, amounts before returns, in the order of kPnlStatisticsLines.
std::vector<PnlLegendItem> buildPnlLegendItems(const AppLocalizations& l, const ColorScheme& colors,
                                               const QColor& accent, const PnlStatisticsConfig& config,
                                               const PnlStatisticsData& data, DashboardWidgetSize size) {
    std::vector<PnlLegendItem> items;
    const QString name = pnlTrimmedName(data.benchmarkName);
    for (const auto line : kPnlStatisticsLines) {
        const auto options = config.optionsFor(line);
        if (!options.enabled) continue;
        const auto& points = pnlPointsOf(data, line);
        const bool hasAmount = options.amount && pnlLineHasAmounts(points);
        const bool hasPercent = options.percent && pnlLineHasPercents(points);
        if (!hasAmount && !hasPercent) continue;
        // Depends on the data as well as the options. With both modes on but only returns present,
        // the line gets one entry in its full colour; with both present, the return entry is
        // softened.
        const bool both = hasAmount && hasPercent;
        QString amountLabel = pnlLineLabel(l, line, config.period);
        // The large size shows the benchmark name alone, other sizes put the line label before it.
        // Only the amount entry carries the name; the return entry below keeps the general label.
        if (line == PnlStatisticsLine::benchmark && !name.isEmpty())
            amountLabel = size == DashboardWidgetSize::large ? name : amountLabel + QLatin1Char(' ') + name;
        const QColor color = pnlLineColor(colors, line, accent);
        if (hasAmount) items.push_back({line, color, amountLabel, false, false});
        // The softened colour and the soft flag both follow from both, so they change together.
        if (hasPercent)
            items.push_back({line, both ? pnlSoftLineColor(color, colors.brightness) : color,
                             pnlPercentLineLabel(l, line, config.period), true, both});
    }
    return items;
}

}  // namespace qv
