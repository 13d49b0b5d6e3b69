/*
 * Tests the monthly flow card through its widget tree, finding parts by object name and checking
 * labels, accessible names, colours and tooltips. MonthlyFlowHost puts one widget in a themed 200
 * x 200 host and runs its animations to the end. Previews are tested without a provider result,
 * while MonthlyFlowLiveTest overrides the metrics provider with futures that each test completes
 * or fails itself. A live test therefore calls open() first, then deliver() or fail(), which act
 * on the newest future.
 */
#include "features/dashboard/presentation/pnl/monthly_flow_dashboard_widget.h"

#include "core/formatting/finance_formatter.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/dashboard_widget_default_props.h"
#include "features/dashboard/pnl/monthly_flow_models.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFutureInterface>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// Null `props` means the default settings, and null `dataSource` leaves the instance without one.
// Both strings must be valid JSON, because the parse result is dereferenced without a check.
DashboardWidgetBuildContext monthlyFlowContext(const char* props = nullptr, const char* dataSource = nullptr,
                                               bool preview = false) {
    DashboardWidgetBuildContext context;
    context.instance.id = "w1";
    context.instance.type = "monthly_flow";
    context.instance.props = props ? *parseDashboardJson(props) : defaultMonthlyFlowProps();
    if (dataSource) context.instance.dataSource = *parseDashboardJson(dataSource);
    context.size = DashboardWidgetSize::small;
    context.isPreview = preview;
    return context;
}

// Amounts are strings so that they become exact decimals. With the defaults, a flow of 4500 is 50%
// of the net worth and 1.8% of the limit, shown as 2%.
MonthlyFlowMetrics monthlyFlowFixture(const char* flow, const char* netWorth = "9000", const char* limit = "250000") {
    MonthlyFlowMetrics m;
    m.flowAmount = Decimal(flow);
    m.netWorth = Decimal(netWorth);
    m.limitAmount = Decimal(limit);
    m.displayCurrency = "USD";
    m.accountCount = 2;
    return m;
}

// Returns null when the ring is not in the tree, which the tests use to check that a chart is
// switched off. Look it up again after new figures arrive, as the card is rebuilt.
MonthlyFlowRing* monthlyRing(QWidget* w, const char* name) { return w->findChild<MonthlyFlowRing*>(name); }

QAbstractButton* monthlySurface(QWidget* w) { return w->findChild<QAbstractButton*>("monthly_flow_surface"); }

// A host showing one widget in the size of a small dashboard cell.
struct MonthlyFlowHost {
    // The container is held only by reference and must outlive the host. It is attached before the
    // widget is added, so the widget can find it when it first builds.
    MonthlyFlowHost(Brightness brightness, ProviderContainer& container, DashboardWidgetBuildContext context)
        : host(brightness, "en", QSize(200, 200)) {
        ProviderScope::attach(&host, &container);
        widget = new MonthlyFlowDashboardWidget(std::move(context));
        host.setContent(widget);
        host.show();
        settle();
    }
    // The first drain lets pending builds and show events run, which creates the rings; only then
    // can their animations be ended. The second drain handles the repaints that follow.
    void settle() {
        test::drainEvents();
        widget->finishAnimations();
        test::drainEvents();
    }
    test::ThemedHost host;
    MonthlyFlowDashboardWidget* widget = nullptr;
};

