/*
 * Drives a DashboardView inside a themed host window with synthesized mouse input and direct
 * calls. It then checks the widget tree, the workspace's revision and the routes the view pushes.
 * The fixture holds the shared state: a provider container, an optional demo ledger, the host
 * window and the list of pushed locations. A test prepares the ledger and the template, opens the
 * view, acts, and calls settle() before it looks, because rebuilt widgets and closed pages only
 * disappear once the event loop has run. The revision works as a write counter, so one user action
 * must raise it by exactly one.
 */
#include "features/dashboard/presentation/dashboard_view.h"

#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_view_model.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/grid/slot_grid_view.h"
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"
#include "features/dashboard/presentation/holdings/holdings_weight_dashboard_widget.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/widgets/quick_functions_dashboard_widget.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/floating_nav_inset.h"
#include "support/dashboard_fixture.h"
#include "support/demo_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace qv {
namespace {

using O = DashboardOrientation;
using testing::DashboardFixture;

// Members are destroyed in reverse order of declaration: the host with the view goes first, then
// the ledger, then the container both of them use, and the time zone last.
class DashboardViewTest : public ::testing::Test {
protected:
    // The demo ledger through the real pipeline behind the widgets, so renderings show figures.
    // Call before the first open.
    void withDemoLedger() {
        // The zone comes first because the ledger's start date on the next line is a local time,
        // which must be read as UTC for the same figures on every machine.
        zone = std::make_unique<testing::ScopedTimeZone>("UTC");
        ledger = std::make_unique<testing::DemoLedger>(DateTime::local(2025, 3, 1, 8));
        // Overrides only count if they are listed before the container is used, so the tests also
        // call this ahead of applyHoldings(), which reaches the container through the controller.
        f.extraOverrides.push_back(databaseStateProvider.overrideWithValue(ledger->database));
        // The coordinator gets an executor whose work function is PortfolioKernel::compute itself,
        // so the figures are calculated and not canned.
        f.extraOverrides.push_back(projectionCoordinatorProvider.overrideWith([](Ref&) {
            auto executor = std::make_unique<IsolateKernelExecutor>(
                [](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                    return PortfolioKernel::compute(r, log, p);
                });
            return std::make_shared<ProjectionCoordinator>(std::move(executor), nullptr);
        }));
    }
    // Waits for the kernel's figures and for every widget to leave its loading state.
    void settleData() {
        // A fatal assertion in a helper returns from the helper only; the calling test records the
        // failure and carries on.
        ASSERT_NE(ledger->settle(f.container()), nullptr);
        settle();
        // The condition never becomes true, so the pump cannot stop early and uses its whole limit
        // of 1500.
        DashboardFixture::pump([] { return false; }, 1500);
        settle();
    }
    // isVisibleTo(view) asks whether a label would show if the view does, so labels on hidden
    // pages or in hidden states inside the view are left out.
    QStringList visibleTexts() const {
        QStringList texts;
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view)) texts << label->text();
        return texts;
    }
    // Builds the host, attaches the container to it, and only then puts the view inside, so the
    // view finds its providers through the host. It can run before or after applyHoldings().
    void open(Brightness brightness, QSize size) {
        host = std::make_unique<test::ThemedHost>(brightness, "en", size);
        ProviderScope::attach(host.get(), &f.container());
        DashboardView::Navigation nav;
        // Navigation is only recorded, so a test can compare the exact locations and their order.
        nav.push = [this](const std::string& location) { pushed.push_back(location); };
        view = new DashboardView(
            "home", [](ProviderContainer&, const AppLocalizations&, O o) { return QString(o == O::portrait ? "P" : "L"); },
            nav);
        host->setContent(view);
        host->show();
        settle();
    }
    // Runs the event loop for a short fixed time, then flushes deferred deletions. Without the
    // flush, a page closed with deleteLater() could still be found by findChild(), and the checks
    // for nullptr or for exact widget counts would fail.
    void settle() {
        DashboardFixture::pump([] { return false; }, 60);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Fills both orientations of the home tab through the controller, not the view. It is a single
    // commit: a fresh workspace goes from revision 0 to 1.
    void applyHoldings() {
        f.controller()->applyTemplate({O::portrait, O::landscape}, dashboardWidgetRegistry(), "home",
                                      holdingsDashboardTemplate());
    }
    // Reads the workspace as shown, which can be ahead of the stored one when a write fails; see
    // FailedSavesAreShownAndTheViewGoesOn.
    std::int64_t revision() { return f.shown().revision; }
    // Needs an open view, since the view's current orientation selects the layout. The result is a
    // copy, so a layout kept in a variable stays as it was before later edits.
    DashboardLayout shownLayout() { return f.shown().findTab("home")->layout(*view->orientation()); }
    QToolButton* button(const char* name) { return view->findChild<QToolButton*>(name); }

    std::unique_ptr<testing::ScopedTimeZone> zone;
    DashboardFixture f;
    std::unique_ptr<testing::DemoLedger> ledger;  // its listener goes before the container
    // Declared after the fixture so that the view is gone before the container it reads from.
    std::unique_ptr<test::ThemedHost> host;
    // Plain pointer to the content handed to the host; it is null until a test opens the view.
    DashboardView* view = nullptr;
    std::vector<std::string> pushed;
};

