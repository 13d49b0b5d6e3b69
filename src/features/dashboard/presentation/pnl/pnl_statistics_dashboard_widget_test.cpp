/*
 * Checks the sample data, the choice of the shown range and the dashboard widget as a whole. The
 * widget tests run against a provider container whose statistics provider returns futures that the
 * test completes by hand, so loading, data, failure and recomputing can each be held and
 * inspected. A test calls open, answers or fails a range, calls settle to let the widget rebuild,
 * and then looks up children by object name. Because a rebuild can replace the header and the
 * body, children have to be looked up again after it.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_dashboard_widget.h"

#include "core/async/continue_on.h"
#include "core/widgets/clamped_label.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_chart.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_preview_data.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFutureInterface>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Three years of months starting in January 2026 give 36 points, each dated at the end of its
// month, so the last falls in December 2028.
TEST(PnlStatisticsPreviewData, MonthEndsOrDaysFromJanuary2026) {
    PnlStatisticsConfig monthly;
    monthly.period = PnlStatisticsPeriod::monthly;
    const auto data = previewPnlStatisticsData(monthly, "EUR", PnlStatisticsRange::year3);
    ASSERT_EQ(data.cumulative.size(), 36u);
    EXPECT_EQ(data.cumulative.front().date, DateTime::local(2026, 1, 31));
    EXPECT_EQ(data.cumulative[1].date, DateTime::local(2026, 2, 28));
    EXPECT_EQ(data.cumulative.back().date, DateTime::local(2028, 12, 31));
    EXPECT_EQ(data.benchmarkName, std::optional<std::string>("S&P 500"));
    EXPECT_EQ(data.currency, "EUR");
    // i = 1: a = 4200 + 680 + 260 × (1 − 2), b = 520 + 420 × 0, x = 0.72 a + 140.
    EXPECT_EQ(data.cumulative[1].amount, Decimal::parse("4620.00"));
    // From the formula above, a = 4200 + 680 − 260 = 4620 and b = 520. The benchmark is 0.72 ×
    // 4620 + 140 = 3326.40 + 140 = 3466.40, and the percent value is a fraction, 0.0462 for 4.62
    // percent.
    EXPECT_EQ(data.period[1].amount, Decimal::parse("520.00"));
    EXPECT_EQ(data.benchmark[1].amount, Decimal::parse("3466.40"));
    EXPECT_EQ(data.cumulative[1].percent, Decimal::parse("0.046200"));
    PnlStatisticsConfig daily;
    // The configured currency wins over the one passed as an argument; the monthly case above has
    // none configured and falls back to the argument.
    daily.displayCurrency = "JPY";
    const auto days = previewPnlStatisticsData(daily, "EUR", PnlStatisticsRange::month12);
    ASSERT_EQ(days.period.size(), 365u);
    EXPECT_EQ(days.currency, "JPY");
    EXPECT_EQ(days.cumulative[0].amount, Decimal::parse("1020.00"));
}

// Each case starts from a shown month12 that differs from the stored month6, so a result of
// month12 can come just from keeping the shown range.
TEST(PnlStatisticsWidgetRange, ShownRangeSurvivesAnEditThatKeepsPeriodAndRange) {
    using R = PnlStatisticsRange;
    using P = PnlStatisticsPeriod;
    auto config = [](P p, R r) {
        PnlStatisticsConfig c;
        c.period = p;
        c.range = r;
        return c;
    };
    // The expected range follows from all three inputs: what is shown, and the configuration
    // before and after the edit.
    struct Case {
        R shown;
        PnlStatisticsConfig previous, next;
        R expected;
    };
    const Case cases[] = {
        {R::month12, config(P::daily, R::month6), config(P::daily, R::month6), R::month12},   // unrelated edit
        {R::month12, config(P::daily, R::month6), config(P::daily, R::month1), R::month1},    // stored range changed
        {R::month12, config(P::daily, R::month6), config(P::monthly, R::year3), R::year3},    // period changed
        {R::month12, config(P::daily, R::month6), config(P::monthly, R::month6), R::year1},   // unsupported pair
    };
    // The number of the expected range is added to the output, which tells the cases apart when
    // one fails.
    for (const auto& c : cases)
        EXPECT_EQ(pnlStatisticsRangeAfterUpdate(c.shown, c.previous, c.next), c.expected)
            << static_cast<int>(c.expected);
}

// Members answered by the test: each request gets a future the test completes.
struct PnlWidgetFakeProvider {
    // Copies of a QFutureInterface share one state, so completing the copy in this map finishes
    // the future that the widget waits for.
    std::map<std::string, QFutureInterface<PnlStatisticsData>> pending;
    std::vector<PnlStatisticsRequest> asked;

    // The range alone is the key, so a repeated request for a range replaces the earlier entry,
    // and answer and fail act on the newest one.
    static std::string keyOf(const PnlStatisticsRequest& r) { return std::string(storageName(r.range)); }
    // The range must have been requested before: at() throws for an unknown key. The future counts
    // as done after reportFinished, not with the result alone.
    void answer(const std::string& range, PnlStatisticsData data) {
        auto& f = pending.at(range);
        f.reportResult(std::move(data));
        f.reportFinished();
    }
    // Stores the exception in the future, so the provider sees a failed computation and not an
    // empty result.
    void fail(const std::string& range) {
        auto& f = pending.at(range);
        f.reportException(std::make_exception_ptr(std::runtime_error("kernel failed")));
        f.reportFinished();
    }
};

// Cuts the sample to its first days, which gives tests two lengths to tell results apart. Account
// counts of 1 keep the account messages from taking precedence over the chart, and the benchmark
// is removed so that it cannot draw a line.
PnlStatisticsData pnlWidgetSampleData(int days = 20) {
    PnlStatisticsConfig config;
    auto data = previewPnlStatisticsData(config, "USD", PnlStatisticsRange::month1);
    data.cumulative.resize(static_cast<std::size_t>(days));
    data.period.resize(static_cast<std::size_t>(days));
    data.benchmark.clear();
    data.benchmarkName.reset();
    data.selectedAccountCount = 1;
    data.eligibleAccountCount = 1;
    return data;
}

class PnlStatisticsWidgetTest : public ::testing::Test {
protected:
    // Sets up a new container, host and widget, and can be called several times in one test. The
    // container is attached to the host before the widget is added, so that the widget finds it
    // when it builds. fake is not cleared, so asked goes on growing over the calls.
    PnlStatisticsDashboardWidget* open(DashboardWidgetBuildContext context, Brightness brightness = Brightness::light) {
        host.reset();  // the widget goes before the container it watches
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            pnlStatisticsDataProvider.overrideWith([this](Ref&, const PnlStatisticsRequest& r) {
                fake.asked.push_back(r);
                // The future is started but left unfinished, which holds the widget in its loading
                // state until the test answers.
                QFutureInterface<PnlStatisticsData> f;
                f.reportStarted();
                fake.pending[PnlWidgetFakeProvider::keyOf(r)] = f;
                return f.future();
            }),
            kernelResultProvider.overrideWith([](Ref&) { return readyFuture(std::shared_ptr<const KernelResult>()); }),
            baseCurrencyProvider.overrideWithValue(std::string("EUR")),
        });
        const QSize size = context.size == DashboardWidgetSize::large ? QSize(440, 440) : QSize(440, 220);
        host = std::make_unique<test::ThemedHost>(brightness, "en", size);
        ProviderScope::attach(host.get(), container.get());
        widget = new PnlStatisticsDashboardWidget(std::move(context));
        host->setContent(widget);
        host->show();
        settle();
        return widget;
    }
    // One pass over the events can queue work for the next, such as a finished future that leads
    // to a rebuild, so a few rounds are run.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // props must be valid JSON, since the parse result is dereferenced unchecked. An empty object
    // leaves the defaults, which include the daily period and the 1m range.
    static DashboardWidgetBuildContext liveContext(DashboardWidgetSize size, const char* props = "{}") {
        DashboardWidgetBuildContext c;
        c.instance.type = "pnl_statistics";
        c.instance.props = *parseDashboardJson(props);
        c.size = size;
        return c;
    }
    // Searches below the current widget at any depth and gives null if no child has both the name
    // and the type.
    template <class T = QWidget>
    T* find(const char* name) {
        return widget->findChild<T*>(name);
    }

    PnlWidgetFakeProvider fake;
    // Declared before host, so it is destroyed after it: the widget inside the host still watches
    // this container.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    // Belongs to the host, and is replaced on each call of open.
    PnlStatisticsDashboardWidget* widget = nullptr;
};

// Also follows the currency in the title: EUR comes from the overridden base currency while
// loading, USD from the data once it has arrived.
TEST_F(PnlStatisticsWidgetTest, RangeChipsSwitchInPlaceAndSeenRangesShowAtOnce) {
    open(liveContext(DashboardWidgetSize::large, R"({"range":"1m"})"));
    ASSERT_NE(find("pnl_statistics_loading"), nullptr);
    EXPECT_EQ(find<ClampedLabel>("pnl_statistics_title")->fullText(), "P&L trend · EUR");
    host->save("pnl_statistics_loading");
    fake.answer("1m", pnlWidgetSampleData());
    settle();
    ASSERT_NE(widget->chart(), nullptr);
    EXPECT_EQ(find<ClampedLabel>("pnl_statistics_title")->fullText(), "P&L trend · USD");

    struct Chip {
        const char* name;
        const char* label;
    };
    // Exactly the chip of the shown range is checked.
    for (const Chip c : {Chip{"pnl_statistics_range_1m", "1M"}, Chip{"pnl_statistics_range_6m", "6M"},
                         Chip{"pnl_statistics_range_12m", "12M"}}) {
        auto* chip = find<QAbstractButton>(c.name);
        ASSERT_NE(chip, nullptr) << c.name;
        EXPECT_EQ(chip->accessibleName(), c.label);
        EXPECT_EQ(chip->isChecked(), std::string(c.name) == "pnl_statistics_range_1m");
    }
    // The year ranges belong to the monthly period, and this instance is daily.
    EXPECT_EQ(find("pnl_statistics_range_1y"), nullptr);

    // The click leads to a request for 6m that has not been answered, so the spinner returns while
    // the chips already show the new choice.
    QTest::mouseClick(find<QAbstractButton>("pnl_statistics_range_6m"), Qt::LeftButton);
    settle();
    EXPECT_EQ(widget->range(), PnlStatisticsRange::month6);
    EXPECT_EQ(fake.asked.back().range, PnlStatisticsRange::month6);
    EXPECT_NE(find("pnl_statistics_loading"), nullptr) << "a first visit loads";
    EXPECT_TRUE(find<QAbstractButton>("pnl_statistics_range_6m")->isChecked());
    // No second answer is given for 1m, so the chart can come just from the value that the
    // provider still holds.
    QTest::mouseClick(find<QAbstractButton>("pnl_statistics_range_1m"), Qt::LeftButton);
    settle();
    EXPECT_NE(widget->chart(), nullptr) << "a range seen before shows its data at once";
    EXPECT_EQ(widget->chart()->inputs().range, PnlStatisticsRange::month1);
    // Keyboard: Space on a focused chip switches, and the focus stays on that chip.
    host->activateWindow();
    // Focus needs an active window, which not every platform grants in a test run; the keyboard
    // part is left out there.
    if (QTest::qWaitForWindowActive(host.get(), 1000)) {
        auto* chip = find<QAbstractButton>("pnl_statistics_range_12m");
        chip->setFocus();
        QTest::keyClick(chip, Qt::Key_Space);
        settle();
        EXPECT_EQ(widget->range(), PnlStatisticsRange::month12);
        // The focus is compared by name, because the chip that received the key belongs to a row
        // that has since been replaced.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "pnl_statistics_range_12m");
    }
    // The choice is not stored.
    EXPECT_EQ(PnlStatisticsConfig::fromProps(liveContext(DashboardWidgetSize::large, R"({"range":"1m"})").instance.props).range,
              PnlStatisticsRange::month1);
}

// The same chart pointer before, during and after the recomputation proves that the widget passes
// new inputs to it instead of building another.
TEST_F(PnlStatisticsWidgetTest, PreviousDataStaysWhileTheSameRequestRecomputes) {
    open(liveContext(DashboardWidgetSize::medium));
    fake.answer("1m", pnlWidgetSampleData());
    settle();
    auto* chart = widget->chart();
    ASSERT_NE(chart, nullptr);
    // Makes the provider ask again, which puts a new unfinished future under 1m for the second
    // answer to complete.
    container->invalidate(pnlStatisticsDataProvider);
    settle();
    EXPECT_EQ(widget->chart(), chart) << "the chart stays while recomputing";
    EXPECT_EQ(find("pnl_statistics_loading"), nullptr);
    fake.answer("1m", pnlWidgetSampleData(25));
    settle();
    EXPECT_EQ(widget->chart(), chart);
    // 25 points instead of the first 20 show that the kept chart really got the new data.
    EXPECT_EQ(chart->inputs().data->cumulative.size(), 25u);
}

// The title shows CHF although the property is written in lower case and no data has arrived, so
// it comes from the parsed configuration.
TEST_F(PnlStatisticsWidgetTest, ErrorKeepsTitleAndChipsAndRetryRecomputes) {
    open(liveContext(DashboardWidgetSize::medium, R"({"displayCurrency":"chf"})"));
    fake.fail("1m");
    settle();
    ASSERT_NE(find<QLabel>("pnl_statistics_error"), nullptr);
    EXPECT_EQ(find<QLabel>("pnl_statistics_error")->text(), "Failed to load P&L data");
    EXPECT_EQ(find<ClampedLabel>("pnl_statistics_title")->fullText(), "P&L trend · CHF");
    EXPECT_NE(find("pnl_statistics_range_6m"), nullptr);
    auto* retry = find<QToolButton>("pnl_statistics_retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->toolTip(), "Retry");
    EXPECT_TRUE(retry->property("dashboardGestureExclusion").toBool());
    host->save("pnl_statistics_error");
    // The retry must cause at least one more request. That request also replaces the failed future
    // in the map, so the answer below reaches a live one.
    const auto before = fake.asked.size();
    QTest::mouseClick(retry, Qt::LeftButton);
    settle();
    EXPECT_GT(fake.asked.size(), before);
    fake.answer("1m", pnlWidgetSampleData());
    settle();
    EXPECT_NE(widget->chart(), nullptr);
}

// Opens a new widget for each row of a table and compares message, icon and note. The account rows
// keep their points, which shows that the account check comes before the check for visible lines.
TEST_F(PnlStatisticsWidgetTest, MessagesIconsAndNotesTellTheEmptyCasesApart) {
    struct Case {
        const char* props;
        int selected, eligible;
        bool benchmarkMissing, fxMissing, withPoints;
        const char* message;  // nullptr: the chart
        const char* icon;
        const char* note;
    };
    // With the benchmark as the single enabled line and no benchmark points in the sample, nothing
    // is visible, so the missing quotes are reported in the body and in the note.
    const char* benchmarkOnly =
        R"({"lines":{"cumulative":{"enabled":false},"period":{"enabled":false},"benchmark":{"enabled":true}},"benchmarkAssetId":"gold"})";
    // Returns need no exchange rate: with amounts switched off, a missing rate leaves the chart in
    // place and adds no note.
    const char* returnsOnly =
        R"({"lines":{"cumulative":{"enabled":true,"amount":false,"percent":true},"period":{"enabled":false}}})";
    const Case cases[] = {
        {"{}", 0, 2, false, false, true, "No accounts selected", "show_chart", nullptr},
        {"{}", 0, 0, false, false, true, "No accounts", "show_chart", nullptr},
        {benchmarkOnly, 1, 1, true, false, true, "Benchmark quotes are insufficient.", "query_stats",
         "Benchmark quotes are insufficient."},
        {returnsOnly, 1, 1, false, true, true, nullptr, nullptr, nullptr},
        {"{}", 1, 1, false, true, false, "No FX rate for USD; amount lines may be incomplete.", "show_chart",
         "No FX rate for USD; amount lines may be incomplete."},
        {"{}", 1, 1, false, false, false, "No P&L data", "show_chart", nullptr},
    };
    for (const auto& c : cases) {
        open(liveContext(DashboardWidgetSize::large, c.props));
        auto data = pnlWidgetSampleData();
        data.selectedAccountCount = c.selected;
        data.eligibleAccountCount = c.eligible;
        data.benchmarkMissing = c.benchmarkMissing;
        data.fxMissing = c.fxMissing;
        // A missing rate is imitated by removing the cumulative amounts and leaving the percent
        // values, which the row with returns alone still draws.
        if (c.fxMissing)
            for (auto& p : data.cumulative) p.amount.reset();
        if (!c.withPoints) {
            data.cumulative.clear();
            data.period.clear();
        }
        fake.answer("1m", data);
        settle();
        auto* message = find<QLabel>("pnl_statistics_empty");
        if (c.message) {
            ASSERT_NE(message, nullptr) << c.message;
            EXPECT_EQ(message->text(), c.message);
            EXPECT_EQ(find("pnl_statistics_empty_icon")->property("iconName").toString(), c.icon);
        } else {
            EXPECT_EQ(message, nullptr);
            EXPECT_NE(widget->chart(), nullptr);
        }
        auto* note = find<QLabel>("pnl_statistics_note");
        // An absent note counts as empty text, so rows without one check that none is shown.
        EXPECT_EQ(note ? note->text().toStdString() : std::string(), c.note ? c.note : "") << c.props;
        if (c.benchmarkMissing) host->save("pnl_statistics_benchmark_missing");
        if (c.selected == 0 && c.eligible > 0) host->save("pnl_statistics_no_accounts_selected");
    }
}

// Covers both sizes in both brightness modes, then a range change in a preview.
TEST_F(PnlStatisticsWidgetTest, PreviewsAtEachSizeDrawSampleLinesWithoutCrosshair) {
    const char* props =
        R"({"lines":{"cumulative":{"enabled":true,"amount":true,"percent":true},"benchmark":{"enabled":true}},"benchmarkAssetId":"spx"})";
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto size : {DashboardWidgetSize::medium, DashboardWidgetSize::large}) {
            auto context = liveContext(size, props);
            context.isPreview = true;
            open(context, brightness);
            ASSERT_NE(widget->chart(), nullptr);
            EXPECT_TRUE(widget->chart()->inputs().editing);
            EXPECT_EQ(find("pnl_statistics_legend") != nullptr, size == DashboardWidgetSize::large);
            // asked is never cleared between the calls of open, so this covers the earlier rounds
            // as well.
            EXPECT_TRUE(fake.asked.empty()) << "previews ask no provider";
            // A preview is passed to the chart as editing, so a pointer over it must not bring up
            // the crosshair.
            QTest::mouseMove(widget->chart(), QPoint(100, 40));
            EXPECT_FALSE(widget->chart()->crosshair());
            if (size == DashboardWidgetSize::large) {
                auto* legend = find("pnl_statistics_legend_benchmark");
                ASSERT_NE(legend, nullptr);
                EXPECT_EQ(legend->accessibleName(), "S&P 500");
                // Amount and return of the cumulative line share one legend group, whose name
                // joins both labels.
                EXPECT_EQ(find("pnl_statistics_legend_cumulative")->accessibleName(), "Cumulative P&L, TWR");
            }
            host->save(size == DashboardWidgetSize::large ? "pnl_statistics_large" : "pnl_statistics_medium");
        }
    }
    // The preview's chips switch the sample window.
    auto context = liveContext(DashboardWidgetSize::medium, R"({"period":"monthly"})");
    context.isPreview = true;
    open(context);
    // No answer is needed: the preview makes its own sample for the new range, five years of
    // twelve months, hence 60 points.
    QTest::mouseClick(find<QAbstractButton>("pnl_statistics_range_5y"), Qt::LeftButton);
    settle();
    ASSERT_NE(widget->chart(), nullptr);
    EXPECT_EQ(widget->chart()->inputs().data->cumulative.size(), 60u);
    host->save("pnl_statistics_medium_monthly_5y");
}

// The counterpart of the preview test: with live data and outside editing, the same kind of
// pointer move does show the crosshair and its card.
TEST_F(PnlStatisticsWidgetTest, LiveChartHoverShowsTheCardOutsideEditing) {
    open(liveContext(DashboardWidgetSize::large));
    fake.answer("1m", pnlWidgetSampleData());
    settle();
    auto* chart = widget->chart();
    ASSERT_NE(chart, nullptr);
    QTest::mouseMove(chart, QPoint(chart->width() / 2, 30));
    settle();
    ASSERT_TRUE(chart->crosshair());
    EXPECT_TRUE(chart->tooltip().isShown());
    host->save("pnl_statistics_large_hover");
    // The chart's description starts with title, period, range and first line, in this order; the
    // rest is left open here.
    EXPECT_TRUE(chart->accessibleName().startsWith("P&L trend · USD, Daily, 1M, Cumulative P&L"));
    EXPECT_EQ(chart->accessibleDescription(), "View the P&L trend for the selected time range.");
}

}  // namespace
}  // namespace qv
