/*
 * Drives the three review pages against a real database file and checks both what they show and
 * what they write. The fixture's helpers write through the repositories or by SQL, while the pages
 * read the same database through the provider container. Since the pages update asynchronously,
 * the tests wait for a visible result before the next step. Most page tests first look at the
 * pages in both themes without changing data, then open a fresh page for the actions. The last
 * test covers the text and filter functions without a database or a page.
 */
#include "features/activities/presentation/duplicate_activities_page.h"
#include "features/activities/presentation/needs_review_page.h"
#include "features/activities/presentation/review_rows.h"
#include "features/activities/presentation/transfer_review_page.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/state_message.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Gives each test its own temporary database, a clock moved by hand and a container wired to both
// the pages and the helpers. Members are destroyed in reverse order, so the container goes before
// the database, and the database before the directory that holds its file.
class ReviewPagesTest : public test::PageTest {
protected:
    ReviewPagesTest() {
        // The override makes the pages use the fixture's database. The constructor body runs after
        // all members are initialised, so database is already open even though it is declared
        // further down.
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{databaseStateProvider.overrideWithValue(database)});
    }

    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        // Every host made in a test shares the one container, so a second page starts from the
        // same ledger as the first.
        return hostOver(*container, brightness);
    }
    static QString suffix(Brightness b) { return b == Brightness::dark ? "dark" : "light"; }

    // A new repository for each call is enough, because its data lives in the shared database and
    // clock.
    ActivityRepository repo() { return ActivityRepository(*database, clock); }
    std::vector<ActivityRecord> live() { return await(repo().getAll()); }
    ActivityRecord byId(const std::string& id) {
        for (auto& a : live())
            if (a.id == id) return a;
        // Records a failure without stopping the test; the empty record lets the remaining checks
        // still run and report.
        ADD_FAILURE() << "no activity " << id;
        return {};
    }

    AccountRecord addAccount(const std::string& name, const std::string& currency = "USD") {
        AccountInput in;
        in.name = name;
        in.type = AccountType::securities;
        in.currency = currency;
        in.costBasisMethod = CostBasisMethod::fifo;
        return await(AccountRepository(*database, clock).create(in));
    }
    // Saves one activity through the repository and returns its id. The currency is USD whatever
    // the account's own is, so amounts in different accounts stay comparable.
    std::string add(const std::string& account, ActivityType type, DateTime at, const char* amount,
                    std::optional<std::string> notes = std::nullopt, std::optional<ActivitySubtype> subtype = {}) {
        ActivitySaveRequest r;
        r.accountId = account;
        r.activityDate = at;
        r.amount = Decimal::fromText(amount);
        r.currency = "USD";
        r.type = type;
        r.notes = std::move(notes);
        r.subtype = subtype;
        return await(repo().save(r));
    }
    void flag(const std::vector<std::string>& ids) {
        // The flag is set by SQL, past the repository. The last argument to execute() names the
        // changed table and the kind of change. The ids are captured by value so the job owns its
        // copy.
        await(database->run([ids](db::Executor& ex) {
            for (const auto& id : ids)
                ex.execute("UPDATE activity_records SET needs_review = 1 WHERE id = ?", {id},
                           {{"activity_records", db::UpdateKind::Update}});
        }));
    }

    // Declared first, so the time zone is in place before the other members are created and is
    // restored after they are gone.
    testing::ScopedTimeZone tz{"Europe/Berlin"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("review.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 2, 1, 9)};
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(ReviewPagesTest, NeedsReviewListsFlaggedRowsDeletesAndMarksAllReviewed) {
    const auto account = addAccount("Brokerage");
    // The three flagged rows are added in the order August, July, September, so neither insertion
    // order nor its reverse matches the expected list. Sorting by date, newest first, gives
    // newest, drip, older.
    const auto drip = add(account.id, ActivityType::dividend, DateTime::utc(2024, 8, 2, 10), "12.5", std::nullopt,
                          ActivitySubtype::drip);
    const auto older = add(account.id, ActivityType::deposit, DateTime::utc(2024, 7, 1, 10), "100");
    const auto newest = add(account.id, ActivityType::withdrawal, DateTime::utc(2024, 9, 9, 10), "40");
    add(account.id, ActivityType::deposit, DateTime::utc(2024, 9, 10, 10), "1");  // not flagged
    flag({drip, older, newest});

    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        std::vector<std::string> opened;
        auto* page = open(*host, new NeedsReviewPage([&](const std::string& id) { opened.push_back(id); }));
        // model() is null until the first scan has delivered rows and the content is built, so it
        // has to be tested before rowCount().
        ASSERT_TRUE(waitUntil([&] { return page->model() && page->model()->rowCount() == 3; }));
        const auto& rows = page->model()->rows();
        EXPECT_EQ(rows[0].activity.id, newest);
        EXPECT_EQ(rows[2].activity.id, older);
        EXPECT_EQ(rows[1].title, "Dividend");
        // Checks the subtitle from end to end: date, account name, subtype and the amount 12.5
        // written out with two decimals.
        EXPECT_EQ(rows[1].subtitle, "2024-08-02 · Brokerage · DRIP · $12.50");
        EXPECT_EQ(page->findChild<QLabel*>("needsReviewCount")->text(), "3");
        EXPECT_FALSE(test::saveScreen(host.get(), "needs_review_page_flagged_" + suffix(b)).isEmpty());
        auto* list = page->findChild<QListView*>("needsReviewList");
        const QRect first = list->visualRect(list->model()->index(0, 0));
        // The centre of a row lies well away from the bin, so this click must open the row.
        // Exactly one entry in opened shows that it did so once.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        EXPECT_EQ(opened, std::vector<std::string>{newest});
    }

    auto host = makeHost();
    auto* page = open(*host, new NeedsReviewPage);
    ASSERT_TRUE(waitUntil([&] { return page->model() && page->model()->rowCount() == 3; }));
    // The bin deletes at once, without asking and without opening the row.
    auto* list = page->findChild<QListView*>("needsReviewList");
    const QRect first = list->visualRect(list->model()->index(0, 0));
    // The bin sits at the end of the centred column, at most 880 wide.
    const int column = std::min(880, first.width() - 32);
    const int columnRight = first.left() + (first.width() - column) / 2 + column - 1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(columnRight - 22, first.center().y()));
    // The row disappears by way of the database and a new scan, not directly on the click, so the
    // test has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 2; }));
    // Four activities were added and one deleted; the unflagged deposit is among the three left.
    EXPECT_EQ(live().size(), 3u);

    QTest::mouseClick(page->findChild<QPushButton*>("needsReviewConfirmAll"), Qt::LeftButton);
    // Confirming clears the flag on the two remaining rows, which leaves nothing to list and
    // brings up the empty state.
    ASSERT_TRUE(showing(page, "needsReviewView", AsyncValueViewBase::Showing::empty));
    EXPECT_EQ(snackbar(*host), "Activities marked as reviewed");
    // Reads the ledger again to show that the flags were cleared in the database and not just
    // hidden on the page.
    for (const auto& a : live()) EXPECT_FALSE(a.needsReview) << a.id;
    EXPECT_FALSE(test::saveScreen(host.get(), "needs_review_page_empty_light").isEmpty());
}