// Walks one view through three states: no layout configured, the portrait template, and the
// landscape template after a resize.
TEST_F(DashboardViewTest, ShowsTheLayoutOfTheWindowsOrientationAndItsPlaceholders) {
    withDemoLedger();
    // Taller than wide gives portrait; the later 1280 by 820 is wider than tall and gives
    // landscape.
    open(Brightness::light, QSize(720, 1000));
    EXPECT_EQ(view->orientation(), O::portrait);
    EXPECT_FALSE(button("DashboardEditToggle")->isEnabled());  // nothing to edit
    EXPECT_NE(view->findChild<QWidget*>("DashboardPlaceholder"), nullptr);
    host->save("dashboard_view_not_configured");

    // The template arrives while the view is already open, so this also checks that the view
    // follows workspace changes without being reopened.
    applyHoldings();
    settle();
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("DashboardWidgetPlaceholder").size(), 0);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("holdings_weight_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("data_overview_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("data_sync_widget").size(), 1);
    EXPECT_TRUE(button("DashboardEditToggle")->isEnabled());
    host->save("dashboard_view_portrait");

    // Only the window changes here. The same view must swap to the other orientation's layout by
    // itself.
    host->resize(1280, 820);
    settle();
    EXPECT_EQ(view->orientation(), O::landscape);
    // Every kind is its own widget now: none stands in with its name.
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("DashboardWidgetPlaceholder").size(), 0);
    // Together the counts below make up the landscape template's 13 widgets: 1 + 1 + 3 + 3 + 1 + 2
    // + 1 + 1.
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("holdings_detail_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("holdings_pnl_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("holdings_weight_widget").size(), 3);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("data_overview_widget").size(), 3);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("data_sync_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("monthly_flow_widget").size(), 2);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("daily_pnl_widget").size(), 1);
    EXPECT_EQ(view->gridView()->canvas()->findChildren<QWidget*>("QuickFunctionsDashboardWidget").size(), 1);
    // With the ledger behind them the widgets show its figures: no error state, charts with entries.
    settleData();
    auto* canvas = view->gridView()->canvas();
    // An error widget may exist as long as it is hidden; only one that would be visible on the
    // canvas fails the test. The object name is printed to show which widget it was.
    for (auto* w : canvas->findChildren<QWidget*>())
        EXPECT_FALSE(w->isVisibleTo(canvas) && w->objectName().endsWith("_error")) << w->objectName().toStdString();
    EXPECT_FALSE(visibleTexts().contains("Failed to load data"));
    for (const char* kind : {"holdings_detail_widget", "holdings_pnl_widget"}) {
        auto* holdings = canvas->findChild<HoldingsDashboardWidget*>(kind);
        ASSERT_NE(holdings, nullptr);
        // The inner view is checked first because the next line reads its entries through this
        // pointer.
        ASSERT_NE(holdings->view(), nullptr) << kind;
        EXPECT_EQ(holdings->view()->entries().size(), 9u) << kind << ": the demo ledger's nine positions";
    }
    const auto weights = canvas->findChildren<HoldingsWeightDashboardWidget*>();
    ASSERT_EQ(weights.size(), 3u);
    for (auto* weight : weights) {
        ASSERT_NE(weight->view(), nullptr);
        // At least two slices show that the chart was split by data and is not one filler ring.
        EXPECT_GE(weight->view()->shownSlices().size(), 2u);
    }
    host->save("dashboard_view_landscape");
}

