/*
 * Exercises the form widgets through public calls, simulated input and signals emitted by hand.
 * Tests that need a window put their widgets into a ThemedHost, show it and, where work may be
 * queued, drain the events before reading the state. Signal spies and counters show that a user's
 * action is reported once and that a change made from code stays silent. Layout, initials and day
 * grouping are checked without a host, and the last test saves a picture of the widgets in each
 * theme.
 */
#include "core/widgets/app_dialog.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "support/themed_host.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Sets just the day and the title and leaves the other members at their defaults, which is enough
// for the tests of grouping and scrolling.
DayListItem dayItem(const QDate& day, const QString& title) {
    DayListItem item;
    item.day = day;
    item.title = title;
    return item;
}

QString requiredText(const QString& text) {
    // Trimming first makes a text of spaces count as empty. As a validator, it returns an empty
    // string for a valid text.
    return text.trimmed().isEmpty() ? QStringLiteral("Required") : QString();
}

TEST(FormKit, TextFieldsValidateOnSaveAndTheFirstFailureTakesTheFocus) {
    test::ThemedHost host(Brightness::light);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* name = new FormTextField(QStringLiteral("Name"));
    name->setValidator(requiredText);
    auto* amount = new FormTextField(QStringLiteral("Amount"));
    amount->setSuffix(QStringLiteral("USD"));
    amount->setValidator([](const QString& t) { return t == "x" ? QStringLiteral("Not a number") : QString(); });
    auto* hidden = new FormTextField(QStringLiteral("Hidden"));
    hidden->setValidator(requiredText);
    column->addWidget(name);
    column->addWidget(amount);
    column->addWidget(hidden);
    host.setContent(page);
    host.show();
    // This field is empty and would fail requiredText, so the empty error expected below can only
    // mean that it was skipped.
    hidden->hide();

    // Nothing is checked while typing.
    QTest::keyClicks(amount->input(), "x");
    EXPECT_TRUE(amount->errorText().isEmpty());

    // Two fields fail here: name is empty and amount holds "x". Both must show their messages, so
    // the check may not stop at the first failure, while the focus goes to name because it comes
    // first in the list.
    EXPECT_FALSE(validateFields({name, amount, hidden}));
    EXPECT_EQ(name->errorText(), "Required");
    EXPECT_EQ(amount->errorText(), "Not a number");
    EXPECT_TRUE(hidden->errorText().isEmpty());  // hidden fields keep their value and are not checked
    EXPECT_EQ(host.focusWidget(), name->input());
    EXPECT_EQ(amount->suffix(), "USD");
    // The margin is the room that the field keeps free for "USD" at the end of the input.
    EXPECT_GT(amount->input()->textMargins().right(), 0);

    // Spaces around a word do no harm: the validator trims its own copy and finds "Main". The
    // second check must also clear the earlier message.
    name->setText(QStringLiteral("  Main  "));
    amount->setText(QStringLiteral("12"));
    EXPECT_TRUE(validateFields({name, amount, hidden}));
    EXPECT_TRUE(name->errorText().isEmpty());

    QSignalSpy submitted(name, &FormTextField::submitted);
    QTest::keyClick(name->input(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
}

TEST(FormKit, DropdownKeepsValuesAndReportsOnlyTheUsersChoice) {
    test::ThemedHost host(Brightness::light);
    auto* box = new LabelledDropdown(QStringLiteral("Platform"));
    host.setContent(box);
    host.show();
    QSignalSpy chosen(box, &LabelledDropdown::chosen);
    // The second argument picks the entry by its value, not by its label or position: "p2" selects
    // "beta".
    box->setEntries({{"No platform", ""}, {"Alpha", "p1"}, {"beta", "p2"}}, "p2");
    EXPECT_EQ(box->value(), "p2");
    box->setValue("missing");  // no entry has it: none is shown
    EXPECT_EQ(box->value(), "");
    // The "No platform" entry has an empty value too, so value() alone cannot tell it from no
    // selection; the index of -1 does.
    EXPECT_EQ(box->combo()->currentIndex(), -1);
    EXPECT_EQ(chosen.count(), 0);
    // QComboBox emits activated for a user's choice and not for an index set from code, so
    // emitting it by hand stands in for the user. Index 1 is "Alpha", whose value is "p1".
    emit box->combo()->activated(1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "p1");
}

TEST(FormKit, DateDialogOffersNineteenHundredToTwentyOneHundred) {
    test::ThemedHost host(Brightness::light);
    // The day lies before the first one on offer. The tile accepts it as it is; the range applies
    // in the dialog.
    auto* tile = new DateTile(QStringLiteral("Date"), QDate(1850, 6, 1));
    host.setContent(tile);
    host.show();
    QSignalSpy chosen(tile, &DateTile::dateChosen);
    tile->pick();
    test::drainEvents();
    // The name is the default of the calendarName parameter, which pick() leaves unset.
    auto* calendar = host.findChild<QCalendarWidget*>("datePickerCalendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 12, 31));
    EXPECT_EQ(calendar->selectedDate(), QDate(1900, 1, 1));  // an earlier day starts at the first one
    // Stands in for a click on a day. The day has to travel through the dialog's close and the
    // future before the tile emits dateChosen, so the events are drained before the count is read.
    emit calendar->clicked(QDate(2024, 2, 29));
    test::drainEvents();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(tile->date(), QDate(2024, 2, 29));
    // Closing must also destroy the dialog; a calendar left behind would be found by its name
    // here.
    EXPECT_EQ(host.findChild<QCalendarWidget*>("datePickerCalendar"), nullptr);

    // Dismissed: the tile keeps its day and says nothing.
    tile->pick();
    test::drainEvents();
    auto* dialog = host.findChild<AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    // done() without a value closes the dialog as Cancel does, so the future carries an invalid
    // date and the count stays at 1.
    dialog->done();
    test::drainEvents();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(tile->date(), QDate(2024, 2, 29));
}

TEST(FormKit, BusyButtonHidesItsLabelBehindASpinnerAndComesBack) {
    test::ThemedHost host(Brightness::light);
    auto* button = new BusyButton(QStringLiteral("Save"));
    auto* page = new QWidget;
    (new QVBoxLayout(page))->addWidget(button);
    host.setContent(page);
    host.show();
    test::drainEvents();
    // Measured while the label still shows, to compare with the busy state: losing the text must
    // not make the button narrower.
    const int width = button->width();
    button->setBusy(true);
    test::drainEvents();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->text().isEmpty());
    auto* spinner = button->findChild<ProgressSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->width(), 18);
    EXPECT_GE(button->width(), width);
    // No events are drained after this call, so the label, the enabled state and the hidden
    // spinner must all be in place when it returns.
    button->setBusy(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Save");
    EXPECT_FALSE(spinner->isVisible());
}

TEST(FormKit, AvatarInitials) {
    // Covers a single letter, upper-casing, the cut to two characters ("aapl" gives "AA"), empty
    // text and a script without case. The emoji takes two UTF-16 units in a QString, so a cut
    // after two units would lose the "x"; the expected "😀X" requires counting whole characters.
    const std::vector<std::pair<QString, QString>> cases = {
        {"V", "V"}, {"v", "V"}, {"ab", "AB"}, {"aapl", "AA"}, {"", ""}, {"腾讯控股", "腾讯"}, {"😀x", "😀X"},
    };
    // The input is added to the failure message, since the cases share one line.
    for (const auto& [in, out] : cases) EXPECT_EQ(avatarInitials(in), out) << in.toStdString();
}

TEST(FormKit, FlowLayoutWrapsChipsOntoNewLines) {
    QWidget box;
    auto* flow = new FlowLayout(&box, 8, 8);
    for (const char* t : {"Securities", "Cash", "Credit card", "Crypto", "Other"}) flow->addWidget(new Chip(t));
    // At a width of 2000 all five chips fit on one line, so the height is that of a single row.
    const int oneLine = flow->heightForWidth(2000);
    EXPECT_EQ(oneLine, 32);
    // Two rows would make 64 plus one small gap, so a height above 96 needs at least three rows.
    EXPECT_GT(flow->heightForWidth(150), 3 * 32);
    box.resize(150, flow->heightForWidth(150));
    // The box is never shown, so the geometry is applied by hand instead of waiting for a layout
    // pass.
    flow->setGeometry(box.rect());
    // Every chip stays inside the width and no two overlap.
    QList<QRect> rects;
    for (int i = 0; i < flow->count(); ++i) rects << flow->itemAt(i)->geometry();
    for (int i = 0; i < rects.size(); ++i) {
        // QRect::right() is left + width - 1, so the last column inside a box 150 wide is 149.
        EXPECT_LE(rects[i].right(), 150 - 1 + 0) << i;
        // Starting at i + 1 compares each pair once and no chip with itself.
        for (int j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " " << j;
    }
}

TEST(FormKit, PopupMenuCallsBackWithTheChosenEntry) {
    test::ThemedHost host(Brightness::light);
    // No entry has the id -1, so the value shows whether the callback ran.
    int chosen = -1;
    auto* button = new PopupMenuButton({{1, "Edit", "edit"}, {2, "Archive", {}}, {3, "Delete", "delete", true}},
                                       [&chosen](int id) { chosen = id; }, QStringLiteral("More"));
    host.setContent(button);
    host.show();
    EXPECT_EQ(button->toolTip(), "More");
    // openMenu() returns while the menu is open, which lets the test trigger an entry from here.
    QMenu* menu = button->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[1]->text(), "Archive");
    // The position is 2 but the id is 3, so the expectation below also shows that the callback
    // gets the id and not the position.
    menu->actions()[2]->trigger();
    EXPECT_EQ(chosen, 3);
    menu->close();
}

TEST(FormKit, SwitchRowAndExpandableRowFollowClicks) {
    test::ThemedHost host(Brightness::light);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* row = new SwitchRow(QStringLiteral("Active"), QStringLiteral("Shown in the account form"), true);
    auto* body = new QLabel(QStringLiteral("Details"));
    auto* expandable = new ExpandableRow(QStringLiteral("Advanced"), body);
    column->addWidget(row);
    column->addWidget(expandable);
    host.setContent(page);
    host.show();
    test::drainEvents();
    QSignalSpy toggled(row, &SwitchRow::toggled);
    // A click near the left edge of the row is enough to turn the switch from true to false, and
    // the signal carries the new value.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    EXPECT_FALSE(row->value());
    row->setValue(true);  // shown without a signal
    EXPECT_EQ(toggled.count(), 1);

    EXPECT_FALSE(body->isVisible());
    // The click goes to the header because that is the widget whose events the row filters; one
    // sent to the row itself would not toggle it.
    QTest::mouseClick(expandable->header(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(expandable->isExpanded());
    EXPECT_TRUE(body->isVisible());
    // The key takes the other branch of the event filter and folds the open body again.
    QTest::keyClick(expandable->header(), Qt::Key_Space);
    EXPECT_FALSE(body->isVisible());
}

TEST(FormKit, DayRowsOpenAHeaderWhereTheDayChanges) {
    const QDate a(2024, 3, 5), b(2024, 3, 4);
    EXPECT_TRUE(dayListRows({}).empty());
    // A row holds whether it is a header, the item's index and the day; headers carry -1. The four
    // days a, a, b, a give four items and three headers, seven rows in all. The last a opens a
    // header again because a day is compared with the one just before it, not with all earlier
    // ones.
    const std::vector<DayListRow> expected = {{true, -1, a},  {false, 0, a}, {false, 1, a},
                                              {true, -1, b},  {false, 2, b}, {true, -1, a},
                                              {false, 3, a}};
    EXPECT_EQ(dayListRows({a, a, b, a}), expected);

    DayListModel model;
    model.setItems({dayItem(a, "one"), dayItem(b, "two")});
    // Two items on two days make four rows: header, "one", header, "two".
    EXPECT_EQ(model.rowCount(), 4);
    // A further page that goes on with the same day opens no second header.
    model.appendItems({dayItem(b, "three"), dayItem(QDate(2024, 3, 1), "four")});
    // "three" adds one row and "four" adds a header and a row, so 4 becomes 7. The check is an
    // ASSERT because the indexes below rely on that count.
    ASSERT_EQ(model.rowCount(), 7);
    EXPECT_FALSE(model.index(4).data(DayListModel::isHeaderRole).toBool());
    EXPECT_EQ(model.index(4).data().toString(), "three");
    EXPECT_TRUE(model.index(5).data(DayListModel::isHeaderRole).toBool());
    // Row 6 holds the fourth item, so its index is 3: item indexes skip the headers and run on
    // across pages.
    EXPECT_EQ(model.index(6).data(DayListModel::itemIndexRole).toInt(), 3);
}

TEST(FormKit, LazyListAsksForMoreOncePerLengthNearItsEnd) {
    test::ThemedHost host(Brightness::light, QStringLiteral("en"), QSize(480, 400));
    auto* list = new LazyDayList;
    host.setContent(list);
    host.show();
    std::vector<DayListItem> page;
    // Integer division puts three items on each day, going backwards: items 0 to 2 fall on 1
    // January 2024 and items 57 to 59 on 13 December 2023. The 60 items cover 20 days, far more
    // than a window 400 high can show.
    for (int i = 0; i < 60; ++i) page.push_back(dayItem(QDate(2024, 1, 1).addDays(-(i / 3)), QString("item %1").arg(i)));
    list->setItems(page);
    int asked = 0;
    list->setNearEnd([&asked] { ++asked; }, 5);
    test::drainEvents();
    EXPECT_EQ(asked, 0);  // the top of a long list is far from its end
    list->scrollToBottom();
    test::drainEvents();
    // Reaching the end asks once, although scrolling and draining may report the position several
    // times.
    EXPECT_EQ(asked, 1);
    list->scrollToTop();
    list->scrollToBottom();
    test::drainEvents();
    EXPECT_EQ(asked, 1);  // asked once for this length
    // The list is longer now, so coming near its end may ask again.
    list->appendItems({dayItem(QDate(2023, 1, 1), "more")});
    list->scrollToBottom();
    test::drainEvents();
    EXPECT_EQ(asked, 2);

    QSignalSpy activated(list, &LazyDayList::itemActivated);
    // Row 0 is the header of the first day, so row 1 is the first item and is reported as item 0.
    const QModelIndex item = list->model()->index(1, 0);
    emit list->clicked(item);
    // The count must stay at 1 after this click.
    emit list->clicked(list->model()->index(0, 0));  // a header is not an item
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 0);
}

// The kit on one form, for a reviewer's eye.
TEST(FormKit, GalleryRendersInBothThemes) {
    // The page is built anew for each theme, inside a host that lives for one round of the loop.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(900, 640));
        auto* page = new QWidget;
        setKitRole(page, "page");
        auto* columns = new QHBoxLayout(page);
        columns->setContentsMargins(24, 24, 24, 24);
        columns->setSpacing(24);
        auto* left = new QVBoxLayout;
        left->setSpacing(12);
        auto* name = new FormTextField(QStringLiteral("Account name"));
        name->setValidator(requiredText);
        // Run on the empty field so that the picture includes the error state.
        name->validate();
        auto* amount = new FormTextField(QStringLiteral("Historical profit"));
        amount->setHint(QStringLiteral("Optional"));
        amount->setSuffix(QStringLiteral("USD"));
        amount->setText(QStringLiteral("1,200.50"));
        auto* type = new LabelledDropdown(QStringLiteral("Account type"));
        type->setEntries({{"Securities", "securities"}, {"Cash", "cash"}}, "securities");
        left->addWidget(name);
        left->addWidget(amount);
        left->addWidget(type);
        left->addWidget(new DateTile(QStringLiteral("Date"), QDate(2024, 3, 5)));
        left->addWidget(new SwitchRow(QStringLiteral("Active"), QStringLiteral("Offered in the account form"), true));
        auto* chipsBox = new QWidget;
        auto* flow = new FlowLayout(chipsBox);
        for (const char* t : {"All", "Buy", "Sell", "Dividend", "Deposit"}) {
            auto* chip = new Chip(t);
            chip->setCheckable(true);
            // One chip is checked and the others are not, so both looks appear side by side.
            chip->setChecked(QString(t) == "Buy");
            flow->addWidget(chip);
        }
        left->addWidget(chipsBox);
        auto* buttons = new QHBoxLayout;
        auto* busy = new BusyButton(QStringLiteral("Save"));
        // Left busy on purpose, so the spinner is in the picture next to an idle button.
        busy->setBusy(true);
        buttons->addStretch(1);
        buttons->addWidget(new BusyButton(QStringLiteral("Cancel"), ButtonVariant::text));
        buttons->addWidget(busy);
        left->addLayout(buttons);
        left->addStretch(1);

        auto* right = new QVBoxLayout;
        right->setSpacing(12);
        auto* card = new AppCard(QMargins(8, 8, 8, 8));
        for (int i = 0; i < 2; ++i) {
            auto* row = new ListRow;
            auto* avatar = new InitialsAvatar(40);
            // The two rows show the two kinds of avatar, one with an icon and one with initials.
            if (i == 0)
                avatar->setIcon(QStringLiteral("show_chart"));
            else
                avatar->setInitials(QStringLiteral("aapl"));
            row->setLeading(avatar);
            row->setTitle(i == 0 ? QStringLiteral("Brokerage") : QStringLiteral("AAPL"));
            row->setSubtitle(QStringLiteral("Alpha Broker · Securities · USD · FIFO"));
            row->setTrailing(new PopupMenuButton({{1, "Edit", {}}}, [](int) {}, QStringLiteral("More")));
            row->setClickable(true);
            card->addWidget(row);
        }
        right->addWidget(card);
        auto* metrics = new QHBoxLayout;
        auto* value = new MetricBlock(QStringLiteral("Market value"), QStringLiteral("$12,345.67"));
        auto* gain = new MetricBlock(QStringLiteral("Unrealized"), QStringLiteral("+$1,234.50"));
        gain->setValueColor(QColor(0x34, 0xC7, 0x59));
        gain->setNote(QStringLiteral("+11.1%"));
        for (auto* m : {value, gain}) {
            m->setAlignment(Qt::AlignRight);
            metrics->addWidget(m);
        }
        right->addLayout(metrics);
        right->addWidget(new ExpandableRow(QStringLiteral("Advanced"), new QLabel(QStringLiteral("Body"))));
        auto* list = new LazyDayList;
        // Two items share a day and the third falls on the day before, so the list shows two
        // headers. One amount has a colour of its own and the others use the default.
        list->setItems({{QDate(2024, 3, 5), "Buy AAPL", "Brokerage · 10 @ $170.00", "-$1,700.00", "USD", {}, {}},
                        {QDate(2024, 3, 5), "Dividend MSFT", "Brokerage", "+$12.40", "USD", QColor(0x34, 0xC7, 0x59), {}},
                        {QDate(2024, 3, 4), "Deposit", "Cash", "+$5,000.00", "USD", {}, {}}});
        list->setMinimumHeight(240);
        right->addWidget(list, 1);
        columns->addLayout(left, 1);
        columns->addLayout(right, 1);
        host.setContent(page);
        host.show();
        // An empty return counts as a failure. The picture itself is not compared with anything,
        // so a change in looks does not fail this test.
        EXPECT_FALSE(host.save("form_kit_gallery").isEmpty());
    }
}

}  // namespace
}  // namespace qv
