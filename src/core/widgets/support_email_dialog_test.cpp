/*
 * Drives the support dialog with real mouse clicks inside a themed host and watches the clipboard
 * and the returned future. The first dialog is closed and the second one copied from, in that
 * order, so the marker text on the clipboard serves both checks.
 */
#include "core/widgets/support_email_dialog.h"

#include "support/themed_host.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SupportEmailDialog, CopyPutsTheAddressOnTheClipboardAndCloseCopiesNothing) {
    test::ThemedHost host(Brightness::light);
    host.setContent(new QWidget);
    host.show();
    QWidget& window = *host.content();
    QGuiApplication::clipboard()->setText("before");

    auto closed = showSupportEmailDialog(&window);
    auto* close = host.findChild<QPushButton*>("supportDialogClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(host.findChild<QLabel*>("supportEmailAddress")->text(), supportEmailAddress());
    EXPECT_EQ(host.findChild<QLabel*>("supportEmailAddress")->textFormat(), Qt::PlainText);
    host.save("support_email_dialog");
    QTest::mouseClick(close, Qt::LeftButton);
    // Keeps the event loop running until the future finishes or the wait times out, since closing
    // need not be complete when the click returns.
    QTRY_VERIFY(closed.isFinished());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    auto copied = showSupportEmailDialog(&window);
    auto* copy = host.findChild<QPushButton*>("supportDialogCopy");
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    QTRY_VERIFY(copied.isFinished());
    // The clipboard still held "before" until this click, so a match shows that the copy button
    // wrote the address.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), supportEmailAddress());

    for (Brightness b : {Brightness::dark}) {
        test::ThemedHost dark(b, "zh");
        dark.setContent(new QWidget);
        dark.show();
        showSupportEmailDialog(dark.content());
        dark.save("support_email_dialog");
    }
}

}  // namespace
}  // namespace qv
