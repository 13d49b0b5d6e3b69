/*
 * Checks the P&L statistics chart from its pure helpers up to the live widget. The plain tests
 * call the label, series, axis, anchor and row functions directly with small hand-built data, so
 * the expected numbers can be worked out by hand. The fixture tests put a real chart into a themed
 * host, send it mouse events and new inputs, and read back its crosshair, tooltip and axis.
 * Privacy mode is shared state that one test switches on and must switch off again. The last test
 * times full paints of the underlying line chart.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_chart.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/charts/time_line_chart.h"
#include "core/widgets/charts/time_line_geometry.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "support/scoped_time_zone.h"
#include "support/themed_host.h"
#include "support/thread_cpu_timer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

const AppLocalizations& pnlChartEnglish() {
    // Null selects the English texts, which is why the tests can compare against literal English
    // strings.
    return l10nOrEnglish(nullptr);
}

std::optional<Decimal> pnlChartDecimal(const char* text) {
    // A null text becomes a missing value, which is different from "0": a zero is a point on the
    // line, a missing value is not.
    if (!text) return std::nullopt;
    return Decimal::parse(text);
}

// Day i of January 2026 with the given amount and return texts (nullptr leaves them out).
PnlStatisticsPoint pnlChartPoint(int day, const char* amount, const char* percent = nullptr) {
    PnlStatisticsPoint p;
    p.date = DateTime::local(2026, 1, day);
    p.amount = pnlChartDecimal(amount);
    p.percent = pnlChartDecimal(percent);
    return p;
}

PnlStatisticsConfig pnlChartConfig(PnlLineOptions cumulative, PnlLineOptions period, PnlLineOptions benchmark) {
    // Settings other than the lines keep their defaults. The hover test relies on this: its "Daily
    // P&L" row label comes from the default period.
    PnlStatisticsConfig c;
    c.lines = {{PnlStatisticsLine::cumulative, cumulative},
               {PnlStatisticsLine::period, period},
               {PnlStatisticsLine::benchmark, benchmark}};
    return c;
}

TEST(PnlStatisticsLabels, PercentAndCompactTextsFollowTheirRules) {
    const auto locale = l10n::Locale::fromTag(u"en");
    struct Case {
        double value;
        const char* percent;
    };
    // Values below 10 in size keep one decimal, larger ones none, and zero has no sign. The choice
    // is made before rounding: 9.96 is still below 10, so it becomes "+10.0%", while 10 itself
    // becomes "+10%".
    const Case cases[] = {{5.234, "+5.2%"}, {-12.6, "-13%"}, {0, "0.0%"}, {9.96, "+10.0%"}, {10, "+10%"}};
    for (const auto& c : cases) EXPECT_EQ(pnlAxisPercent(locale, c.value), c.percent) << c.value;
    EXPECT_EQ(pnlCompactAmount(locale, 1234), "+1.2K");
    EXPECT_EQ(pnlCompactAmount(locale, -1234), "-1.2K");
    // Privacy mode masks every amount and percentage with the same dots, whatever the value. The
    // switch is not tied to this test, so it has to be off again before later tests compare real
    // figures. EXPECT failures do not end the test, so the reset below is still reached.
    setPrivacyModeEnabled(true);
    EXPECT_EQ(pnlAxisPercent(locale, 5), "••••");
    EXPECT_EQ(pnlCompactAmount(locale, 5), "••••");
    setPrivacyModeEnabled(false);
    // Surrounding spaces do not count: the text is 16 characters long but 14 when trimmed, exactly
    // the length of "Cumulative P&L". Equal length still fits; 15 does not.
    EXPECT_TRUE(pnlBenchmarkNameFitsInline(QStringLiteral(" 12345678901234 "), QStringLiteral("Cumulative P&L")));
    EXPECT_FALSE(pnlBenchmarkNameFitsInline(QStringLiteral("123456789012345"), QStringLiteral("Cumulative P&L")));
    // Code points, not UTF-16 units: 14 emoji fit a 14-letter reference.
    EXPECT_TRUE(pnlBenchmarkNameFitsInline(QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀"), QStringLiteral("Cumulative P&L")));
}

TEST(PnlStatisticsLabels, SummariesNameLinesAndModes) {
    const auto& l = pnlChartEnglish();
    auto lines = PnlStatisticsConfig::defaultLines();
    // Both the cumulative and the period line are on with amounts by default, so adding the return
    // gives the first line two modes and leaves the second with one.
    lines[PnlStatisticsLine::cumulative].percent = true;
    EXPECT_EQ(pnlLineSummary(l, lines, PnlStatisticsPeriod::monthly),
              QString::fromUtf8("Cumulative P&L（Amount·TWR）  Monthly P&L（Amount）"));
    lines[PnlStatisticsLine::cumulative] = {};
    lines[PnlStatisticsLine::period] = {true, false, false};  // enabled without a mode: left out
    EXPECT_EQ(pnlLineSummary(l, lines, PnlStatisticsPeriod::daily), "Not selected");
    // The account id and the name decide first: with neither, the enabled modes are ignored. With
    // only an id, the id stands in for the name; with both, the name wins, and without modes no
    // brackets follow it.
    EXPECT_EQ(pnlBenchmarkSummary(l, std::nullopt, std::nullopt, {true, true, false}), "No benchmark");
    EXPECT_EQ(pnlBenchmarkSummary(l, std::string("a1"), std::nullopt, {true, true, true}),
              QString::fromUtf8("a1（Amount·TWR）"));
    EXPECT_EQ(pnlBenchmarkSummary(l, std::string("a1"), std::string("Gold"), {false, false, false}), "Gold");
}

TEST(PnlStatisticsChartSeries, LinesBecomeSeriesInOrderWithSoftenedDashedReturns) {
    const auto& l = pnlChartEnglish();
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // The scheme is filled by hand, so the period line's colour and the brightness that sets
        // the softening are known exactly.
        ColorScheme colors;
        colors.brightness = brightness;
        colors.secondary = QColor("#336699");
        colors.tertiary = QColor("#993366");
        PnlStatisticsData data;
        data.benchmarkName = " Gold ";
        // Returns are stored as fractions and drawn in percent units: 0.0123 on the second day
        // must come out as 1.23.
        data.cumulative = {pnlChartPoint(1, "0", "0"), pnlChartPoint(2, "10.5", "0.0123")};
        data.period = {pnlChartPoint(1, nullptr, "0.01"), pnlChartPoint(2, nullptr, "-0.02")};  // amounts missing
        data.benchmark = {pnlChartPoint(2, "3")};
        const auto config = pnlChartConfig({true, true, true}, {true, true, true}, {true, true, false});
        const auto series = buildPnlChartSeries(l, colors, QColor("#ff8800"), config, data);
        // Two cumulative curves, one period curve and one benchmark curve make four. The period
        // amount is switched on but has no values, so it yields no series. ASSERT stops here on a
        // wrong count, because the lines below index into the vector.
        ASSERT_EQ(series.size(), 4u);
        // Cumulative amount, cumulative return (dashed, softened), period return (solid: no amounts), benchmark.
        EXPECT_FALSE(series[0].isPercent);
        EXPECT_TRUE(series[1].isPercent);
        EXPECT_TRUE(series[1].dashed);
        // The softening depends on brightness. The tolerance leaves room for alpha rounded to 8
        // bits: 0.72 becomes 184/255, about 0.7216.
        EXPECT_NEAR(series[1].color.alphaF(), brightness == Brightness::dark ? 0.72 : 0.5, 0.005);
        EXPECT_DOUBLE_EQ(*series[1].values[1], 1.23);
        EXPECT_EQ(series[2].line, PnlStatisticsLine::period);
        EXPECT_TRUE(series[2].isPercent);
        // Dashes only serve to tell a return curve from the amount curve of the same line. With no
        // amount curve here, the return takes the plain line style and the full colour.
        EXPECT_FALSE(series[2].dashed);
        EXPECT_EQ(series[2].color, colors.tertiary);
        // The name is trimmed before it is joined to the label, so " Gold " leaves no double
        // space.
        EXPECT_EQ(series[3].name, "Benchmark Gold");
        EXPECT_EQ(series[3].color, QColor("#ff8800"));
        // Enabled without a mode draws nothing.
        EXPECT_TRUE(buildPnlChartSeries(l, colors, QColor(), pnlChartConfig({true, false, false}, {}, {}), data).empty());
    }
}

TEST(PnlStatisticsChartAxis, IntervalsNarrowBelow280) {
    struct Case {
        PnlStatisticsPeriod period;
        PnlStatisticsRange range;
        double width;
        // A std::string, so that EXPECT_EQ compares the text of the skeleton and not two pointers.
        std::string skeleton;
        int interval;
        time_line::TickUnit unit;
    };
    using P = PnlStatisticsPeriod;
    using R = PnlStatisticsRange;
    using U = time_line::TickUnit;
    // The first pair pins the boundary: 279 counts as narrow and gets a label every 7 days, 280 no
    // longer does and gets one every 5. The last case pairs monthly points with a one-month range
    // and still gets a month axis.
    const Case cases[] = {
        {P::daily, R::month1, 279, "MMMd", 7, U::days},     {P::daily, R::month1, 280, "MMMd", 5, U::days},
        {P::daily, R::month6, 200, "MMM", 2, U::months},    {P::daily, R::month12, 400, "MMM", 2, U::months},
        {P::daily, R::year3, 400, "MMM", 2, U::months},     {P::monthly, R::year1, 279, "MMM", 3, U::months},
        {P::monthly, R::year3, 100, "MMMyy", 6, U::months}, {P::monthly, R::year5, 400, "y", 1, U::years},
        {P::monthly, R::month1, 400, "MMM", 2, U::months},
    };
    for (const auto& c : cases) {
        const auto spec = pnlXAxisSpec(c.period, c.range, c.width);
        EXPECT_EQ(spec.skeleton, c.skeleton) << c.width;
        EXPECT_EQ(spec.interval, c.interval) << c.width;
        EXPECT_EQ(spec.unit, static_cast<int>(c.unit)) << c.width;
    }
}

TEST(PnlStatisticsChartAnchor, HighestLineWinsAndFlatSeriesAnchorAt20) {
    PnlChartSeries a;
    a.times = {1, 2, 3};
    a.values = {0.0, 50.0, 100.0};
    PnlChartSeries b;
    b.times = {1, 2, 3};
    // The missing value at t = 3 is left out of this series' own range, which stays 0 to 10. Its 0
    // at t = 2 therefore lies at the bottom of the band.
    b.values = {10.0, 0.0, std::nullopt};
    // Height 100 with the axis: band from 4 to 80. At t = 2: a is halfway (42), b at its bottom (80).
    EXPECT_DOUBLE_EQ(pnlAnchorYForTime({a, b}, 2, 100, true), 42);
    // Without the axis the band ends 4 above the bottom.
    EXPECT_DOUBLE_EQ(pnlAnchorYForTime({a}, 3, 100, false), 4);
    // The smallest value lands on the lower edge of the band: 100 - 4 = 96.
    EXPECT_DOUBLE_EQ(pnlAnchorYForTime({a}, 1, 100, false), 96);
    PnlChartSeries flat;
    flat.times = {1, 2};
    // Smallest and largest are equal, so there is no span to place the value in and the fallback
    // of 20 applies.
    flat.values = {5.0, 5.0};
    EXPECT_DOUBLE_EQ(pnlAnchorYForTime({flat}, 1, 100, true), 20);
}

TEST(PnlStatisticsChartRows, BenchmarkNameInlineWhenShortElseOnAHeaderRow) {
    const auto& l = pnlChartEnglish();
    const auto locale = l10n::Locale::fromTag(u"en");
    PnlChartSeries cumulative;
    cumulative.line = PnlStatisticsLine::cumulative;
    cumulative.label = "Cumulative P&L";
    cumulative.times = {7};
    cumulative.values = {1234.0};
    // The copy keeps the label and the time, so the amount and the return give two rows with the
    // same label at the same moment.
    PnlChartSeries cumulativePercent = cumulative;
    cumulativePercent.isPercent = true;
    cumulativePercent.dashed = true;
    cumulativePercent.values = {5.234};
    PnlChartSeries benchmark;
    benchmark.line = PnlStatisticsLine::benchmark;
    benchmark.label = "Benchmark";
    benchmark.times = {7};
    benchmark.values = {-20.0};
    const std::vector<PnlChartSeries> series = {cumulative, cumulativePercent, benchmark};

    struct Case {
        std::optional<std::string> name;
        std::vector<std::pair<QString, QString>> rows;  // label, value
    };
    // The reference label has 14 characters. A name of 14 shares the row with its value; one of 15
    // gets a header row with an empty value, followed by a row with an empty label. A blank name
    // falls back to the "Benchmark" label, also on a header row although that word is short.
    const Case cases[] = {
        {std::string("12345678901234"), {{"Cumulative P&L", "+1.2K"}, {"Cumulative P&L", "+5.2%"}, {"12345678901234", "-20"}}},
        {std::string("123456789012345"),
         {{"Cumulative P&L", "+1.2K"}, {"Cumulative P&L", "+5.2%"}, {"123456789012345", ""}, {"", "-20"}}},
        {std::string("  "), {{"Cumulative P&L", "+1.2K"}, {"Cumulative P&L", "+5.2%"}, {"Benchmark", ""}, {"", "-20"}}},
    };
    for (const auto& c : cases) {
        const auto rows = pnlRowsForTime(l, locale, series, c.name, 7);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].label, c.rows[i].first) << i;
            EXPECT_EQ(rows[i].value, c.rows[i].second) << i;
            // A header row has no value and so must not show a line sample; the sample belongs to
            // the row that carries the number.
            EXPECT_EQ(rows[i].showLineSample, !rows[i].value.isEmpty()) << i;
        }
        EXPECT_TRUE(rows[1].dashed);
    }
    // All points lie at 7. The lookup is by exact moment, so 8 gives no rows rather than those of
    // the nearest point.
    EXPECT_TRUE(pnlRowsForTime(l, locale, series, std::nullopt, 8).empty());
}

class PnlStatisticsChartTest : public ::testing::Test {
protected:
    // Builds a fresh host and chart for each call, replacing those of an earlier one. The default
    // width of 404 leaves 400 usable pixels, so the ten days of the sample data take 40 pixels
    // each.
    PnlStatisticsChart* open(std::shared_ptr<const PnlStatisticsData> data, PnlStatisticsConfig config,
                             QSize size = QSize(404, 200), bool editing = false) {
        // The extra 16 pixels leave a margin of 8 on each side of the chart, which is placed at
        // (8, 8) below.
        host = std::make_unique<test::ThemedHost>(Brightness::light, "en", size + QSize(16, 16));
        PnlStatisticsChartInputs inputs;
        inputs.data = std::move(data);
        inputs.config = std::move(config);
        inputs.accent = QColor("#3366ff");
        inputs.currency = "USD";
        inputs.editing = editing;
        inputs.size = DashboardWidgetSize::large;
        auto* box = new QWidget;
        chart = new PnlStatisticsChart(inputs, box);
        chart->setGeometry(8, 8, size.width(), size.height());
        host->setContent(box);
        host->show();
        // Runs the event loop once, so that pending show and layout events are handled before the
        // first mouse input.
        QTest::qWait(1);
        return chart;
    }
    // Takes chart coordinates, cut to whole pixels, and processes events so that the crosshair can
    // be read right after the call.
    void hover(double x, double y = 50) {
        QTest::mouseMove(chart, QPoint(static_cast<int>(x), static_cast<int>(y)));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<test::ThemedHost> host;
    PnlStatisticsChart* chart = nullptr;
};

// Eleven daily points, which span ten days. Jan 5 has no amount in either line but does have a
// cumulative return, so it is empty only while returns are not drawn.
std::shared_ptr<const PnlStatisticsData> pnlChartTenDays() {
    auto data = std::make_shared<PnlStatisticsData>();
    data->currency = "USD";
    data->selectedAccountCount = 1;
    data->eligibleAccountCount = 1;
    // Indexed by day - 1, so the list needs exactly one entry for each of the eleven days.
    const char* amounts[] = {"0", "120", "80", "150", nullptr, "200", "260", "180", "300", "320", "310"};
    for (int d = 1; d <= 11; ++d) {
        data->cumulative.push_back(pnlChartPoint(d, amounts[d - 1], "0.01"));
        data->period.push_back(pnlChartPoint(d, d == 5 ? nullptr : "15"));
    }
    return data;
}

TEST_F(PnlStatisticsChartTest, HoverSnapsToTheNearestDateAndShowsTheCardAboveTheHighestLine) {
    // Set before the points are built, since DateTime::local turns calendar days into moments
    // using the current zone.
    const qv::testing::ScopedTimeZone zone("UTC");
    open(pnlChartTenDays(), pnlChartConfig({true, true, false}, {true, true, false}, {}));
    // Width 404: usable 400 across ten days, 40 px a day. 59 is nearer to Jan 2 (40) than to Jan 3 (80).
    hover(59);
    ASSERT_TRUE(chart->crosshair());
    EXPECT_DOUBLE_EQ(chart->crosshair()->x, 40);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(chart->crosshair()->time).day(), 2);
    auto* line = chart->findChild<QWidget*>("pnl_statistics_crosshair_line");
    ASSERT_TRUE(line && line->isVisible());
    // x() is relative to the line's parent, so this also holds that parent to the chart's left
    // edge.
    EXPECT_EQ(line->x(), 40);
    EXPECT_EQ(chart->findChild<QLabel*>("pnl_statistics_crosshair_date")->text(), "Jan 2");
    ASSERT_TRUE(chart->tooltip().isShown());
    auto* card = chart->tooltip().entry()->findChild<DashboardChartTooltipCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title(), "Jan 2, 2026");
    // One row for each drawn line; the sample's cumulative returns stay out because the
    // configuration asks for amounts only.
    ASSERT_EQ(card->rows().size(), 2u);
    EXPECT_EQ(card->rows()[0].value, "+120");
    EXPECT_EQ(card->rows()[1].label, "Daily P&L");
    EXPECT_TRUE(chart->tooltip().anchorAbove());
    host->save("pnl_statistics_chart_hover");
    // Exactly halfway between Jan 6 (200) and Jan 7 (240): the earlier one.
    hover(220);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(chart->crosshair()->time).day(), 6);
    // A date on which no series has a value keeps the crosshair where it was.
    auto gap = std::make_shared<PnlStatisticsData>(*pnlChartTenDays());
    gap->period[4].amount.reset();
    gap->cumulative[4].amount.reset();
    gap->cumulative[4].percent.reset();
    PnlStatisticsChartInputs inputs = chart->inputs();
    inputs.data = gap;
    chart->setInputs(inputs);
    EXPECT_FALSE(chart->crosshair()) << "new data leaves the crosshair";
    // Puts the crosshair on Jan 6 first, so that the move to the empty Jan 5 at 160 has a position
    // to keep.
    hover(220);
    hover(160);  // Jan 5: nothing there
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(chart->crosshair()->time).day(), 6);
    // Leaving the chart hides both.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chart, &leave);
    EXPECT_FALSE(chart->crosshair());
    EXPECT_FALSE(chart->tooltip().isShown());
}

TEST_F(PnlStatisticsChartTest, SizeAndAccentKeepTheCrosshairEditingDropsIt) {
    open(pnlChartTenDays(), pnlChartConfig({true, true, false}, {}, {}));
    hover(100);
    ASSERT_TRUE(chart->crosshair());
    // A copy of the inputs that still holds the same data pointer, so the chart sees only the
    // fields changed below.
    auto inputs = chart->inputs();
    inputs.accent = QColor("#00aa00");
    inputs.size = DashboardWidgetSize::medium;
    chart->setInputs(inputs);
    EXPECT_TRUE(chart->crosshair());
    inputs.range = PnlStatisticsRange::month6;
    chart->setInputs(inputs);
    EXPECT_FALSE(chart->crosshair());
    // Hovers again, since the range change has cleared the crosshair that editing is to drop.
    hover(100);
    inputs.editing = true;
    chart->setInputs(inputs);
    EXPECT_FALSE(chart->crosshair());
    hover(150);
    EXPECT_FALSE(chart->crosshair()) << "no crosshair while editing";
    EXPECT_FALSE(chart->tooltip().isShown());
}

TEST_F(PnlStatisticsChartTest, LongPressShowsTheCrosshairUntilRelease) {
    open(pnlChartTenDays(), pnlChartConfig({true, true, false}, {}, {}));
    QEvent leave(QEvent::Leave);
    // Clears any hover left by the cursor's position, so that a crosshair found later comes from
    // the press.
    QCoreApplication::sendEvent(chart, &leave);
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(200, 60));
    // Waits in the event loop, which the long-press timer needs in order to fire; the extra 150 ms
    // allow for a late timer.
    QTest::qWait(PnlStatisticsChart::kLongPressMs + 150);
    ASSERT_TRUE(chart->crosshair());
    EXPECT_DOUBLE_EQ(chart->crosshair()->x, 200);
    // Built by hand to carry a held left button. A move event names no button of its own, so the
    // button goes into the pressed-buttons argument. At 40 pixels a day, 310 is 7.75 days in and
    // snaps to Jan 9 at 320.
    QMouseEvent drag(QEvent::MouseMove, QPointF(310, 60), chart->mapToGlobal(QPointF(310, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &drag);
    EXPECT_DOUBLE_EQ(chart->crosshair()->x, 320) << "a held press drags the crosshair (snapped)";
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(310, 60));
    EXPECT_FALSE(chart->crosshair());
    // Moving beyond the tolerance before the timer fires is no long press.
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(100, 60));
    // Moves 40 pixels, well past the tolerance of 10, while the timer is still running. The full
    // wait afterwards shows that the press was dropped and not merely delayed.
    QMouseEvent move(QEvent::MouseMove, QPointF(140, 60), chart->mapToGlobal(QPointF(140, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    QTest::qWait(PnlStatisticsChart::kLongPressMs + 150);
    EXPECT_FALSE(chart->crosshair());
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(140, 60));
}

TEST_F(PnlStatisticsChartTest, AxisShowsFromHeight70AndSingleDateSitsInTheMiddle) {
    open(pnlChartTenDays(), pnlChartConfig({true, true, false}, {}, {}), QSize(404, 69));
    EXPECT_FALSE(chart->axisVisible());
    EXPECT_FALSE(chart->lineChart()->axis().visible);
    // Only the size changes here, no inputs are set, so the resize alone must bring the axis back
    // at 70.
    chart->resize(404, 70);
    EXPECT_TRUE(chart->lineChart()->axis().visible);
    auto one = std::make_shared<PnlStatisticsData>();
    one->cumulative = {pnlChartPoint(3, "5")};
    auto inputs = chart->inputs();
    inputs.data = one;
    chart->setInputs(inputs);
    // A single date has no span to scale by, so it sits at half of the 400 usable pixels. The
    // pointer at 10 still snaps to it from 190 pixels away.
    hover(10);
    ASSERT_TRUE(chart->crosshair());
    EXPECT_DOUBLE_EQ(chart->crosshair()->x, 200);
}

// Six series of 365 points at the size of a large widget: how long one full paint takes.
TEST(PnlStatisticsChartPaint, SixSeriesOfAYearPaintWellUnderAFrame) {
    test::ThemedHost host(Brightness::light, "en", QSize(760, 420));
    auto* chart = new TimeLineChart;
    host.setContent(chart);
    host.show();
    std::vector<TimeLineChart::Series> series;
    const auto start = DateTime::local(2026, 1, 1).microsecondsSinceEpoch();
    // Every second series is dashed, secondary and thinner, so both line styles are part of the
    // measured cost.
    for (int s = 0; s < 6; ++s) {
        TimeLineChart::Series line;
        line.color = QColor::fromHsv(s * 50, 200, 200);
        line.dashed = s % 2 == 1;
        line.secondary = s % 2 == 1;
        line.width = s % 2 ? 1.4 : 2.0;
        for (int i = 0; i < 365; ++i) {
            // The offset is computed in 64 bits: one day is already 86,400,000,000 microseconds,
            // far beyond a 32-bit int.
            line.times.push_back(start + static_cast<std::int64_t>(i) * kMicrosecondsPerDay);
            // A wave on a rising trend, shifted and steepened per series, so the six curves differ
            // in shape and range.
            line.values.push_back(std::sin(i / 20.0 + s) * 1000 + i * (s + 1));
        }
        series.push_back(std::move(line));
    }
    TimeLineChart::Axis axis;
    axis.visible = true;
    // 365 daily points end 364 days after the first, so the ticks cover exactly the span of the
    // data.
    axis.ticks = time_line::intervalTicks(start, start + 364 * kMicrosecondsPerDay, time_line::TickUnit::months, 2);
    axis.label = [](std::int64_t t) { return QString::number(DateTime::fromMicrosecondsSinceEpoch(t).month()); };
    chart->setSeries(std::move(series), std::move(axis));
    // Ends the animation first, so that the timed paints do not depend on how far it has run.
    chart->finishAnimation();
    QImage image(chart->size(), QImage::Format_ARGB32_Premultiplied);
    chart->render(&image);  // warm-up
    testing::ThreadCpuTimer timer;
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) chart->render(&image);
    // Nanoseconds to milliseconds, then per round: 200,000,000 ns over 20 rounds is 10 ms.
    // Dividing by 1e6 keeps the arithmetic in floating point.
    const double perPaint = timer.nsecsElapsed() / 1e6 / kRounds;
    std::printf("[ figure ] 6 series x 365 points, %dx%d: %.2f ms per paint\n", chart->width(), chart->height(),
                perPaint);
    // Generous: a loaded 2-core machine must not fail it; the aim is far below.
    EXPECT_LT(perPaint, 40.0);
}

}  // namespace
}  // namespace qv