TEST_F(DashboardViewTest, DarkRenderingsAndWideLandscapeStaysCapped) {
    withDemoLedger();
    applyHoldings();
    // At 2000 px the window is wider than the grid may become, which is what makes the cap
    // visible.
    open(Brightness::dark, QSize(2000, 900));
    const auto* grid = view->gridView();
    const QRect first = grid->cellRect(0, 0);
    // Column 17 is the last one in landscape, counting from 0, so these two cells span the full
    // width of the grid.
    const QRect last = grid->cellRect(17, 0);
    EXPECT_LE(last.right() - first.left(), 1600);
    // The grid must be centred. A 1600 px grid in a 2000 px viewport runs from 200 to 1799, as
    // QRect::right() is the last pixel inside, so its middle is 999.5 against 1000. The tolerance
    // of 2 absorbs this and rounding.
    EXPECT_NEAR((first.left() + last.right()) / 2.0, grid->viewport()->width() / 2.0, 2);
    host->resize(1280, 820);
    settleData();
    EXPECT_FALSE(visibleTexts().contains("Failed to load data"));
    host->save("dashboard_view_landscape");
    QTest::mouseClick(button("DashboardEditToggle"), Qt::LeftButton);
    settle();
    host->save("dashboard_view_edit_mode");
    host->resize(720, 1000);
    settle();
    EXPECT_TRUE(view->isEditing());  // edit mode survives the orientation change
    host->save("dashboard_view_portrait");
}

// Each gesture is measured against the same starting revision: the drag must give +1, the resize
// +2 and the delete +3, however many mouse moves were involved.
TEST_F(DashboardViewTest, EditModeDragResizeAndDeleteEachCommitOnce) {
    applyHoldings();
    open(Brightness::light, QSize(1280, 820));
    QTest::mouseClick(button("DashboardEditToggle"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->isEditing());
    host->save("dashboard_view_edit_mode");
    auto* grid = view->gridView();
    auto* canvas = grid->canvas();

    // Drag the cash overview (landscape #11, small at 0,9) to the right: a long press, a move, a release.
    const auto layout = shownLayout();
    // Widgets are followed by id, because their positions change with the gestures while the id
    // stays.
    const auto cash = layout.widgets[10].id;
    const auto before = revision();
    QTest::mousePress(canvas, Qt::LeftButton, {}, grid->cellRect(0, 9, 3, 3).center());
    // Holding 100 ms longer than the long-press time makes sure the press has turned into a drag
    // before the mouse moves.
    QTest::qWait(SlotGridView::kLongPressMs + 100);
    // The drag passes one column to the right before it goes on to 6,12. That in-between position
    // must not be written.
    QTest::mouseMove(canvas, grid->cellRect(1, 9, 3, 3).center());
    QTest::mouseMove(canvas, grid->cellRect(6, 12, 3, 3).center());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, grid->cellRect(6, 12, 3, 3).center());
    settle();
    // One commit for the whole gesture, made from the final position only.
    EXPECT_EQ(revision(), before + 1);
    const auto* moved = shownLayout().find(cash);
    EXPECT_EQ(std::make_pair(moved->x, moved->y), std::make_pair(std::int64_t{6}, std::int64_t{12}));
    settle();
    EXPECT_EQ(revision(), before + 1);  // the import after the commit writes nothing

    // Resize the data sync widget (medium 6x3 at 0,6) by its corner onto small.
    const auto sync = layout.widgets[7].id;
    const QRect r = grid->cellRect(0, 6, 6, 3);
    // The press lands 4 px inside the bottom right corner, where resizing starts; unlike the drag,
    // it needs no long press.
    QTest::mousePress(canvas, Qt::LeftButton, {}, r.bottomRight() - QPoint(4, 4));
    // The widget starts at 0,6. Ending at the corner of cell 2,8 spans columns 0 to 2 and rows 6
    // to 8, which is 3 by 3 and therefore the small size.
    QTest::mouseMove(canvas, grid->cellRect(2, 8).bottomRight());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, grid->cellRect(2, 8).bottomRight());
    settle();
    EXPECT_EQ(revision(), before + 2);
    EXPECT_EQ(shownLayout().find(sync)->size, "small");

    // A tap on an empty slot opens nothing outside edit mode; deleting asks first.
    const auto count = shownLayout().widgets.size();
    // Edit mode lays an overlay over each widget, and the delete button is found inside it. Any
    // overlay will do, since only the number of widgets is compared afterwards.
    auto overlays = canvas->findChildren<QWidget*>("DashboardWidgetOverlay");
    ASSERT_FALSE(overlays.empty());
    auto* remove = overlays.front()->findChild<QAbstractButton*>("DashboardDeleteWidget");
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    settle();
    // The dialog is looked up from the host because it opens over the page, not inside the canvas.
    auto* confirm = host->findChild<QPushButton*>("confirmDialogConfirm");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_EQ(shownLayout().widgets.size(), count - 1);
    EXPECT_EQ(revision(), before + 3);
    // Settling once more gives a late write-back the chance to show up as an extra revision.
    settle();
    EXPECT_EQ(revision(), before + 3);
}

