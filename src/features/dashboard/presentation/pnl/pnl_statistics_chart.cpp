/*
 * Draws the statistics lines over time with a crosshair, a date chip and a tooltip that follow the
 * pointer or a long press. Free functions turn the data into series, merged times, axis settings,
 * tooltip rows and an anchor height; the widget caches the series and times in rebuild(). Pointer
 * events go to updateInteraction(), which snaps to the nearest cached time, and
 * deactivateInteraction() undoes it on leave, hide or the end of a long press. Inputs must go
 * through setInputs(), so that the caches and the crosshair stay in step with them.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_chart.h"

#include "core/localization/l10n_ext.h"
#include "core/formatting/finance_formatter.h"
#include "core/time/date_time.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/charts/time_line_chart.h"
#include "core/widgets/charts/time_line_geometry.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Width of the slot in which the date chip is centred. The slot, not the chip, is kept within the
// chart's edges.
constexpr double kChipSlot = 84;
// Tooltip height used when no series yields a usable one, as when all of them are flat.
constexpr double kFlatAnchorY = 20;

std::int64_t pnlEpochDayOfTime(std::int64_t time) { return DateTime::fromMicrosecondsSinceEpoch(time).epochDay(); }

// Dashes of 4 with gaps of 3 down its height, 1 wide.
class PnlCrosshairLine : public QWidget {
public:
    explicit PnlCrosshairLine(QWidget* parent) : QWidget(parent) {
        setObjectName("pnl_statistics_crosshair_line");
        // Lets mouse events through to the widgets below, so the crosshair never interrupts the
        // hover that moves it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(QColor color) {
        if (color == color_) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(color_, 1));
        const double h = height();
        // A step of 7 is one dash plus one gap. The last dash is cut at the bottom: at height 30
        // it runs from 28 to 30 instead of 32. Drawing at 0.5 centres the 1 pixel pen in the 1
        // pixel wide widget.
        for (double y = 0; y < h; y += 7) p.drawLine(QPointF(0.5, y), QPointF(0.5, std::min(y + 4, h)));
    }

private:
    QColor color_;
};

}  // namespace

// Makes up to two series, amount before percent, for each enabled line, in the order of
// kPnlStatisticsLines. A series whose points all lack a value is left out, so an enabled line can
// still yield nothing.
std::vector<PnlChartSeries> buildPnlChartSeries(const AppLocalizations& l, const ColorScheme& colors,
                                                const QColor& accent, const PnlStatisticsConfig& config,
                                                const PnlStatisticsData& data) {
    std::vector<PnlChartSeries> out;
    for (const auto line : kPnlStatisticsLines) {
        const auto options = config.optionsFor(line);
        if (!options.enabled) continue;
        const auto& points = pnlPointsOf(data, line);
        PnlChartSeries amounts, percents;
        bool hasAmount = false, hasPercent = false;
        for (const auto& point : points) {
            const auto t = point.date.microsecondsSinceEpoch();
            if (options.amount) {
                amounts.times.push_back(t);
                // A missing value is stored as an empty entry instead of being skipped, because
                // times and values are matched by index.
                amounts.values.push_back(point.amount ? std::optional<double>(point.amount->toDouble()) : std::nullopt);
                hasAmount = hasAmount || point.amount.has_value();
            }
            if (options.percent) {
                percents.times.push_back(t);
                // Percent points arrive as fractions: 0.125 becomes 12.5.
                percents.values.push_back(point.percent ? std::optional<double>(point.percent->toDouble() * 100)
                                                        : std::nullopt);
                hasPercent = hasPercent || point.percent.has_value();
            }
        }
        // Judged by the values found, not by the options. If both are switched on but just percent
        // has data, it is drawn solid in the full colour; the soft dashed style is for telling it
        // from an amount line beside it.
        const bool both = hasAmount && hasPercent;
        const QColor color = pnlLineColor(colors, line, accent);
        const QString label = pnlLineLabel(l, line, config.period);
        if (hasAmount) {
            amounts.line = line;
            amounts.label = label;
            amounts.name = pnlSeriesLabel(l, data.benchmarkName, line, false, config.period);
            amounts.color = color;
            out.push_back(std::move(amounts));
        }
        if (hasPercent) {
            percents.line = line;
            percents.label = label;
            percents.name = pnlSeriesLabel(l, data.benchmarkName, line, true, config.period);
            percents.color = both ? pnlSoftLineColor(color, colors.brightness) : color;
            percents.isPercent = true;
            percents.dashed = both;
            out.push_back(std::move(percents));
        }
    }
    return out;
}

// Merges the times of all series into one sorted list without duplicates: {1, 3} and {2, 3} give
// {1, 2, 3}. Sorting must come first, since unique() drops just adjacent equals, and callers take
// front and back as the time range.
std::vector<std::int64_t> pnlChartTimes(const std::vector<PnlChartSeries>& series) {
    std::vector<std::int64_t> times;
    for (const auto& s : series) times.insert(times.end(), s.times.begin(), s.times.end());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Chooses label format, tick interval and tick unit. A chart under 280 pixels gets sparser ticks
// in several cases: one month of daily data is labelled every 7 days there and every 5 days
// otherwise. Ranges without a case of their own get a tick every two months.
PnlXAxisSpec pnlXAxisSpec(PnlStatisticsPeriod period, PnlStatisticsRange range, double width) {
    using R = PnlStatisticsRange;
    const bool narrow = width < 280;
    const int days = static_cast<int>(time_line::TickUnit::days);
    const int months = static_cast<int>(time_line::TickUnit::months);
    const int years = static_cast<int>(time_line::TickUnit::years);
    if (period == PnlStatisticsPeriod::daily) {
        switch (range) {
        case R::month1: return {"MMMd", narrow ? 7 : 5, days};
        case R::month6: return {"MMM", narrow ? 2 : 1, months};
        case R::month12: return {"MMM", narrow ? 3 : 2, months};
        default: return {"MMM", 2, months};
        }
    }
    switch (range) {
    case R::year1: return {"MMM", narrow ? 3 : 2, months};
    case R::year3: return {"MMMyy", 6, months};
    case R::year5: return {"y", narrow ? 2 : 1, years};
    default: return {"MMM", 2, months};
    }
}

// Finds the highest point among the series at this time, as the smallest y. With height 200 and a
// visible axis the plot runs from 4 to 180, so a value of 7.5 in a series from 0 to 10 gives 180 -
// 0.75 * 176 = 48.
double pnlAnchorYForTime(const std::vector<PnlChartSeries>& series, std::int64_t time, double height,
                         bool axisVisible) {
    const double bottom = std::max(height - (axisVisible ? 20.0 : 4.0), 4.0);
    std::optional<double> anchor;
    for (const auto& s : series) {
        std::optional<double> value;
        for (std::size_t k = 0; k < s.times.size(); ++k)
            if (s.times[k] == time) {
                value = s.values[k];
                break;
            }
        // Covers both a series without this time and one whose value there is missing.
        if (!value) continue;
        double min = 0, max = 0;
        bool any = false;
        for (const auto& v : s.values) {
            if (!v) continue;
            // The first present value seeds both limits, so a series between 90 and 100 is not
            // stretched down to 0.
            min = any ? std::min(min, *v) : *v;
            max = any ? std::max(max, *v) : *v;
            any = true;
        }
        // A flat series has no height to scale by, and dividing by its zero span would not give a
        // usable number.
        if (min == max) continue;
        const double f = std::clamp((*value - min) / (max - min), 0.0, 1.0);
        const double y = bottom - f * (bottom - 4);
        anchor = anchor ? std::min(*anchor, y) : y;
    }
    return anchor.value_or(kFlatAnchorY);
}

// Builds the tooltip rows in the fixed line order, whatever the order of the series. The result is
// empty when no series has a value at this time, which updateInteraction() takes as "nothing to
// show".
std::vector<DashboardChartTooltipRow> pnlRowsForTime(const AppLocalizations& l, const l10n::Locale& locale,
                                                     const std::vector<PnlChartSeries>& series,
                                                     const std::optional<std::string>& benchmarkName,
                                                     std::int64_t time) {
    std::vector<DashboardChartTooltipRow> rows;
    auto valueText = [&](const PnlChartSeries& s, double v) {
        return s.isPercent ? pnlAxisPercent(locale, v) : pnlCompactAmount(locale, v);
    };
    for (const auto line : kPnlStatisticsLines) {
        std::vector<std::pair<const PnlChartSeries*, double>> pairs;
        for (const auto& s : series) {
            if (s.line != line) continue;
            for (std::size_t k = 0; k < s.times.size(); ++k)
                if (s.times[k] == time) {
                    if (s.values[k]) pairs.emplace_back(&s, *s.values[k]);
                    break;
                }
        }
        if (pairs.empty()) continue;
        if (line != PnlStatisticsLine::benchmark) {
            for (const auto& [s, v] : pairs) rows.push_back({s->label, valueText(*s, v), s->color, s->dashed, true});
            continue;
        }
        const QString name = benchmarkName ? QString::fromStdString(*benchmarkName).trimmed() : QString();
        const bool fits =
            !name.isEmpty() && pnlBenchmarkNameFitsInline(name, l.dashboardPnlStatisticsLineCumulative());
        // A benchmark name that is too long gets a heading row of its own, with no value or
        // colour, and the values follow unlabelled. An empty name uses the series label as
        // heading. A name that fits goes on the first value row instead.
        if (!fits) rows.push_back({name.isEmpty() ? pairs.front().first->label : name, QString(), std::nullopt, false, false});
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& [s, v] = pairs[i];
            const QString label = i == 0 && fits ? name : QString();
            rows.push_back({label, valueText(*s, v), s->color, s->dashed, true});
        }
    }
    return rows;
}

PnlStatisticsChart::PnlStatisticsChart(PnlStatisticsChartInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName("pnl_statistics_chart");
    // Without tracking, Qt sends move events just while a button is held, and hovering would not
    // move the crosshair.
    setMouseTracking(true);
    setProperty(kDashboardGestureExclusion, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(40);
    chart_ = new TimeLineChart(this);
    // The chart covers the whole widget, so it must let the mouse through for the handlers here to
    // see it.
    chart_->setAttribute(Qt::WA_TransparentForMouseEvents);
    crosshairLayer_ = new QWidget(this);
    crosshairLayer_->setObjectName("pnl_statistics_crosshair");
    crosshairLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    crosshairLine_ = new PnlCrosshairLine(crosshairLayer_);
    dateChip_ = new QLabel(crosshairLayer_);
    dateChip_->setObjectName("pnl_statistics_crosshair_date");
    dateChip_->setTextFormat(Qt::PlainText);
    dateChip_->setAlignment(Qt::AlignCenter);
    crosshairLayer_->hide();
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, [this] {
        if (inputs_.editing) return;
        longPressActive_ = true;
        updateInteraction(pressAt_);
    });
    // Comes last because it uses the chart, the crosshair line and the date chip created above.
    rebuild();
}

// The tooltip is placed in global coordinates through tooltip_, so it is taken down explicitly
// when the chart goes away.
PnlStatisticsChart::~PnlStatisticsChart() { tooltip_.hide(); }

bool PnlStatisticsChart::axisVisible() const { return height() >= time_line::kAxisMinHeight; }

void PnlStatisticsChart::setInputs(PnlStatisticsChartInputs inputs) {
    // Compared before the new inputs replace the old ones. A change of data, config, range or
    // currency makes the shown crosshair stale, while a change of accent or size alone keeps it.
    const bool idle = (inputs.editing && !inputs_.editing) || inputs.data != inputs_.data ||
                      !(inputs.config == inputs_.config) || inputs.range != inputs_.range ||
                      inputs.currency != inputs_.currency;
    inputs_ = std::move(inputs);
    if (idle || inputs_.editing) deactivateInteraction();
    rebuild();
}

// Order matters: the times come from the series, and axisNow() reads the times. Call it after any
// change to inputs, language or colours, because all of them are baked into the results.
void PnlStatisticsChart::rebuild() {
    const auto& theme = Theme::of(this);
    const auto& l = l10nOrEnglish(this);
    // Stands in while there is no data, so the rest runs the same way and ends with no series.
    static const PnlStatisticsData kNoData;
    const PnlStatisticsData& data = inputs_.data ? *inputs_.data : kNoData;
    series_ = buildPnlChartSeries(l, theme.colors, inputs_.accent, inputs_.config, data);
    times_ = pnlChartTimes(series_);
    setAccessibleName(pnlSemanticsLabel(l, formattingLocale(this), inputs_.config, data, inputs_.range));
    setAccessibleDescription(l.dashboardPnlStatisticsChartHint());

    std::vector<TimeLineChart::Series> lines;
    for (const auto& s : series_)
        lines.push_back({s.times, s.values, s.color, s.isPercent ? 1.4 : 2.0, s.dashed, s.isPercent});
    chart_->setSeries(std::move(lines), axisNow());
    // The cast is valid because the constructor creates this widget as a PnlCrosshairLine.
    static_cast<PnlCrosshairLine*>(crosshairLine_)->setColor([&] {
        QColor c = inputs_.accent.isValid() ? inputs_.accent : theme.colors.primary;
        c.setAlphaF(0.55);
        return c;
    }());
    dateChip_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                                            "border-radius: 4px; padding: 2px 5px; font-size: 8.5pt; "
                                            "font-weight: 600; }")
                                 .arg(theme.colors.onSurface.name(QColor::HexArgb),
                                      theme.colors.surfaceContainerHighest.name(QColor::HexArgb),
                                      theme.colors.outlineVariant.name(QColor::HexArgb)));
    // After the style sheet, since the chip's size hint depends on its font and padding.
    placeCrosshair();
}

TimeLineChart::Axis PnlStatisticsChart::axisNow() const {
    const auto& theme = Theme::of(this);
    TimeLineChart::Axis axis;
    axis.visible = axisVisible();
    // The empty check protects front() and back(). A hidden axis or an empty chart simply gets no
    // ticks.
    if (axis.visible && !times_.empty()) {
        const auto spec = pnlXAxisSpec(inputs_.config.period, inputs_.range, width());
        axis.ticks = time_line::intervalTicks(times_.front(), times_.back(),
                                              static_cast<time_line::TickUnit>(spec.unit), spec.interval);
        axis.label = [this, skeleton = spec.skeleton](std::int64_t t) {
            return formatDaySkeleton(this, pnlEpochDayOfTime(t), skeleton);
        };
    }
    axis.fontPointSize = inputs_.size == DashboardWidgetSize::medium ? 6.5 : 8.5;
    axis.labelColor = theme.colors.onSurfaceVariant;
    QColor axisLine = theme.colors.outlineVariant;
    axisLine.setAlphaF(0.55);
    axis.lineColor = axisLine;
    return axis;
}

void PnlStatisticsChart::placeCrosshair() {
    if (!crosshair_) {
        crosshairLayer_->hide();
        return;
    }
    const double w = width();
    const double h = height();
    crosshairLayer_->setGeometry(rect());
    const int x = static_cast<int>(std::lround(crosshair_->x));
    // Starts 4 below the top and ends 20 above the bottom: at height 200 it spans 4 to 180, the
    // same plot area that pnlAnchorYForTime() uses with a visible axis. Heights under 24 give a
    // line of length 0.
    crosshairLine_->setGeometry(x, 4, 1, std::max(0, static_cast<int>(h) - 24));
    dateChip_->setText(formatDaySkeleton(this, pnlEpochDayOfTime(crosshair_->time), "MMMd"));
    const QSize hint = dateChip_->sizeHint();
    // Near an edge the chip stops instead of leaving the chart. With width 300 and x at 10 the
    // slot would start at -32 and is held at 0, so a chip 60 wide sits at 12.
    const double slotLeft = std::clamp(crosshair_->x - kChipSlot / 2, 0.0, std::max(w - kChipSlot, 0.0));
    const int chipWidth = std::min(hint.width(), static_cast<int>(kChipSlot));
    dateChip_->setGeometry(static_cast<int>(slotLeft + (kChipSlot - chipWidth) / 2), static_cast<int>(h) - hint.height(),
                           chipWidth, hint.height());
    crosshairLayer_->show();
    crosshairLayer_->raise();
}

// Moves crosshair and tooltip to the data time nearest the position. The line snaps to that time's
// x, not to the pointer.
void PnlStatisticsChart::updateInteraction(QPointF position) {
    if (inputs_.editing || series_.empty() || times_.empty() || width() <= 0) return;
    const double w = width();
    const double x = std::clamp(position.x(), 0.0, w);
    const auto index = time_line::nearestTimeIndex(times_, x, w);
    if (!index) return;
    const auto time = times_[*index];
    const double cx = time_line::xForTime(time, times_.front(), times_.back(), w);
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    auto rows = pnlRowsForTime(l, locale, series_, inputs_.data ? inputs_.data->benchmarkName : std::nullopt, time);
    // Leaves before anything is changed, so over a time without values the previous crosshair and
    // tooltip stay.
    if (rows.empty()) return;
    const double cy = pnlAnchorYForTime(series_, time, height(), axisVisible());
    crosshair_ = PnlCrosshairState{cx, time};
    placeCrosshair();
    if (!isVisible()) return;
    const QString title = formatDaySkeleton(this, pnlEpochDayOfTime(time), "yMMMd");
    tooltip_.show(this, new DashboardChartTooltipCard(title, std::move(rows)),
                  mapToGlobal(QPointF(cx, cy)).toPoint(), true);
}

// The single way back to the idle state. Calling it when nothing is shown does no harm, so
// handlers need not check first.
void PnlStatisticsChart::deactivateInteraction() {
    longPress_->stop();
    longPressActive_ = false;
    crosshair_.reset();
    crosshairLayer_->hide();
    tooltip_.hide();
}

void PnlStatisticsChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chart_->setGeometry(rect());
    chart_->setAxis(axisNow());  // the axis band and the label spacing follow the size
    placeCrosshair();
}

void PnlStatisticsChart::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // Moving too far before the timer fires means a drag, not a long press.
    if (longPress_->isActive() && QLineF(pos, pressAt_).length() > kLongPressTolerance) longPress_->stop();
    // The crosshair follows a hover or an active long press. A plain drag with a button held
    // leaves it where it was.
    if (!inputs_.editing && (event->buttons() == Qt::NoButton || longPressActive_)) updateInteraction(pos);
    QWidget::mouseMoveEvent(event);
}

void PnlStatisticsChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !inputs_.editing) {
        pressAt_ = event->position();
        longPressActive_ = false;
        longPress_->start();
    }
    QWidget::mousePressEvent(event);
}

void PnlStatisticsChart::mouseReleaseEvent(QMouseEvent* event) {
    longPress_->stop();
    // Ends a long press by clearing the crosshair. After a short click the hover crosshair stays.
    if (longPressActive_) deactivateInteraction();
    QWidget::mouseReleaseEvent(event);
}

void PnlStatisticsChart::leaveEvent(QEvent* event) {
    deactivateInteraction();
    QWidget::leaveEvent(event);
}

void PnlStatisticsChart::hideEvent(QHideEvent* event) {
    deactivateInteraction();
    QWidget::hideEvent(event);
}

// Texts and colours are fixed when rebuild() runs, so a new language or palette needs another run.
void PnlStatisticsChart::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) rebuild();
}

}  // namespace qv
