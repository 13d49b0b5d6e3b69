/*
 * Drives the two holdings cards through a themed host, with real mouse and key events, and checks
 * titles, entries, colours, scroll offsets and the taps they report. Preview cases run on the
 * built-in sample with no provider overridden. Live cases share a fixture that overrides the data
 * providers with futures the test finishes itself: makeContainer() sets these up, open() shows a
 * card in its loading state, and deliver() or fail() then ends the latest computation. The last
 * test builds a chart without a card to count its geometry rebuilds. Several cases also save a
 * picture of the host.
 */
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"

#include "core/database/tables/widget_target_records.h"
#include "core/text/number_text.h"
#include "core/widgets/market_colors.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/holdings_data/holdings_widget_config.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings/holdings_charts.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "platform/fx/fx_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFutureInterface>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// The result is the instance's type string and also the prefix of the saved picture names.
const char* holdingsKindName(HoldingsCardKind kind) {
    return kind == HoldingsCardKind::detail ? "holdings_detail" : "holdings_pnl";
}

// Null `props` means the defaults of the kind, and null `dataSource` leaves the field unset, which
// the live tests rely on to reach the request without an account filter. The parse results are
// dereferenced unchecked, so both strings must be valid JSON. The id "w1" has to match the logical
// id under which the fixture stores its targets.
DashboardWidgetBuildContext holdingsCardContext(HoldingsCardKind kind, bool preview, const char* props = nullptr,
                                                const char* dataSource = nullptr) {
    DashboardWidgetBuildContext c;
    c.instance.id = "w1";
    c.instance.type = holdingsKindName(kind);
    c.instance.props = props ? *parseDashboardJson(props)
                             : (kind == HoldingsCardKind::detail ? defaultHoldingsDetailProps() : defaultHoldingsPnlProps());
    if (dataSource) c.instance.dataSource = *parseDashboardJson(dataSource);
    c.isPreview = preview;
    return c;
}

// Both sizes are 420 wide, so the number of entries that fit side by side does not depend on the
// card size; only the height does.
QSize holdingsCardSize(DashboardWidgetSize size) {
    return size == DashboardWidgetSize::large ? QSize(420, 420) : QSize(420, 200);
}

// The first drain lets the pending build run, because the chart whose animation is to be ended may
// not exist before it. The second handles what ending the animation queued, so expectations and
// saved pictures see the final state.
void holdingsSettle(HoldingsDashboardWidget* w) {
    test::drainEvents();
    w->finishAnimations();
    test::drainEvents();
}

// A point in the middle of entry `index` of the chart, as the chart scrolls now.
QPoint holdingsEntryPoint(const HoldingsScrollChart* chart, int index) {
    // The P&L chart's entries start to the right of an axis column, so its plot is shifted by that
    // width. With a slot of 40, a scroll of 100 and no axis column, entry 3 is at 3.5 * 40 - 100 =
    // 40. The result is not clamped: an entry that is scrolled out of view gives a point outside
    // the chart.
    const double plotLeft = chart->objectName() == "holdings_pnl_chart" ? kHoldingsPnlAxisColumn : 0;
    const double x = plotLeft + (index + 0.5) * chart->chartLayout().slot - chart->scrollOffset();
    return QPoint(static_cast<int>(x), chart->height() / 3);
}

// Qt separates the button that caused an event from the buttons held during it. A move has no
// causing button, so `buttons` alone decides what it means: NoButton is a hover, LeftButton a
// drag. sendEvent delivers synchronously, so the effect can be checked on the next line.
void holdingsSendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The P&L is derived from value and cost, but the ratio is a fixed 0.1 whatever they are. An item
// worth exactly its cost therefore has a P&L of 0 and a positive ratio, and the colour checks
// expect such an item to be neutral.
HoldingDetailItem holdingsLiveItem(const char* id, const char* value, const char* cost, const char* quantity) {
    HoldingDetailItem item;
    item.assetId = id;
    item.symbol = id;
    item.name = std::string("Asset ") + id;
    item.quantity = Decimal(quantity);
    item.costBasis = Decimal(cost);
    item.marketValue = Decimal(value);
    item.unrealizedPnl = Decimal(value) - Decimal(cost);
    item.unrealizedRatio = Decimal("0.1");
    return item;
}

