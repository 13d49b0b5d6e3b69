/*
 * Drives the holdings weight card through a themed host with overridden providers and checks
 * slices, titles, messages, taps, tooltips and painted pixels. The fixture's open() builds a fresh
 * container, host and widget; live metrics then stay pending until a test calls answer() or
 * fail(), which lets loading, error and data states be checked one at a time. Previews need
 * neither call, as they draw from sample data. Requests, target ids and taps are recorded in
 * fixture members that last for the whole test, and many cases also save an image of the host.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_dashboard_widget.h"

#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings/holdings_weight_chart.h"
#include "features/dashboard/presentation/holdings/holdings_weight_preview_data.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Collects the texts a user could read: labels hidden within the window and blank ones are left
// out, so a match proves the message is on show.
QStringList weightWidgetLabels(const QWidget* root) {
    QStringList out;
    for (const auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) out << label->text();
    return out;
}

std::vector<std::string> weightWidgetIds(const std::vector<HoldingsWeightSlice>& slices) {
    std::vector<std::string> ids;
    for (const auto& s : slices) ids.push_back(s.id);
    return ids;
}

// The asset sample in USD. With cash included it has 8 slices, the last being cash; with cash
// excluded it has 7.
HoldingsWeightMetrics weightWidgetAssetMetrics(HoldingsWeightCashMode cash = HoldingsWeightCashMode::include) {
    return holdingsWeightPreviewMetrics("USD", cash, "USD", HoldingsWeightGrouping::asset, HoldingRiskThresholds{});
}

// Owns the provider container, the host and the records of what the widget asked for. Set targets
// before open(), because the overridden provider hands out the value it finds when it runs.
class HoldingsWeightWidgetTest : public ::testing::Test {
protected:
    // Can be called repeatedly in one test. Each call destroys the previous widget, so view and
    // chart pointers taken earlier must not be used afterwards.
    HoldingsWeightDashboardWidget* open(DashboardWidgetBuildContext context, Brightness brightness = Brightness::light) {
        host.reset();  // the widget goes before the container it watches
        // Only unanswered requests are dropped, so that pending.back() belongs to the new
        // container. asked, targetGroups and tapped keep growing across calls.
        pending.clear();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            holdingsWeightMetricsProvider.overrideWith([this](Ref&, const HoldingsWeightRequest& r) {
                asked.push_back(r);
                // Copies of a QFutureInterface share one state, so the copy kept in pending can
                // later finish the future returned here.
                QFutureInterface<HoldingsWeightMetrics> f;
                f.reportStarted();
                pending.push_back(f);
                return f.future();
            }),
            holdingsWeightTargetsProvider.overrideWith([this](Ref&, const std::string& id) {
                targetGroups.push_back(id);
                return targets;
            }),
            kernelResultProvider.overrideWith([](Ref&) { return readyFuture(std::shared_ptr<const KernelResult>()); }),
            baseCurrencyProvider.overrideWithValue(std::string("EUR")),
        });
        const QSize size = context.size == DashboardWidgetSize::small ? QSize(200, 200) : QSize(420, 210);
        host = std::make_unique<test::ThemedHost>(brightness, "en", size);
        // The container has to be attached before the widget becomes content, since the widget
        // finds its providers through the scope.
        ProviderScope::attach(host.get(), container.get());
        widget = new HoldingsWeightDashboardWidget(std::move(context));
        // Each context is copied at the moment of the tap, because the widget overwrites its own
        // on the next one.
        widget->onSliceTapped = [this](const HoldingsWeightSlice& s) {
            tapped.push_back(s.id);
            tapContexts.push_back(widget->sliceTapContext());
        };
        host->setContent(widget);
        host->show();
        settle();
        widget->finishAnimations();
        return widget;
    }
    // Completes the newest request, which after a retry is the repeated one. It needs a live
    // open() first; a preview leaves pending empty.
    void answer(HoldingsWeightMetrics metrics) {
        auto f = pending.back();
        f.reportResult(std::move(metrics));
        f.reportFinished();
        settle();
        widget->finishAnimations();
    }
    // Ends the newest request with an exception, which the card shows as its error state. No
    // animation is finished here because no pie is left.
    void fail() {
        auto f = pending.back();
        f.reportException(std::make_exception_ptr(std::runtime_error("kernel failed")));
        f.reportFinished();
        settle();
    }
    // Handling one event can post others, such as a finished future that leads to a rebuild, so
    // several passes are made.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Builds a context for instance "w1". The props must be valid JSON, as the parse result is
    // dereferenced directly. The preview currency GBP differs from the fixture's base currency
    // EUR, so a title reveals which source it used.
    static DashboardWidgetBuildContext weightContext(DashboardWidgetSize size, const char* props = "{}",
                                                     bool preview = false) {
        DashboardWidgetBuildContext c;
        c.instance.id = "w1";
        c.instance.type = "holdings_weight";
        c.instance.props = *parseDashboardJson(props);
        c.size = size;
        c.isPreview = preview;
        c.previewCurrency = "GBP";
        return c;
    }
    QString title() const {
        auto* t = widget->findChild<QLabel*>("holdings_surface_title");
        return t ? t->text() : QString();
    }
    // Null while loading, after an error and in the empty states, so tests assert on it before
    // use.
    HoldingsWeightChart* chart() const { return widget->view() ? widget->view()->chart() : nullptr; }
    // The index counts the slices as shown: in the merged asset sample 4 is "other", in the
    // expanded one it is a real asset. The ASSERT leaves just this helper, and the calling test
    // goes on.
    void tapSlice(int index) {
        ASSERT_NE(chart(), nullptr);
        QTest::mouseClick(chart(), Qt::LeftButton, {}, chart()->slicePoint(index).toPoint());
        settle();
        widget->finishAnimations();
    }

    // Every metrics request since the test began, in order; back() is the latest.
    std::vector<HoldingsWeightRequest> asked;
    std::vector<QFutureInterface<HoldingsWeightMetrics>> pending;
    std::vector<std::string> targetGroups;
    HoldingsWeightTargetMap targets;
    std::vector<std::string> tapped;
    std::vector<HoldingsWeightSliceTapContext> tapContexts;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    HoldingsWeightDashboardWidget* widget = nullptr;
};

// Pins the sample that the other tests count on. The three account values add up to 64900, the
// total behind the share in the hover test.
TEST(HoldingsWeightPreviewData, SampleSlicesPerGroupingAndTargetsThatAddUpToOne) {
    const auto snapshot = holdingsWeightPreviewSnapshot("HKD");
    EXPECT_EQ(snapshot.currency, "HKD");
    ASSERT_EQ(snapshot.accounts.size(), 3u);
    EXPECT_EQ(snapshot.accounts[0].value, Decimal("22300"));
    EXPECT_EQ(snapshot.accounts[1].value, Decimal("32000"));
    EXPECT_EQ(snapshot.accounts[2].value, Decimal("10600"));
    EXPECT_FALSE(snapshot.accounts[1].holdings[1].volatility.has_value());

    using G = HoldingsWeightGrouping;
    using C = HoldingsWeightCashMode;
    struct Case {
        G grouping;
        C cash;
        std::vector<std::string> ids;
    };
    // The ids are compared in order, so these rows fix the sorting as well as the content. Cash
    // comes last when included or separate and is absent when excluded.
    const Case cases[] = {
        {G::asset, C::exclude,
         {"asset:preview_nvda", "asset:preview_aapl", "asset:preview_msft", "asset:preview_0700", "asset:preview_btc",
          "asset:preview_amzn", "asset:preview_tsla"}},
        {G::asset, C::include,
         {"asset:preview_nvda", "asset:preview_aapl", "asset:preview_msft", "asset:preview_0700", "asset:preview_btc",
          "asset:preview_amzn", "asset:preview_tsla", "cash"}},
        {G::account, C::separate,
         {"account:preview_growth", "account:preview_brokerage", "account:preview_retirement", "cash"}},
    };
    for (const auto& c : cases) {
        const auto m = holdingsWeightPreviewMetrics("USD", c.cash, "EUR", c.grouping, HoldingRiskThresholds{});
        EXPECT_EQ(weightWidgetIds(m.slices), c.ids) << static_cast<int>(c.grouping);
        EXPECT_EQ(m.displayCurrency, "EUR");
        EXPECT_EQ(m.accountCount, 3);
        EXPECT_FALSE(m.fxMissing);
    }
    // Decimal sums are compared exactly, without a tolerance, so a target set that misses 1 by any
    // amount fails.
    for (const auto g : {G::asset, G::account, G::risk}) {
        Decimal sum;
        for (const auto& [id, t] : holdingsWeightPreviewTargets(g)) sum += t;
        EXPECT_EQ(sum, Decimal(1)) << static_cast<int>(g);
    }
}

// Opens the sample in both themes and sizes. The small card must merge and the medium one must
// not, and no provider may be asked along the way.
TEST_F(HoldingsWeightWidgetTest, PreviewsMergeSmallSlicesAndAskNoProvider) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto size : {DashboardWidgetSize::small, DashboardWidgetSize::medium}) {
            open(weightContext(size, R"({"assetCashMode":"include"})", true), brightness);
            ASSERT_NE(chart(), nullptr);
            EXPECT_EQ(title(), "Holdings weight · GBP") << "the picker's preview currency";
            const auto shown = weightWidgetIds(widget->view()->shownSlices());
            if (size == DashboardWidgetSize::small) {
                // Eight slices become six: btc, amzn and tsla fold into "other", while cash stays
                // separate and follows it.
                EXPECT_EQ(shown, (std::vector<std::string>{"asset:preview_nvda", "asset:preview_aapl",
                                                           "asset:preview_msft", "asset:preview_0700", "other", "cash"}));
                // Other carries the targets of the merged slices: btc 0.08 + amzn 0.05 + tsla 0.07.
                EXPECT_EQ(widget->view()->visibleTargets().at("other"), Decimal("0.20"));
            } else {
                EXPECT_EQ(shown.size(), 8u);
            }
            EXPECT_FALSE(chart()->inputs().showTooltip);
            EXPECT_FALSE(chart()->arcs().empty());
            host->save(size == DashboardWidgetSize::small ? "holdings_weight_preview_small"
                                                          : "holdings_weight_preview_medium");
        }
        for (const char* grouping : {"account", "risk"}) {
            // The joined string is a temporary, but it lives until the full expression ends, and
            // weightContext() has parsed it by then.
            open(weightContext(DashboardWidgetSize::medium, (std::string(R"({"grouping":")") + grouping + "\"}").c_str(),
                               true),
                 brightness);
            ASSERT_NE(chart(), nullptr) << grouping;
            host->save(QStringLiteral("holdings_weight_preview_medium_") + grouping);
            open(weightContext(DashboardWidgetSize::small, (std::string(R"({"grouping":")") + grouping + "\"}").c_str(),
                               true),
                 brightness);
            host->save(QStringLiteral("holdings_weight_preview_small_") + grouping);
        }
    }
    // These records are not cleared by open(), so the checks cover all the previews opened above.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(targetGroups.empty());
    // A preview tap opens the dialog read-only.
    open(weightContext(DashboardWidgetSize::medium, "{}", true));
    tapSlice(0);
    ASSERT_EQ(tapped.size(), 1u);
    EXPECT_TRUE(tapContexts[0].readOnly);
    EXPECT_EQ(tapContexts[0].targets, holdingsWeightPreviewTargets(HoldingsWeightGrouping::asset));
}

// Three currencies compete here: JPY in the props, GBP as preview currency and HKD in the supplied
// data. HKD must win, and the slices and targets must come from the supplied data too.
TEST_F(HoldingsWeightWidgetTest, TargetGroupPreviewDataWinsOverTheSample) {
    auto context = weightContext(DashboardWidgetSize::medium, R"({"displayCurrency":"JPY"})", true);
    auto data = std::make_shared<DashboardWidgetPreviewData>();
    HoldingsWeightPreviewData weight;
    weight.metrics = holdingsWeightPreviewMetrics("HKD", HoldingsWeightCashMode::exclude, "HKD",
                                                  HoldingsWeightGrouping::account, HoldingRiskThresholds{});
    weight.targets = {{"account:preview_growth", Decimal("0.5")}};
    data->weight = weight;
    context.previewData = data;
    open(context);
    EXPECT_EQ(title(), "Holdings weight · HKD");
    ASSERT_NE(chart(), nullptr);
    // Cash is excluded, which leaves the three accounts. One of them has a target, hence a single
    // arc.
    EXPECT_EQ(chart()->inputs().slices.size(), 3u);
    ASSERT_EQ(chart()->arcs().size(), 1u);
    EXPECT_EQ(chart()->arcs()[0].sliceId, "account:preview_growth");
    // Without preview data the configured currency labels the sample.
    open(weightContext(DashboardWidgetSize::medium, R"({"displayCurrency":"jpy"})", true));
    EXPECT_EQ(title(), "Holdings weight · JPY");
}

// Walks the small card through merged, expanded and merged again, then changes the size while it
// is expanded.
TEST_F(HoldingsWeightWidgetTest, OtherExpandsAndTheMergeButtonMergesAgain) {
    targets = holdingsWeightPreviewTargets(HoldingsWeightGrouping::asset);
    open(weightContext(DashboardWidgetSize::small, R"({"assetCashMode":"separate"})"));
    // The card draws what it is given: these metrics include cash whatever mode the props ask for,
    // giving 8 slices that merge to 6.
    answer(weightWidgetAssetMetrics());
    ASSERT_NE(chart(), nullptr);
    auto* view = widget->view();
    ASSERT_EQ(view->shownSlices().size(), 6u);
    EXPECT_EQ(view->mergeButton(), nullptr);
    host->save("holdings_weight_small");
    tapSlice(4);  // other
    EXPECT_TRUE(tapped.empty()) << "other expands instead of opening the dialog";
    EXPECT_TRUE(view->expanded());
    EXPECT_EQ(view->shownSlices().size(), 8u);
    ASSERT_NE(view->mergeButton(), nullptr);
    EXPECT_EQ(view->mergeButton()->toolTip(), "Merge small slices");
    EXPECT_FALSE(view->visibleTargets().contains("other"));
    host->save("holdings_weight_small_expanded");
    QTest::mouseClick(view->mergeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->expanded());
    EXPECT_EQ(view->shownSlices().size(), 6u);
    EXPECT_EQ(view->mergeButton(), nullptr);

    // A new size after expanding merges again.
    tapSlice(4);
    ASSERT_TRUE(view->expanded());
    // A copy of the current inputs with only the size changed, so the reset below can be put down
    // to the size. It goes straight to the view, bypassing the widget's build().
    auto inputs = view->inputs();
    inputs.size = DashboardWidgetSize::medium;
    view->setInputs(inputs);
    EXPECT_FALSE(view->expanded());
    EXPECT_EQ(view->shownSlices().size(), 8u) << "medium shows every slice";
}

// Follows one live card from loading through failure and retry to data, checking at each stage
// which currency the title uses.
TEST_F(HoldingsWeightWidgetTest, LiveStatesTitlesAndRetry) {
    open(weightContext(DashboardWidgetSize::medium, R"({"grouping":"risk"})"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().grouping, HoldingsWeightGrouping::risk);
    EXPECT_FALSE(asked.back().accountIds.has_value()) << "all accounts";
    // No logical id is set, so the target group is looked up under the instance id.
    EXPECT_EQ(targetGroups.back(), "w1");
    EXPECT_NE(widget->findChild<QWidget*>("holdings_loading"), nullptr);
    EXPECT_EQ(title(), "Risk weight · EUR") << "the base currency while loading";
    host->save("holdings_weight_loading");
    fail();
    ASSERT_NE(widget->findChild<QWidget*>("holdings_error"), nullptr);
    EXPECT_TRUE(weightWidgetLabels(widget).contains("Failed to load holdings weight"));
    host->save("holdings_weight_error");
    // Counted before the retry, which has to cause at least one new request; answer() then
    // completes that newer one.
    const auto before = asked.size();
    QTest::mouseClick(widget->findChild<QToolButton*>("holdings_retry"), Qt::LeftButton);
    settle();
    EXPECT_GT(asked.size(), before);
    answer(holdingsWeightPreviewMetrics("USD", HoldingsWeightCashMode::include, "CHF", HoldingsWeightGrouping::risk,
                                        HoldingRiskThresholds{}));
    ASSERT_NE(chart(), nullptr);
    EXPECT_EQ(title(), "Risk weight · CHF") << "the metrics' currency once loaded";
    EXPECT_TRUE(chart()->accessibleName().startsWith("Risk weight, "));
    EXPECT_EQ(chart()->accessibleDescription(), "Tap a slice for target and details.");

    // A chosen account list is the request's filter.
    auto context = weightContext(DashboardWidgetSize::small, R"({"accountCashMode":"include","grouping":"account"})");
    context.instance.dataSource = *parseDashboardJson(R"({"accountIds":["b","a"]})");
    open(context);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().cashMode, HoldingsWeightCashMode::include);
    ASSERT_TRUE(asked.back().accountIds.has_value());
    // The ids were given as "b", "a" and arrive sorted.
    EXPECT_EQ(*asked.back().accountIds, (std::vector<std::string>{"a", "b"}));
}

TEST_F(HoldingsWeightWidgetTest, EmptyStatesInTheirOrder) {
    struct Case {
        const char* name;
        bool fxMissing;
        int accounts;
        bool slices;
        const char* message;  // nullptr: the pie
    };
    // The first two rows keep their slices, so their messages have to win over a pie that could be
    // drawn. The third has accounts but no slices, and the last has nothing to report.
    const Case cases[] = {
        {"fx_missing", true, 2, true, "No FX rate for USD; cannot convert."},
        {"no_accounts", false, 0, true, "No accounts selected"},
        {"empty", false, 2, false, "No weight data in the selected accounts"},
        {"data", false, 2, true, nullptr},
    };
    for (const auto brightness : {Brightness::light, Brightness::dark})
        for (const auto& c : cases) {
            open(weightContext(DashboardWidgetSize::small), brightness);
            auto metrics = weightWidgetAssetMetrics();
            metrics.fxMissing = c.fxMissing;
            metrics.accountCount = c.accounts;
            if (!c.slices) metrics.slices.clear();
            // The sample was altered after loading, which lets each row reach its state without a
            // matching portfolio.
            answer(metrics);
            ASSERT_NE(widget->view(), nullptr) << c.name;
            if (c.message) {
                EXPECT_EQ(widget->view()->emptyMessage(), c.message) << c.name;
                EXPECT_EQ(chart(), nullptr) << c.name;
                EXPECT_TRUE(weightWidgetLabels(widget).contains(c.message)) << c.name;
                host->save(QStringLiteral("holdings_weight_") + c.name);
            } else {
                EXPECT_NE(chart(), nullptr);
            }
        }
}

// Checks the order of a tap in edit mode, the context handed over, and that drags are not taken
// for taps while the keyboard works.
TEST_F(HoldingsWeightWidgetTest, TapsLeaveEditingFirstAndHandTheDialogItsContext) {
    targets = {{"asset:preview_nvda", Decimal("0.2")}, {"asset:preview_tsla", Decimal("0.1")}};
    auto context = weightContext(DashboardWidgetSize::medium);
    // Takes the place of the instance id "w1" as the key of the target group.
    context.instance.logicalId = "holdings_weight|asset|g7";
    context.instance.accentColor = "#FF2E7D32";
    context.editing = true;
    int exits = 0;
    context.exitEditing = [&exits, this] {
        // On the first tap both counts are 0, so the check fails if the slice had been reported
        // before editing ended.
        EXPECT_EQ(tapped.size(), static_cast<std::size_t>(exits)) << "edit mode ends before the dialog opens";
        ++exits;
    };
    open(context);
    answer(weightWidgetAssetMetrics(HoldingsWeightCashMode::exclude));
    ASSERT_NE(chart(), nullptr);
    EXPECT_FALSE(chart()->inputs().showTooltip) << "no hover card in edit mode";
    tapSlice(0);
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(tapped, std::vector<std::string>{"asset:preview_nvda"});
    const auto& ctx = tapContexts[0];
    EXPECT_EQ(ctx.logicalId, "holdings_weight|asset|g7");
    EXPECT_FALSE(ctx.readOnly);
    EXPECT_EQ(ctx.grouping, HoldingsWeightGrouping::asset);
    EXPECT_EQ(ctx.shown.size(), 7u);
    EXPECT_EQ(ctx.targets, targets);
    EXPECT_EQ(ctx.metrics.slices.size(), 7u);
    // The accent text puts alpha first: FF is the opacity, and 2E, 7D and 32 are red, green and
    // blue.
    EXPECT_EQ(ctx.accent, QColor(0x2E, 0x7D, 0x32));
    // A drag across the pie is no tap.
    const QPoint from = chart()->slicePoint(1).toPoint();
    QTest::mousePress(chart(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart(), from + QPoint(30, 0));
    QTest::mouseRelease(chart(), Qt::LeftButton, {}, from + QPoint(30, 0));
    settle();
    EXPECT_EQ(tapped.size(), 1u);
    // Keyboard: arrows choose a slice, Enter opens it.
    chart()->setFocus();
    QTest::keyClick(chart(), Qt::Key_Right);
    QTest::keyClick(chart(), Qt::Key_Return);
    settle();
    // Whether the window gets keyboard focus depends on the platform, so the result is checked
    // only when the chart really has it.
    if (chart()->hasFocus()) {
        ASSERT_EQ(tapped.size(), 2u);
        EXPECT_EQ(tapped[1], "asset:preview_aapl");
    }
}

// Hovers over the largest slice and reads the card's rows, then moves off the pie to see the card
// vanish.
TEST_F(HoldingsWeightWidgetTest, HoverCardShowsAmountShareAndTarget) {
    targets = {{"asset:preview_nvda", Decimal("0.28")}};
    open(weightContext(DashboardWidgetSize::medium));
    answer(weightWidgetAssetMetrics(HoldingsWeightCashMode::exclude));
    ASSERT_NE(chart(), nullptr);
    QTest::mouseMove(chart(), chart()->slicePoint(0).toPoint());
    settle();
    // Skipping ends the test here, so the checks below run only where hover exists.
    if (!dashboardChartHoverEnabled()) GTEST_SKIP() << "no hover on this platform";
    ASSERT_TRUE(chart()->tooltip().isShown());
    auto* card = dynamic_cast<DashboardChartTooltipCard*>(chart()->tooltip().entry()->findChild<QWidget*>());
    // The first child widget need not be the card itself, so the remaining descendants are
    // searched until one casts to it.
    if (!card)
        for (auto* w : chart()->tooltip().entry()->findChildren<QWidget*>())
            if ((card = dynamic_cast<DashboardChartTooltipCard*>(w))) break;
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title(), "NVIDIA");
    ASSERT_EQ(card->rows().size(), 3u);
    EXPECT_EQ(card->rows()[0].label, "Amount");
    EXPECT_EQ(card->rows()[0].value, "22K");
    EXPECT_EQ(card->rows()[1].label, "Share");
    EXPECT_EQ(card->rows()[1].value, "33.9%");  // 22000 of 64900
    // The target 0.28 is shown as a percentage, like the share above it.
    EXPECT_EQ(card->rows()[2].value, "28.0%");
    host->save("holdings_weight_medium_hover");
    // The corner of the widget lies outside the circle.
    QTest::mouseMove(chart(), QPoint(2, 2));
    settle();
    EXPECT_FALSE(chart()->tooltip().isShown()) << "off the pie";
}

TEST_F(HoldingsWeightWidgetTest, SmallLabelsDropThinSlicesButKeepCashAndOther) {
    HoldingsWeightMetrics metrics;
    metrics.displayCurrency = "USD";
    metrics.accountCount = 1;
    auto slice = [](const char* id, const char* label, const char* value, HoldingsWeightSliceKind kind) {
        HoldingsWeightSlice s;
        s.id = id;
        s.label = label;
        s.kind = kind;
        s.value = Decimal(value);
        return s;
    };
    // The values add up to 100, so each one is also its percentage. Beta and cash are equally thin
    // at 3 and differ in kind, which is what decides whether the small card keeps the label.
    metrics.slices = {slice("asset:a", "Alpha", "94", HoldingsWeightSliceKind::asset),
                      slice("asset:b", "Beta", "3", HoldingsWeightSliceKind::asset),
                      slice("cash", "", "3", HoldingsWeightSliceKind::cash)};
    for (const auto size : {DashboardWidgetSize::small, DashboardWidgetSize::medium}) {
        open(weightContext(size));
        answer(metrics);
        ASSERT_NE(chart(), nullptr);
        const auto labels = chart()->labelTexts();
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0], "Alpha\n94.0%");
        // Beta's label is blank on the small card and present on the medium one; the entry stays
        // in the list, so indexes still match the slices.
        EXPECT_EQ(labels[1].isEmpty(), size == DashboardWidgetSize::small);
        // The slice was given no label, so its name comes from the card's own text for cash.
        EXPECT_EQ(labels[2], "Cash\n3.0%");
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Reads painted pixels to check how a slice's distance from its target is drawn.
TEST_F(HoldingsWeightWidgetTest, AnOverweightSliceIsNotchedAndAnUnderweightOneBanded) {
    HoldingsWeightMetrics metrics;
    metrics.displayCurrency = "USD";
    metrics.accountCount = 1;
    HoldingsWeightSlice a;
    a.id = "asset:a";
    a.label = "Alpha";
    a.value = Decimal("50");
    HoldingsWeightSlice b = a;
    b.id = "asset:b";
    b.label = "Beta";
    metrics.slices = {a, b};
    // Both slices hold 50 of 100. Against 0.3 the first is 20 points too heavy, and against 0.7
    // the second is 20 points too light.
    targets = {{"asset:a", Decimal("0.3")}, {"asset:b", Decimal("0.7")}};
    open(weightContext(DashboardWidgetSize::small));
    answer(metrics);
    auto* pie = chart();
    ASSERT_NE(pie, nullptr);
    const auto colors = pie->sliceColors();
    const QImage image = pie->grab().toImage();
    const double r = pie->pieRadius();
    const QPointF c = pie->centre();
    auto at = [&](double dx, double dy) {
        return image.pixelColor((c + QPointF(dx, dy) * image.devicePixelRatio()).toPoint());
    };
    // a covers the right half and must shrink: its rim is cut 12 px deep; b on the left must grow: a band
    // lies outside its rim.
    EXPECT_EQ(at(r * 0.5, 0).rgb(), colors.at("asset:a").rgb());
    // 4 px inside the rim falls within the 12 px cut, so the slice's colour must be missing there.
    EXPECT_NE(at(r - 4, 0).rgb(), colors.at("asset:a").rgb());
    EXPECT_EQ(at(-r * 0.5, 0).rgb(), colors.at("asset:b").rgb());
    // 10 px beyond the rim the left side shows the band in its slice's colour; the right side,
    // checked next, must not.
    EXPECT_EQ(at(-r - 10, 0).rgb(), colors.at("asset:b").rgb());
    EXPECT_NE(at(r + 10, 0).rgb(), colors.at("asset:a").rgb());
    host->save("holdings_weight_targets_small");
}

}  // namespace
}  // namespace qv
