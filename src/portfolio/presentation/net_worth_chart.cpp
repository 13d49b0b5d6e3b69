/*
 * Turns a net worth history into one line series plus the callbacks that label it. The history is
 * first reduced to chart points, whose values, days and amounts are parallel lists, so the index
 * the chart passes to a callback selects the same day in each of them.
 */
#include "portfolio/presentation/net_worth_chart.h"

#include <QPointer>
#include <QVBoxLayout>

#include "core/formatting/finance_formatter.h"
#include "core/money/decimal.h"
#include "core/widgets/charts/line_chart.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "kernel/analytics.h"
#include "portfolio/domain/net_worth_chart_points.h"

namespace qv {

NetWorthChart::NetWorthChart(int height, QWidget* parent) : QWidget(parent) {
    setObjectName("NetWorthChart");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chart_ = new LineChart(height, this);
    chart_->setObjectName("netWorthLine");
    layout->addWidget(chart_);
}

NetWorthChart::~NetWorthChart() = default;

void NetWorthChart::setHistory(const NetWorthHistory& history) {
    // Shared with the callbacks below, which can therefore run after setHistory() has returned and
    // its argument is gone.
    auto points = std::make_shared<const NetWorthChartPoints>(netWorthChartPoints(history));
    points_ = points;
    LineChart::Series line;
    line.values = points->values;
    line.smoothness = 0.15;
    line.area = true;
    LineChart::Options options;
    options.margin = 0.08;
    options.grid = true;
    // The callbacks are kept by the chart, so they hold the widget through a guarded pointer and
    // not as a raw this.
    const QPointer<NetWorthChart> self(this);
    options.bottomLabel = [self, points](std::size_t i) {
        return formatDaySkeleton(self.data(), points->days.at(i).epochDay(), "MMdd");
    };
    const QString currency = QString::fromStdString(history.currency);
    options.tooltip = [self, points, currency](std::size_t i) {
        return QString::fromStdString(points->days.at(i).dayKey()) + QLatin1Char('\n') +
               formatMoney(self.data(), points->amounts.at(i), currency);
    };
    chart_->setSeries({std::move(line)}, std::move(options));
}

}  // namespace qv
