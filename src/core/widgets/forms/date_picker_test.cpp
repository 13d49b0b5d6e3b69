/*
 * Drives the date picker through its tile and dialog as a user would, with key presses and clicks,
 * and checks which day reaches the tile. Every test builds a DatePickerRig, which shows an active
 * window, opens the dialog and records the tile's dateChosen signal. The rig passes no range, so
 * the limits of 1900 and 2100 that the tests expect come from the tile's side. A null dialog() is
 * the sign that the dialog has closed.
 */
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_picker.h"
#include "core/widgets/forms/date_tile.h"
#include "support/label_fit.h"
#include "support/screens.h"
#include "support/themed_host.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A date tile over a host of one look, with its picker dialog open.
struct DatePickerRig {
    explicit DatePickerRig(const QString& lang, Brightness b = Brightness::light, QDate start = QDate(2023, 6, 1))
        : host(b, lang, QSize(720, 640)) {
        tile = new DateTile(QStringLiteral("Date"), start);
        host.setContent(tile);
        host.show();
        // The keyboard reaches the active window only.
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        // Attached before pick(), so that no choice can be missed. The constructor goes on after
        // pick() with the dialog still open, which the tests need in order to type into it.
        chosen = std::make_unique<QSignalSpy>(tile, &DateTile::dateChosen);
        tile->pick();
        test::drainEvents();
    }
    DatePicker* picker() const { return host.findChild<DatePicker*>("datePicker"); }
    AppDialog* dialog() const {
        // A closed dialog may still be among the host's children, so closed ones are passed over.
        for (AppDialog* d : host.findChildren<AppDialog*>())
            if (!d->isClosed()) return d;
        return nullptr;
    }
    void type(const QString& text) {
        QLineEdit* input = picker()->input();
        input->setFocus();
        // Typing then replaces the shown day instead of adding to it. Key clicks also raise
        // textEdited, which setText() would not.
        input->selectAll();
        QTest::keyClicks(input, text);
    }
    void key(QWidget* to, Qt::Key key) {
        QTest::keyClick(to, key);
        // Lets work queued by the key, such as closing the dialog, finish before the test looks at
        // the result.
        test::drainEvents();
    }

    test::ThemedHost host;
    DateTile* tile = nullptr;
    std::unique_ptr<QSignalSpy> chosen;
};

TEST(DatePickerField, ATypedDayInTheLocalesFormatIsChosenWithEnter) {
    struct Case {
        const char* lang;
        const char* shown;  // the start day, 2023-06-01, as the field shows it
        const char* typed;
        QDate day;
    };
    // 12/31/2100 and 1.1.1900 are the two ends of the range, which both count as inside. The
    // second also lacks the leading zeros of the German format, so it is read by the looser
    // attempt in parseDay().
    for (const Case& c : std::vector<Case>{{"en", "6/1/2023", "3/14/2024", QDate(2024, 3, 14)},
                                           {"en", "6/1/2023", "12/31/2100", QDate(2100, 12, 31)},
                                           {"de", "01.06.2023", "14.03.2024", QDate(2024, 3, 14)},
                                           {"de", "01.06.2023", "1.1.1900", QDate(1900, 1, 1)},
                                           {"zh", "2023/6/1", "2024/3/14", QDate(2024, 3, 14)}}) {
        DatePickerRig rig(c.lang);
        ASSERT_NE(rig.picker(), nullptr) << c.lang;
        EXPECT_EQ(rig.picker()->input()->text(), c.shown) << c.lang;
        EXPECT_TRUE(rig.picker()->input()->hasFocus());
        rig.type(c.typed);
        rig.key(rig.picker()->input(), Qt::Key_Return);
        EXPECT_EQ(rig.dialog(), nullptr) << c.lang << " " << c.typed;
        // For this Enter the picker emits dateChanged and then activated, yet the tile has to
        // report a single choice.
        ASSERT_EQ(rig.chosen->count(), 1) << c.lang << " " << c.typed;
        EXPECT_EQ(rig.tile->date(), c.day) << c.lang << " " << c.typed;
    }
}

TEST(DatePickerField, AnInvalidOrOutOfRangeTypedDayIsRefusedAndTheDayKept) {
    struct Case {
        const char* lang;
        const char* typed;
        const char* said;
    };
    // The refused texts are another language's order, a day that does not exist, a plain word, and
    // days beyond the range. 1/1/2101 and 31.12.1899 are each just one day outside. The example in
    // the "Not a date" message is the kept start day in the picker's own format.
    for (const Case& c : std::vector<Case>{
             {"en", "14.03.2024", "Not a date. Type it like 6/1/2023."},
             {"en", "2/30/2024", "Not a date. Type it like 6/1/2023."},
             {"en", "yesterday", "Not a date. Type it like 6/1/2023."},
             {"en", "1/1/1899", "Choose a day from 1/1/1900 to 12/31/2100."},
             {"en", "1/1/2101", "Choose a day from 1/1/1900 to 12/31/2100."},
             {"de", "3/14/2024", "Kein gültiges Datum. Bitte so eingeben: 01.06.2023."},
             {"de", "31.12.1899", "Wählen Sie einen Tag von 01.01.1900 bis 31.12.2100."},
         }) {
        DatePickerRig rig(c.lang);
        rig.type(QString::fromUtf8(c.typed));
        rig.key(rig.picker()->input(), Qt::Key_Return);
        ASSERT_NE(rig.dialog(), nullptr) << c.typed << ": a refused day closed the dialog";
        EXPECT_EQ(rig.picker()->errorText(), QString::fromUtf8(c.said)) << c.typed;
        // Stricter than errorText(), which is also filled while the line is not on screen.
        EXPECT_TRUE(rig.picker()->findChild<QLabel*>("datePickerError")->isVisible());
        EXPECT_EQ(rig.picker()->date(), QDate(2023, 6, 1));
        EXPECT_EQ(rig.picker()->calendar()->selectedDate(), QDate(2023, 6, 1));
        // Confirm refuses it the same way.
        rig.dialog()->findChild<QPushButton*>("datePickerConfirm")->click();
        test::drainEvents();
        EXPECT_NE(rig.dialog(), nullptr) << c.typed;
        EXPECT_EQ(rig.chosen->count(), 0);
        EXPECT_EQ(rig.tile->date(), QDate(2023, 6, 1));
        // Typing again clears the message.
        QTest::keyClick(rig.picker()->input(), Qt::Key_Backspace);
        // One keystroke is enough, whatever text is left: it is not parsed again until Enter,
        // Confirm or leaving the field.
        EXPECT_TRUE(rig.picker()->errorText().isEmpty());
        // The refused day left the dialog open, so it is closed here before the rig goes away.
        rig.dialog()->done();
    }
}