// Item H<i> is worth 1000 + 100 * i at a cost of 1000 for 10 units: H0 breaks even, H1 gains 100,
// H2 gains 200, and each unit cost 100. A count of 0 gives metrics with currencies and an account
// count but no items, which is what the empty-message tests need.
HoldingsMetrics holdingsLiveMetrics(int count, int accountCount = 2) {
    HoldingsMetrics m;
    m.displayCurrency = "EUR";
    m.baseCurrency = "EUR";
    m.accountCount = accountCount;
    for (int i = 0; i < count; ++i) {
        const std::string id = "H" + intText(i);
        m.items.push_back(holdingsLiveItem(id.c_str(), intText(1000 + 100 * i).c_str(), "1000", "10"));
    }
    return m;
}

// ---- previews: every size, view mode and theme ----

TEST(HoldingsCardPreview, SampleInEveryLayoutAndReadOnlyTaps) {
    // Two kinds, two sizes, two view modes and two themes make 16 runs, each with its own
    // container and host so that no state carries over.
    for (const auto kind : {HoldingsCardKind::detail, HoldingsCardKind::pnl})
        for (const auto size : {DashboardWidgetSize::medium, DashboardWidgetSize::large})
            for (const char* mode : {"detail", "global"})
                for (const auto brightness : {Brightness::light, Brightness::dark}) {
                    const std::string props = std::string(R"({"defaultViewMode":")") + mode + "\"}";
                    // Declared before the host, so it is destroyed after it: the widgets attached
                    // to the container go first. It has no overrides, so the five entries expected
                    // below can only come from the sample.
                    ProviderContainer container;
                    test::ThemedHost host(brightness, "en", holdingsCardSize(size));
                    ProviderScope::attach(&host, &container);
                    auto context = holdingsCardContext(kind, true, props.c_str());
                    context.size = size;
                    auto* widget = new HoldingsDashboardWidget(kind, context);
                    std::vector<HoldingTapContext> taps;
                    widget->onHoldingTap = [&](const HoldingTapContext& t) { taps.push_back(t); };
                    host.setContent(widget);
                    host.show();
                    holdingsSettle(widget);
                    ASSERT_NE(widget->view(), nullptr);
                    EXPECT_EQ(widget->view()->entries().size(), 5u);
                    EXPECT_EQ(widget->view()->title(),
                              kind == HoldingsCardKind::detail ? "Holdings details · USD" : "Holdings P/L · USD");
                    auto* chart = widget->view()->chart();
                    ASSERT_NE(chart, nullptr);
                    EXPECT_EQ(chart->visibleWindow().start, 0);
                    host.save(QString("%1_preview_%2_%3")
                                  .arg(holdingsKindName(kind), size == DashboardWidgetSize::large ? "large" : "medium",
                                       mode));

                    // Hover shows nothing in a preview; a tap asks for the dialog read-only with every sample kind.
                    holdingsSendMouse(chart, QEvent::MouseMove, holdingsEntryPoint(chart, 1), Qt::NoButton);
                    EXPECT_FALSE(chart->tooltipShown());
                    QTest::mouseClick(chart, Qt::LeftButton, {}, holdingsEntryPoint(chart, 1));
                    ASSERT_EQ(taps.size(), 1u);
                    EXPECT_TRUE(taps[0].readOnly);
                    // Entry 1 is the second in display order, so this also ties the tap position
                    // to the order of the sample.
                    EXPECT_EQ(taps[0].tapped.item.assetId, "preview_0700");
                    EXPECT_EQ(taps[0].entries.size(), 5u);
                    // The context sets no logical id of its own, so the instance id is expected to
                    // serve as the target group.
                    EXPECT_EQ(taps[0].targetGroupId, "w1");
                    // The list is the same for both kinds of card here, whereas a live card offers
                    // just its own kinds.
                    EXPECT_EQ(taps[0].editableKinds,
                              (std::vector<HoldingTargetKind>{HoldingTargetKind::build, HoldingTargetKind::takeProfit,
                                                              HoldingTargetKind::stopLoss}));
                }
}