TEST(MonthlyFlowPreview, SampleFiguresInEveryLayout) {
    const struct {
        const char* name;
        const char* props;
        const char* dataSource;
        const char* netWorthLabel;  // nullptr: no such ring
        const char* limitLabel;
        const char* semantics;
    } cases[] = {
        {"monthly_flow_small", nullptr, nullptr, "39%", "60%",
         "Monthly flow · USD, Current $3,500.00, Flow vs net worth 39%, Net worth $9,000.00, Flow vs limit 60%, "
         "Limit $250,000.00"},
        {"monthly_flow_small_limit_only", R"({"charts":["limit"],"limitAmount":100000,"displayCurrency":"eur"})",
         nullptr, nullptr, "150%", "Monthly flow · EUR, Current €3,500.00, Flow vs limit 150%, Limit €100,000.00"},
        {"monthly_flow_small_net_worth_untitled", R"({"charts":["net_worth"],"showTitle":false})", nullptr, "39%",
         nullptr, "Monthly flow · USD, Current $3,500.00, Flow vs net worth 39%, Net worth $9,000.00"},
        {"monthly_flow_small_no_accounts", nullptr, R"({"kind":"accounts","accountIds":[]})", nullptr, nullptr,
         "Monthly flow, No accounts selected"},
    };
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto& c : cases) {
            // No override is needed, since a preview returns before it watches the metrics
            // provider.
            ProviderContainer container;
            MonthlyFlowHost h(brightness, container, monthlyFlowContext(c.props, c.dataSource, true));
            auto* surface = monthlySurface(h.widget);
            ASSERT_NE(surface, nullptr) << c.name;
            EXPECT_EQ(surface->accessibleName(), QString::fromUtf8(c.semantics)) << c.name;
            EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus) << "a preview is not tappable";
            auto* netWorth = monthlyRing(h.widget, "monthly_flow_net_worth_ring");
            auto* limit = monthlyRing(h.widget, "monthly_flow_limit_ring");
            EXPECT_EQ(netWorth != nullptr, c.netWorthLabel != nullptr) << c.name;
            EXPECT_EQ(limit != nullptr, c.limitLabel != nullptr) << c.name;
            if (netWorth) {
                EXPECT_EQ(netWorth->label(), c.netWorthLabel) << c.name;
            }
            if (limit) {
                EXPECT_EQ(limit->label(), c.limitLabel) << c.name;
            }
            // Works because the no-accounts case is the only one in the table that sets a data
            // source.
            const bool noAccounts = c.dataSource != nullptr;
            EXPECT_EQ(h.widget->findChild<QWidget*>("monthly_flow_empty") != nullptr, noAccounts) << c.name;
            if (limit && !netWorth) {
                // A single ring takes two thirds of the width (or the full height when that is smaller).
                auto* section = h.widget->findChild<QWidget*>("monthly_flow_limit_section");
                // The tolerance of one pixel covers the rounding of the ring's geometry to whole
                // pixels.
                EXPECT_NEAR(limit->width(), std::min(section->height() * 1.0, section->width() * 0.66), 1.0);
            }
            h.host.save(c.name);
        }
    }
}

TEST(MonthlyFlowColours, TiersAndMutedRings) {
    test::ThemedHost host(Brightness::dark);
    const auto& theme = Theme::of(&host);
    const QColor green = MarketColors::forConvention(MarketColorConvention::greenUpRedDown, Brightness::dark).up;
    // Pins the dark theme's green to a fixed value, so the rows below do not merely compare the
    // function with its own source.
    EXPECT_EQ(green, QColor::fromRgba(0xFF30D158));
    const struct {
        double ratio;
        QColor colour;
    } cases[] = {{0, green}, {0.4999, green}, {0.5, theme.colors.tertiary}, {0.7999, theme.colors.tertiary},
                 {0.8, theme.colors.error}, {1.35, theme.colors.error}};
    for (const auto& c : cases) EXPECT_EQ(monthlyFlowTierColor(&host, c.ratio), c.colour) << c.ratio;
}

// The live widget over a provider whose results the test hands out one by one.
class MonthlyFlowLiveTest : public ::testing::Test {
protected:
    // The request has to equal the one build() makes from the default settings, or the override
    // would not be hit. Each computation appends an unfinished future to `pending`, so its size
    // counts how often the provider ran.
    MonthlyFlowLiveTest()
        : request{std::nullopt, Decimal(250000), std::nullopt},
          container({monthlyFlowMetricsProvider(request).overrideWith([this](Ref&) {
              pending.emplace_back();
              pending.back().reportStarted();
              // Copies of a QFutureInterface share one state, so earlier futures keep working when
              // the vector grows.
              return pending.back().future();
          })}) {}