TEST(DatePickerField, EscapeClosesWithoutChangeAndEnterInTheCalendarChooses) {
    {
        DatePickerRig rig("en");
        // This is a good day inside the range, so only Escape keeps it from reaching the tile.
        rig.type("3/14/2024");
        rig.key(rig.picker()->input(), Qt::Key_Escape);
        EXPECT_EQ(rig.dialog(), nullptr);
        EXPECT_EQ(rig.chosen->count(), 0);
        EXPECT_EQ(rig.tile->date(), QDate(2023, 6, 1));
    }
    {
        DatePickerRig rig("en");
        auto* grid = rig.picker()->calendar()->findChild<QTableView*>();
        ASSERT_NE(grid, nullptr);
        grid->setFocus();
        // The step has to start from 1 June. That rests on applyLook() selecting the day anew
        // after it sets the first weekday, which puts the grid's keyboard cursor on the chosen
        // day.
        rig.key(grid, Qt::Key_Right);
        EXPECT_EQ(rig.picker()->input()->text(), "6/2/2023");  // the field follows the calendar
        // Enter in the grid arrives through the calendar's activated signal, not through the
        // field's returnPressed.
        rig.key(grid, Qt::Key_Return);
        EXPECT_EQ(rig.dialog(), nullptr);
        ASSERT_EQ(rig.chosen->count(), 1);
        EXPECT_EQ(rig.tile->date(), QDate(2023, 6, 2));
    }
    {
        // Cancel is Escape's button.
        DatePickerRig rig("en");
        rig.dialog()->findChild<QPushButton*>("datePickerCancel")->click();
        test::drainEvents();
        EXPECT_EQ(rig.dialog(), nullptr);
        EXPECT_EQ(rig.chosen->count(), 0);
    }
}

TEST(DatePickerField, TheCalendarShowsTheRangeAndTheLocale) {
    // The start day lies before the range on purpose, to show that the picker clamps it.
    DatePickerRig rig("de", Brightness::light, QDate(1850, 6, 1));
    QCalendarWidget* calendar = rig.picker()->calendar();
    EXPECT_EQ(calendar->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 12, 31));
    EXPECT_EQ(rig.picker()->date(), QDate(1900, 1, 1));  // an earlier day starts at the first one
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar->locale().language(), QLocale::German);
    auto* previous = calendar->findChild<QToolButton*>("qt_calendar_prevmonth");
    ASSERT_NE(previous, nullptr);
    // applyLook() leaves its tooltip unset when no localizations are found above the picker, so
    // this text also shows that the dialog's content can reach them.
    EXPECT_EQ(previous->toolTip(), QString::fromUtf8("Vorheriger Monat"));
}

TEST(DatePickerField, RendersInTheKitsLookInEveryThemeAndLanguage) {
    for (Brightness b : {Brightness::light, Brightness::dark})
        for (const char* lang : {"en", "de", "zh"}) {
            DatePickerRig rig(lang, b, QDate(2024, 9, 18));
            // English has no language part: "_dark" for English, "_dark_de" for German.
            const QString suffix = QString(b == Brightness::dark ? "_dark" : "_light") +
                                   (QString(lang) == "en" ? QString() : QStringLiteral("_") + lang);
            QTest::qWait(50);
            EXPECT_TRUE(test::clippedTexts(rig.dialog()).isEmpty())
                << lang << ": " << test::clippedTexts(rig.dialog()).join(" | ").toStdString();
            EXPECT_FALSE(test::saveScreen(&rig.host, "date_picker_dialog" + suffix).isEmpty());
            // No day in any of the three languages' formats, so one text brings up the refused
            // state in all of them.
            rig.type("31.02.x");
            rig.key(rig.picker()->input(), Qt::Key_Return);
            EXPECT_FALSE(rig.picker()->errorText().isEmpty());
            QTest::qWait(20);
            // Checked again because the message line now takes up room that was free before.
            EXPECT_TRUE(test::clippedTexts(rig.dialog()).isEmpty())
                << lang << ": " << test::clippedTexts(rig.dialog()).join(" | ").toStdString();
            EXPECT_FALSE(test::saveScreen(&rig.host, "date_picker_dialog_refused" + suffix).isEmpty());
        }
}

}  // namespace
}  // namespace qv
