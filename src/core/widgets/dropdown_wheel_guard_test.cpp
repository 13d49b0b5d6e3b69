#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/widgets/forms/labelled_dropdown.h"
#include "support/themed_host.h"

namespace qv {
namespace {

using test::drainEvents;
using test::ThemedHost;

// One notch of the wheel over the middle of `combo`, downwards; true when the combo took it.
bool wheelOver(QComboBox* combo) {
    const QPointF at = QPointF(combo->rect().center());
    QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    return wheel.isAccepted();
}

TEST(DropdownWheelGuard, TheWheelChangesADropDownOnlyOnceItHasTheFocus) {
    ThemedHost host(Brightness::light);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* kit = new LabelledDropdown("Sort");
    kit->setEntries({{"Value", "value"}, {"Name", "name"}, {"Gain", "gain"}}, "value");
    auto* plain = new QComboBox;
    plain->addItems({"One", "Two", "Three"});
    auto* other = new QComboBox;
    column->addWidget(kit);
    column->addWidget(plain);
    column->addWidget(other);
    host.setContent(page);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    drainEvents();

    for (QComboBox* combo : {kit->combo(), plain}) {
        // The wheel cannot hand the focus over, so a turn over the page only scrolls it.
        EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);
        other->setFocus();
        EXPECT_FALSE(wheelOver(combo));
        EXPECT_EQ(combo->currentIndex(), 0);
        combo->setFocus();
        EXPECT_TRUE(wheelOver(combo));
        EXPECT_EQ(combo->currentIndex(), 1);
    }
    EXPECT_EQ(kit->value(), "name");
}

}  // namespace
}  // namespace qv