TEST_F(ReviewPagesTest, DuplicatesGroupLargestFirstKeepOldestAndMerge) {
    const auto account = addAccount("Brokerage");
    std::vector<std::string> triple;
    for (int i = 0; i < 3; ++i) {
        // A minute between saves gives the copies distinct creation times, so that "oldest" has
        // one answer: the first id in the vector.
        clock.advanceSeconds(60);
        // Only the third copy has a note. It must still join the group, as notes play no part in
        // matching.
        triple.push_back(add(account.id, ActivityType::deposit, DateTime::utc(2024, 3, 4, 10), "100",
                             i == 2 ? std::optional<std::string>("bank ref 7") : std::nullopt));
    }
    std::vector<std::string> pair;
    for (int i = 0; i < 2; ++i) {
        clock.advanceSeconds(60);
        // Both copies have a different note, which the merge at the end has to combine.
        pair.push_back(add(account.id, ActivityType::withdrawal, DateTime::utc(2024, 5, 6, 10), "20",
                           std::string(i == 0 ? "first note" : "second note")));
    }
    add(account.id, ActivityType::deposit, DateTime::utc(2024, 3, 5, 10), "100");  // another day: no group

    // The second run also opens the groups, so the two themes together cover the closed and the
    // open state.
    std::vector<std::pair<Brightness, bool>> runs = {{Brightness::light, false}, {Brightness::dark, true}};
    for (const auto& [b, expand] : runs) {
        auto host = makeHost(b);
        auto* page = open(*host, new DuplicateActivitiesPage);
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<ExpandableRow*>("duplicateGroupRow").size() == 2; }));
        auto groups = page->findChildren<QWidget*>("duplicateGroup");
        ASSERT_EQ(groups.size(), 2);
        // The group of three comes first although the pair is dated two months later, so size
        // decides the order and not date. Each group is identified by its oldest member.
        EXPECT_EQ(groups[0]->property("firstActivityId").toString().toStdString(), triple[0]);
        EXPECT_EQ(groups[1]->property("firstActivityId").toString().toStdString(), pair[0]);
        auto* rowOfThree = groups[0]->findChild<ExpandableRow*>();
        EXPECT_TRUE(rowOfThree->header()->findChildren<QLabel*>().size() >= 2);
        bool titled = false;
        // The header has several labels in no assumed order, so any one of them with this text is
        // enough.
        for (auto* l : rowOfThree->header()->findChildren<QLabel*>())
            titled |= l->text() == QStringLiteral("Deposit · ×3");
        EXPECT_TRUE(titled);
        if (expand) {
            rowOfThree->setExpanded(true);
            groups[1]->findChild<ExpandableRow*>()->setExpanded(true);
            test::drainEvents();
            // A late change of the ledger may have drawn the list again meanwhile: the groups stay open.
            QWidget* three = nullptr;
            // Looked up again by its first id, since a redraw replaces the group widgets and the
            // pointers taken earlier may no longer be valid.
            for (QWidget* g : page->findChildren<QWidget*>("duplicateGroup"))
                if (g->property("firstActivityId").toString().toStdString() == triple[0]) three = g;
            ASSERT_NE(three, nullptr);
            EXPECT_TRUE(three->findChild<ExpandableRow*>()->isExpanded());
            const auto members = three->findChildren<QLabel*>("duplicateMemberText");
            ASSERT_EQ(members.size(), 3);
            // Members are listed oldest first, each with the first eight characters of its id.
            EXPECT_EQ(members[0]->text(), QString::fromStdString("2024-03-04 · posted · " + triple[0].substr(0, 8)));
        }
        EXPECT_FALSE(test::saveScreen(host.get(), "duplicate_activities_page_groups_" + suffix(b)).isEmpty());
    }

    auto host = makeHost();
    auto* page = open(*host, new DuplicateActivitiesPage);
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QWidget*>("duplicateGroup").size() == 2; }));
    // Finds the group afresh on each use, because the actions below cause the list to be drawn
    // again. It returns null when the group is gone, which the waits below allow for.
    const auto groupOf = [&](const std::string& firstId) -> QWidget* {
        for (QWidget* g : page->findChildren<QWidget*>("duplicateGroup"))
            if (g->property("firstActivityId").toString().toStdString() == firstId) return g;
        return nullptr;
    };
    // A member's own bin deletes just that one, at once.
    groupOf(triple[0])->findChild<ExpandableRow*>()->setExpanded(true);
    // Index 2 is the newest copy. Of the six activities five remain, and the group shrinks from
    // three members to two.
    QTest::mouseClick(groupOf(triple[0])->findChildren<QToolButton*>("duplicateMemberDelete")[2], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return live().size() == 5; }));
    // The ledger changes before the page does, so the page is waited for separately; the next
    // click needs the redrawn group.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* g = groupOf(triple[0]);
        return g && g->findChildren<QLabel*>("duplicateMemberText").size() == 2;
    }));
    QTest::mouseClick(groupOf(triple[0])->findChild<QPushButton*>("duplicatesKeepOldest"), Qt::LeftButton);
    // One copy alone is no duplicate, so the whole group leaves the list and just the pair
    // remains.
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QWidget*>("duplicateGroup").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Duplicate activities removed"; }));
    std::set<std::string> ids;
    for (const auto& a : live()) ids.insert(a.id);
    // The oldest is kept. The third went by its own bin, the second by the "keep oldest" button.
    EXPECT_TRUE(ids.count(triple[0]));
    EXPECT_FALSE(ids.count(triple[1]));
    EXPECT_FALSE(ids.count(triple[2]));

    QTest::mouseClick(page->findChildren<QWidget*>("duplicateGroup")[0]->findChild<QPushButton*>("duplicatesMerge"),
                      Qt::LeftButton);
    ASSERT_TRUE(showing(page, "duplicatesView", AsyncValueViewBase::Showing::empty));
    EXPECT_EQ(snackbar(*host), "Duplicate metadata merged");
    // The merge keeps the older record and joins the two notes, older one first.
    EXPECT_EQ(byId(pair[0]).notes, std::optional<std::string>("first note · second note"));
    // Left are the oldest of the three, the merged withdrawal and the deposit of the other day.
    EXPECT_EQ(live().size(), 3u);
    EXPECT_FALSE(test::saveScreen(host.get(), "duplicate_activities_page_empty_light").isEmpty());
}