// In edit mode the corner buttons sit in a strip of their own: no widget's header (title, toggles) is under them.
TEST_F(DashboardViewTest, EditButtonsSitClearOfEveryWidget) {
    withDemoLedger();
    applyHoldings();
    open(Brightness::light, QSize(1280, 820));
    QTest::mouseClick(button("DashboardEditToggle"), Qt::LeftButton);
    settle();
    QWidget* canvas = view->gridView()->canvas();
    std::vector<QRect> items;
    // The visible direct children of the canvas that are not overlays are the dashboard widgets
    // themselves.
    for (QObject* child : canvas->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->isVisible() && w->objectName() != "DashboardWidgetOverlay") items.push_back(w->geometry());
    }
    // Guards the loop below, which would pass without checking anything if no widget had been
    // collected.
    ASSERT_GE(items.size(), 10u);
    int buttons = 0;
    for (const char* name : {"DashboardEditWidget", "DashboardDeleteWidget"})
        for (auto* b : canvas->findChildren<QAbstractButton*>(name)) {
            // The buttons are nested inside overlays, so their position is mapped to canvas
            // coordinates before it is compared with the widgets' geometry.
            const QRect r(b->mapTo(canvas, QPoint(0, 0)), b->size());
            ++buttons;
            for (const QRect& item : items) EXPECT_FALSE(r.intersects(item)) << name << " over a widget";
        }
    // Every widget has exactly one edit and one delete button: 13 widgets would give 26. A missing
    // button would otherwise go unnoticed, since the loop only looks at those it finds.
    EXPECT_EQ(buttons, 2 * int(items.size()));
    host->save("dashboard_view_edit_mode_clear");
    // Leaving edit mode gives the widgets their whole cells back.
    const QRect firstCell = view->gridView()->cellRect(0, 0);
    // Reads the current geometry at each call, so the same lambda serves both in edit mode and
    // after leaving it.
    auto topOfFirstRow = [&] {
        int top = INT_MAX;
        for (QObject* child : canvas->children())
            if (auto* w = qobject_cast<QWidget*>(child);
                w && w->isVisible() && w->objectName() != "DashboardWidgetOverlay")
                top = std::min(top, w->geometry().top());
        return top;
    };
    // In edit mode the widgets start below the top of their cells, which leaves room for the
    // button strip.
    EXPECT_GT(topOfFirstRow(), firstCell.top());
    QTest::mouseClick(button("DashboardEditToggle"), Qt::LeftButton);
    settle();
    // The cell is asked for again instead of using firstCell, so the comparison uses the grid as
    // it is after the mode change.
    EXPECT_EQ(topOfFirstRow(), view->gridView()->cellRect(0, 0).top());
}