// ---- live ----

class HoldingsCardLiveTest : public ::testing::Test {
protected:
    HoldingsCardLiveTest() { makeContainer(); }

    // A fresh container: nothing computed yet.
    void makeContainer() {
        // The host goes first because its widgets are attached to the container about to be
        // replaced. Clearing `pending` makes its size count the computations of the new container
        // alone. After this call `widget` must not be used until open() has set it again.
        host.reset();
        pending.clear();
        // The keys are asset ids. With the default thresholds H0 is expected in the low tier and
        // H2 in the extreme one; items from H3 on have no volatility at all.
        HoldingVolatilityIndex volatility{{"H0", 0.1}, {"H1", 0.3}, {"H2", 0.5}};
        // `logicalId` repeats the instance id and `subjectKey` names the asset, and the targets
        // test checks that the value arrives on exactly that entry.
        WidgetTargetRecord entry;
        entry.logicalId = "w1";
        entry.subjectKey = "H1";
        entry.targetKey = "build";
        entry.targetValue = Decimal(3000);
        entry.currency = "EUR";
        entry.valueKind = "amount";
        // Copied from the entry target, so it keeps the logical id and the currency. A take-profit
        // is a price per unit, not an amount: H2 is worth 1200 for 10 units, so its current price
        // of 120 is still below the target.
        WidgetTargetRecord takeProfit = entry;
        takeProfit.subjectKey = "H2";
        takeProfit.targetKey = "take_profit";
        takeProfit.targetValue = Decimal(180);  // a price 80 % above the cost per unit of 100
        takeProfit.valueKind = "price";
        // The FX service is null, and the live data is in EUR like the base currency. The
        // missing-rate case does not go through this service either: it sets the flag in the
        // delivered metrics.
        std::vector<ProviderOverride> overrides{
            fxServiceProvider.overrideWithValue(nullptr),
            symbolVolatilityIndexProvider.overrideWithValue(volatility),
            baseCurrencyProvider.overrideWithValue(std::string("EUR")),
            widgetTargetsByLogicalIdProvider("w1").overrideWithValue(std::vector<WidgetTargetRecord>{entry, takeProfit}),
        };
        // The request is the provider's key, so each one a card may make needs its own override.
        // An unset account list and an empty one are different requests: "all" answers cards
        // without a data source, "none" those with "accountIds":[]. A test that selects specific
        // accounts has to add its request here.
        for (const char* scope : {"all", "none"}) {
            HoldingsRequest request;
            if (std::string(scope) == "none") request.accountIds = std::vector<std::string>{};
            // Each computation appends a future that has started but not finished, which holds the
            // card in its loading state until the test ends it. The size of `pending` thus tells
            // how often the metrics were computed. Copies of a QFutureInterface share their state,
            // so futures already handed out survive the growth of the vector.
            overrides.push_back(holdingsMetricsProvider(request).overrideWith([this](Ref&) {
                pending.emplace_back();
                pending.back().reportStarted();
                return pending.back().future();
            }));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Replaces the host but keeps the container, `events` and `taps`, so a test that opens two
    // cards sees their taps add up. The card is always medium-sized, and it is settled before the
    // return.
    void open(HoldingsCardKind kind, Brightness brightness = Brightness::light, const char* props = nullptr,
              const char* dataSource = nullptr, bool editing = false) {
        host = std::make_unique<test::ThemedHost>(brightness, "en", holdingsCardSize(DashboardWidgetSize::medium));
        ProviderScope::attach(host.get(), container.get());
        auto context = holdingsCardContext(kind, false, props, dataSource);
        context.editing = editing;
        // Logged in the same list as the taps, so that a test can check the order of the two and
        // not just that both happened.
        context.exitEditing = [this] { events.push_back("exit editing"); };
        widget = new HoldingsDashboardWidget(kind, context);
        widget->onHoldingTapped = [this](const HoldingDetailItem& item) { events.push_back("tap " + item.assetId); };
        widget->onHoldingTap = [this](const HoldingTapContext& t) { taps.push_back(t); };
        host->setContent(widget);
        host->show();
        holdingsSettle(widget);
    }
    // Ends the most recent computation, so one must have been started by open() or by a retry. The
    // result is reported before the finish, since a future that has finished accepts no more
    // results.
    void deliver(const HoldingsMetrics& m) {
        pending.back().reportResult(m);
        pending.back().reportFinished();
        holdingsSettle(widget);
    }
    // QUnhandledException carries an ordinary C++ exception through a QFuture. As in deliver(),
    // the outcome has to be stored before the future is finished.
    void fail() {
        pending.back().reportException(QUnhandledException(std::make_exception_ptr(std::runtime_error("kernel failed"))));
        pending.back().reportFinished();
        holdingsSettle(widget);
    }
    // An empty string means that there is no title label. A label that exists but is hidden still
    // gives its text, as findChild ignores visibility.
    QString surfaceTitle() const {
        auto* title = widget->findChild<QLabel*>("holdings_surface_title");
        return title ? title->text() : QString();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // host goes before the container it is attached to, and the container before `pending`, which
    // its overrides append to.
    std::vector<QFutureInterface<HoldingsMetrics>> pending;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    HoldingsDashboardWidget* widget = nullptr;
    std::vector<std::string> events;
    std::vector<HoldingTapContext> taps;
};

// Takes one card through its states in sequence: loading, failed, loading again after the retry,
// then a result that cannot be converted.
TEST_F(HoldingsCardLiveTest, LoadingErrorRetryAndMissingRate) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        open(HoldingsCardKind::detail, brightness);
        ASSERT_NE(widget->findChild<QWidget*>("holdings_loading"), nullptr)
            << (widget->findChild<QWidget*>("holdings_error") ? "error" : widget->view() ? "view" : "other") << pending.size();
        EXPECT_EQ(surfaceTitle(), "Holdings details · EUR") << "the base currency while loading";
        host->save("holdings_detail_loading");
        fail();
        ASSERT_NE(widget->findChild<QWidget*>("holdings_error"), nullptr);
        host->save("holdings_detail_error");
        // The count is taken just before the click, so the check proves that the retry started
        // exactly one new computation. That new future is also the one deliver() ends below.
        const auto before = pending.size();
        QTest::mouseClick(widget->findChild<QToolButton*>("holdings_retry"), Qt::LeftButton);
        holdingsSettle(widget);
        ASSERT_EQ(pending.size(), before + 1) << "retry computes again";

        // The currency differs from the base currency on purpose: the title has to switch from
        // EUR, shown while loading, to the JPY of the metrics.
        auto m = holdingsLiveMetrics(0);
        m.fxMissing = true;
        m.displayCurrency = "JPY";
        deliver(m);
        // A missing rate replaces the whole card view by a message. An account without holdings is
        // different: there the view exists and only its chart is absent.
        EXPECT_EQ(widget->view(), nullptr);
        EXPECT_EQ(surfaceTitle(), "Holdings details · JPY");
        auto* message = widget->findChild<QWidget*>("holdings_empty");
        ASSERT_NE(message, nullptr);
        bool found = false;
        for (auto* label : message->findChildren<QLabel*>())
            found = found || label->text() == "No FX rate for JPY; cannot convert.";
        EXPECT_TRUE(found);
        EXPECT_EQ(widget->findChild<QWidget*>("holdings_surface_legend"), nullptr) << "no legend, no chart";
        host->save("holdings_detail_fx_missing");
        // The old container already holds a result, and the next theme has to start from the
        // loading state again.
        makeContainer();
    }
}

TEST_F(HoldingsCardLiveTest, EmptyMessagesNameTheCause) {
    struct Case {
        const char* dataSource;
        int accountCount;
        const char* message;
        Brightness brightness;
    };
    // The first two cases differ only in theme and have accounts without holdings. The third
    // selects an empty list of accounts, which leads to the fixture's "none" request, and its
    // account count of 0 goes with the other message.
    for (const auto& c : {Case{nullptr, 2, "No holdings in the selected accounts", Brightness::light},
                          Case{nullptr, 2, "No holdings in the selected accounts", Brightness::dark},
                          Case{R"({"accountIds":[]})", 0, "No accounts selected", Brightness::light}}) {
        open(HoldingsCardKind::pnl, c.brightness, nullptr, c.dataSource);
        deliver(holdingsLiveMetrics(0, c.accountCount));
        // The view is built even with nothing to chart, but chart, legend and toggles are all left
        // out.
        ASSERT_NE(widget->view(), nullptr);
        EXPECT_EQ(widget->view()->chart(), nullptr);
        EXPECT_EQ(widget->findChild<QWidget*>("holdings_surface_legend"), nullptr);
        EXPECT_EQ(widget->findChild<QWidget*>("holdings_chart_controls"), nullptr);
        bool found = false;
        for (auto* label : widget->findChildren<QLabel*>()) found = found || label->text() == c.message;
        EXPECT_TRUE(found) << c.message;
        if (c.accountCount > 0) host->save("holdings_pnl_empty");
    }
}

TEST_F(HoldingsCardLiveTest, TargetsReachTheChartAndTapsOpenWithTheCardsKinds) {
    open(HoldingsCardKind::detail);
    deliver(holdingsLiveMetrics(3));
    auto* view = widget->view();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->entries().size(), 3u);
    // Entries keep the order of the metrics, so index i is H<i>. The two targets were stored for
    // H1 and H2 and must not end up on a neighbour.
    EXPECT_EQ(view->entries()[1].target(HoldingTargetKind::build), Decimal(3000));
    EXPECT_EQ(view->entries()[2].target(HoldingTargetKind::takeProfit), Decimal(180));
    // The tiers come from the volatility index: 0.1 for H0 and 0.5 for H2.
    EXPECT_EQ(view->entries()[0].riskTier, HoldingRiskTier::low);
    EXPECT_EQ(view->entries()[2].riskTier, HoldingRiskTier::extreme);
    auto* chart = view->chart();
    ASSERT_NE(chart, nullptr);
    // The name read to assistive technology starts with the card title, followed by the number of
    // entries and then the value.
    EXPECT_TRUE(chart->accessibleName().startsWith("Holdings details · EUR, 3, Value ")) << chart->accessibleName().toStdString();

