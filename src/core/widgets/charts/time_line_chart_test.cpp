#include "core/widgets/charts/time_line_chart.h"

#include "core/widgets/charts/time_line_geometry.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {
namespace {

// Five years of days that swing from one extreme to the other every day: far more points than columns.
TimeLineChart::Series timeLineZigzagSeries() {
    TimeLineChart::Series s;
    s.color = QColor("#ff0000");
    constexpr std::int64_t kDay = 86'400'000'000;
    for (int d = 0; d < 1825; ++d) {
        s.times.push_back(1'600'000'000'000'000 + d * kDay);
        s.values.push_back(d == 900 ? 1000.0 : (d == 901 ? -1000.0 : double((d * 37) % 500)));
    }
    return s;
}

// The rows between which red was painted.
std::pair<int, int> timeLineRedRows(const QImage& image) {
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                break;
            }
        }
    }
    return {top, bottom};
}

TEST(TimeLineChartWidget, ADenseSpikySeriesKeepsItsExtremes) {
    TimeLineChart chart;
    chart.resize(760, 420);
    chart.setSeries({timeLineZigzagSeries()}, {});
    chart.finishAnimation();
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    chart.render(&image);
    // The one-day spike up and the one-day drop right after it share a pixel column with other days:
    // both must still reach the top and the bottom of the plot.
    const auto [top, bottom] = timeLineRedRows(image);
    const auto series = timeLineZigzagSeries();
    const auto range = time_line::paddedRange(series.values, 0.06);  // the chart pads the span by 6%
    ASSERT_TRUE(range);
    const auto band = time_line::verticalBand(chart.height(), false);
    EXPECT_NEAR(top, time_line::yForValue(1000, *range, band), 3);
    EXPECT_NEAR(bottom, time_line::yForValue(-1000, *range, band), 3);
}

}  // namespace
}  // namespace qv