TEST_F(ReviewPagesTest, TransferReviewSuggestsLinksAndMarksExternal) {
    const auto a = addAccount("Brokerage");
    const auto b = addAccount("Savings");
    // The same amount on the same day, two hours apart and in different accounts, makes this out
    // and in leg the one pair to be suggested.
    const auto out = add(a.id, ActivityType::transferOut, DateTime::utc(2024, 4, 1, 10), "500");
    const auto in = add(b.id, ActivityType::transferIn, DateTime::utc(2024, 4, 1, 12), "500");
    // No outgoing transfer has this amount, so this leg gets no suggestion and is left for the
    // "external" step.
    const auto lone = add(b.id, ActivityType::transferIn, DateTime::utc(2024, 6, 1, 10), "75");
    const auto linked = add(a.id, ActivityType::transferOut, DateTime::utc(2024, 6, 2, 10), "9");
    // Gives the transfer a group id directly, so that it counts as already linked before any page
    // is opened.
    await(database->run([linked](db::Executor& ex) {
        ex.execute("UPDATE activity_records SET source_group_id = 'g' WHERE id = ?", {linked},
                   {{"activity_records", db::UpdateKind::Update}});
    }));

    for (Brightness br : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(br);
        std::vector<std::string> opened;
        auto* page = open(*host, new TransferReviewPage([&](const std::string& id) { opened.push_back(id); }));
        ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
        ASSERT_EQ(page->suggestions().size(), 1u);
        // The suggestion's id is made from both legs, outgoing first. The same text is expected
        // later as their group id.
        EXPECT_EQ(page->suggestions()[0].id, "link:" + out + ":" + in);
        // Both suggested legs are still listed next to the lone one: a suggestion alone does not
        // link anything.
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("transferLeg").size() == 3; }));
        // The progress bar is removed once matching is done, not merely hidden.
        EXPECT_EQ(page->findChild<QProgressBar*>("transfersProgress"), nullptr);
        auto* suggestion = page->findChild<ListRow*>("transferSuggestion");
        EXPECT_EQ(suggestion->title(), "2024-04-01 · Brokerage · USD 500");
        EXPECT_EQ(suggestion->subtitle(), "2024-04-01 · Savings · USD 500");
        // Newest first; the leg with a group id is not listed.
        const auto legs = page->findChildren<ListRow*>("transferLeg");
        // The June leg is newer than the two of April, so it leads the list.
        EXPECT_EQ(legs[0]->property("activityId").toString().toStdString(), lone);
        EXPECT_EQ(legs[0]->subtitle(), "transfer_in");
        QTest::mouseClick(legs[0]->findChild<QToolButton*>("transferEdit"), Qt::LeftButton);
        EXPECT_EQ(opened, std::vector<std::string>{lone});
        EXPECT_FALSE(test::saveScreen(host.get(), "transfer_review_page_unpaired_" + suffix(br)).isEmpty());
    }

    auto host = makeHost();
    auto* page = open(*host, new TransferReviewPage);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QPushButton*>("transferLink") != nullptr; }));
    QTest::mouseClick(page->findChild<QPushButton*>("transferLink"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Transfer pair linked"; }));
    // Both the suggestion data and its button must be gone, so the model and the widgets are
    // checked to have followed the link.
    ASSERT_TRUE(waitUntil([&] { return page->suggestions().empty() && !page->findChild<QPushButton*>("transferLink"); }));
    // Linking writes the same group id to both legs, which is what takes them off the unmatched
    // list.
    EXPECT_EQ(byId(out).sourceGroupId, std::optional<std::string>("link:" + out + ":" + in));
    EXPECT_EQ(byId(in).sourceGroupId, std::optional<std::string>("link:" + out + ":" + in));

    // With the pair linked, the lone leg is the only one left, so the findChild() below cannot
    // pick another.
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("transferLeg").size() == 1; }));
    QTest::mouseClick(page->findChild<ListRow*>("transferLeg")->findChild<QToolButton*>("transferMarkExternal"),
                      Qt::LeftButton);
    // Marking the last leg as external empties the page without giving that leg a partner.
    ASSERT_TRUE(showing(page, "transfersView", AsyncValueViewBase::Showing::empty));
    EXPECT_EQ(snackbar(*host), "Transfer marked as external");
    EXPECT_EQ(byId(lone).isExternal, std::optional<bool>(true));
    EXPECT_FALSE(test::saveScreen(host.get(), "transfer_review_page_empty_light").isEmpty());
}