    // Hover shows the card of the entry; a tap opens it with the entry target editable.
    holdingsSendMouse(chart, QEvent::MouseMove, holdingsEntryPoint(chart, 1), Qt::NoButton);
    ASSERT_TRUE(chart->tooltipShown());
    test::drainEvents();
    host->save("holdings_detail_tooltip");
    // The click lands on the entry hovered just before, and it has to hide the tooltip as well as
    // report the tap.
    QTest::mouseClick(chart, Qt::LeftButton, {}, holdingsEntryPoint(chart, 1));
    EXPECT_FALSE(chart->tooltipShown());
    ASSERT_EQ(taps.size(), 1u);
    // Leaving edit mode comes before the tap, and the callback runs although this card was not
    // opened in editing.
    EXPECT_EQ(events, (std::vector<std::string>{"exit editing", "tap H1"}));
    EXPECT_FALSE(taps[0].readOnly);
    EXPECT_EQ(taps[0].displayCurrency, "EUR");
    EXPECT_EQ(taps[0].editableKinds, std::vector<HoldingTargetKind>{HoldingTargetKind::build});

    open(HoldingsCardKind::pnl, Brightness::dark);
    deliver(holdingsLiveMetrics(3));
    auto* pnl = widget->view()->chart();
    ASSERT_NE(pnl, nullptr);
    QTest::mouseClick(pnl, Qt::LeftButton, {}, holdingsEntryPoint(pnl, 2));
    // `taps` still holds the tap on the detail card, so the one on this card is at index 1.
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[1].tapped.item.assetId, "H2");
    EXPECT_EQ(taps[1].editableKinds,
              (std::vector<HoldingTargetKind>{HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss}));
}

