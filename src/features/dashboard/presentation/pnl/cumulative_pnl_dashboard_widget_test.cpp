/*
 * Checks the cumulative P&L card from its pure calculations up to the live widget. Sample sums,
 * bar geometry and the visible window are compared with worked tables; after that, widgets are
 * shown in a themed host and driven with synthetic pointer and key events. One fixture builds the
 * view straight from metrics and records the keys of tapped groups; the other replaces the metrics
 * provider, so a test decides when a computation ends and with what. Input events are delivered
 * synchronously, while a newly shown host or a provider result needs the event loop drained before
 * its effect is checked.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_dashboard_widget.h"

#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/overlay_host.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// The text must be a valid decimal, because the parse result is dereferenced without a check; the
// callers pass literals.
Decimal cumulativeTestDec(const char* text) { return *Decimal::parse(text); }

// The loss is passed as a negative number, so the net is a plain sum: "100" and "-40" give 60.
// Both amounts count as fully realized and unrealized keeps its default; a test that needs an open
// position sets it afterwards.
CumulativePnlGroup cumulativeTestGroup(const std::string& key, const char* profit, const char* loss) {
    CumulativePnlGroup g;
    // Taps, hover cards and row object names are matched by this prefixed key, so label "g1" is
    // looked up as "asset:g1".
    g.key = "asset:" + key;
    g.kind = CumulativePnlGroupKind::asset;
    g.label = key;
    g.profit = cumulativeTestDec(profit);
    g.loss = cumulativeTestDec(loss);
    g.net = g.profit + g.loss;
    g.realizedProfit = g.profit;
    g.realizedLoss = g.loss;
    return g;
}

// Builds metrics that lead to a chart when groups are given. The account count must not be zero,
// or the view would show its "No accounts selected" message instead.
CumulativePnlMetrics cumulativeTestMetrics(std::vector<CumulativePnlGroup> groups) {
    CumulativePnlMetrics m;
    m.currency = "USD";
    m.groups = std::move(groups);
    m.accountCount = 2;
    return m;
}

// Pointer events as the window system delivers them to the list's viewport.
void cumulativeSendPointer(QWidget* target, QEvent::Type type, QPointF position,
                           Qt::MouseButton button = Qt::NoButton) {
    // The held-button state is set for a press only. A release reports the button that changed but
    // none still held, and a move reports neither, which makes it a hover and not a drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, Qt::NoModifier);
    // Delivery is synchronous, so the handlers have run when this returns and the event can live
    // on the stack.
    QCoreApplication::sendEvent(target, &event);
}

// Sends no move first, so a click alone puts no hover card on screen; both halves land on the same
// point and therefore on the same row.
void cumulativeClickAt(QWidget* target, QPointF position) {
    cumulativeSendPointer(target, QEvent::MouseButtonPress, position, Qt::LeftButton);
    cumulativeSendPointer(target, QEvent::MouseButtonRelease, position, Qt::LeftButton);
}

// The same sample events are grouped three ways. Keys are compared by index, so the row order is
// checked along with the amounts.
TEST(CumulativePnlPreview, SampleEventsGroupAsShown) {
    struct Expected {
        std::string key;
        const char *profit, *loss, *net;
    };
    struct Case {
        CumulativePnlGrouping grouping;
        std::vector<Expected> rows;
    };
    // Asset and account rows run from the largest gain plus loss size to the smallest:
    // preview_0700 (0 + 3200) and preview_aapl (2400 + 800) tie at 3200, ahead of preview_btc at
    // 2400. Risk rows keep a fixed order from low to extreme with unknown last, even though
    // extreme has the largest amounts.
    const Case cases[] = {
        {CumulativePnlGrouping::asset,
         {{"asset:preview_nvda", "6800", "0", "6800"},
          {"asset:preview_0700", "0", "-3200", "-3200"},
          {"asset:preview_aapl", "2400", "-800", "1600"},
          {"asset:preview_btc", "2400", "0", "2400"},
          {"asset:preview_msft", "1800", "0", "1800"},
          {"asset:preview_tsla", "300", "-1200", "-900"},
          {"asset:preview_bond", "900", "0", "900"},
          {"asset:preview_amzn", "0", "-500", "-500"}}},
        {CumulativePnlGrouping::risk,
         {{"risk:low", "3300", "-800", "2500"},
          {"risk:medium", "1800", "-500", "1300"},
          {"risk:high", "0", "-3200", "-3200"},
          {"risk:extreme", "7100", "-1200", "5900"},
          {"risk:unknown", "2400", "0", "2400"}}},
        {CumulativePnlGrouping::account,
         {{"account:preview_growth", "9500", "-1700", "7800"},
          {"account:preview_brokerage", "4200", "-800", "3400"},
          {"account:preview_retirement", "900", "-3200", "-2300"}}},
    };
    for (const auto& c : cases) {
        // Preview and display currency differ on purpose: the result must be labelled EUR while
        // the amounts stay as they are in the table.
        const auto m = cumulativePnlPreviewMetrics("USD", "EUR", c.grouping, HoldingRiskThresholds{});
        EXPECT_EQ(m.currency, "EUR");
        EXPECT_EQ(m.accountCount, 3);
        // Has to stop the test on a mismatch, since the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(m.groups.size(), c.rows.size()) << storageName(c.grouping);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(m.groups[i].key, c.rows[i].key) << storageName(c.grouping) << " row " << i;
            EXPECT_EQ(m.groups[i].profit, cumulativeTestDec(c.rows[i].profit)) << m.groups[i].key;
            EXPECT_EQ(m.groups[i].loss, cumulativeTestDec(c.rows[i].loss)) << m.groups[i].key;
            EXPECT_EQ(m.groups[i].net, cumulativeTestDec(c.rows[i].net)) << m.groups[i].key;
        }
        // Grouping only redistributes the events, so the total is the same each time; by risk it
        // is 2500 + 1300 - 3200 + 5900 + 2400 = 8900.
        EXPECT_EQ(m.totalNet(), cumulativeTestDec("8900"));
    }
}

// Traces one row's geometry by hand. The expected values imply an inset of 3.5 and labels 82 wide
// for the large scale, and 2.5 and 62 for the compact one; changing those scale values means
// recomputing this table.
TEST(CumulativePnlBarGeometry, LengthsInsetsAndLabelClamps) {
    const auto& large = CumulativePnlScale::of(DashboardWidgetSize::large);
    const auto& compact = CumulativePnlScale::of(DashboardWidgetSize::medium);
    // Compares addresses, not contents: small and medium must share one scale object, so the
    // compact cases stand for both sizes.
    EXPECT_EQ(&compact, &CumulativePnlScale::of(DashboardWidgetSize::small));
    struct Case {
        const char* what;
        const CumulativePnlScale* scale;
        const char *profit, *loss;
        double axis, width;
        // The three lengths are never negative; only netEnd is signed, as an offset from the
        // centre. A net of -400 gives length 40 and, less the 2.5 inset, an end at -37.5.
        double gain, lossLen, net, netEnd;
        // The net bar is inset at both ends: a net of 600 is 60 long, so it starts at 102 + 3.5 =
        // 105.5 and is 60 - 7 = 53 wide. A net of 1 would vanish under that inset, so a quarter of
        // its length is used: start 102.25, width 0.5.
        QRectF netBar;
        // Empty when that side has no amount and thus no label. Otherwise the label starts at the
        // bar's outer end, kept inside the row: a gain of 800 ends at 182, but an 82 wide label
        // must start at 204 - 82 = 122 at the latest.
        std::optional<double> gainLeft, lossLeft;
        // The net label is centred on the end of the net bar and then clamped like the others: 102
        // + 56.5 - 41 = 117.5 in the first case, while the capped case would give 168.5 and is
        // held at 204 - 62 = 142.
        double netLeft;
    };
    // Width 204: centre 102, half span 100; axis 1000 → ratio 0.1.
    const Case cases[] = {
        {"gain with a long net", &large, "800", "-200", 1000, 204, 80, 20, 60, 56.5, QRectF(105.5, 21.5, 53, 9), 122.0,
         0.0, 117.5},
        {"short net: inset is a quarter", &large, "100", "-90", 1000, 204, 10, 9, 1, 0.75, QRectF(102.25, 21.5, 0.5, 9),
         112.0, 11.0, 61.75},
        {"zero net: no bar, label centred", &compact, "50", "-50", 1000, 204, 5, 5, 0, 0, QRectF(), 107.0, 35.0, 71},
        {"beyond the axis: capped at the half span", &compact, "5000", "0", 1000, 204, 100, 0, 100, 97.5,
         QRectF(104.5, 15.5, 95, 7), 142.0, std::nullopt, 142.0},
        {"loss only", &compact, "0", "-400", 1000, 204, 0, 40, 40, -37.5, QRectF(64.5, 15.5, 35, 7), std::nullopt, 0.0,
         33.5},
    };
    for (const auto& c : cases) {
        CumulativePnlGroup g = cumulativeTestGroup("x", c.profit, c.loss);
        // The net comes from the group helper as profit plus loss, so the cases list only those
        // two amounts.
        const auto geo = cumulativePnlBarGeometry(g, *c.scale, c.axis, c.width);
        EXPECT_DOUBLE_EQ(geo.centre, 102) << c.what;
        EXPECT_DOUBLE_EQ(geo.gainLength, c.gain) << c.what;
        EXPECT_DOUBLE_EQ(geo.lossLength, c.lossLen) << c.what;
        EXPECT_DOUBLE_EQ(geo.netLength, c.net) << c.what;
        EXPECT_DOUBLE_EQ(geo.netEnd, c.netEnd) << c.what;
        EXPECT_EQ(geo.netBar, c.netBar) << c.what;
        EXPECT_EQ(geo.gainLabelLeft, c.gainLeft) << c.what;
        EXPECT_EQ(geo.lossLabelLeft, c.lossLeft) << c.what;
        EXPECT_DOUBLE_EQ(geo.netLabelLeft, c.netLeft) << c.what;
    }
}

// The window is half open: the first index is included and the second is not. At offset 190 with
// rows of 38, rows 5 to 7 are on screen; one more on each side makes 4 to 8, written as {4, 9}.
// The result is cut to the list, so no index below 0 or above the count comes out.
TEST(CumulativePnlVisibleWindow, WidenedByOneRowEachSide) {
    using W = std::pair<int, int>;
    EXPECT_EQ(cumulativePnlVisibleWindow(10, 0, 38, 100), (W{0, 4}));     // rows 0..2 shown
    EXPECT_EQ(cumulativePnlVisibleWindow(10, 190, 38, 100), (W{4, 9}));   // rows 5..7 shown
    EXPECT_EQ(cumulativePnlVisibleWindow(10, 380, 38, 100), (W{8, 10}));  // past the end: the last row
    EXPECT_EQ(cumulativePnlVisibleWindow(10, 0, 38, 0), (W{0, 10}));      // not laid out yet: all
    EXPECT_EQ(cumulativePnlVisibleWindow(0, 0, 38, 100), (W{0, 0}));
}

// Shows a view built directly from metrics, with no provider involved, and offers helpers in the
// coordinates of the list's viewport.
class CumulativePnlChartTest : public ::testing::Test {
protected:
    // May be called again within a test: the host is replaced, so a chart, row or viewport pointer
    // taken earlier must be fetched anew. Recorded taps are not cleared here.
    CumulativePnlView* open(CumulativePnlMetrics metrics, DashboardWidgetSize size = DashboardWidgetSize::medium,
                            bool interactive = true, Brightness brightness = Brightness::light,
                            CumulativePnlConfig config = {}) {
        // The medium host is kept low so that a list of a dozen rows or more has to scroll.
        host = std::make_unique<test::ThemedHost>(
            brightness, "en", size == DashboardWidgetSize::large ? QSize(420, 420) : QSize(420, 200));
        view = new CumulativePnlView(config, std::move(metrics), size, QColor("#3F6FD8"),
                                     QStringLiteral("No cumulative P&L to show for these accounts"), interactive);
        // Taps are recorded by key and no dialog opens; the dialog test removes this override
        // again.
        view->groupTapOverride = [this](const CumulativePnlGroup& g) { taps.push_back(g.key); };
        host->setContent(view);
        host->show();
        // The rows need a finished layout before pointer positions computed from the viewport mean
        // anything.
        test::drainEvents();
        return view;
    }
    CumulativePnlChart* chart() { return view->chart(); }
    QWidget* viewport() { return chart()->viewport(); }
    // Converts a row index to a viewport point by subtracting the scroll offset: with an extent of
    // 38 and a scroll of 0, row 2 is at 76 + 19 = 95. The index is not checked against the list,
    // which lets tests aim at the empty space below the last row. A row scrolled out of view
    // yields a point outside the viewport.
    QPointF rowCentre(int index) {
        const double extent = chart()->scale().rowExtent;
        return {viewport()->width() / 2.0, extent * index + extent / 2 - chart()->list()->verticalScrollBar()->value()};
    }
    // Gives an empty string when no card is shown, so a missing card fails the comparison and does
    // not crash the test.
    QString tooltipTitle() {
        auto* entry = chart()->tooltip().entry();
        auto* card = entry ? entry->findChild<DashboardChartTooltipCard*>() : nullptr;
        return card ? card->title() : QString();
    }

    std::unique_ptr<test::ThemedHost> host;
    CumulativePnlView* view = nullptr;
    std::vector<std::string> taps;
};

// A screen reader gets the chart as text: each row carries its own sentence, and the view's name
// joins title, currency, total and the row sentences.
TEST_F(CumulativePnlChartTest, RowsCarryKeysAndSpokenSummaries) {
    const auto metrics =
        cumulativePnlPreviewMetrics("USD", "USD", CumulativePnlGrouping::asset, HoldingRiskThresholds{});
    open(metrics, DashboardWidgetSize::large);
    auto* row = view->findChild<QWidget*>("cumulative_pnl_row_asset:preview_nvda");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName(), "NVIDIA: total gain +6.8K, total loss 0, net P&L +6.8K.");
    // All eight sample assets must have a row object, not just the first one looked up above.
    EXPECT_EQ(view->findChildren<QWidget*>(QRegularExpression("^cumulative_pnl_row_")).size(), 8);
    EXPECT_TRUE(view->accessibleName().startsWith("Cumulative P&L USD, Total +8.9K, NVIDIA: total gain"))
        << view->accessibleName().toStdString();
    EXPECT_FALSE(view->accessibleDescription().isEmpty());
    ASSERT_NE(view->findChild<QWidget*>("cumulative_pnl_total"), nullptr);
    host->save("cumulative_pnl_asset_large");
}

// Follows one card through its life: shown for a row, kept within it, replaced on the next one,
// and hidden over empty space and when the pointer leaves.
TEST_F(CumulativePnlChartTest, HoverShowsTheRowCardAndHidesBelowTheRowsOnLeaveAndOnScroll) {
    std::vector<CumulativePnlGroup> groups;
    for (int i = 0; i < 12; ++i) groups.push_back(cumulativeTestGroup("g" + intText(i), "100", "-40"));
    groups.resize(3);  // three rows: empty space below them
    open(cumulativeTestMetrics(groups));
    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(1));
    ASSERT_TRUE(chart()->tooltip().isShown());
    EXPECT_EQ(chart()->tooltipKey(), std::optional<std::string>("asset:g1"));
    EXPECT_EQ(tooltipTitle(), "g1 · USD");
    const auto* card = chart()->tooltip().entry()->findChild<DashboardChartTooltipCard*>();
    // Stops the test if the count differs, because the rows are read by fixed index below: 3 is
    // the net and 4 the weight.
    ASSERT_EQ(card->rows().size(), 5u);
    EXPECT_EQ(card->rows()[3].value, "+60");
    // Each of the three groups has a net of 100 - 40 = 60.
    EXPECT_EQ(card->rows()[4].value, "33.3%");  // 60 of 180
    host->save("cumulative_pnl_tooltip");

    // Moving within the same row keeps the card; the next row replaces it.
    auto* before = chart()->tooltip().entry();
    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(1) + QPointF(20, 4));
    // Comparing the entry pointer proves the card was not closed and rebuilt, which comparing its
    // key could not show.
    EXPECT_EQ(chart()->tooltip().entry(), before);
    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(2));
    EXPECT_EQ(chart()->tooltipKey(), std::optional<std::string>("asset:g2"));

    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(3));  // below the last row
    EXPECT_FALSE(chart()->tooltip().isShown());

    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(0));
    ASSERT_TRUE(chart()->tooltip().isShown());
    QEvent leave(QEvent::Leave);
    // The leave event goes to the viewport, the same widget that receives the moves.
    QCoreApplication::sendEvent(viewport(), &leave);
    EXPECT_FALSE(chart()->tooltip().isShown());
}

// The axis follows the rows in the visible window and not the whole list, so one huge group stops
// flattening the others once it is scrolled away.
TEST_F(CumulativePnlChartTest, ScrollingRescalesToTheVisibleRowsAndHidesTheCard) {
    std::vector<CumulativePnlGroup> groups;
    groups.push_back(cumulativeTestGroup("big", "10000", "0"));
    for (int i = 0; i < 19; ++i) groups.push_back(cumulativeTestGroup("s" + intText(i), "100", "-50"));
    open(cumulativeTestMetrics(groups));
    // The largest bar in the window plus 18 percent: 10000 × 1.18 = 11800. Profit and loss are
    // measured separately, so a row of 100 and -50 counts as 100.
    EXPECT_DOUBLE_EQ(chart()->axisMaximum(), 11800);
    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(0));
    ASSERT_TRUE(chart()->tooltip().isShown());

    auto* bar = chart()->list()->verticalScrollBar();
    // Without a scroll range the next step would do nothing, and the checks after it would say
    // nothing about scrolling.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    test::drainEvents();
    EXPECT_FALSE(chart()->tooltip().isShown());
    // Only the small rows are left in the window: 100 × 1.18 = 118.
    EXPECT_DOUBLE_EQ(chart()->axisMaximum(), 118);
    // The window includes one extra row above the visible ones, so a first index above 1 means the
    // big row at index 0 is well out of it.
    EXPECT_GT(chart()->rememberedWindow().first, 1);
    host->save("cumulative_pnl_scrolled");

    // The row under the pointer counts the scroll offset.
    cumulativeClickAt(viewport(), rowCentre(19));
    // The big group has index 0, so index 19 is the group labelled s18.
    EXPECT_EQ(taps, std::vector<std::string>{"asset:s18"});
}

// Runs the same pointer steps with interaction on and off; when off, there must be no card, no tap
// and no keyboard focus.
TEST_F(CumulativePnlChartTest, TapOpensTheGroupOnlyWhenInteractive) {
    const auto metrics = cumulativeTestMetrics({cumulativeTestGroup("a", "300", "-100"),
                                                cumulativeTestGroup("b", "50", "-500")});
    for (const bool interactive : {true, false}) {
        // The fixture keeps taps across calls to open(), so the first pass would otherwise leak
        // into the second.
        taps.clear();
        open(metrics, DashboardWidgetSize::medium, interactive);
        cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(1));
        EXPECT_EQ(chart()->tooltip().isShown(), interactive);
        cumulativeClickAt(viewport(), rowCentre(1));
        // The list has two rows, so index 4 lies below them.
        cumulativeClickAt(viewport(), rowCentre(4));  // empty area: nothing
        EXPECT_EQ(taps, interactive ? std::vector<std::string>{"asset:b"} : std::vector<std::string>{});
        // In the interactive pass the card was on screen before the clicks, so this shows that
        // clicking takes it away.
        EXPECT_FALSE(chart()->tooltip().isShown());
        EXPECT_EQ(chart()->list()->focusPolicy(), interactive ? Qt::StrongFocus : Qt::NoFocus);
    }
}

// Keyboard use mirrors the pointer: arrows move a current row and Return reports it through the
// same tap callback.
TEST_F(CumulativePnlChartTest, ArrowKeysWalkTheRowsAndEnterOpensOne) {
    std::vector<CumulativePnlGroup> groups;
    for (int i = 0; i < 12; ++i) groups.push_back(cumulativeTestGroup("k" + intText(i), "100", "-10"));
    open(cumulativeTestMetrics(groups));
    auto* list = chart()->list();
    ASSERT_EQ(list->focusPolicy(), Qt::StrongFocus);
    list->setFocus();
    test::drainEvents();
    // Focus alone selects nothing. The first Down therefore lands on row 0, and eight presses
    // reach row 7.
    EXPECT_EQ(chart()->keyboardRow(), std::nullopt);
    for (int i = 0; i < 8; ++i) QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(chart()->keyboardRow(), std::optional<int>(7));
    // The reached row is scrolled into view.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    // One step up from row 7 is row 6, whose label is k6.
    EXPECT_EQ(taps, std::vector<std::string>{"asset:k6"});
    host->save("cumulative_pnl_keyboard");
}

// Takes the real path from a tap to the dialog and back, once per theme.
TEST_F(CumulativePnlChartTest, DetailDialogShowsExactAmountsAndCloses) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        auto metrics = cumulativeTestMetrics({cumulativeTestGroup("Apple", "2400", "-800"),
                                              cumulativeTestGroup("Tesla", "300", "-1200")});
        // Turns Apple's loss of 800 from realized into unrealized. The net stays 2400 - 800 =
        // 1600, while the dialog has to list the two parts separately.
        metrics.groups[0].unrealized = cumulativeTestDec("-800");
        metrics.groups[0].realizedLoss = cumulativeTestDec("0");
        open(metrics, DashboardWidgetSize::large, true, brightness);
        // An empty override makes the tap open the real dialog; with the fixture's recorder in
        // place nothing would appear.
        view->groupTapOverride = nullptr;
        cumulativeClickAt(viewport(), rowCentre(0));
        test::drainEvents();
        // Searched from the host, because the dialog is not a child of the view.
        auto* dialog = host->findChild<QWidget*>("cumulative_pnl_detail_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("cumulative_pnl_detail_title")->text(), "Apple");
        EXPECT_EQ(dialog->findChild<QLabel*>("cumulative_pnl_detail_realized_profit")->text(), "+$2,400.00");
        EXPECT_EQ(dialog->findChild<QLabel*>("cumulative_pnl_detail_unrealized")->text(), "-$800.00");
        EXPECT_EQ(dialog->findChild<QLabel*>("cumulative_pnl_detail_net")->text(), "+$1,600.00");
        // The weight divides by the sum of the absolute nets: 1600 + 900 = 2500. Tesla's net is
        // -900, so dividing by the plain total of 700 would give more than 100 percent.
        EXPECT_EQ(dialog->findChild<QLabel*>("cumulative_pnl_detail_weight")->text(), "64.0%");  // 1600 of 2500
        host->save("cumulative_pnl_detail_dialog");
        // Guarded because closing may delete the dialog. After the click, either a cleared pointer
        // or a closed dialog counts as success.
        QPointer<AppDialog> shown(AppDialog::of(dialog));
        ASSERT_NE(shown, nullptr);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>("cumulative_pnl_detail_close"), Qt::LeftButton);
        test::drainEvents();
        EXPECT_TRUE(!shown || shown->isClosed());
    }
}

// Each message takes the place of the chart and the total alike. The cases also fix which one wins
// when several could apply.
TEST_F(CumulativePnlChartTest, MessagesReplaceTheChartAndTheTotal) {
    struct Case {
        const char* what;
        bool fxMissing;
        int accounts;
        bool groups;
        const char* message;
        const char* screen;
    };
    // The first case has a group to draw and still shows the rate message, so a missing rate comes
    // before the data. The second has neither accounts nor groups, and the accounts message comes
    // before the empty one. The third text is the one the fixture passes to the view.
    const Case cases[] = {
        {"no rate", true, 2, true, "No FX rate for USD; cannot convert.", "cumulative_pnl_fx_missing"},
        {"no accounts", false, 0, false, "No accounts selected", "cumulative_pnl_no_accounts"},
        {"nothing to show", false, 2, false, "No cumulative P&L to show for these accounts", "cumulative_pnl_empty"},
    };
    for (const auto& c : cases) {
      for (const auto brightness : {Brightness::light, Brightness::dark}) {
        auto metrics = cumulativeTestMetrics(c.groups ? std::vector<CumulativePnlGroup>{cumulativeTestGroup("a", "1", "0")}
                                                      : std::vector<CumulativePnlGroup>{});
        metrics.fxMissing = c.fxMissing;
        metrics.accountCount = c.accounts;
        open(metrics, DashboardWidgetSize::medium, true, brightness);
        EXPECT_EQ(view->chart(), nullptr) << c.what;
        EXPECT_EQ(view->findChild<QWidget*>("cumulative_pnl_total"), nullptr) << c.what;
        auto* label = view->findChild<ClampedLabel*>("cumulative_pnl_message");
        ASSERT_NE(label, nullptr) << c.what;
        // Compares the label's full text, so the result does not depend on how much of it fits the
        // card.
        EXPECT_EQ(label->fullText(), c.message) << c.what;
        EXPECT_EQ(view->accessibleName(), QStringLiteral("Cumulative P&L USD, ") + c.message) << c.what;
        host->save(c.screen);
      }
    }
}

// A group of zeros is not the same as no groups: the chart exists and the total stays, but there
// is no largest bar, so the axis is 0 and bar scaling must cope with that.
TEST_F(CumulativePnlChartTest, ZeroBarsLeaveTheChartEmptyButKeepTheTotal) {
    open(cumulativeTestMetrics({cumulativeTestGroup("flat", "0", "0")}));
    ASSERT_NE(chart(), nullptr);
    EXPECT_DOUBLE_EQ(chart()->axisMaximum(), 0);
    EXPECT_NE(view->findChild<QWidget*>("cumulative_pnl_total"), nullptr);
}

// New inputs reach the existing chart. An unchanged row count keeps the reader's place, while a
// changed one starts again from the top.
TEST_F(CumulativePnlChartTest, NewListLengthScrollsToTopSameLengthKeepsTheOffset) {
    std::vector<CumulativePnlGroup> groups;
    for (int i = 0; i < 20; ++i) groups.push_back(cumulativeTestGroup("g" + intText(i), "100", "-10"));
    open(cumulativeTestMetrics(groups));
    auto* bar = chart()->list()->verticalScrollBar();
    // The list must be long enough for this offset, because a scroll bar clamps larger values to
    // its maximum; 20 rows leave room for it.
    bar->setValue(200);
    test::drainEvents();
    auto* kept = chart();
    groups[3].profit = cumulativeTestDec("150");
    view->setInputs({}, cumulativeTestMetrics(groups), true);
    test::drainEvents();
    // The same chart object must survive the update; this also keeps the scroll bar pointer above
    // valid.
    EXPECT_EQ(chart(), kept);
    EXPECT_EQ(bar->value(), 200);

    cumulativeSendPointer(viewport(), QEvent::MouseMove, rowCentre(7));
    ASSERT_TRUE(chart()->tooltip().isShown());
    groups.pop_back();
    view->setInputs({}, cumulativeTestMetrics(groups), true);
    // Checked before the events are drained: the card has to go at once, since it may describe a
    // row that no longer exists or has moved.
    EXPECT_FALSE(chart()->tooltip().isShown());
    test::drainEvents();
    EXPECT_EQ(bar->value(), 0);
}

// The live widget over a provider whose results the test hands out one by one.
class CumulativePnlLiveTest : public ::testing::Test {
protected:
    // Each computation records its request and returns a future that stays pending until the test
    // settles it. The lambda writes to the fixture's members, so it must not run after the fixture
    // is gone.
    void SetUp() override {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            cumulativePnlMetricsProvider.overrideWith([this](Ref&, const CumulativePnlRequest& request) {
                requests.push_back(request);
                // The promise is kept in the list because destroying an unfinished QPromise
                // cancels its future, which would end the loading state by itself.
                promises.push_back(std::make_shared<QPromise<CumulativePnlMetrics>>());
                promises.back()->start();
                return promises.back()->future();
            }),
        });
    }
    CumulativePnlDashboardWidget* open(DashboardWidgetBuildContext context) {
        host = std::make_unique<test::ThemedHost>(Brightness::light, "en", QSize(420, 200));
        // The container is attached before the widget enters the host, so the provider can be
        // found when the widget first looks for it.
        ProviderScope::attach(host.get(), container.get());
        widget = new CumulativePnlDashboardWidget(context);
        host->setContent(widget);
        host->show();
        test::drainEvents();
        return widget;
    }
    // Settles the newest request, so at least one must have been made and it must still be
    // pending. Draining then lets the widget receive the result.
    void finish(CumulativePnlMetrics metrics) {
        promises.back()->addResult(std::move(metrics));
        promises.back()->finish();
        test::drainEvents();
    }

    // Declared before the host so that it is destroyed after it: members go in reverse order, and
    // the host is attached to this container by a raw pointer.
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::shared_ptr<QPromise<CumulativePnlMetrics>>> promises;
    std::vector<CumulativePnlRequest> requests;
    std::unique_ptr<test::ThemedHost> host;
    CumulativePnlDashboardWidget* widget = nullptr;
};

// Covers the way from stored settings to the request, then two results with a recompute between
// them.
TEST_F(CumulativePnlLiveTest, RequestFollowsPropsAndScopeAndOldDataStaysWhileRecomputing) {
    DashboardWidgetBuildContext context;
    context.instance.type = "cumulative_pnl";
    context.instance.props = *parseDashboardJson(
        R"({"grouping":"account","displayCurrency":" eur ","includeHistoricalPnl":true})");
    context.instance.dataSource = *parseDashboardJson(R"({"kind":"accounts","accountIds":["b","a","b"]})");
    open(context);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].grouping, CumulativePnlGrouping::account);
    // The stored " eur " is trimmed and put in upper case.
    EXPECT_EQ(requests[0].displayCurrency, std::optional<std::string>("EUR"));
    EXPECT_TRUE(requests[0].includeHistoricalPnl);
    // The ids b, a, b become a, b: sorted and without the duplicate, so equal selections give
    // equal requests.
    EXPECT_EQ(requests[0].accountIds, (std::optional<std::vector<std::string>>{{"a", "b"}}));
    ASSERT_NE(widget->findChild<QWidget*>("cumulative_pnl_loading"), nullptr);
    EXPECT_EQ(widget->findChild<QWidget*>("cumulative_pnl_loading")->accessibleName(), "Cumulative P&L · USD");
    host->save("cumulative_pnl_loading");

    finish(cumulativeTestMetrics({cumulativeTestGroup("a", "100", "-20")}));
    ASSERT_NE(widget->view(), nullptr);
    // Remembered to prove below that the recompute and its result update this same view and do not
    // build another.
    auto* shown = widget->view();

    // A recompute keeps the previous bars on screen.
    container->invalidate(cumulativePnlMetricsProvider);
    test::drainEvents();
    // Confirms that the second computation really started and is pending, otherwise the two checks
    // below would prove nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(widget->view(), shown);
    EXPECT_EQ(widget->findChild<QWidget*>("cumulative_pnl_loading"), nullptr);
    finish(cumulativeTestMetrics({cumulativeTestGroup("a", "100", "-20"), cumulativeTestGroup("b", "5", "0")}));
    EXPECT_EQ(widget->view(), shown);
    // The new group has a row although the view object is unchanged, so the result went into it
    // through an update.
    EXPECT_NE(widget->findChild<QWidget*>("cumulative_pnl_row_asset:b"), nullptr);
}

// An error replaces the content with a retry button, and a later success has to bring the view
// back.
TEST_F(CumulativePnlLiveTest, FailureShowsRetryWhichRecomputes) {
    DashboardWidgetBuildContext context;
    context.instance.type = "cumulative_pnl";
    open(context);
    // The exception must be stored before the promise is finished, as a finished one accepts
    // nothing more.
    promises.back()->setException(std::make_exception_ptr(std::runtime_error("kernel failed")));
    promises.back()->finish();
    test::drainEvents();
    auto* retry = widget->findChild<QAbstractButton*>("holdings_retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_NE(widget->findChild<QWidget*>("cumulative_pnl_error"), nullptr);
    host->save("cumulative_pnl_error");
    QTest::mouseClick(retry, Qt::LeftButton);
    test::drainEvents();
    // Retrying must ask the provider again and not show the stored failure. The new request has
    // its own promise, which finish() settles next.
    EXPECT_EQ(requests.size(), 2u);
    finish(cumulativeTestMetrics({cumulativeTestGroup("a", "100", "-20")}));
    EXPECT_NE(widget->view(), nullptr);
    EXPECT_EQ(widget->findChild<QWidget*>("cumulative_pnl_error"), nullptr);
}

// While the dashboard is being edited the widget still loads live data and draws its chart, but it
// ignores the pointer.
TEST_F(CumulativePnlLiveTest, EditingModeShowsNoCardAndOpensNothing) {
    DashboardWidgetBuildContext context;
    context.instance.type = "cumulative_pnl";
    context.editing = true;
    open(context);
    finish(cumulativeTestMetrics({cumulativeTestGroup("a", "100", "-20")}));
    auto* chart = widget->view()->chart();
    ASSERT_NE(chart, nullptr);
    int opened = 0;
    // The override counts taps, so an unwanted one is caught here and no dialog opens.
    widget->view()->groupTapOverride = [&](const CumulativePnlGroup&) { ++opened; };
    // A height of 10 is within the first row, so the missing card comes from the editing mode and
    // not from a miss.
    cumulativeSendPointer(chart->viewport(), QEvent::MouseMove, QPointF(100, 10));
    cumulativeClickAt(chart->viewport(), QPointF(100, 10));
    EXPECT_FALSE(chart->tooltip().isShown());
    EXPECT_EQ(opened, 0);
}

// Previews need no data source: the container has no overrides and no promise is settled, yet the
// view and chart are there after one drain.
TEST(CumulativePnlDashboardWidgetPreview, EverySizeAndGroupingInBothThemes) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto size : {DashboardWidgetSize::medium, DashboardWidgetSize::large}) {
            for (const char* grouping : {"asset", "risk", "account"}) {
                // Created anew for each combination, and before the host so that it outlives it.
                ProviderContainer container;
                test::ThemedHost host(brightness, "en",
                                      size == DashboardWidgetSize::large ? QSize(404, 404) : QSize(404, 188));
                ProviderScope::attach(&host, &container);
                DashboardWidgetBuildContext context;
                context.instance.type = "cumulative_pnl";
                context.instance.props = *parseDashboardJson(std::string(R"({"grouping":")") + grouping + "\"}");
                context.size = size;
                context.isPreview = true;
                // The accessible name checked below must carry this currency, which shows that it
                // reaches the view.
                context.previewCurrency = "EUR";
                auto* widget = new CumulativePnlDashboardWidget(context);
                host.setContent(widget);
                host.show();
                test::drainEvents();
                ASSERT_NE(widget->view(), nullptr);
                ASSERT_NE(widget->view()->chart(), nullptr);
                EXPECT_TRUE(widget->view()->accessibleName().startsWith("Cumulative P&L EUR"));
                // Previews never react to the pointer.
                auto* chart = widget->view()->chart();
                cumulativeSendPointer(chart->viewport(), QEvent::MouseMove, QPointF(100, 10));
                EXPECT_FALSE(chart->tooltip().isShown());
                // Size and grouping are part of the name, so one combination does not overwrite
                // the picture of another.
                host.save(QStringLiteral("cumulative_pnl_preview_%1_%2")
                              .arg(QString::fromLatin1(storageName(size).data()), grouping));
            }
        }
    }
}

}  // namespace
}  // namespace qv
