/*
 * Tests the focus ring on a small form, and then how dialogs handle the keyboard. The form's
 * fields are known to the tests through a struct of pointers, and the window is made active first
 * because focus needs it. Keys are sent to the widget that has the focus, events are drained, and
 * the ring's target and geometry are compared with the control's. The dialog tests check that Tab
 * stays inside, and that Enter and Escape give the right answers.
 */
#include "core/widgets/focus_ring.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/theme.h"
#include "support/themed_host.h"

namespace qv {
namespace {

using test::drainEvents;
using test::ThemedHost;

// Plain pointers into the page that formPage() builds; they are usable only as long as that page
// exists.
struct Form {
    QLineEdit* name;
    QLineEdit* amount;
    QPushButton* save;
    QPushButton* cancel;
    CompactSwitch* toggle;
};

// Fills `f` and returns the page around the form. The order in which the controls are added
// matters: the tests press Tab from the amount to the switch, then to Cancel and then to Save.
QWidget* formPage(Form& f) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);
    auto* label = new QLabel("Account name");
    column->addWidget(label);
    f.name = new QLineEdit;
    f.name->setObjectName("nameField");
    f.name->setPlaceholderText("e.g. Brokerage");
    column->addWidget(f.name);
    column->addWidget(new QLabel("Opening balance"));
    f.amount = new QLineEdit("1,250.00");
    f.amount->setObjectName("amountField");
    column->addWidget(f.amount);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Include in net worth"), 1);
    f.toggle = new CompactSwitch(true, [](bool) {}, "Include in net worth");
    row->addWidget(f.toggle);
    column->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    f.cancel = createButton("Cancel", ButtonVariant::text);
    f.cancel->setObjectName("cancelButton");
    f.save = createButton("Save", ButtonVariant::filled, "check");
    f.save->setObjectName("saveButton");
    buttons->addWidget(f.cancel);
    buttons->addWidget(f.save);
    column->addLayout(buttons);
    column->addStretch(1);
    return new AppPage("New account", body);
}

// Null both when no ring exists and when it is hidden, so a check against null does not tell these
// apart.
QWidget* ringTarget() {
    return FocusRing::instance() ? FocusRing::instance()->target() : nullptr;
}

void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    // Makes the window active within the application directly, without waiting for the window
    // system to grant it.
    QApplication::setActiveWindow(&window);
    drainEvents();
}

TEST(FocusRing, FollowsKeyboardFocusAndHidesOnAMousePress) {
    ThemedHost host(Brightness::light, "en", QSize(560, 420));
    Form f{};
    host.setContent(formPage(f));
    activate(host);

    // Text fields mark focus with their own edge: no ring around them.
    f.amount->setFocus(Qt::TabFocusReason);
    drainEvents();
    EXPECT_EQ(ringTarget(), nullptr);

    // Tab reaches the switch, then the buttons: the ring surrounds each, 4 px outside its shape.
    QTest::keyClick(f.amount, Qt::Key_Tab);
    drainEvents();
    EXPECT_EQ(ringTarget(), f.toggle);
    // The first Tab leaves the switch for Cancel, the second leaves Cancel for Save.
    QTest::keyClick(f.toggle, Qt::Key_Tab);
    QTest::keyClick(f.cancel, Qt::Key_Tab);
    drainEvents();
    ASSERT_EQ(ringTarget(), f.save);
    // The button's ring uses its whole rectangle: a gap of 2 px and a line of 2 px make 4 on each
    // side. The two geometries can be compared because ring and button have the same parent, as
    // the next check confirms.
    EXPECT_EQ(FocusRing::instance()->geometry(), f.save->geometry().adjusted(-4, -4, 4, 4));
    EXPECT_EQ(FocusRing::instance()->parentWidget(), f.save->parentWidget());

    // A moved control takes its ring along.
    f.save->move(f.save->pos() + QPoint(-10, 0));
    drainEvents();
    EXPECT_EQ(FocusRing::instance()->geometry(), f.save->geometry().adjusted(-4, -4, 4, 4));

    // The mouse ends keyboard mode until the keyboard is used again.
    QTest::mousePress(f.cancel, Qt::LeftButton);
    QTest::mouseRelease(f.cancel, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(ringTarget(), nullptr);
    EXPECT_FALSE(FocusRing::keyboardActive());
    // Sent to whichever control has the focus after the click. Where Tab leads is left open; what
    // matters is that the ring is back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    drainEvents();
    EXPECT_NE(ringTarget(), nullptr);
}

TEST(FocusRing, FocusedFieldDrawsTheRingColourAndRestingFieldsReadAt3To1) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        ThemedHost host(b, "en", QSize(560, 420));
        Form f{};
        host.setContent(formPage(f));
        activate(host);
        const Theme& theme = Theme::of(&host);
        // One field has the focus and the other rests, so both kinds of edge can be sampled from
        // the same page.
        f.amount->setFocus(Qt::TabFocusReason);
        drainEvents();
        // Sample the middle of each field's left edge.
        auto edge = [&](QLineEdit* field) {
            const QImage image = field->grab().toImage();
            // Column 0 at half height lies on the straight part of the edge, away from any rounded
            // corner.
            return image.pixelColor(0, image.height() / 2);
        };
        EXPECT_GE(contrastRatio(edge(f.amount), theme.colors.focusRing), 1.0);
        // Equal colours have a contrast ratio of 1.0, the lowest there is, so a value below 1.3
        // means that the edge is close to the ring colour without having to match it exactly.
        EXPECT_LT(contrastRatio(edge(f.amount), theme.colors.focusRing), 1.3);
        // The resting edge reads at 3:1 against the page.
        EXPECT_GE(contrastRatio(edge(f.name), theme.background), 2.9) << int(b);
    }
}