TEST_F(HoldingsCardLiveTest, ADragScrollsAndOpensNothing) {
    open(HoldingsCardKind::detail);
    deliver(holdingsLiveMetrics(40));
    auto* chart = widget->view()->chart();
    ASSERT_NE(chart, nullptr);
    // Forty entries must be wider than the card, or the drag below would have nothing to scroll.
    ASSERT_GT(chart->maxScrollOffset(), 0);
    const QPoint start = holdingsEntryPoint(chart, 2);
    holdingsSendMouse(chart, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Ten pixels are too few to count as a drag, so the press could still become a tap.
    holdingsSendMouse(chart, QEvent::MouseMove, start - QPoint(10, 0), Qt::LeftButton);
    EXPECT_EQ(chart->scrollOffset(), 0) << "within the slop nothing moves";
    holdingsSendMouse(chart, QEvent::MouseMove, start - QPoint(120, 0), Qt::LeftButton);
    // Once the slop is passed, the offset is the full distance from the press: 120, not 120 less
    // the slop.
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), 120);
    // The left button is what changed, but it is no longer held, hence NoButton for the held
    // buttons.
    holdingsSendMouse(chart, QEvent::MouseButtonRelease, start - QPoint(120, 0), Qt::NoButton);
    EXPECT_TRUE(taps.empty()) << "the lift of a drag is no tap";
    EXPECT_GT(chart->visibleWindow().start, 0);

    // The keyboard reaches every holding: Enter opens the focused one.
    chart->setFocus();
    // End focuses the last entry, index 39 of 40, and scrolls it into view; Return then acts like
    // a tap on it. It is the first tap recorded, since the drag gave none.
    QTest::keyClick(chart, Qt::Key_End);
    EXPECT_EQ(chart->focusedEntry(), 39);
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), chart->maxScrollOffset());
    QTest::keyClick(chart, Qt::Key_Return);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].tapped.item.assetId, "H39");
}

