/*
 * Drives the quick functions editor in a hosted window, as a new widget, on a stored widget and on
 * one removed while the editor is open. Selections change through switch clicks or direct calls,
 * and the results are read from the returned draft, the saved widget or the workspace revision. A
 * new widget reaches the test only as a draft and leaves the revision at 0, while an existing one
 * is saved through saveOnce.
 */
#include "features/dashboard/presentation/quick_functions_widget_editor_page.h"

#include "core/widgets/compact_switch.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/quick_functions.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

namespace qv {
namespace {

using F = DashboardQuickFunction;
using O = DashboardOrientation;
using testing::DashboardFixture;

// Adds the widget under test and the switch lookup to the shared editor fixture. Each test calls
// openEditor before it uses editor, and placeQuickActions first when it needs a stored widget.
class QuickFunctionsEditorTest : public testing::DashboardEditorFixture<QuickFunctionsWidgetEditorPage> {
protected:
    QuickFunctionsEditorTest() : DashboardEditorFixture(QSize(760, 1100)) {}
    // A quick actions widget in the home tab's portrait layout; returns its id.
    std::string placeQuickActions(const DashboardJson& props) {
        // The data source and accent are fixed here, so a test can tell whether a save kept or
        // cleared them; only the props vary.
        return placeWidget("quick_add", DashboardWidgetSize::small, props,
                           DashboardJson{{"kind", "accounts"}, {"all", false}}, "#9B51E0");
    }
    CompactSwitch* availableSwitch(F function) {
        // Rows are found by object name, a fixed prefix plus the function's stored id, and the
        // switch is then looked up inside the row. The result is null when there is no such row.
        auto* row = editor->findChild<QWidget*>(QString::fromLatin1("quick_function_available_") +
                                                QString::fromUtf8(storedId(function).data()));
        return row ? row->findChild<CompactSwitch*>() : nullptr;
    }
};

// Walks one draft through the limit of four, a swap, a move and an accent before saving, so each
// expected list builds on the step before it.
TEST_F(QuickFunctionsEditorTest, NewWidgetStartsWithTheDefaultsAndReturnsADraft) {
    openEditor("new");
    EXPECT_EQ(editor->selected(), defaultQuickFunctions());
    EXPECT_FALSE(editor->accent().has_value());
    ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
    host->save("quick_functions_editor_new");

    // Four are selected: the unselected switches are off and disabled; a fifth is refused.
    EXPECT_FALSE(availableSwitch(F::dataSync)->isEnabled());
    EXPECT_TRUE(availableSwitch(F::accounts)->isEnabled());
    // Calls the editor directly, because a disabled switch takes no clicks; the limit therefore
    // has to hold in toggle itself and not only in the switches.
    editor->toggle(F::dataSync, true);
    settle();
    EXPECT_EQ(editor->selected().size(), 4u);
    // Removing one enables them again; the new one goes to the end.
    QTest::mouseClick(availableSwitch(F::baseCurrency), Qt::LeftButton);
    settle();
    EXPECT_TRUE(availableSwitch(F::dataSync)->isEnabled());
    QTest::mouseClick(availableSwitch(F::dataSync), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->selected(), (std::vector<F>{F::accounts, F::addTransaction, F::mailRecords, F::dataSync}));
    // Moves the entry at index 3 to index 0; the other three keep their order and shift down by
    // one place.
    editor->reorder(3, 0);
    EXPECT_EQ(editor->selected(), (std::vector<F>{F::dataSync, F::accounts, F::addTransaction, F::mailRecords}));
    editor->setAccent(std::string("#14B8A6"));
    settle();

    QTest::mouseClick(editor->findChild<QPushButton*>("QuickFunctionsEditorSave"), Qt::LeftButton);
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->type, "quick_add");
    EXPECT_EQ(draft->size, DashboardWidgetSize::small);
    EXPECT_EQ(draft->accentColor, std::optional<std::string>("#14B8A6"));
    // Compared after resolving the props, so the check covers the order of the functions as well
    // as which ones are stored.
    EXPECT_EQ(resolveQuickFunctions(draft->props), editor->selected());
    EXPECT_FALSE(draft->dataSource.has_value());
    EXPECT_EQ(f.shown().revision, 0);  // nothing written by the editor itself
}

// The note prop stands for a key the editor has no control for. It must come through the save
// unchanged, as must the data source, while the function list and accent are replaced.
TEST_F(QuickFunctionsEditorTest, SavingAnExistingWidgetKeepsItsOtherPropsAndDataSource) {
    const auto id = placeQuickActions(DashboardJson{{"functions", {"lock_now", "accounts"}}, {"note", "kept"}});
    ASSERT_FALSE(id.empty());
    openEditor(id, Brightness::dark);
    EXPECT_EQ(editor->selected(), (std::vector<F>{F::lockNow, F::accounts}));
    EXPECT_EQ(editor->accent(), std::optional<std::string>("#9B51E0"));
    host->save("quick_functions_editor_existing");
    // Read after the widget is placed and before any edit, so saveOnce gets the revision that the
    // save starts from.
    const auto before = f.shown().revision;
    // Starting from lock_now and accounts, switching lockNow off leaves accounts, and switching
    // dataSync on appends it, which gives the order expected below.
    editor->toggle(F::lockNow, false);
    editor->toggle(F::dataSync, true);
    // An empty optional clears the stored colour, so the saved widget ends without an accent
    // instead of keeping #9B51E0.
    editor->setAccent(std::nullopt);
    const auto saved = saveOnce(id, before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->props["note"], "kept");
    EXPECT_EQ(resolveQuickFunctions(saved->props), (std::vector<F>{F::accounts, F::dataSync}));
    EXPECT_EQ(saved->dataSource, std::optional<DashboardJson>(DashboardJson{{"kind", "accounts"}, {"all", false}}));
    EXPECT_FALSE(saved->accentColor.has_value());
}

TEST_F(QuickFunctionsEditorTest, AWidgetThatIsGoneShowsSoAndSavesNothing) {
    const auto id = placeQuickActions(DashboardJson{{"functions", DashboardJson::array()}});
    openEditor(id);
    EXPECT_TRUE(editor->selected().empty());  // an empty list stays empty
    // The removal happens behind the open editor, which has to notice it without being opened
    // again.
    f.controller()->removeWidget(O::portrait, "home", id);
    settle();
    auto* missing = editor->findChild<QLabel*>("QuickFunctionsEditorMissing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "This widget no longer exists.");
    // Taken after the removal, so the comparison below covers only what save does.
    const auto before = f.shown().revision;
    editor->save();
    EXPECT_EQ(f.shown().revision, before);
    // A save that finds no widget also leaves the editor open, with its message still readable.
    EXPECT_EQ(closed, 0);
}

}  // namespace
}  // namespace qv
