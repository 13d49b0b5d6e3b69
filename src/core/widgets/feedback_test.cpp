/*
 * Drives dialogs, toasts and snack bars in a themed host window the way a user would, with mouse
 * clicks and key presses, and checks answers, focus, stacking and lifetime. A test puts content
 * into the host and passes a widget from it as the context from which the feedback is shown. The
 * resulting widgets are then found by object name or type, or through the messenger. Events are
 * drained between an action and its checks so that queued work is done by then.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/overlay_host.h"
#include "support/themed_host.h"

namespace qv {
namespace {

using test::drainEvents;
using test::ThemedHost;

// Shows the host with a plain label and lets events run, so the page is on screen before anything
// opens over it. The returned label serves as the context for the show calls.
QWidget* pageIn(ThemedHost& host) {
    auto* page = new QLabel("page");
    host.setContent(page);
    host.show();
    drainEvents();
    return page;
}

// Gives null when no confirm dialog is open, which the tests use as the sign that it has closed.
QWidget* dialogOf(ThemedHost& host) {
    return host.findChild<QWidget*>("ConfirmDialog");
}

TEST(ConfirmDialog, TrueOnlyForTheConfirmButton) {
    enum class Close { confirm, cancel, barrier, escape, hostGone };
    for (Close how : {Close::confirm, Close::cancel, Close::barrier, Close::escape, Close::hostGone}) {
        // Held by pointer so that the hostGone case can destroy the window while its dialog is
        // still open.
        auto host = std::make_unique<ThemedHost>(Brightness::light);
        QWidget* page = pageIn(*host);
        QFuture<bool> answer = showConfirmDialog(page, "Delete account?", "<b>Cash</b> goes too.");
        drainEvents();
        QWidget* dialog = dialogOf(*host);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(answer.isFinished());
        // The message contains markup on purpose: with the plain text format "<b>Cash</b>" appears
        // as typed, so an account name cannot change how the question looks.
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmDialogMessage")->textFormat(), Qt::PlainText);
        switch (how) {
        case Close::confirm:
            dialog->findChild<QPushButton*>("confirmDialogConfirm")->click();
            break;
        case Close::cancel:
            dialog->findChild<QPushButton*>("confirmDialogCancel")->click();
            break;
        case Close::barrier:
            // The point (3, 3) lies in the dialog's corner, outside the centred card, and so hits
            // the barrier.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        case Close::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Close::hostGone:
            // Nobody answers in this case. The future must still finish, with false, or a caller
            // waiting for the answer would never go on.
            host.reset();
            break;
        }
        drainEvents();
        // This has to be an ASSERT: result() on an unfinished future blocks, so going on would
        // hang the test instead of failing it.
        ASSERT_TRUE(answer.isFinished());
        EXPECT_EQ(answer.result(), how == Close::confirm) << static_cast<int>(how);
        // The host is null after hostGone, and there is no window left to search.
        if (host) {
            EXPECT_EQ(dialogOf(*host), nullptr);
        }
    }
}

TEST(ConfirmDialog, LabelsAndDestructiveStyle) {
    ThemedHost host(Brightness::light);
    QWidget* page = pageIn(host);
    showConfirmDialog(page, "Reset?", "All data will be erased.", {.confirmLabel = "Erase", .destructive = true});
    drainEvents();
    auto* confirm = dialogOf(host)->findChild<QPushButton*>("confirmDialogConfirm");
    EXPECT_EQ(confirm->text(), "Erase");
    EXPECT_EQ(confirm->property("variant").toString(), "destructive");
    // No cancel label was passed, so this is the default one.
    EXPECT_EQ(dialogOf(host)->findChild<QPushButton*>("confirmDialogCancel")->text(), "Cancel");
    // A click on the card itself does not dismiss.
    QWidget* card = dialogOf(host)->findChild<QWidget*>("appDialogCard");
    ASSERT_NE(card, nullptr);
    // The click is sent to the dialog itself at a point inside the card, so the dialog has to tell
    // card from barrier by the position.
    QTest::mouseClick(dialogOf(host), Qt::LeftButton, {}, card->geometry().center());
    drainEvents();
    EXPECT_NE(dialogOf(host), nullptr);
}

TEST(AppDialog, ClosesOnceAndCanRefuseDismissal) {
    ThemedHost host(Brightness::light);
    QWidget* page = pageIn(host);
    auto* content = new QLabel("Enter PIN");
    // With barrierDismissible off, neither the barrier click nor Escape below may close the
    // dialog; done() is the way out.
    AppDialog* dialog = AppDialog::show(page, content, {.barrierDismissible = false, .maxWidth = 360});
    drainEvents();
    EXPECT_EQ(AppDialog::of(content), dialog);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(dialog, Qt::Key_Escape);
    drainEvents();
    EXPECT_FALSE(dialog->isClosed());
    // The future is taken while the dialog still exists, because the dialog is gone once events
    // have run after done().
    QFuture<QVariant> result = dialog->result();
    dialog->done(QStringLiteral("1234"));
    // The first value wins: this second call must neither replace "1234" nor fail on a dialog that
    // is already closing.
    dialog->done(QStringLiteral("again"));
    drainEvents();
    ASSERT_TRUE(result.isFinished());
    EXPECT_EQ(result.result().toString(), "1234");
    EXPECT_EQ(host.findChild<AppDialog*>(), nullptr);
}

// Closing a dialog, however it closes, gives the focus back to the control that opened it; a dialog
// opened from a dialog gives it back to that dialog's control, and when that is gone, to the page.
TEST(AppDialog, FocusReturnsToTheControlThatOpenedIt) {
    ThemedHost host(Brightness::light);
    auto* page = new QWidget;
    auto* first = new QPushButton("First", page);
    auto* opener = new QPushButton("Open", page);
    first->move(0, 0);
    opener->move(0, 60);
    host.setContent(page);
    host.show();
    host.activateWindow();
    // focusWidget() is null while no window of the application is active, so without this wait all
    // the focus checks below would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    drainEvents();

    enum class Close { escape, button, done, barrier };
    for (Close how : {Close::escape, Close::button, Close::done, Close::barrier}) {
        opener->setFocus(Qt::TabFocusReason);
        auto* content = new QWidget;
        auto* ok = new QPushButton("OK", content);
        AppDialog* dialog = AppDialog::show(page, content);
        // Passing the dialog as the context object ends the connection with the dialog, so the
        // captured pointer is not used after it.
        QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
        drainEvents();
        // Opening the dialog has moved the focus to its button, so a later return to `opener` is a
        // real change.
        ASSERT_EQ(QApplication::focusWidget(), ok);
        switch (how) {
        case Close::escape:
            // The key goes to the focused button, not to the dialog, so Escape has to take effect
            // from a child.
            QTest::keyClick(ok, Qt::Key_Escape);
            break;
        case Close::button:
            QTest::keyClick(ok, Qt::Key_Return);
            break;
        case Close::done:
            dialog->done();
            break;
        case Close::barrier:
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        }
        drainEvents();
        EXPECT_EQ(host.findChild<AppDialog*>(), nullptr) << int(how);
        EXPECT_EQ(QApplication::focusWidget(), opener) << int(how);
    }

    // A dialog over a dialog.
    opener->setFocus(Qt::TabFocusReason);
    auto* outerContent = new QWidget;
    auto* inner = new QPushButton("More", outerContent);
    AppDialog* outer = AppDialog::show(page, outerContent);
    drainEvents();
    ASSERT_EQ(QApplication::focusWidget(), inner);
    // The context is the page although the focus is inside the outer dialog. The focus is still
    // expected back at `inner`, so what counts as the opener is the control that had the focus,
    // not the context.
    AppDialog* nested = AppDialog::show(page, new QPushButton("OK"));
    drainEvents();
    nested->done();
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), inner);
    outer->done();
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), opener);

    // The inner dialog outlives the outer one: its opener is gone, so the focus goes to the outer's.
    opener->setFocus(Qt::TabFocusReason);
    outerContent = new QWidget;
    inner = new QPushButton("More", outerContent);
    outer = AppDialog::show(page, outerContent);
    drainEvents();
    nested = AppDialog::show(page, new QPushButton("OK"));
    drainEvents();
    // Closing in the reverse order removes `inner` while the nested dialog still has to return the
    // focus to it. The return then has to fall through to `opener`, the control that opened the
    // outer dialog.
    outer->done();
    drainEvents();
    nested->done();
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), opener);

    // An opener deleted meanwhile leaves the focus alone.
    first->setFocus(Qt::TabFocusReason);
    auto* doomed = new QPushButton("Doomed", page);
    // A child added to a parent that is already visible stays hidden until it is shown, and a
    // hidden button could not take the focus.
    doomed->show();
    doomed->setFocus(Qt::TabFocusReason);
    AppDialog* orphan = AppDialog::show(page, new QPushButton("OK"));
    drainEvents();
    // The dialog is still open when its opener dies, so done() must not touch the deleted button.
    delete doomed;
    orphan->done();
    drainEvents();
    EXPECT_EQ(host.findChild<AppDialog*>(), nullptr);
}

TEST(AppToast, PlacementAboveSafeAreaOrKeyboard) {
    const QRect area(0, 0, 400, 600);
    // The toast keeps 16 px on both sides, so 400 leaves 368. Below it stay 80 px plus the last
    // argument: with 34 the top is 600 - 114 - 48 = 438. With a third argument of 300 the gap is
    // 300 + 16 and the 34 no longer counts, which gives 236.
    EXPECT_EQ(AppToast::geometry(area, 48, 0, 0), QRect(16, 600 - 80 - 48, 368, 48));
    EXPECT_EQ(AppToast::geometry(area, 48, 0, 34), QRect(16, 600 - 114 - 48, 368, 48));
    EXPECT_EQ(AppToast::geometry(area, 48, 300, 34), QRect(16, 600 - 316 - 48, 368, 48));
    // Wide windows keep the toast readable in the middle.
    EXPECT_EQ(AppToast::geometry(QRect(0, 0, 1400, 800), 48, 0, 0).width(), 560);
    // QRect::center() works with the inclusive right edge: a toast from 420 to 979 has its centre
    // at 699, one less than half of 1400.
    EXPECT_EQ(AppToast::geometry(QRect(0, 0, 1400, 800), 48, 0, 0).center().x(), 700 - 1);
}

TEST(AppToast, EachToastLeavesOnItsOwnTimerAndLetsClicksThrough) {
    ThemedHost host(Brightness::dark);
    auto* button = new QPushButton("under");
    host.setContent(button);
    host.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    QElapsedTimer clock;
    clock.start();
    AppToast::show(button, "Saved.");
    // A second between the two toasts keeps their ends well apart, so that a moment with exactly
    // one toast can be observed.
    QTest::qWait(1000);
    // Read before the second toast is shown, so the time measured from here is never shorter than
    // that toast's real time on screen.
    const qint64 secondShown = clock.elapsed();
    AppToast::show(button, "Copied <b>to</b> clipboard.");
    drainEvents();
    const QList<QWidget*> toasts = host.findChildren<QWidget*>("AppToast");
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[1]->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    const QPoint onToast = toasts[0]->geometry().center();
    // childAt() passes over widgets that are transparent for the mouse, so finding the button at
    // the toast's centre shows that a click there would reach it.
    EXPECT_EQ(host.overlay()->area()->childAt(onToast), button);
    host.save("kit_toast");

    // Polls until `count` toasts are left. After 10 seconds it gives up, so a toast that never
    // leaves shows up as a failed check and not as a hang.
    auto waitFor = [&host](int count) {
        QElapsedTimer limit;
        limit.start();
        while (host.findChildren<QWidget*>("AppToast").size() != count && limit.elapsed() < 10000) QTest::qWait(10);
        drainEvents();
    };
    // Each toast goes on its own timer: first the older one, then the newer one.
    QPointer<QWidget> newer(toasts[1]);
    waitFor(1);
    // Qt's coarse timers may fire slightly before their interval is over, so the lower bounds give
    // way by 20 ms.
    constexpr int kTimerResolution = 20;
    EXPECT_GE(clock.elapsed(), AppToast::kDisplayMs - kTimerResolution);
    EXPECT_FALSE(newer.isNull());
    waitFor(0);
    EXPECT_GE(clock.elapsed() - secondShown, AppToast::kDisplayMs - kTimerResolution);
    EXPECT_TRUE(host.findChildren<QWidget*>("AppToast").isEmpty());
}

TEST(AppToast, FallsBackToTheMessengerThenToNothing) {
    // No overlay but a messenger: a plain snack bar.
    QWidget area;
    area.resize(400, 300);
    // The messenger belongs to the plain parent widget, and the toast asked for from `child` has
    // to find it from there.
    SnackbarMessenger messenger(&area);
    auto* child = new QWidget(&area);
    area.show();
    AppToast::show(child, "Saved.");
    ASSERT_NE(messenger.current(), nullptr);
    EXPECT_EQ(messenger.current()->findChild<QLabel*>("snackbarMessage")->text(), "Saved.");
    EXPECT_FALSE(messenger.current()->property("isError").toBool());
    // Neither: nothing, and no error.
    QWidget bare;
    // A widget with neither overlay nor messenger above it, and a null context, must both pass
    // without a crash; there is no other result to check.
    AppToast::show(&bare, "Saved.");
    AppToast::show(nullptr, "Saved.");
    AppSnackbar::show(&bare, "Saved.");
    SUCCEED();
}

TEST(AppSnackbar, ReplacesTheVisibleOneAndMarksErrors) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        ThemedHost host(b);
        QWidget* page = pageIn(host);
        AppSnackbar::show(page, "First");
        // Kept only to compare addresses. It is not dereferenced later, since the second bar
        // replaces this one.
        QWidget* first = host.messenger()->current();
        AppSnackbar::show(page, "Could not save: <disk full>", true);
        drainEvents();
        QWidget* second = host.messenger()->current();
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_EQ(host.findChildren<QWidget*>("AppSnackbar").size(), 1);
        EXPECT_TRUE(second->property("isError").toBool());
        EXPECT_EQ(second->findChild<QLabel*>("snackbarMessage")->text(), "Could not save: <disk full>");
        // QRect::bottom() is the last row inside the rectangle, so a bar flush with the window's
        // lower edge ends at height - 1.
        EXPECT_EQ(second->geometry().bottom(), host.height() - 1);
        host.save("kit_snackbar_error");
        second->findChild<QToolButton*>("snackbarClose")->click();
        drainEvents();
        EXPECT_EQ(host.messenger()->current(), nullptr);
    }
}

TEST(ConfirmDialog, Renderings) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        ThemedHost host(b);
        QWidget* page = pageIn(host);
        showConfirmDialog(page, "Delete this account?", "Its 42 activities and their lots are deleted too.",
                          {.confirmLabel = "Delete", .destructive = true});
        host.save("kit_confirm_dialog");
        AppSnackbar::show(page, "Base currency updated.");
        // The dialog stays above a snack bar shown after it.
        const QPoint onBar = host.messenger()->current()->geometry().center();
        // Asks at the bar's centre which widget is on top. The dialog answers although the bar was
        // shown later, so the stacking does not follow the order of the calls.
        EXPECT_EQ(host.overlay()->area()->childAt(onBar), host.findChild<QWidget*>("ConfirmDialog"));
        host.save("kit_snackbar_under_dialog");
    }
}

}  // namespace
}  // namespace qv