    void open(Brightness brightness = Brightness::light, const char* props = nullptr) {
        auto context = monthlyFlowContext(props);
        // Both callbacks write to one list, which lets a test check their order as well as their
        // number.
        context.exitEditing = [this] { events.push_back("exit editing"); };
        context.go = [this](const std::string& location) { events.push_back("go " + location); };
        h = std::make_unique<MonthlyFlowHost>(brightness, container, context);
    }
    // Needs a computation that open() or an invalidation has started, since it takes the last
    // entry of `pending`. settle() then lets the result reach the widget and ends the new rings'
    // animations.
    void deliver(const MonthlyFlowMetrics& m) {
        pending.back().reportResult(m);
        pending.back().reportFinished();
        h->settle();
    }
    void fail() {
        // Wrapping the error as an exception pointer carries an ordinary std::runtime_error
        // through the future as a failed computation would.
        pending.back().reportException(QUnhandledException(std::make_exception_ptr(std::runtime_error("kernel failed"))));
        pending.back().reportFinished();
        h->settle();
    }

    MonthlyFlowRequest request;
    // Declared before the container because the override writes to it. Members are destroyed in
    // reverse, so the host goes first, then the container, then the futures.
    std::vector<QFutureInterface<MonthlyFlowMetrics>> pending;
    ProviderContainer container;
    std::unique_ptr<MonthlyFlowHost> h;
    std::vector<std::string> events;
};

TEST_F(MonthlyFlowLiveTest, LoadingDataAndPreviousFiguresWhileRecomputing) {
    open();
    ASSERT_NE(h->widget->findChild<QWidget*>("monthly_flow_loading"), nullptr);
    // The currency is missing from the name while loading, as it is only known from the metrics.
    EXPECT_EQ(monthlySurface(h->widget)->accessibleName(), "Monthly flow");
    h->host.save("monthly_flow_small_loading");

    // 135 % of the limit: a full ring in the danger colour; no flow against the net worth: a bare track
    // and 0 % in the safe green.
    deliver(monthlyFlowFixture("337500", "0"));
    auto* limit = monthlyRing(h->widget, "monthly_flow_limit_ring");
    auto* netWorth = monthlyRing(h->widget, "monthly_flow_net_worth_ring");
    ASSERT_NE(limit, nullptr);
    // 337,500 / 250,000 = 1.35, so the label tells the excess while the fill stops at the full
    // arc.
    EXPECT_EQ(limit->label(), "135%");
    EXPECT_EQ(limit->color(), Theme::of(h->widget).colors.error);
    EXPECT_DOUBLE_EQ(limit->fillProgress(), 1);
    EXPECT_EQ(netWorth->label(), "--") << "a net worth of zero gives no ratio";
    EXPECT_FALSE(netWorth->drawsFill());
    EXPECT_EQ(netWorth->color(), monthlyFlowMutedColor(h->widget));

    // This future has already finished, so the second result is dropped and no new computation
    // starts.
    deliver(monthlyFlowFixture("0"));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(monthlyRing(h->widget, "monthly_flow_net_worth_ring")->label(), "--") << "same future: nothing new";

    // A recomputation keeps the figures on screen until the new ones arrive.
    container.invalidate(monthlyFlowMetricsProvider);
    h->settle();
    // Invalidating starts a second computation, but the first value is still there, so neither
    // spinner nor empty card may appear.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(h->widget->findChild<QWidget*>("monthly_flow_loading"), nullptr);
    EXPECT_EQ(monthlyRing(h->widget, "monthly_flow_limit_ring")->label(), "135%");
    deliver(monthlyFlowFixture("0"));
    netWorth = monthlyRing(h->widget, "monthly_flow_net_worth_ring");
    // A flow of 0 against 9,000 is a real ratio of 0: no fill, but the tier's green instead of the
    // muted colour used for "--" above.
    EXPECT_EQ(netWorth->label(), "0%");
    EXPECT_FALSE(netWorth->drawsFill());
    EXPECT_EQ(netWorth->color(), MarketColors::forConvention(MarketColorConvention::greenUpRedDown,
                                                             Brightness::light).up);
}