TEST_F(ReviewPagesTest, AFailedReadShowsTheErrorStateAndAFailedMatchStopsTheBar) {
    const auto a = addAccount("Brokerage");
    // Has to be saved before the table is renamed, since saving writes to that same table.
    add(a.id, ActivityType::transferOut, DateTime::utc(2024, 4, 1, 10), "500");
    // The ledger table gone: every read of it fails.
    await(database->run([](db::Executor& ex) { ex.execute("ALTER TABLE activity_records RENAME TO activity_records_x"); }));
    auto host = makeHost();
    auto* page = open(*host, new TransferReviewPage);
    ASSERT_TRUE(showing(page, "transfersView", AsyncValueViewBase::Showing::error));
    // A failed match must also end the loading state, otherwise the progress bar would run on for
    // good.
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(page->suggestions().empty());
    // The text of the message is left open; the test just requires that the failure is reported.
    EXPECT_FALSE(snackbar(*host).isEmpty());
    EXPECT_FALSE(test::saveScreen(host.get(), "transfer_review_page_error_light").isEmpty());

    // The two other pages run through the same check, each in its own host, with the table still
    // missing.
    for (QWidget* other : {static_cast<QWidget*>(new NeedsReviewPage), static_cast<QWidget*>(new DuplicateActivitiesPage)}) {
        auto h = makeHost();
        h->setContent(other);
        h->show();
        // The cast tells which of the two pages this is and so which view name to look for.
        const char* view = qobject_cast<NeedsReviewPage*>(other) ? "needsReviewView" : "duplicatesView";
        EXPECT_TRUE(showing(other, view, AsyncValueViewBase::Showing::error)) << view;
    }
}

