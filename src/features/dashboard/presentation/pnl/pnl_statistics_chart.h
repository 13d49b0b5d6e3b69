#pragma once

#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "core/widgets/charts/time_line_chart.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTimer;

namespace qv {

class AppLocalizations;
struct ColorScheme;
struct PnlStatisticsData;
namespace l10n {
class Locale;
}

struct PnlChartSeries {
    std::vector<std::int64_t> times;  // microseconds since the epoch
    std::vector<std::optional<double>> values;
    PnlStatisticsLine line = PnlStatisticsLine::cumulative;
    QString label;  // the line's label
    QString name;   // the series' own name
    QColor color;
    bool isPercent = false;
    bool dashed = false;
};

// In the order cumulative amount, cumulative return, period amount, period return, benchmark amount;
// a line that shows both kinds draws its return curve dashed and softened. Returns are in percent units.
std::vector<PnlChartSeries> buildPnlChartSeries(const AppLocalizations& l, const ColorScheme& colors,
                                                const QColor& accent, const PnlStatisticsConfig& config,
                                                const PnlStatisticsData& data);

// The distinct moments of all points of all series, ascending.
std::vector<std::int64_t> pnlChartTimes(const std::vector<PnlChartSeries>& series);

struct PnlXAxisSpec {
    const char* skeleton;  // ICU date skeleton of the labels
    int interval;
    int unit;  // time_line::TickUnit
};
// Narrow below 280 wide: fewer labels.
PnlXAxisSpec pnlXAxisSpec(PnlStatisticsPeriod period, PnlStatisticsRange range, double width);

// Where the tooltip card is anchored: above the highest value at the moment, each series placed against
// its own smallest and largest value; 20 when no series gives a place.
double pnlAnchorYForTime(const std::vector<PnlChartSeries>& series, std::int64_t time, double height,
                         bool axisVisible);

// The card's rows at the moment: cumulative and period rows labelled by line, the benchmark's under its
// name (inline when the name is no longer than the cumulative label, else on a header row of its own).
std::vector<DashboardChartTooltipRow> pnlRowsForTime(const AppLocalizations& l, const l10n::Locale& locale,
                                                     const std::vector<PnlChartSeries>& series,
                                                     const std::optional<std::string>& benchmarkName,
                                                     std::int64_t time);

struct PnlStatisticsChartInputs {
    std::shared_ptr<const PnlStatisticsData> data;
    PnlStatisticsConfig config;
    PnlStatisticsRange range = PnlStatisticsRange::month1;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    QColor accent;
    std::string currency;
    bool editing = false;
};

struct PnlCrosshairState {
    double x = 0;
    std::int64_t time = 0;
};

// The statistics lines over a time axis, with a crosshair that follows the mouse (or a 500 ms long press):
// it snaps to the nearest date with points, shows the date at the bottom and the shared tooltip card
// above the highest line. Nothing of that while editing.
class PnlStatisticsChart : public QWidget {
    Q_OBJECT
public:
    explicit PnlStatisticsChart(PnlStatisticsChartInputs inputs, QWidget* parent = nullptr);
    ~PnlStatisticsChart() override;

    // New inputs leave the crosshair when editing starts or the data (identity), configuration, range or
    // currency change; a new size or accent keeps it.
    void setInputs(PnlStatisticsChartInputs inputs);
    const PnlStatisticsChartInputs& inputs() const { return inputs_; }
    const std::vector<PnlChartSeries>& chartSeries() const { return series_; }
    const std::optional<PnlCrosshairState>& crosshair() const { return crosshair_; }
    const DashboardChartTooltipOverlay& tooltip() const { return tooltip_; }
    bool axisVisible() const;
    TimeLineChart* lineChart() const { return chart_; }

    // The pointer at a local position (hover or long press).
    void updateInteraction(QPointF position);
    void deactivateInteraction();

    static constexpr int kLongPressMs = 500;
    static constexpr double kLongPressTolerance = 10;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void placeCrosshair();
    TimeLineChart::Axis axisNow() const;

    PnlStatisticsChartInputs inputs_;
    std::vector<PnlChartSeries> series_;
    std::vector<std::int64_t> times_;
    std::optional<PnlCrosshairState> crosshair_;
    DashboardChartTooltipOverlay tooltip_;
    TimeLineChart* chart_ = nullptr;
    QWidget* crosshairLayer_ = nullptr;
    QWidget* crosshairLine_ = nullptr;
    QLabel* dateChip_ = nullptr;
    QTimer* longPress_ = nullptr;
    QPointF pressAt_;
    bool longPressActive_ = false;
};

}  // namespace qv