TEST_F(MonthlyFlowLiveTest, ErrorRetriesAndMissingRatesShowDashesAndTheNote) {
    open(Brightness::dark);
    fail();
    ASSERT_NE(h->widget->findChild<QWidget*>("monthly_flow_error"), nullptr);
    EXPECT_EQ(h->widget->findChild<QLabel*>("monthly_flow_error_message")->text(), "Failed to load flow data");
    auto* retry = h->widget->findChild<QToolButton*>("monthly_flow_retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->accessibleName(), "Retry");
    h->host.save("monthly_flow_small_error");
    QTest::mouseClick(retry, Qt::LeftButton);
    h->settle();
    // The overridden computation reads no other provider, so the second entry comes from the retry
    // invalidating the metrics themselves.
    ASSERT_EQ(pending.size(), 2u) << "retry computes again";

    auto m = monthlyFlowFixture("4500");
    // The flag alone must produce the dashes in the ring, the section and the spoken name.
    m.netWorthFxMissing = true;
    m.netWorth = Decimal(0);
    m.unconvertedCurrencies = {"JPY"};
    deliver(m);
    EXPECT_EQ(h->widget->findChild<QWidget*>("monthly_flow_error"), nullptr);
    EXPECT_EQ(monthlyRing(h->widget, "monthly_flow_net_worth_ring")->label(), "--");
    auto* section = h->widget->findChild<QWidget*>("monthly_flow_net_worth_section");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->accessibleName(), "Flow 4,500, Net worth --, --");
    // Without a converted net worth the label leaves it out.
    EXPECT_EQ(monthlySurface(h->widget)->accessibleName(),
              "Monthly flow · USD, Current $4,500.00, Flow vs net worth --, Flow vs limit 2%, Limit $250,000.00");
    h->host.save("monthly_flow_small_fx_missing");

    // Hovering the flow amount explains the trades left out; the reference amount says nothing.
    const double d = std::min<double>(section->height(), section->width() * 0.52);
    const double colW = (section->width() - d - 8) / 2, bottom = (section->height() + d) / 2;
    QHelpEvent onFlow(QEvent::ToolTip, QPoint(int(colW) - 4, int(bottom) - 4),
                      section->mapToGlobal(QPoint(int(colW) - 4, int(bottom) - 4)));
    // Sent directly to the section, which avoids waiting for the hover delay.
    QCoreApplication::sendEvent(section, &onFlow);
    EXPECT_EQ(QToolTip::text(), "Some flow is excluded because FX rates are missing");
    // The same height but at the far right, over the reference amount, where the section hides the
    // tip.
    QHelpEvent onReference(QEvent::ToolTip, QPoint(section->width() - 4, int(bottom) - 4),
                           section->mapToGlobal(QPoint(section->width() - 4, int(bottom) - 4)));
    QCoreApplication::sendEvent(section, &onReference);
    // Polls for about a second at most, 50 times 20 ms, and stops as soon as the text is gone.
    for (int i = 0; i < 50 && !QToolTip::text().isEmpty(); ++i) QTest::qWait(20);  // the tip fades out
    EXPECT_TRUE(QToolTip::text().isEmpty());
}

TEST_F(MonthlyFlowLiveTest, TapLeavesEditingAndOpensTransactions) {
    open();
    deliver(monthlyFlowFixture("3500"));
    auto* surface = monthlySurface(h->widget);
    EXPECT_EQ(surface->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(surface, Qt::LeftButton);
    // Editing must end before the navigation, so the order in the list counts.
    EXPECT_EQ(events, (std::vector<std::string>{"exit editing", "go /transactions"}));
    surface->setFocus();
    QTest::keyClick(surface, Qt::Key_Space);
    QTest::keyClick(surface, Qt::Key_Return);
    // One click and two keys make three taps with two events each. Space is handled by Qt's button
    // and Return by the card's own key handler.
    EXPECT_EQ(events.size(), 6u) << "the keyboard taps too";
}

TEST(MonthlyFlowPrivacy, AmountsMaskedPercentagesShown) {
    // The setting is global and is read when the texts are built, so it must be on before the
    // widget is created.
    setPrivacyModeEnabled(true);
    ProviderContainer container;
    {
        MonthlyFlowHost h(Brightness::light, container, monthlyFlowContext(nullptr, nullptr, true));
        auto* section = h.widget->findChild<QWidget*>("monthly_flow_limit_section");
        ASSERT_NE(section, nullptr);
        // Both amounts become the same mask while the percentage stays readable.
        EXPECT_EQ(section->accessibleName(), "Flow ••••, Limit ••••, 60%");
        h.host.save("monthly_flow_small_privacy");
    }
    // Switched back only after the inner block has destroyed the host, so the widget lives
    // entirely in privacy mode and later tests start unmasked.
    setPrivacyModeEnabled(false);
}

}  // namespace
}  // namespace qv
