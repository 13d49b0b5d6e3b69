// Floating controls (the navigation bar floating over narrow windows, a page's floating button) never hide
// the end of a page: scrolled to its end, the last row or field sits above both.
#include "core/widgets/app_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "core/widgets/forms/page_parts.h"

namespace qv {
namespace {

// Pumps the event loop four rounds because clearance settles in steps: a resize queues a second
// measurement through keepClearLater(), and a changed margin or room can post a further layout
// request, which makes the page measure again.
void settleClearance() {
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

enum class BodyKind { scrollColumn, plainForm, dayList };

// One shown window with an AppPage in it. The pointers don't own anything: the host is the parent
// at the top, so the page, the body and the button go when the rig goes out of scope.
struct ClearanceRig {
    QWidget host;
    AppPage* page = nullptr;
    QAbstractScrollArea* area = nullptr;
    QWidget* last = nullptr;  // the last row or field, for scroll areas of widgets
    LazyDayList* list = nullptr;

    ClearanceRig(BodyKind kind, bool withFab, int inset) {
        // The inset is set on the host, not the page, so the page has to pick it up from above
        // itself.
        FloatingNavInset::set(&host, inset);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* body = nullptr;
        if (kind == BodyKind::scrollColumn) {
            auto* column = new ScrollColumn;
            QList<QWidget*> rows;
            for (int i = 0; i < 30; ++i) rows << new QPushButton(QStringLiteral("Row %1").arg(i));
            column->setRows(rows);
            last = rows.back();
            body = area = column;
        } else if (kind == BodyKind::plainForm) {
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            auto* form = new QWidget;
            auto* fields = new QVBoxLayout(form);
            // `last` is reassigned on each pass and ends on the final field, number 24.
            for (int i = 0; i < 25; ++i) fields->addWidget(last = new QLineEdit(QStringLiteral("Field %1").arg(i)));
            scroll->setWidget(form);
            body = area = scroll;
        } else {
            list = new LazyDayList;
            std::vector<DayListItem> items;
            for (int i = 0; i < 60; ++i) {
                DayListItem item;
                // Integer division puts three items on each day, newest first: items 0 to 2 fall
                // on 1 January 2025, items 3 to 5 one day earlier, and item 59 nineteen days
                // earlier, on 13 December 2024.
                item.day = QDate(2025, 1, 1).addDays(-i / 3);
                item.title = QStringLiteral("Item %1").arg(i);
                items.push_back(item);
            }
            list->setItems(std::move(items));
            body = area = list;
        }
        QWidget* fab = withFab ? new QPushButton(QStringLiteral("Add transaction")) : nullptr;
        page = new AppPage(QStringLiteral("Page"), body, {}, fab);
        layout->addWidget(page);
        // The app bar takes 64 of the 700 pixels, which leaves 636 for the body.
        host.resize(860, 700);
        host.show();
        // Row positions and scroll ranges are read later, so layout must have run before the
        // constructor returns.
        settleClearance();
    }

    // The last row's rect in page coordinates, scrolled to the end.
    QRect lastRect() {
        // The maximum already includes the room the page added, as the rig settled before this
        // call.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settleClearance();
        if (list) {
            const QModelIndex end = list->model()->index(list->model()->rowCount() - 1, 0);
            // visualRect() answers in viewport coordinates. Mapping to the page makes the rect
            // comparable with the button's geometry, as the button is a child of the page.
            const QRect r = list->visualRect(end);
            return QRect(list->viewport()->mapTo(page, r.topLeft()), r.size());
        }
        return QRect(last->mapTo(page, QPoint(0, 0)), last->size());
    }
    // With an inset of 88 on a 700 pixel page this is 612; without an inset it is the page's
    // bottom edge.
    int barTop() const { return page->height() - FloatingNavInset::of(page); }
};

// Checks both directions: the last row must clear the controls, yet stay within 120 pixels of the
// room they take. For a button 56 high over an inset of 88 the clearance is 88 + 56 + 32 = 176, so
// on a 700 pixel page the row must end below 404.
TEST(AppPageClearance, TheEndOfEveryScrollingBodyScrollsClearOfTheBarAndTheButton) {
    struct Case {
        const char* why;
        BodyKind kind;
        bool fab;
        int inset;
    };
    const Case cases[] = {
        {"rows under a button and the bar", BodyKind::scrollColumn, true, 88},
        {"rows under a button alone", BodyKind::scrollColumn, true, 0},
        {"form fields under the bar", BodyKind::plainForm, false, 88},
        {"form fields under a button and the bar", BodyKind::plainForm, true, 88},
        {"a day list under a button and the bar", BodyKind::dayList, true, 88},
        {"a day list under the bar", BodyKind::dayList, false, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClearanceRig rig(c.kind, c.fab, c.inset);
        const QRect last = rig.lastRect();
        // An empty rect intersects nothing, so without this check a row that was not laid out
        // could pass the button test.
        ASSERT_TRUE(last.isValid());
        EXPECT_LE(last.bottom(), rig.barTop()) << "under the navigation bar";
        if (c.fab) {
            const QRect fab = rig.page->floatingActionButton()->geometry();
            EXPECT_FALSE(last.intersects(fab)) << "under the floating button at y " << fab.top() << ", row ends "
                                               << last.bottom();
        }
        // The room is what the controls take, not a screen of blank space.
        EXPECT_GT(last.bottom(), rig.page->height() - rig.page->floatingClearance() - 120);
    }
}

TEST(AppPageClearance, TheRoomFollowsTheBarWhenTheWindowNarrows) {
    ClearanceRig rig(BodyKind::dayList, true, 0);
    // The baseline holds the button's share alone, so the checks below need only the difference
    // the bar makes.
    const int wide = rig.list->bottomRoom();
    // No resize happens here: the page re-measures because its event() handles the inset's change
    // event.
    FloatingNavInset::set(&rig.host, 88);  // the shell's bar starts floating
    settleClearance();
    EXPECT_EQ(rig.list->bottomRoom(), wide + 88);
    const QRect last = rig.lastRect();
    EXPECT_FALSE(last.intersects(rig.page->floatingActionButton()->geometry()));
    EXPECT_LE(last.bottom(), rig.barTop());
    // Going back to 0 shows that the room is worked out afresh each time and doesn't pile up.
    FloatingNavInset::set(&rig.host, 0);
    settleClearance();
    EXPECT_EQ(rig.list->bottomRoom(), wide);
}

}  // namespace
}  // namespace qv