// Below 900 px the navigation bar floats over the bottom of the page: the grid scrolls its last widgets above it.
TEST_F(DashboardViewTest, TheLastWidgetsScrollClearOfTheFloatingBar) {
    applyHoldings();
    // The host is built by hand instead of with open(), because the inset has to be set before the
    // view is placed in it.
    host = std::make_unique<test::ThemedHost>(Brightness::light, "en", QSize(860, 700));
    FloatingNavInset::set(host.get(), 88);
    ProviderScope::attach(host.get(), &f.container());
    view = new DashboardView(
        "home", [](ProviderContainer&, const AppLocalizations&, O) { return QString("L"); }, DashboardView::Navigation{});
    host->setContent(view);
    host->show();
    settle();
    QScrollBar* bar = view->gridView()->verticalScrollBar();
    // At the end of the scroll range the last row is as high as it can get, so anything still
    // covered there could never be reached.
    bar->setValue(bar->maximum());
    settle();
    int lowest = 0;
    for (QObject* child : view->gridView()->canvas()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible())
            lowest = std::max(lowest, w->mapTo(host.get(), QPoint(0, w->height())).y());
    // The search starts at 0, so this fails if no visible widget was found.
    EXPECT_GT(lowest, 0);
    // With a 700 px high window and an inset of 88, widgets have to end at 612 or above.
    EXPECT_LE(lowest, host->height() - 88) << "the last row ends under the bar";
}

TEST_F(DashboardViewTest, SizeButtonsAndEditorRoutes) {
    applyHoldings();
    open(Brightness::light, QSize(720, 1000));
    view->setEditing(true);
    settle();
    const auto layout = shownLayout();
    // Quick actions and data overview take one size: no size buttons. Holdings details: medium and large.
    const auto detail = layout.widgets[0].id;
    // Choosing the size a widget already has must not commit: the revision stays at the 1 that
    // applyHoldings() left.
    view->changeWidgetSize(detail, static_cast<int>(DashboardWidgetSize::medium));  // its current size
    EXPECT_EQ(revision(), 1);
    // The overlay: a kind with one size has no switcher; holdings details offers its two sizes.
    auto* canvas = view->gridView()->canvas();
    int switchers = 0;
    for (auto* overlay : canvas->findChildren<QWidget*>("DashboardWidgetOverlay")) {
        EXPECT_EQ(overlay->findChild<QAbstractButton*>("DashboardEditWidget")->size(), QSize(32, 32));
        if (overlay->findChild<QWidget*>("DashboardSizeSwitcher")) ++switchers;
    }
    EXPECT_EQ(switchers, 4);  // monthly flow and data overview have one size
    // Fewer small buttons than switchers, since a switcher lists only the sizes its own kind
    // supports; holdings details has no small one.
    EXPECT_EQ(canvas->findChildren<QAbstractButton*>("DashboardSizeButton_small").size(), 2);
    QAbstractButton* large = nullptr;  // of the holdings details at the top
    for (auto* overlay : canvas->findChildren<QWidget*>("DashboardWidgetOverlay"))
        if (overlay->geometry() == view->gridView()->cellRect(0, 0, 4, 2))
            large = overlay->findChild<QAbstractButton*>("DashboardSizeButton_large");
    ASSERT_NE(large, nullptr);
    host->save("dashboard_view_edit_mode_portrait");
    QTest::mouseClick(large, Qt::LeftButton);
    settle();
    EXPECT_EQ(shownLayout().find(detail)->size, "large");
    // Large takes up rows 0 to 3, so the next widget has to move to row 4 to avoid an overlap.
    EXPECT_EQ(shownLayout().widgets[1].y, 4);  // pushed below
    view->openEditor(detail);
    // Opening the editor also ends edit mode, so the user does not come back to a dashboard that
    // is still being edited.
    EXPECT_FALSE(view->isEditing());
    ASSERT_EQ(pushed.size(), 1u);
    // The route carries the kind and id in its path, and the tab and orientation in its query,
    // because the same tab has a separate layout for each orientation.
    EXPECT_EQ(pushed[0], "/dashboard/widgets/holdings_detail/" + detail + "?tab=home&orientation=portrait");
}