TEST(FocusRing, Renderings) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        ThemedHost host(b, "en", QSize(560, 400));
        Form f{};
        host.setContent(formPage(f));
        activate(host);
        f.name->setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_FALSE(host.save("kit_focus_field").isEmpty());
        f.cancel->setFocus(Qt::TabFocusReason);
        // Save is reached by a real Tab from Cancel, so the picture shows the ring as keyboard use
        // produces it.
        QTest::keyClick(f.cancel, Qt::Key_Tab);
        drainEvents();
        ASSERT_EQ(ringTarget(), f.save);
        EXPECT_FALSE(host.save("kit_focus_button").isEmpty());
        f.toggle->setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_FALSE(host.save("kit_focus_switch").isEmpty());
    }
}

TEST(AppDialogKeyboard, TabStaysInsideEnterAcceptsEscapeCloses) {
    ThemedHost host(Brightness::light, "en", QSize(640, 480));
    auto* page = new QWidget;
    // A focusable button behind the dialog gives Tab somewhere wrong to go; without it the check
    // that focus stays inside would prove little.
    auto* outside = createButton("Outside", ButtonVariant::tonal, {}, page);
    outside->setObjectName("outsideButton");
    host.setContent(page);
    activate(host);

    QFuture<bool> answer = showConfirmDialog(page, "Delete holding?", "Its lots go too.");
    drainEvents();
    auto* dialog = host.findChild<AppDialog*>("ConfirmDialog");
    ASSERT_NE(dialog, nullptr);
    auto* confirm = dialog->findChild<QPushButton*>("confirmDialogConfirm");
    auto* cancel = dialog->findChild<QPushButton*>("confirmDialogCancel");
    // Cancel comes first in the Tab order although Confirm has the focus at the start.
    ASSERT_EQ(dialog->focusTargets(), (QList<QWidget*>{cancel, confirm}));
    EXPECT_TRUE(confirm->hasFocus());
    // Tab and Shift+Tab cycle through the dialog's buttons only.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Five presses over two buttons go round more than once, so the wrap from the last button
        // to the first is covered. They end on Cancel, the first one, from where Shift+Tab has to
        // wrap backwards.
        ASSERT_TRUE(dialog->card()->isAncestorOf(QApplication::focusWidget())) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(dialog->card()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_FALSE(outside->hasFocus());
    // Enter on the focused button presses it.
    confirm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(confirm, Qt::Key_Return);
    drainEvents();
    // Stops the test if the dialog is still open, because result() would otherwise block.
    ASSERT_TRUE(answer.isFinished());
    EXPECT_TRUE(answer.result());

    // Escape closes with the dismissal answer.
    QFuture<bool> second = showConfirmDialog(page, "Delete holding?", "Its lots go too.");
    drainEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    drainEvents();
    ASSERT_TRUE(second.isFinished());
    EXPECT_FALSE(second.result());
}

TEST(AppDialogKeyboard, EnterInAFieldPressesTheAcceptButton) {
    ThemedHost host(Brightness::light, "en", QSize(640, 480));
    auto* page = new QWidget;
    host.setContent(page);
    activate(host);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* field = new QLineEdit(content);
    column->addWidget(field);
    // Cancel stands before the filled button, so simply taking the first button as the accept
    // button would fail here.
    auto* cancel = createButton("Cancel", ButtonVariant::text, {}, content);
    auto* ok = createButton("Rename", ButtonVariant::filled, {}, content);
    column->addWidget(cancel);
    column->addWidget(ok);
    AppDialog* dialog = AppDialog::show(page, content);
    int accepted = 0;
    // The handler only counts and does not close the dialog, so a second press would show in the
    // count.
    QObject::connect(ok, &QPushButton::clicked, [&] { ++accepted; });
    drainEvents();
    // The first control takes the focus; Enter there presses the dialog's filled button.
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(dialog->acceptButton(), ok);
    QTest::keyClicks(field, "Savings");
    // Key_Enter is the keypad key, whereas the confirm dialog above was answered with Key_Return.
    QTest::keyClick(field, Qt::Key_Enter);
    // Exactly one press is expected: Enter must reach the filled button from the field and must
    // not trigger it twice.
    EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace qv