TEST_F(HoldingsCardLiveTest, TogglesLeaveEditModeAndHoldUntilTheDefaultChanges) {
    open(HoldingsCardKind::detail, Brightness::light, nullptr, nullptr, true);
    deliver(holdingsLiveMetrics(12));
    auto* view = widget->view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->grouping(), HoldingsChartGrouping::risk);
    EXPECT_EQ(view->viewMode(), HoldingsViewMode::detail);
    // Kept to check later that the toggles update this chart instead of building another, which
    // would lose the scroll offset.
    auto* chart = view->chart();
    holdingsSendMouse(chart, QEvent::MouseMove, holdingsEntryPoint(chart, 0), Qt::NoButton);
    EXPECT_FALSE(chart->tooltipShown()) << "no hover card while the dashboard is edited";
    // Any offset other than 0 would do: it makes a kept scroll distinguishable from one reset to
    // the left.
    chart->setScrollOffset(100);

    auto* grouping = widget->findChild<QPushButton*>("holdings_toggle_grouping");
    ASSERT_NE(grouping, nullptr);
    QTest::mouseClick(grouping, Qt::LeftButton);
    holdingsSettle(widget);
    EXPECT_EQ(events, std::vector<std::string>{"exit editing"});
    EXPECT_EQ(view->grouping(), HoldingsChartGrouping::pnl);
    // H1 gained 100 and takes the up colour. H0 has a P&L of 0 and stays neutral although its
    // ratio is 0.1.
    EXPECT_EQ(view->entries()[1].color, MarketColors::of(view).up) << "P&L colours";
    EXPECT_EQ(view->entries()[0].color, MarketColors::of(view).neutral) << "no gain, no loss";
    EXPECT_EQ(view->chart(), chart) << "the same chart";
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), 100) << "a new colouring keeps the scroll";

    QTest::mouseClick(widget->findChild<QPushButton*>("holdings_toggle_view_mode"), Qt::LeftButton);
    holdingsSettle(widget);
    EXPECT_EQ(view->viewMode(), HoldingsViewMode::global);
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), 0) << "a new view mode starts at the left";
    // The end of a range is exclusive, so 0 to 12 covers all twelve entries.
    EXPECT_EQ(chart->visibleWindow(), (EntryRange{0, 12}));

    // New data or another setting keep the user's choice; a new configured default replaces it.
    view->setInput([&] {
        // The defaults are the ones the card was opened with, risk and detail. Only the title
        // setting and the data are new, so the toggled P&L grouping and global mode have to stay.
        HoldingsCardView::Input in;
        in.settings.defaultGrouping = HoldingsGrouping::risk;
        in.settings.defaultViewMode = HoldingsViewMode::detail;
        in.settings.showTitle = false;
        in.items = holdingsLiveMetrics(12).items;
        in.currency = "EUR";
        return in;
    }());
    EXPECT_EQ(view->grouping(), HoldingsChartGrouping::pnl);
    EXPECT_EQ(view->viewMode(), HoldingsViewMode::global);
    // Moves the configured view mode from detail to global, which the user had already chosen, so
    // nothing visible changes yet. The step is needed because defaults are compared with the
    // previous input: going back to detail afterwards is then a real change and replaces the
    // user's mode. Without it, detail would follow detail and global would stay. The grouping
    // default is risk throughout, so the P&L grouping survives.
    HoldingsCardView::Input next;
    next.settings.defaultGrouping = HoldingsGrouping::risk;
    next.settings.defaultViewMode = HoldingsViewMode::global;
    next.items = holdingsLiveMetrics(12).items;
    view->setInput(next);
    EXPECT_EQ(view->viewMode(), HoldingsViewMode::global);
    next.settings.defaultViewMode = HoldingsViewMode::detail;
    view->setInput(next);
    EXPECT_EQ(view->viewMode(), HoldingsViewMode::detail) << "the configured default changed";
    EXPECT_EQ(view->grouping(), HoldingsChartGrouping::pnl);
}

