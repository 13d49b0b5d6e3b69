/*
 * Checks the kit's views by driving real widgets inside a themed host window: state changes,
 * texts, focus and geometry first, then whole sample pages saved in both themes. The usual path is
 * to put a widget into the host, show it, change something, drain pending events and only then
 * look at the result. Child widgets are found by object name, so renaming one in a view breaks the
 * tests here. The two gallery functions only build pages, and the last test renders them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "core/error/failure.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/data_table.h"
#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/state_message.h"
#include "support/themed_host.h"

namespace qv {
namespace {

using test::ThemedHost;

const Brightness kBoth[] = {Brightness::light, Brightness::dark};

// Gives the text the user could read: a label that is absent or hidden yields an empty string.
// isVisible needs shown ancestors too, so call this only after host.show(), or each text looks
// empty.
QString textOf(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(name);
    return label && label->isVisible() ? label->text() : QString();
}

TEST(MaterialIcons, LigatureNamesDrawOneGlyph) {
    // Stops the test at once if the icon font is absent, since the widths below would then be
    // those of some substitute font.
    ASSERT_TRUE(material_icons::available());
    QFont font(material_icons::family());
    font.setPixelSize(48);
    const QFontMetrics metrics(font);
    // Shaped as a ligature, "error_outline" is one 48-pixel glyph, not thirteen letters.
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("error_outline")), 52);
    // The limit of 52 leaves 4 px of play over the 48 px font size; five separate letters would be
    // far wider.
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("inbox")), 52);
}

// Walks one view through its states in a fixed order. Each step builds on the one before: the
// retry callback, the emptiness test and the count of builds carry over to the end.
TEST(AsyncValueView, ShowsLoadingErrorEmptyAndData) {
    ThemedHost host(Brightness::light);
    int builds = 0;
    // The builder may get the widget it returned before. The cast gives null for no widget or one
    // of another class, and then a new label is made; otherwise the old one is only given new
    // text.
    auto* view = new AsyncValueView<QStringList>([&builds](const QStringList& items, QWidget* previous) -> QWidget* {
        ++builds;
        auto* label = qobject_cast<QLabel*>(previous);
        if (!label) label = new QLabel;
        label->setObjectName("items");
        label->setText(items.join(", "));
        return label;
    });
    host.setContent(view);
    host.show();
    // No value has been set yet, so loading is also the state a new view starts in.
    EXPECT_EQ(view->showing(), AsyncValueViewBase::Showing::loading);

    // Errors: a Failure shows its kind's message (never its own text), anything else the generic one;
    // without onRetry there is no button.
    view->setValue(AsyncValue<QStringList>::error(
        std::make_exception_ptr(Failure(FailureKind::database, "SQLITE_CORRUPT at page 7"))));
    // Lets queued work run, so that the checks see the settled view.
    test::drainEvents();
    EXPECT_EQ(view->showing(), AsyncValueViewBase::Showing::error);
    EXPECT_EQ(textOf(view, "stateMessageMessage"), "A local data error occurred.");
    EXPECT_EQ(textOf(view, "stateMessageTitle"), "Something went wrong");
    EXPECT_EQ(view->findChild<QPushButton*>("errorStateRetry"), nullptr);

    int retries = 0;
    // Set before the next error arrives, and that error's view then has the button.
    view->setOnRetry([&retries] { ++retries; });
    // The exception's text holds markup on purpose: neither it nor its tags may reach the screen,
    // only the generic message.
    view->setValue(AsyncValue<QStringList>::error(std::make_exception_ptr(std::runtime_error("<b>boom</b>"))));
    test::drainEvents();
    EXPECT_EQ(textOf(view, "stateMessageMessage"), "An unexpected error occurred.");
    auto* retry = view->findChild<QPushButton*>("errorStateRetry");
    // ASSERT rather than EXPECT, because the next lines use the pointer.
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Retry");
    retry->click();
    EXPECT_EQ(retries, 1);

    // Without an emptiness test an empty list is data.
    view->setValue(AsyncValue<QStringList>::data({}));
    test::drainEvents();
    EXPECT_EQ(view->showing(), AsyncValueViewBase::Showing::data);

    // From here an empty list counts as empty, no longer as data; the value is set again so that
    // the new test is applied to it.
    view->setIsEmpty([](const QStringList& items) { return items.isEmpty(); });
    view->setValue(AsyncValue<QStringList>::data({}));
    test::drainEvents();
    EXPECT_EQ(view->showing(), AsyncValueViewBase::Showing::empty);
    EXPECT_EQ(textOf(view, "stateMessageTitle"), "Nothing here yet");

    view->setValue(AsyncValue<QStringList>::data({"AAPL"}));
    test::drainEvents();
    // Remembers the widget built for one item, to compare it with the one shown for two.
    QWidget* first = view->current();
    view->setValue(AsyncValue<QStringList>::data({"AAPL", "MSFT"}));
    test::drainEvents();
    // The data view is updated in place.
    EXPECT_EQ(view->current(), first);
    EXPECT_EQ(textOf(view, "items"), "AAPL, MSFT");
    // The three builds are the empty list taken as data, {"AAPL"} and {"AAPL", "MSFT"}. The errors
    // and the empty state did not call the builder.
    EXPECT_EQ(builds, 3);

    // A refresh keeps the data on screen.
    auto refreshing = AsyncValue<QStringList>::loading().withPrevious(AsyncValue<QStringList>::data({"AAPL"}));
    view->setValue(refreshing);
    // Loading that carries a previous value counts as data, where plain loading would replace the
    // list.
    EXPECT_EQ(view->showing(), AsyncValueViewBase::Showing::data);
}

// A pressed Retry goes with its state; the focus must not fall out of the view (to the window's first
// control) but come back to the Retry of the next failure, or to the data's first control.
TEST(AsyncValueView, FocusInsideAStateMovesToTheNextState) {
    // The outside button stands before the view in the window, so it is the control that would
    // catch a lost focus.
    ThemedHost host(Brightness::light);
    auto* outside = new QPushButton("Outside");
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(outside);
    // Ignores the previous widget and returns a new button each time, so focus cannot survive
    // merely because a widget was reused.
    auto* view = new AsyncValueView<QStringList>([](const QStringList& items, QWidget*) -> QWidget* {
        auto* button = new QPushButton(items.join(", "));
        button->setObjectName("dataButton");
        return button;
    });
    view->setOnRetry([] {});
    layout->addWidget(view);
    host.setContent(box);
    host.show();
    host.activateWindow();
    // QApplication::focusWidget() reports a widget only in the active window, so without
    // activation the checks below would see null.
    QApplication::setActiveWindow(&host);
    test::drainEvents();

    const auto failed = AsyncValue<QStringList>::error(std::make_exception_ptr(std::runtime_error("x")));
    view->setValue(failed);
    test::drainEvents();
    auto* retry = view->findChild<QPushButton*>("errorStateRetry");
    ASSERT_NE(retry, nullptr);
    retry->setFocus(Qt::TabFocusReason);
    // A precondition, not the result: if Retry never had the focus, the following checks would
    // prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), retry);

    view->setValue(AsyncValue<QStringList>::loading());
    test::drainEvents();
    // The loading state offers no control here, so the view itself holds the focus until the next
    // state brings one.
    EXPECT_EQ(QApplication::focusWidget(), view);
    view->setValue(failed);
    test::drainEvents();
    // Looked up afresh, because the earlier retry pointer belongs to an error state that has been
    // replaced; do not use it after loading.
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<QPushButton*>("errorStateRetry"));
    view->setValue(AsyncValue<QStringList>::data({"AAPL"}));
    test::drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<QPushButton*>("dataButton"));

    // Focus elsewhere stays where it is.
    outside->setFocus(Qt::TabFocusReason);
    view->setValue(failed);
    test::drainEvents();
    // The same error that took back the focus above must leave it alone now, since it was not
    // inside the view.
    EXPECT_EQ(QApplication::focusWidget(), outside);
}

// Runs in German and checks only that the title is neither English nor empty, so rewording the
// translation does not break the test.
TEST(StateViews, EmptyStateTakesCatalogTextsOfItsPlace) {
    ThemedHost host(Brightness::light, "de");
    auto* empty = new EmptyState();
    host.setContent(empty);
    host.show();
    test::drainEvents();
    EXPECT_NE(empty->title(), "Nothing here yet");
    EXPECT_FALSE(empty->title().isEmpty());
    // Own texts stay as given and are never read as markup.
    auto* own = new EmptyState("<i>No accounts</i>", "Add one");
    host.setContent(own);
    test::drainEvents();
    EXPECT_EQ(own->title(), "<i>No accounts</i>");
    EXPECT_EQ(own->findChild<QLabel*>("stateMessageTitle")->textFormat(), Qt::PlainText);

    // Whatever the width, the wrapped message keeps its lines and the button stays whole.
    for (int width : {260, 480, 900}) {
        // A new host for each width keeps the layouts apart. The height stays at 420, so the
        // narrow case, where the message wraps most, also has to find room for the button.
        ThemedHost sized(Brightness::light, "en", QSize(width, 420));
        auto* button = createButton("Add account", ButtonVariant::filled);
        sized.setContent(new EmptyState({}, {}, "inbox", button));
        sized.show();
        test::drainEvents();
        // 40 is the min-height the style sheet gives a QPushButton; a smaller value means the
        // layout squeezed it. The width is printed when a check fails.
        EXPECT_GE(button->height(), 40) << width;
        // The button's geometry is in its parent's coordinates, so it has to lie wholly inside the
        // parent's rect.
        EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry())) << width;
    }
}

// The switch does not flip itself: a click passes the wished value to the callback, and value()
// changes only when the owner calls setValue.
TEST(CompactSwitch, AsksTheOwnerAndIsDisabledWithoutCallback) {
    ThemedHost host(Brightness::light);
    bool asked = false;
    auto* sw = new CompactSwitch(
        false, [&asked](bool v) { asked = v; }, "Hide amounts");
    host.setContent(sw);
    host.show();
    EXPECT_EQ(sw->size(), QSize(56, 32));
    sw->click();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(sw->value());  // the owner has not changed it yet
    sw->setValue(true);
    EXPECT_TRUE(sw->value());
    EXPECT_EQ(sw->toolTip(), "Hide amounts");
    // An empty callback leaves nobody to ask, so the switch has to be disabled. This one lives on
    // the stack and needs no host.
    CompactSwitch disabled(true, {}, "Locked");
    EXPECT_FALSE(disabled.isEnabled());
}

TEST(AppPage, FloatingButtonSitsAboveTheFloatingNavigation) {
    ThemedHost host(Brightness::light, "en", QSize(600, 400));
    auto* fab = createButton("Add", ButtonVariant::filled, "add");
    auto* page = new AppPage("Accounts", new QWidget, {}, fab);
    host.setContent(page);
    host.show();
    test::drainEvents();
    const int lowBottom = fab->geometry().bottom();
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: on a page 400 px
    // high, a bottom of 383 leaves 400 - 1 - 383 = 16 px.
    EXPECT_EQ(page->height() - 1 - lowBottom, 16);
    FloatingNavInset::set(host.content()->parentWidget(), 72);
    // One pixel less and one more makes the page lay itself out twice with the new inset and ends
    // at the old height, so the two positions can be compared: 383 - 311 = 72.
    page->resize(page->width(), page->height() - 1);
    page->resize(page->width(), page->height() + 1);
    EXPECT_EQ(lowBottom - fab->geometry().bottom(), 72);
    EXPECT_EQ(page->title(), "Accounts");
}

// The content is 2000 px high in a 300 px window, so there is something to scroll; a bar without
// range would clamp 120 back to 0. No events are drained between scrolling and checking, so the
// page has to set the property at once.
TEST(AppPage, AppBarLiftsWhileContentScrollsUnderIt) {
    ThemedHost host(Brightness::light, "en", QSize(400, 300));
    auto* scroll = new QScrollArea;
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    scroll->setWidget(tall);
    scroll->setWidgetResizable(true);
    auto* page = new AppPage("<b>Holdings</b>", scroll);
    host.setContent(page);
    host.show();
    test::drainEvents();
    EXPECT_EQ(page->findChild<QLabel*>("appBarTitle")->textFormat(), Qt::PlainText);
    // An unset property also reads as false, so the page need not set it before the first scroll.
    EXPECT_FALSE(page->appBar()->property("scrolledUnder").toBool());
    scroll->verticalScrollBar()->setValue(120);
    EXPECT_TRUE(page->appBar()->property("scrolledUnder").toBool());
    scroll->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(page->appBar()->property("scrolledUnder").toBool());
}

// Every kit view in both themes, as a reviewer sees them.
QWidget* kitGallery(Brightness brightness) {
    auto* body = new QScrollArea;
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setProperty("kitRole", "scrollBody");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 24);
    column->setSpacing(0);

    column->addWidget(new AppSectionHeader("GENERAL"));
    // Builds one settings row. The title takes the spare width and pushes the rest to the right;
    // an empty value or a null trailing widget is left out.
    auto row = [](const QString& icon, const QString& title, const QString& value, QWidget* trailing) {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(16, 10, 12, 10);
        h->setSpacing(16);
        auto* i = new IconLabel(icon, 24);
        h->addWidget(i);
        auto* t = new QLabel(title);
        h->addWidget(t, 1);
        if (!value.isEmpty()) {
            auto* v = new QLabel(value);
            // Written directly, without setTextColor: the row is not shown yet, so the first
            // polish still picks the property up.
            v->setProperty("textColor", "onSurfaceVariant");
            h->addWidget(v);
        }
        if (trailing) h->addWidget(trailing);
        return w;
    };
    // Has a callback that does nothing, because without one the switch would be drawn disabled.
    auto* privacy = new CompactSwitch(
        true, [](bool) {}, "Privacy mode");
    column->addWidget(new AppGroupedSection({row("palette", "Theme", "System", nullptr), new AppGroupDivider,
                                             row("language", "Language", "English", nullptr), new AppGroupDivider,
                                             row("visibility_off", "Privacy mode", {}, privacy)}));
    column->addWidget(new AppSectionHeader("DATA"));
    column->addWidget(new AppListRowCard(row("attach_money", "Base currency", "USD", nullptr)));
    column->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(createButton("Save", ButtonVariant::filled, "check"));
    buttons->addWidget(createButton("Retry", ButtonVariant::tonal, "refresh"));
    buttons->addWidget(createButton("Export", ButtonVariant::outlined));
    buttons->addWidget(createButton("Cancel", ButtonVariant::text));
    buttons->addWidget(createButton("Delete", ButtonVariant::destructive, "delete"));
    auto* disabled = createButton("Disabled", ButtonVariant::filled);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    // The stretch takes the spare width, so the buttons keep their natural size at the left.
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    // Called once the content has its layout, as QScrollArea requires; the scroll area now owns
    // the content.
    body->setWidget(content);
    (void)brightness;
    return new AppPage("Settings", body, {createIconButton("search", "Search"), createIconButton("more_vert", "More")},
                       createButton("New", ButtonVariant::filled, "add"));
}

// Builds a form with filled, empty, checked and tabular inputs, so that one picture covers many of
// the sheet's input and table rules.
QWidget* inputsGallery() {
    auto* body = new QWidget;
    auto* form = new QGridLayout(body);
    form->setContentsMargins(24, 8, 24, 24);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(12);
    auto* name = new QLineEdit;
    name->setPlaceholderText("Account name");
    auto* focused = new QLineEdit("Brokerage");
    // The render test finds the field by this name to give it the focus, so the picture shows the
    // focus ring.
    focused->setObjectName("focusedInput");
    auto* currency = new QComboBox;
    currency->addItems({"USD", "HKD", "CNY"});
    auto* quantity = new QDoubleSpinBox;
    quantity->setValue(12.5);
    auto* notes = new QPlainTextEdit("Notes");
    notes->setFixedHeight(72);
    auto* check = new QCheckBox("Include in net worth");
    check->setChecked(true);
    auto* radio = new QRadioButton("Average cost");
    radio->setChecked(true);
    auto* rowsModel = new QStandardItemModel(3, 3);
    rowsModel->setHorizontalHeaderLabels({"Symbol", "Quantity", "Value"});
    const char* rows[3][3] = {{"AAPL", "10", "$1,890.20"}, {"MSFT", "4", "$1,702.44"}, {"VOO", "2.5", "$1,130.00"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rowsModel->setItem(r, c, new QStandardItem(rows[r][c]));
    auto* table = new DataTable;
    // The table becomes the model's parent, so the model is deleted with the table.
    rowsModel->setParent(table);
    table->setSourceModel(rowsModel);
    table->setColumnKind(1, DataTable::Column::number);
    table->setColumnKind(2, DataTable::Column::money);
    table->setStretchColumn(0);
    // Room for the header and exactly three rows; a fourth row in the model needs the 3 changed
    // too, or the table has to scroll.
    table->setFixedHeight(DataTable::kHeaderHeight + 3 * DataTable::kRowHeight + 2);
    form->addWidget(new QLabel("Name"), 0, 0);
    form->addWidget(name, 0, 1);
    form->addWidget(new QLabel("Platform"), 1, 0);
    form->addWidget(focused, 1, 1);
    form->addWidget(new QLabel("Currency"), 2, 0);
    form->addWidget(currency, 2, 1);
    form->addWidget(new QLabel("Quantity"), 3, 0);
    form->addWidget(quantity, 3, 1);
    form->addWidget(notes, 4, 1);
    form->addWidget(check, 5, 1);
    form->addWidget(radio, 6, 1);
    form->addWidget(table, 7, 0, 1, 2);
    // Row 8 is empty and takes the spare height, so the fields stay together at the top.
    form->setRowStretch(8, 1);
    return new AppPage("New account", body);
}

// Each block closes its host before the next one opens, so no window outlives its picture. The
// checks only ask that save returned something not empty; no pixels are compared, so a wrong
// colour does not fail here.
TEST(KitScreens, RenderEveryViewInLightAndDark) {
    for (Brightness b : kBoth) {
        {
            ThemedHost host(b);
            host.setContent(kitGallery(b));
            EXPECT_FALSE(host.save("kit_page_sections_buttons").isEmpty());
        }
        {
            ThemedHost host(b, "en", QSize(640, 640));
            host.setContent(inputsGallery());
            host.show();
            // The host is shown first so that the field can take the focus before the picture is
            // made.
            host.findChild<QLineEdit*>("focusedInput")->setFocus();
            EXPECT_FALSE(host.save("kit_inputs").isEmpty());
        }
        {
            ThemedHost host(b, "en", QSize(480, 360));
            host.setContent(new EmptyState({}, {}, "inbox", createButton("Add account", ButtonVariant::filled, "add")));
            EXPECT_FALSE(host.save("kit_empty_state").isEmpty());
        }
        {
            ThemedHost host(b, "en", QSize(480, 360));
            host.setContent(new ErrorState("No network connection.", [] {}));
            EXPECT_FALSE(host.save("kit_error_state").isEmpty());
        }
        {
            ThemedHost host(b, "zh", QSize(480, 360));
            // Only loading and an error are shown here, so the builder is there just to complete
            // the view.
            auto* view = new AsyncValueView<int>([](const int&, QWidget*) { return new QWidget; });
            host.setContent(view);
            EXPECT_FALSE(host.save("kit_async_loading").isEmpty());
            view->setValue(AsyncValue<int>::error(std::make_exception_ptr(Failure(FailureKind::timeout, "t"))));
            EXPECT_FALSE(host.save("kit_async_error_zh").isEmpty());
        }
    }
}

}  // namespace
}  // namespace qv
