/*
 * Drives the shared editor page through a minimal subclass, using clicks, a key event and a store
 * that can be made to throw. A probe page opens on a new or a placed widget, its controls are
 * found by object name, and the outcome is read from the stored widget, the snack bar and the
 * count of closes. Some names are the frame's prefix plus a suffix (ProbeEditorSaveAction,
 * ProbeEditorBack), others are passed by the probe itself (ProbeEditorSave, ProbeEditorMissing).
 * settle() stands between a change to a future or to the workspace and the check of its effect.
 */
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include "core/widgets/app_snackbar.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QException>
#include <QFutureInterface>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

using testing::DashboardFixture;

// The least an editor adds to the base: an accent as its draft and a save button.
class ProbeEditor : public DashboardWidgetEditorPage {
public:
    using DashboardWidgetEditorPage::FailureShown;

    // Kind, tab and orientation are fixed: the kind has to match what place() stores, the tab and
    // orientation what the removal test hands to removeWidget().
    ProbeEditor(std::string instanceId, FailureShown failure)
        : DashboardWidgetEditorPage("ProbeEditorPage", QStringLiteral("ProbeEditor"), "data_sync",
                                    std::move(instanceId), "home", DashboardOrientation::portrait, nullptr),
          failure_(failure) {}

    void save() override {
        if (isMissing()) return;
        // Takes the probe's own `accent`, not the base's draft accent, so a test that sets the
        // field sees exactly that value written.
        writeUpdate(widgetUpdate(DashboardWidgetSize::small, accent), failure_);
    }
    // As a page opens a dialog: the value lands in `*into` if it comes while the page lives.
    void choose(const QFuture<std::optional<int>>& dialog, std::shared_ptr<std::optional<int>> into) {
        // The shared pointer is captured by value, so the target outlives the page and can still
        // be read after the page is deleted.
        whenChosen(dialog, [into](int value) { *into = value; });
    }

    // Hides the base's accent() accessor. Setting it directly rebuilds nothing, unlike
    // setAccent().
    std::optional<std::string> accent;
    int loads = 0;

protected:
    void loadInitial(const std::optional<DashboardWidgetInstance>&) override { ++loads; }
    void rebuildBody() override {
        // Has to run before the early return below, because it also hides the frame's save action
        // once the widget is gone.
        clearBody();
        if (showMissing(QStringLiteral("ProbeEditorMissing"))) return;
        addSaveButton(QStringLiteral("ProbeEditorSave"));
    }

private:
    FailureShown failure_;
};

class DashboardWidgetEditorPageTest : public testing::DashboardEditorFixture<ProbeEditor> {
protected:
    DashboardWidgetEditorPageTest() : DashboardEditorFixture(QSize(760, 820)) {}
    void open(const std::string& instanceId,
              ProbeEditor::FailureShown failure = ProbeEditor::FailureShown::saveFailure) {
        openPage([&] { return new ProbeEditor(instanceId, failure); });
    }
    std::string place() { return placeWidget("data_sync", DashboardWidgetSize::small, DashboardJson::object(), {}); }
    // Joins the labels of the current snack bar without separators, so callers test with
    // contains(); without a snack bar the text is empty.
    QString snackText() {
        QString text;
        if (auto* snack = host->messenger()->current())
            for (auto* label : snack->findChildren<QLabel*>()) text += label->text();
        return text;
    }
};