// Covers both kinds, view modes and themes, eight runs in all, with a loss and an item without a
// value among the gains.
TEST_F(HoldingsCardLiveTest, ScreensOfLiveDataInBothModes) {
    for (const auto kind : {HoldingsCardKind::detail, HoldingsCardKind::pnl})
        for (const char* mode : {"detail", "global"})
            for (const auto brightness : {Brightness::light, Brightness::dark}) {
                const std::string props = std::string(R"({"defaultGrouping":"pnl","defaultViewMode":")") + mode + "\"}";
                open(kind, brightness, props.c_str());
                auto m = holdingsLiveMetrics(14);
                // Turns H3 into a loss of 250 on a cost of 1000, a ratio of -0.25. Its market
                // value stays at 1300, so the expected colour has to come from the P&L and not
                // from comparing value with cost.
                m.items[3].unrealizedPnl = Decimal(-250);
                m.items[3].unrealizedRatio = Decimal("-0.25");
                // H5 has no price at all. It must still be one of the 14 entries, in the neutral
                // colour, rather than be dropped.
                m.items[5].marketValue.reset();
                m.items[5].unrealizedPnl.reset();
                m.items[5].unrealizedRatio.reset();
                deliver(m);
                auto* view = widget->view();
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(surfaceTitle(), kind == HoldingsCardKind::detail ? "Holdings details · EUR" : "Holdings P/L · EUR");
                ASSERT_EQ(view->entries().size(), 14u);
                EXPECT_EQ(view->grouping(), HoldingsChartGrouping::pnl);
                const bool global = std::string(mode) == "global";
                EXPECT_EQ(view->viewMode(), global ? HoldingsViewMode::global : HoldingsViewMode::detail);
                // P&L colours of the theme shown: H0 breaks even, H3 lost, H5 has no value, the rest gained.
                const MarketColors market = MarketColors::of(host.get());
                // Pins the convention in use. Without this check the loop below would accept
                // swapped up and down colours, as it compares against the same palette.
                EXPECT_EQ(market, MarketColors::forConvention(MarketColorConvention::greenUpRedDown, brightness));
                for (const auto& e : view->entries()) {
                    const QColor expected = e.item.assetId == "H3"                              ? market.down
                                            : e.item.assetId == "H0" || e.item.assetId == "H5" ? market.neutral
                                                                                               : market.up;
                    EXPECT_EQ(e.color, expected) << e.item.assetId;
                }
                auto* chart = view->chart();
                ASSERT_NE(chart, nullptr);
                EXPECT_TRUE(chart->isVisible());
                // Global mode squeezes all entries into the width and leaves nothing to scroll,
                // while in detail mode 14 entries are wider than the card.
                if (global) {
                    EXPECT_EQ(chart->visibleWindow(), (EntryRange{0, 14})) << "every holding at once";
                    EXPECT_DOUBLE_EQ(chart->maxScrollOffset(), 0);
                } else {
                    EXPECT_EQ(chart->visibleWindow().start, 0);
                    EXPECT_LT(chart->visibleWindow().end, 14) << "the rest scrolls in";
                    EXPECT_GT(chart->maxScrollOffset(), 0);
                }
                EXPECT_NE(widget->findChild<QWidget*>("holdings_surface_legend"), nullptr);
                host->save(QString("%1_live_%2").arg(holdingsKindName(kind), mode));
            }
}

