/*
 * Drives a line chart as a pointer and a data refresh would, then checks its public state or
 * grabbed pictures. The hover test sets the same series without and with a tooltip callback. The
 * animation test compares pictures taken before, at the start of and after a change of values.
 */
#include "core/widgets/charts/line_chart.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

namespace qv {
namespace {

TEST(LineChartWidget, HoverPicksTheNearestPointOnlyWithATooltip) {
    LineChart chart(200);
    chart.resize(408, 200);  // a plot 400 wide from x = 4
    LineChart::Series line;
    line.values = {1, 2, 3, 4, 5};
    LineChart::Options options;
    chart.setSeries({line}, options);
    QTest::mouseMove(&chart, QPoint(204, 100));
    EXPECT_FALSE(chart.hoveredPosition());  // no tooltip, no touch interaction

    options.tooltip = [](std::size_t i) { return QString::number(i); };
    chart.setSeries({line}, options);
    // Five points across 400 px lie 100 px apart, so x = 204, 200 px into the plot, is point 2.
    QMouseEvent move(QEvent::MouseMove, QPointF(204, 100), QPointF(204, 100), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
    EXPECT_EQ(chart.hoveredPosition(), 2u);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_FALSE(chart.hoveredPosition());
}

TEST(LineChartWidget, NewValuesOfTheSameShapeAnimateAndSettleOnTheTarget) {
    LineChart chart(200);
    chart.resize(400, 200);
    chart.show();
    LineChart::Series line;
    line.values = {0, 10, 0};
    chart.setSeries({line}, {});
    const QImage before = chart.grab().toImage();
    line.values = {0, 10, 20};
    chart.setSeries({line}, {});
    // The target is the series at once; what is drawn starts where it was and moves there within 150 ms.
    EXPECT_EQ(chart.series()[0].values, (std::vector<double>{0, 10, 20}));
    const QImage first = chart.grab().toImage();
    EXPECT_EQ(first, before);
    // 250 ms outlasts the 150 ms move, so the next two grabs must be the same.
    QTest::qWait(250);
    const QImage settled = chart.grab().toImage();
    EXPECT_NE(first, settled);
    EXPECT_EQ(settled, chart.grab().toImage());
}

}  // namespace
}  // namespace qv