TEST_F(DashboardViewTest, PickerAddsAKindOrAppliesATemplateFromItsPage) {
    // No template is applied first, so the revision starts at 0 and the first widget is the only
    // one.
    open(Brightness::light, QSize(1280, 820));
    QTest::mouseClick(button("DashboardAddWidget"), Qt::LeftButton);
    settle();
    auto* picker = host->findChild<QWidget*>("WidgetPickerPage");
    ASSERT_NE(picker, nullptr);
    host->save("widget_picker_page");

    // A kind: its editor opens above the picker; leaving it returns to the picker, saving adds the widget
    // in the first free cells and closes both.
    auto* quick = picker->findChild<QWidget*>("picker_quick_add");
    ASSERT_NE(quick, nullptr);
    EXPECT_NE(quick->findChild<DashboardWidgetPreview*>(), nullptr);
    // Clicks near the card's corner; without a position mouseClick() would use the centre.
    QTest::mouseClick(quick, Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    auto* editor = host->findChild<QWidget*>("QuickFunctionsWidgetEditorPage");
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->findChild<QToolButton*>("QuickFunctionsEditorBack"), Qt::LeftButton);
    settle();
    EXPECT_EQ(host->findChild<QWidget*>("QuickFunctionsWidgetEditorPage"), nullptr);
    EXPECT_NE(host->findChild<QWidget*>("WidgetPickerPage"), nullptr);
    // Opening the editor and going back must not write anything.
    EXPECT_EQ(revision(), 0);
    // The card pointer is still good because the picker stayed open underneath the editor.
    QTest::mouseClick(quick, Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    // The first editor has been deleted by now, so the new one has to be looked up again.
    editor = host->findChild<QWidget*>("QuickFunctionsWidgetEditorPage");
    ASSERT_NE(editor, nullptr);
    host->save("quick_functions_editor_from_picker");
    QTest::mouseClick(editor->findChild<QPushButton*>("QuickFunctionsEditorSave"), Qt::LeftButton);
    settle();
    EXPECT_EQ(host->findChild<QWidget*>("QuickFunctionsWidgetEditorPage"), nullptr);
    EXPECT_EQ(host->findChild<QWidget*>("WidgetPickerPage"), nullptr);
    ASSERT_EQ(shownLayout().widgets.size(), 1u);
    EXPECT_EQ(shownLayout().widgets[0].type, "quick_add");
    EXPECT_EQ(revision(), 1);

    // A template: its page, the dialog, landscape only.
    QTest::mouseClick(button("DashboardAddWidget"), Qt::LeftButton);
    settle();
    picker = host->findChild<QWidget*>("WidgetPickerPage");
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->findChild<QWidget*>("template_holdings"), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    auto* templatePage = host->findChild<QWidget*>("DashboardTemplatePage");
    ASSERT_NE(templatePage, nullptr);
    EXPECT_NE(templatePage->findChild<QWidget*>("TemplateTargetGroupNote"), nullptr);
    host->save("dashboard_template_page");
    QTest::mouseClick(templatePage->findChild<QPushButton*>("DashboardTemplateApply"), Qt::LeftButton);
    settle();
    auto* portrait = host->findChild<QCheckBox*>("TemplateApplyPortrait");
    ASSERT_NE(portrait, nullptr);
    host->save("dashboard_template_apply_dialog");
    // Both orientations can be chosen in the dialog; unticking portrait leaves landscape as the
    // only target.
    portrait->setChecked(false);
    QTest::mouseClick(host->findChild<QPushButton*>("TemplateApplyConfirm"), Qt::LeftButton);
    settle();
    EXPECT_EQ(host->findChild<QWidget*>("WidgetPickerPage"), nullptr);
    EXPECT_EQ(host->findChild<QWidget*>("DashboardTemplatePage"), nullptr);
    // One commit for the added widget and one for the template.
    EXPECT_EQ(revision(), 2);
    // The template replaces the layout: 13 widgets, not 14 with the quick action added before.
    EXPECT_EQ(shownLayout().widgets.size(), 13u);
    // The orientation that was not chosen stays unconfigured, so its placeholder would still be
    // shown.
    EXPECT_FALSE(f.shown().findTab("home")->portrait.configured);
}

// Preferences that refuse every write: each change the view makes stays as shown for the run, its error is
// shown where the user acted, and nothing reaches the event loop (whose handler would end the program).
TEST_F(DashboardViewTest, FailedSavesAreShownAndTheViewGoesOn) {
    applyHoldings();
    open(Brightness::light, QSize(1280, 820));
    view->setEditing(true);
    settle();
    // Taken before writes start to fail; the store must still have this revision after all the
    // changes below.
    const std::int64_t storedRevision = f.storedWorkspace()->revision;
    f.store->setFailWrites(true);
    // Gives the text of the current snackbar, or an empty string when there is none, so a missing
    // message shows up as a plain mismatch.
    const auto snack = [&] {
        QWidget* bar = host->messenger()->current();
        auto* label = bar ? bar->findChild<QLabel*>("snackbarMessage") : nullptr;
        return label ? label->text().toStdString() : std::string();
    };
    const std::string failed = "The change could not be saved.";
    const auto layout = shownLayout();

    // The grid's write-back, after a resize of the data sync widget.
    const auto sync = layout.widgets[7].id;
    // settle() is inside the guarded block because a failed write may surface from the event loop
    // and not from the call itself.
    EXPECT_NO_THROW({
        view->changeWidgetSize(sync, static_cast<int>(DashboardWidgetSize::small));
        settle();
    });
    EXPECT_EQ(snack(), failed);
    // The failed write does not roll the change back: the new size remains on screen.
    EXPECT_EQ(shownLayout().find(sync)->size, "small");

    // Every failure shows the same text, so the old snackbar is removed first; otherwise it would
    // satisfy the next check.
    host->messenger()->hideCurrent();
    EXPECT_NO_THROW({
        view->removeWidget(layout.widgets[0].id);
        settle();
    });
    EXPECT_EQ(snack(), failed);
    EXPECT_EQ(shownLayout().find(layout.widgets[0].id), nullptr);

    host->messenger()->hideCurrent();
    // Counted after the removal: 13 - 1 = 12. The direct add then makes 13 and the one from the
    // picker 14.
    const auto count = shownLayout().widgets.size();
    EXPECT_NO_THROW({
        view->addWidgetOfType("quick_add");
        settle();
    });
    EXPECT_EQ(snack(), failed);
    EXPECT_EQ(shownLayout().widgets.size(), count + 1);

    // A kind added from the picker: the error instead of "added".
    // Opens the picker from the dashboard and clicks one of its cards.
    auto pick = [&](const char* card) {
        host->messenger()->hideCurrent();
        QTest::mouseClick(button("DashboardAddWidget"), Qt::LeftButton);
        settle();
        auto* picker = host->findChild<QWidget*>("WidgetPickerPage");
        // This assertion leaves only the lambda, so the test checks for the page it expects after
        // each call.
        ASSERT_NE(picker, nullptr);
        QTest::mouseClick(picker->findChild<QWidget*>(card), Qt::LeftButton, {}, QPoint(10, 10));
        settle();
    };
    pick("picker_quick_add");
    auto* editor = host->findChild<QWidget*>("QuickFunctionsWidgetEditorPage");
    ASSERT_NE(editor, nullptr);
    EXPECT_NO_THROW({
        QTest::mouseClick(editor->findChild<QPushButton*>("QuickFunctionsEditorSave"), Qt::LeftButton);
        settle();
    });
    EXPECT_EQ(snack(), failed);
    EXPECT_EQ(shownLayout().widgets.size(), count + 2);

    // A template: its page stays open with the error.
    pick("template_holdings");
    auto* templatePage = host->findChild<QWidget*>("DashboardTemplatePage");
    ASSERT_NE(templatePage, nullptr);
    QTest::mouseClick(templatePage->findChild<QPushButton*>("DashboardTemplateApply"), Qt::LeftButton);
    settle();
    host->findChild<QCheckBox*>("TemplateApplyPortrait")->setChecked(false);
    EXPECT_NO_THROW({
        QTest::mouseClick(host->findChild<QPushButton*>("TemplateApplyConfirm"), Qt::LeftButton);
        settle();
    });
    EXPECT_EQ(snack(), failed);
    // Unlike the editor, the template page does not close after the error, so the user can try
    // again from there.
    EXPECT_NE(host->findChild<QWidget*>("DashboardTemplatePage"), nullptr);

    // Nothing of it reached the store; the view still works once the store does.
    EXPECT_EQ(f.storedWorkspace()->revision, storedRevision);
    f.store->setFailWrites(false);
    host->messenger()->hideCurrent();
    // The first change after the store accepts writes again.
    view->removeWidget(shownLayout().widgets[0].id);
    settle();
    EXPECT_EQ(snack(), "");
    // That single write brings the store up to the shown revision, including the steps that failed
    // before.
    EXPECT_EQ(f.storedWorkspace()->revision, revision());
}

TEST_F(DashboardViewTest, PickerAndTemplatePageInDarkPortrait) {
    open(Brightness::dark, QSize(720, 1000));
    QTest::mouseClick(button("DashboardAddWidget"), Qt::LeftButton);
    settle();
    auto* picker = host->findChild<QWidget*>("WidgetPickerPage");
    ASSERT_NE(picker, nullptr);
    host->save("widget_picker_page");
    QTest::mouseClick(picker->findChild<QWidget*>("template_pnl"), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    auto* templatePage = host->findChild<QWidget*>("DashboardTemplatePage");
    ASSERT_NE(templatePage, nullptr);
    // The note about a target group belongs to the holdings template; this one has none, so its
    // page must leave it out.
    EXPECT_EQ(templatePage->findChild<QWidget*>("TemplateTargetGroupNote"), nullptr);
    host->save("dashboard_template_page");
    QTest::mouseClick(templatePage->findChild<QToolButton*>("DashboardTemplateBack"), Qt::LeftButton);
    settle();
    EXPECT_EQ(host->findChild<QWidget*>("DashboardTemplatePage"), nullptr);
    EXPECT_NE(host->findChild<QWidget*>("WidgetPickerPage"), nullptr);  // back to the picker
    // Looking through the picker and a template page writes nothing.
    EXPECT_EQ(revision(), 0);
}

TEST_F(DashboardViewTest, QuickActionsLeaveEditModeBeforeTheyNavigate) {
    applyHoldings();
    open(Brightness::light, QSize(1280, 820));
    auto* quick = view->gridView()->canvas()->findChild<QWidget*>("QuickFunctionsDashboardWidget");
    ASSERT_NE(quick, nullptr);
    // Outside edit mode a click goes straight to the route, so no settle() is needed before the
    // check.
    QTest::mouseClick(quick->findChild<QAbstractButton*>("quick_functions_accounts"), Qt::LeftButton);
    EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/accounts"}));

    view->setEditing(true);
    settle();
    // Looked up again because entering edit mode may have rebuilt the widgets on the canvas.
    quick = view->gridView()->canvas()->findChild<QWidget*>("QuickFunctionsDashboardWidget");
    // Calls tap() directly, so the handler itself is tested in edit mode, independent of what lies
    // over the button.
    static_cast<QuickFunctionsDashboardWidget*>(quick)->tap(DashboardQuickFunction::mailRecords);
    EXPECT_FALSE(view->isEditing());
    // The accounts route from the first part is still in the list, so only the last entry is
    // compared.
    EXPECT_EQ(pushed.back(), "/settings/mail");
}

TEST_F(DashboardViewTest, NoticeBannerReviewsOrCloses) {
    applyHoldings();
    open(Brightness::light, QSize(1280, 820));
    auto notices = f.container().read(dashboardSyncNoticeProvider.notifier());
    DashboardSyncNotice conflict;
    conflict.kind = DashboardSyncNoticeKind::conflict;
    // The notice is set on its provider, as a sync would leave it; the banner has to appear from
    // that alone.
    notices->set(conflict);
    settle();
    auto* banner = view->findChild<QWidget*>("DashboardNoticeBanner");
    ASSERT_TRUE(banner->isVisible());
    host->save("dashboard_view_notice");
    auto* review = banner->findChild<QPushButton*>("DashboardNoticeReview");
    ASSERT_TRUE(review->isVisible());
    QTest::mouseClick(review, Qt::LeftButton);
    EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/dashboard-sync"}));
    EXPECT_TRUE(f.container().read(dashboardSyncNoticeProvider).has_value());  // review leaves it

    DashboardSyncNotice merged;
    merged.kind = DashboardSyncNoticeKind::merged;
    // Replaces the conflict that is still pending. The same banner object now shows the merged
    // notice.
    notices->set(merged);
    settle();
    auto* close = banner->findChild<QToolButton*>("DashboardNoticeClose");
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    // Closing clears the provider's value, while reviewing left it in place; the hidden banner
    // follows from that.
    EXPECT_FALSE(f.container().read(dashboardSyncNoticeProvider).has_value());
    EXPECT_FALSE(banner->isVisible());
}

}  // namespace
}  // namespace qv