TEST_F(DashboardWidgetEditorPageTest, ADialogsChoiceAppliesOnlyWhenItHasAValueAndThePageLives) {
    open("new");
    enum class End { value, none, cancelled, failed };
    const struct {
        End end;
        std::optional<int> applied;
    } cases[] = {
        {End::value, 7}, {End::none, std::nullopt}, {End::cancelled, std::nullopt}, {End::failed, std::nullopt}};
    for (const auto& c : cases) {
        QFutureInterface<std::optional<int>> dialog;
        dialog.reportStarted();
        auto into = std::make_shared<std::optional<int>>();
        editor->choose(dialog.future(), into);
        // Gives a choice that was applied too early the chance to show before the dialog has
        // reported anything.
        settle();
        EXPECT_FALSE(into->has_value());  // nothing before the dialog ends
        switch (c.end) {
        case End::value:
            dialog.reportResult(std::optional<int>(7));
            break;
        case End::none:
            // One result that holds nothing: resultCount() is 1 here, so it is the inner optional
            // that keeps `apply` from being called.
            dialog.reportResult(std::optional<int>());
            break;
        case End::cancelled:
            dialog.cancel();
            break;
        case End::failed:
            // QUnhandledException carries an ordinary std::exception_ptr through QFuture. No
            // result is reported, so `apply` is not reached.
            dialog.reportException(QUnhandledException(std::make_exception_ptr(std::runtime_error("x"))));
            break;
        }
        // Needed in each case, the cancelled one too: cancel() only marks the future and does not
        // finish it.
        dialog.reportFinished();
        settle();
        EXPECT_EQ(*into, c.applied) << static_cast<int>(c.end);
    }

    // The page goes while its dialog is open: the choice that comes later touches nothing.
    QFutureInterface<std::optional<int>> dialog;
    dialog.reportStarted();
    auto into = std::make_shared<std::optional<int>>();
    editor->choose(dialog.future(), into);
    // Taken before the delete, since it can only turn null for an object it was already tracking.
    QPointer<ProbeEditor> gone(editor);
    delete editor;
    editor = nullptr;
    // A real value, 3, is reported, so an empty `into` shows that the page's end stopped it and
    // not a missing choice.
    dialog.reportResult(std::optional<int>(3));
    dialog.reportFinished();
    settle();
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(into->has_value());
}

TEST_F(DashboardWidgetEditorPageTest, AFailedWriteKeepsThePageAndTheDraftForEitherWayOfShowingIt) {
    using F = ProbeEditor::FailureShown;
    for (const auto failure : {F::saveFailure, F::writeFailure}) {
        // The counter outlives a round, and the first round ends with it at 1.
        closed = 0;
        // A fresh widget each round, so the accent stored by the first round cannot satisfy the
        // check in the second.
        const auto id = place();
        open(id, failure);
        editor->accent = "teal";
        f.store->afterWrite = [](const std::string&) { throw std::runtime_error("disk full"); };
        // The first try uses the page bar's action and the second the column's button, so both
        // ways to save are covered.
        QTest::mouseClick(editor->findChild<QAbstractButton*>("ProbeEditorSaveAction"), Qt::LeftButton);
        f.store->afterWrite = nullptr;
        EXPECT_EQ(closed, 0);
        EXPECT_TRUE(snackText().contains("disk full")) << snackText().toStdString();

        // Trying again writes the draft, says so and leaves.
        QTest::mouseClick(editor->findChild<QAbstractButton*>("ProbeEditorSave"), Qt::LeftButton);
        EXPECT_EQ(closed, 1);
        // The accent was set only once, before the failed write, so finding it stored shows that
        // the draft survived the failure.
        EXPECT_EQ(stored(id)->accentColor, std::optional<std::string>("teal"));
        EXPECT_TRUE(snackText().contains("Widget settings saved")) << snackText().toStdString();
    }
}

TEST_F(DashboardWidgetEditorPageTest, AWidgetDeletedMeanwhileShowsSoAndSavesNothing) {
    const auto id = place();
    open(id);
    ASSERT_FALSE(editor->isMissing());
    // Fetched once and checked again after the removal: the action belongs to the frame and is
    // hidden, while the column's button is removed by the rebuild.
    auto* saveAction = editor->findChild<QWidget*>("ProbeEditorSaveAction");
    ASSERT_NE(saveAction, nullptr);
    EXPECT_TRUE(saveAction->isVisible());
    ASSERT_NE(editor->findChild<QWidget*>("ProbeEditorSave"), nullptr);

    f.controller()->removeWidget(DashboardOrientation::portrait, "home", id);
    settle();
    EXPECT_TRUE(editor->isMissing());
    EXPECT_NE(editor->findChild<QLabel*>("ProbeEditorMissing"), nullptr);
    EXPECT_EQ(editor->findChild<QWidget*>("ProbeEditorSave"), nullptr);
    EXPECT_FALSE(saveAction->isVisible());
    EXPECT_EQ(editor->loads, 1);  // the rebuild kept the draft it had

    // Escape leaves, as the back button does.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the page, so the test does not depend on which widget has the keyboard.
    QCoreApplication::sendEvent(editor, &esc);
    EXPECT_EQ(closed, 1);
    QTest::mouseClick(editor->findChild<QAbstractButton*>("ProbeEditorBack"), Qt::LeftButton);
    EXPECT_EQ(closed, 2);
}

}  // namespace
}  // namespace qv