TEST_F(ReviewPagesTest, EveryPageOverTheDemoLedgerInBothThemes) {
    await(TestDataService(database, clock).seed());
    auto all = live();
    // Sorted newest first, so that the picks by position below do not depend on the order of the
    // read.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.activityDate > b.activityDate; });
    // The rows at 0, 2 and 5 are used next; the check stops the test before an index could run
    // past the end.
    ASSERT_GT(all.size(), 6u);
    // Three rows an import flagged, two copies of a dividend, and transfers between the demo accounts.
    flag({all[0].id, all[2].id, all[5].id});
    // Points into all, which is not changed after the sort. The copies below go to the database
    // only, so the pointer stays valid.
    const ActivityRecord* dividend = nullptr;
    for (const auto& a : all)
        if (a.type == "dividend" && !dividend) dividend = &a;
    ASSERT_NE(dividend, nullptr);
    for (int i = 0; i < 2; ++i) {
        ActivitySaveRequest copy;
        // The copies repeat the account, date, amount, currency, type and asset of the original,
        // so with it they form one group of three.
        copy.accountId = dividend->accountId;
        copy.activityDate = dividend->activityDate;
        copy.amount = dividend->amount;
        copy.currency = dividend->currency;
        copy.type = ActivityType::dividend;
        copy.assetId = dividend->assetId;
        copy.notes = dividend->notes;
        clock.advanceSeconds(30);
        await(repo().save(copy));
    }
    const std::string usd = TestDataService::kAccountIds[1], hkd = TestDataService::kAccountIds[2];
    add(usd, ActivityType::transferOut, DateTime::utc(2024, 11, 20, 2), "2000");
    // Four hours after the outgoing leg and, as add() sets USD for both, in the same currency:
    // this is the pair that gives the one suggestion.
    add(hkd, ActivityType::transferIn, DateTime::utc(2024, 11, 20, 6), "2000");
    add(hkd, ActivityType::transferIn, DateTime::utc(2024, 12, 2, 6), "350");

    for (Brightness b : {Brightness::light, Brightness::dark}) {
        {
            auto host = makeHost(b);
            auto* page = open(*host, new NeedsReviewPage);
            // Just the three rows flagged above are expected, so the demo data must not bring
            // flagged rows of its own.
            ASSERT_TRUE(waitUntil([&] { return page->model() && page->model()->rowCount() == 3; }));
            EXPECT_FALSE(test::saveScreen(host.get(), "needs_review_page_ledger_" + suffix(b)).isEmpty());
        }
        {
            auto host = makeHost(b);
            auto* page = open(*host, new DuplicateActivitiesPage);
            // The single group is the copied dividend; the demo ledger must hold no other
            // duplicates.
            ASSERT_TRUE(waitUntil([&] { return page->findChildren<ExpandableRow*>("duplicateGroupRow").size() == 1; }));
            page->findChild<ExpandableRow*>("duplicateGroupRow")->setExpanded(true);
            test::drainEvents();
            ASSERT_TRUE(waitUntil([&] { return page->findChildren<QLabel*>("duplicateMemberText").size() == 3; }));
            // Checked after the wait and through a new lookup, so the group must have stayed open
            // even if the list was redrawn.
            EXPECT_TRUE(page->findChild<ExpandableRow*>("duplicateGroupRow")->isExpanded());
            EXPECT_FALSE(test::saveScreen(host.get(), "duplicate_activities_page_ledger_" + suffix(b)).isEmpty());
        }
        {
            auto host = makeHost(b);
            auto* page = open(*host, new TransferReviewPage);
            ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
            // Three legs are exactly those added above, which also shows that the demo ledger has
            // no unmatched transfers itself.
            ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("transferLeg").size() == 3; }));
            EXPECT_EQ(page->suggestions().size(), 1u);
            EXPECT_FALSE(test::saveScreen(host.get(), "transfer_review_page_ledger_" + suffix(b)).isEmpty());
        }
    }
}