// ---- chart ----

TEST(HoldingsScrollChartTest, RebuildsOnlyWhenTheWindowChanges) {
    test::ThemedHost host(Brightness::light, "en", QSize(420, 150));
    HoldingsScrollChart::Data data;
    data.currency = "USD";
    data.accent = QColor(Qt::blue);
    // Values rise by 10 per entry, from 10 for S0 to 5000 for S499, so scrolling to the right
    // always brings larger holdings into view and the axis has to grow.
    for (int i = 0; i < 500; ++i) {
        HoldingChartEntry e;
        e.item = holdingsLiveItem(("S" + intText(i)).c_str(), intText(10 + 10 * i).c_str(), "5", "1");
        e.color = QColor(Qt::gray);
        data.entries.push_back(e);
    }
    auto* chart = new HoldingsDetailChart(data, true);
    host.setContent(chart);
    host.show();
    test::drainEvents();
    // The counter is read only after the animation has ended, so that the loop is measured on a
    // chart at rest.
    chart->finishAnimation();
    const int before = chart->geometryBuilds();
    const double scaleBefore = chart->geometry().axisMax;
    EntryRange last = chart->visibleWindow();
    int changes = 0;
    // Moves one pixel at a time and counts the steps after which a different range of entries is
    // visible. An entry that enters and another that leaves in the same step count as one change,
    // just as they should cost one rebuild.
    for (int x = 1; x <= 400; ++x) {
        chart->setScrollOffset(x);
        if (!(chart->visibleWindow() == last)) {
            ++changes;
            last = chart->visibleWindow();
        }
    }
    EXPECT_EQ(chart->geometryBuilds() - before, changes) << "one rebuild per new window, none per pixel";
    // The lower bound makes the equality above meaningful: with no window change at all it would
    // hold as 0 == 0. The upper bound confirms that windows change far less often than the 400
    // steps.
    EXPECT_GE(changes, 5);
    EXPECT_LE(changes, 12);
    EXPECT_GT(chart->geometry().axisMax, scaleBefore) << "the larger holdings in view rescale the bars";

    // New colours keep the scroll; another view mode starts again at the left.
    data.entries[0].color = QColor(Qt::red);
    // Only a colour differs from the data already shown, so the chart has to stay at the 400
    // pixels the loop ended on.
    chart->setData(data);
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), 400);
    data.mode = HoldingsViewMode::global;
    chart->setData(data);
    EXPECT_DOUBLE_EQ(chart->scrollOffset(), 0);
    // All 500 entries fit at once in global mode, whatever their number, so the scroll bar has no
    // use and is hidden.
    EXPECT_EQ(chart->visibleWindow(), (EntryRange{0, 500}));
    EXPECT_FALSE(chart->scrollBar()->isVisible());
}

}  // namespace
}  // namespace qv
