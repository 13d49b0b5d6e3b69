#pragma once

// Labels, colours and number texts of the P&L statistics widget, shared by its chart, its card and its
// editor.

#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"

#include <QColor>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

class AppLocalizations;
struct ColorScheme;
enum class Brightness;
namespace l10n {
class Locale;
}

QString pnlLineLabel(const AppLocalizations& l, PnlStatisticsLine line, PnlStatisticsPeriod period);
QString pnlPercentLineLabel(const AppLocalizations& l, PnlStatisticsLine line, PnlStatisticsPeriod period);
// The benchmark's series carry its name; the others their amount or return label.
QString pnlSeriesLabel(const AppLocalizations& l, const std::optional<std::string>& benchmarkName,
                       PnlStatisticsLine line, bool percent, PnlStatisticsPeriod period);
QString pnlPeriodLabel(const AppLocalizations& l, PnlStatisticsPeriod period);
QString pnlRangeLabel(const AppLocalizations& l, PnlStatisticsRange range);
// The modes of a line: the amount caption and/or "TWR", joined by "·".
QString pnlModesText(const AppLocalizations& l, const PnlLineOptions& options);
// "Cumulative P&L（Amount·TWR）  Daily P&L（Amount）" over the cumulative and period lines.
QString pnlLineSummary(const AppLocalizations& l, const std::map<PnlStatisticsLine, PnlLineOptions>& lines,
                       PnlStatisticsPeriod period);
// The editor's benchmark tile: the asset's name (or its id when unknown) with its modes, or "No benchmark".
QString pnlBenchmarkSummary(const AppLocalizations& l, const std::optional<std::string>& assetId,
                            const std::optional<std::string>& assetName, const PnlLineOptions& options);

QColor pnlLineColor(const ColorScheme& colors, PnlStatisticsLine line, const QColor& accent);
// The return curve of a line that also shows amounts: softened, more in a light theme.
QColor pnlSoftLineColor(QColor color, Brightness brightness);

// A value in percent units: one fraction digit below 10 in magnitude, none from 10 up, "+" when positive;
// the mask in privacy mode.
QString pnlAxisPercent(const l10n::Locale& locale, double value);
// The locale's compact number, "+" when positive; the mask in privacy mode.
QString pnlCompactAmount(const l10n::Locale& locale, double value);
// The trimmed name has no more code points than the trimmed reference.
bool pnlBenchmarkNameFitsInline(const QString& name, const QString& reference);

QString pnlSemanticsLabel(const AppLocalizations& l, const l10n::Locale& locale, const PnlStatisticsConfig& config,
                          const PnlStatisticsData& data, PnlStatisticsRange range);

struct PnlLegendItem {
    PnlStatisticsLine line = PnlStatisticsLine::cumulative;
    QColor color;
    QString label;
    bool percent = false;  // stands for the line's returns
    bool soft = false;     // the line shows both kinds: its return curve is softened and dashed
};

std::vector<PnlLegendItem> buildPnlLegendItems(const AppLocalizations& l, const ColorScheme& colors,
                                               const QColor& accent, const PnlStatisticsConfig& config,
                                               const PnlStatisticsData& data, DashboardWidgetSize size);

// Whether the line draws anything: enabled, and a shown mode has some value.
bool pnlLineHasAmounts(const std::vector<PnlStatisticsPoint>& points);
bool pnlLineHasPercents(const std::vector<PnlStatisticsPoint>& points);
const std::vector<PnlStatisticsPoint>& pnlPointsOf(const PnlStatisticsData& data, PnlStatisticsLine line);
bool pnlLineVisible(const PnlStatisticsConfig& config, const PnlStatisticsData& data, PnlStatisticsLine line);

}  // namespace qv