// Moves the focus by Tab from the page until it reaches `target`; false when it never does.
bool tabTo(QWidget* page, QWidget* target) {
    page->setFocus(Qt::TabFocusReason);
    // The limit of 40 steps ends the search when the target is not in the tab order. The key goes
    // to the widget that has the focus at that moment, or to the window when none has it.
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page->window(), Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// The review lists by keyboard: Tab reaches the rows, the arrow keys move through them, Enter opens.
TEST_F(ReviewPagesTest, KeyboardReachesMovesThroughAndOpensTheRows) {
    const auto a = addAccount("Brokerage");
    const auto b = addAccount("Savings");
    // The names follow the order expected on the page: the dates fall from September to July, and
    // newest comes first.
    const auto first = add(a.id, ActivityType::deposit, DateTime::utc(2024, 9, 9, 10), "40");
    const auto second = add(a.id, ActivityType::deposit, DateTime::utc(2024, 8, 2, 10), "12.5");
    const auto third = add(a.id, ActivityType::deposit, DateTime::utc(2024, 7, 1, 10), "100");
    flag({first, second, third});
    const auto legNewest = add(b.id, ActivityType::transferIn, DateTime::utc(2024, 6, 1, 10), "75");
    const auto legOlder = add(a.id, ActivityType::transferOut, DateTime::utc(2024, 3, 2, 10), "9");
    const auto legOldest = add(b.id, ActivityType::transferIn, DateTime::utc(2024, 1, 2, 10), "3");

    {
        auto host = makeHost();
        std::vector<std::string> opened;
        auto* page = open(*host, new NeedsReviewPage([&](const std::string& id) { opened.push_back(id); }));
        ASSERT_TRUE(waitUntil([&] { return page->model() && page->model()->rowCount() == 3; }));
        host->activateWindow();
        // Keyboard focus is reported only for the active window, so the test stops here if
        // activation fails.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        auto* list = page->findChild<QListView*>("needsReviewList");
        ASSERT_TRUE(tabTo(page, list));
        // Reaching the list by Tab must already make the first row current, without an arrow key.
        EXPECT_EQ(list->currentIndex().row(), 0);
        // Starting from row 0, two steps down and one up lead over 1 and 2 back to 1.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Return);
        // Enter opens the current row, not the first one, and does so once.
        EXPECT_EQ(opened, std::vector<std::string>{second});
    }
    {
        auto host = makeHost();
        std::vector<std::string> opened;
        auto* page = open(*host, new TransferReviewPage([&](const std::string& id) { opened.push_back(id); }));
        // Rows added to a shown page become visible one turn of the event loop later.
        ASSERT_TRUE(waitUntil([&] {
            // All three legs must be visible and matching must be over, as Tab skips hidden
            // widgets and a redraw could replace the rows.
            const auto rows = page->findChildren<ListRow*>("transferLeg");
            return !page->loading() && rows.size() == 3 &&
                   std::all_of(rows.begin(), rows.end(), [](ListRow* r) { return r->isVisible(); });
        }));
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        const auto legs = page->findChildren<ListRow*>("transferLeg");
        auto focusedLeg = [] {
            auto* row = qobject_cast<ListRow*>(QApplication::focusWidget());
            return row ? row->property("activityId").toString().toStdString() : std::string("<none>");
        };
        ASSERT_TRUE(tabTo(page, legs[0]));
        EXPECT_EQ(focusedLeg(), legNewest);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(focusedLeg(), legOlder);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(focusedLeg(), legOldest);
        // No wrapping round at either end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(focusedLeg(), legOldest);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(focusedLeg(), legOlder);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(opened, std::vector<std::string>{legOlder});
        // From the middle leg the first Up reaches the top and the second must stay there, which
        // checks the upper end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(focusedLeg(), legNewest);
        EXPECT_FALSE(test::saveScreen(host.get(), "transfer_review_page_keyboard_light").isEmpty());
    }
}

TEST(ReviewRowsTest, DescribeAndMemberTexts) {
    ActivityRecord a;
    a.id = "abc";
    a.accountId = "acc";
    a.assetId = "x";
    a.type = "transfer_out";
    a.currency = "HKD";
    a.activityDate = DateTime::utc(2024, 12, 31, 23);
    a.quantity = Decimal::fromText("3.50");
    a.status = "pending";
    // With no accounts or assets known, the texts below contain no name at all, not an id in its
    // place.
    const ReviewNames names = ReviewNames::of({}, {});
    // A missing leg is written as a single dash.
    EXPECT_EQ(describeTransferLeg(nullptr, names), QStringLiteral("\u2014"));
    // Without an amount the quantity is shown. The expected text comes from toString(), so the
    // test does not fix how 3.50 is written.
    EXPECT_EQ(describeTransferLeg(&a, names), "2024-12-31 · HKD " + QString::fromStdString(a.quantity->toString()));
    // Once an amount is set it takes precedence over the quantity, and its minus sign is kept.
    a.amount = Decimal::fromText("-12");
    EXPECT_EQ(describeTransferLeg(&a, names), "2024-12-31 · HKD -12");
    // Ids shorter than eight characters show whole.
    EXPECT_EQ(duplicateMemberText(a), "2024-12-31 · pending · abc");
    // Ten characters are cut to the first eight.
    a.id = "0123456789";
    EXPECT_EQ(duplicateMemberText(a), "2024-12-31 · pending · 01234567");

    ActivityRecord grouped = a;
    // A group id made only of spaces counts as none, so this leg is still unmatched.
    grouped.sourceGroupId = "  ";
    ActivityRecord external = a;
    external.id = "ext";
    // Drops out because it is marked as external, although it has no group id.
    external.isExternal = true;
    ActivityRecord paired = a;
    paired.id = "paired";
    paired.sourceGroupId = "g";
    ActivityRecord deposit = a;
    deposit.id = "dep";
    deposit.type = "deposit";
    // Of the four records the second is external, the third has a group and the fourth is a
    // deposit. Only the first remains, and it carries the id copied from a.
    const auto legs = unmatchedTransferLegs(ActivityRows({grouped, external, paired, deposit}));
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_EQ(legs[0].id, a.id);
}

}  // namespace
}  // namespace qv
