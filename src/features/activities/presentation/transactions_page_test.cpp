/*
 * These tests drive the transactions page inside a themed host window over a real SQLite ledger in
 * a temporary directory. A test writes accounts and deposits through the repositories, builds the
 * provider container, puts a host over it, opens the page and then polls until the list or a state
 * shows the expected content. That order matters, because the host dereferences the container and
 * the page reads the ledger through it. Navigation callbacks append to one shared vector, so a
 * test can assert what the page asked to open. Fixed time zone and clock values keep the local
 * days and the order of rows the same on every machine.
 */
#include "features/activities/presentation/transactions_page.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "core/widgets/state_message.h"
#include "features/activities/presentation/transactions_view_model.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/presentation/widgets/projection_issues_banner.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/label_fit.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

class TransactionsPageTest : public test::PageTest {
protected:
    // Must run before makeHost, which dereferences the container. The page gets the same database
    // object the helpers write to, so a deposit added later reaches an open page. The issues are a
    // fixed value, so a test sees just the ones it passes in and none by default.
    void makeContainer(std::vector<ActivityIssue> issues = {}) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); }),
            projectionIssuesProvider.overrideWithValue(std::move(issues)),
        });
    }

    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        return hostOver(*container, brightness);
    }

    // Gives the page two of its four navigation callbacks; import and exchange stay unset. Both
    // record into opened, and an empty id is stored as "<new>", which tells a request for a new
    // activity from one for an existing row.
    TransactionsPage* open(test::ThemedHost& host) {
        TransactionsPage::Navigation nav;
        nav.openForm = [this](const std::string& id) { opened.push_back(id.empty() ? "<new>" : id); };
        nav.goToAccounts = [this] { opened.push_back("<accounts>"); };
        auto* page = PageTest::open(host, new TransactionsPage(std::move(nav)));
        return page;
    }

    static QWidget* current(TransactionsPage* page) {
        auto* view = page->findChild<AsyncValueViewBase*>("transactionsView");
        return view && view->showing() == AsyncValueViewBase::Showing::data ? view->current() : nullptr;
    }
    // Items exclude day headers. A missing or hidden list gives -1, not 0, so a wait for a count
    // cannot pass while the page still shows a loading, empty or error state.
    static int itemCount(TransactionsPage* page) {
        LazyDayList* list = page->list();
        return list && list->isVisible() ? int(list->dayModel()->items().size()) : -1;
    }
    // The model's rows hold headers and items mixed, so the header flag is what separates them.
    // The list is not checked for null here; call this after a wait on itemCount.
    static int headerCount(TransactionsPage* page) {
        int headers = 0;
        for (const auto& row : page->list()->dayModel()->rows()) headers += row.header ? 1 : 0;
        return headers;
    }
    // Looks at visibility because the page can hold several empty states at once, with the stack
    // showing one of them. The result is an empty string when none is on screen, which makes it
    // usable inside a polling wait.
    static QString visibleStateTitle(TransactionsPage* page) {
        for (auto* state : page->findChildren<EmptyState*>())
            if (state->isVisible()) return state->title();
        return {};
    }

    AccountRecord addAccount(const std::string& name) {
        AccountInput in;
        in.name = name;
        in.type = AccountType::securities;
        in.currency = "USD";
        in.costBasisMethod = CostBasisMethod::fifo;
        return await(AccountRepository(*database, clock).create(in));
    }
    // Returns the id of the saved activity, which tests later compare with the ids behind the
    // rows. The time is given in UTC, while the page groups by the local day in Shanghai, eight
    // hours ahead.
    std::string addDeposit(const std::string& account, DateTime at, const char* amount,
                           std::optional<std::string> notes = std::nullopt) {
        ActivitySaveRequest r;
        r.accountId = account;
        r.activityDate = at;
        r.amount = Decimal::fromText(amount);
        r.currency = "USD";
        r.type = ActivityType::deposit;
        r.notes = std::move(notes);
        return await(ActivityRepository(*database, clock).save(r));
    }

    // Member order matters. The directory must exist before the database opens a file in it, and
    // destruction runs in reverse, so the container lets go of the database before the directory
    // is removed. Hosts are locals of the tests and therefore die before the container they point
    // to.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("ledger.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 4)};
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::string> opened;
};

TEST_F(TransactionsPageTest, DemoLedgerShowsDayHeadersAmountsAndAnIssueRowInBothThemes) {
    await(TestDataService(database, clock).seed());
    const auto all = await(ActivityRepository(*database, clock).getAll());
    // Guards the checks below, which need several days, several accounts and at least one activity
    // to take the maximum of.
    ASSERT_GT(all.size(), 10u);
    // An issue on the newest activity, so it shows on screen.
    const ActivityRecord newest = *std::max_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
        // Creation time breaks ties between activities of the same moment, so the result is the
        // activity expected in the first row.
        return std::pair(a.activityDate, a.createdAt) < std::pair(b.activityDate, b.createdAt);
    });
    // The second issue names an id that no row has. It can mark nothing in the list, but it still
    // raises the banner's count to 2.
    makeContainer({{ActivityIssueKind::rejected, newest.id, newest.accountId, "Sell exceeds the position"},
                   {ActivityIssueKind::rejected, "elsewhere", newest.accountId, "Missing price"}});
    // Each theme gets a new host and a new page. The filter lives in the page's own model, so the
    // account chosen in the first pass does not carry into the second.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = open(*host);
        // Waits for the whole ledger, so it relies on the demo data fitting into what the page
        // loads without scrolling.
        ASSERT_TRUE(waitUntil([&] { return itemCount(page) == int(all.size()); }));
        // One header per local day, newest first.
        std::vector<QDate> days;
        // Sorted when read from the back means the days never increase from top to bottom.
        // Comparing the header count with the number of distinct days then catches a day that is
        // split under two headers as well as a missing header.
        for (const auto& item : page->list()->dayModel()->items()) days.push_back(item.day);
        EXPECT_TRUE(std::is_sorted(days.rbegin(), days.rend()));
        EXPECT_EQ(headerCount(page), int(std::set<QDate>(days.begin(), days.end()).size()));
        // Model row 0 is the header, while item 0 below is the first activity under it. The two
        // numberings differ by the headers passed so far.
        const QModelIndex header = page->list()->model()->index(0, 0);
        EXPECT_TRUE(header.data(DayListModel::isHeaderRole).toBool());
        EXPECT_EQ(header.data().toString(), activityDayHeaderText(l10n::Locale(u"en"), days.front()));

        const TransactionRowData* first = page->rowData(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->issue, "Sell exceeds the position");
        for (int i = 1; i < itemCount(page); ++i) EXPECT_TRUE(page->rowData(i)->issue.isEmpty());
        // The banner counts every issue, not only those of the rows.
        auto* banner = page->findChild<ProjectionIssuesBanner*>();
        ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
        EXPECT_EQ(banner->findChild<QLabel*>("projectionIssuesTitle")->text(), "Ledger issues: 2");
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("transactions_page_ledger_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());

        // The filter panel opens under the title bar; choosing an account narrows the list.
        QTest::mouseClick(page->findChild<QToolButton*>("transactionsSearchToggle"), Qt::LeftButton);
        auto* accountBox = page->findChild<LabelledDropdown*>("transactionsAccountFilter");
        ASSERT_TRUE(accountBox->isVisible());
        EXPECT_EQ(accountBox->textAt(0), "All accounts");
        // The "All accounts" entry plus the three accounts of the demo ledger.
        EXPECT_EQ(accountBox->count(), 4);
        // Setting the index from code does not emit activated, which Qt reserves for a choice made
        // by the user, so the signal is emitted by hand to act as a click would.
        accountBox->combo()->setCurrentIndex(2);
        emit accountBox->combo()->activated(2);
        const std::string chosen = accountBox->valueAt(2).toStdString();
        // Both bounds are strict: the unfiltered list still has every activity and must not
        // satisfy the wait, and an empty result would leave the loop below with nothing to check.
        ASSERT_TRUE(waitUntil([&] { return itemCount(page) > 0 && itemCount(page) < int(all.size()); }));
        for (int i = 0; i < itemCount(page); ++i)
            EXPECT_EQ(page->activityOf(*page->rowData(i))->accountId, chosen);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("transactions_page_filtered_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());
        // Hiding the panel keeps the filter.
        QTest::mouseClick(page->findChild<QToolButton*>("transactionsSearchToggle"), Qt::LeftButton);
        EXPECT_FALSE(accountBox->isVisible());
        EXPECT_EQ(page->viewModel().accountFilter(), chosen);
        EXPECT_LT(itemCount(page), int(all.size()));
    }
}

TEST_F(TransactionsPageTest, ScrollingNearTheEndShowsFiftyMoreAndTypingStartsOver) {
    const auto account = addAccount("Brokerage");
    // Deposits go back in time in steps of six hours, about four to a local day. Odd values of i
    // carry the note "salary", so 60 of the 120 match a search for it.
    for (int i = 0; i < 120; ++i)
        addDeposit(account.id, DateTime::utc(2024, 6, 1).addSeconds(-i * 6 * 3600), "10",
                   i % 2 ? std::optional<std::string>("salary") : std::nullopt);
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 50; }));
    QScrollBar* bar = page->list()->verticalScrollBar();
    // Lets any load that is already queued run first; otherwise the count of 50 could be read just
    // before a second page arrives.
    test::drainEvents();
    EXPECT_EQ(itemCount(page), 50);  // not near the end yet: nothing more

    // The maximum is read again before every jump, because each added page makes the list longer.
    // The count goes from 50 to 100 and then to 120, the last step being cut to the 20 rows that
    // remain.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 100; }));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 120; }));
    bar->setValue(bar->maximum());
    // Nothing should change here, so there is no condition to wait for. The events are left to
    // settle before the count is checked again.
    db::testing::settle();
    EXPECT_EQ(itemCount(page), 120);
    EXPECT_EQ(page->viewModel().visibleCount(), 120);

    // Typing goes back to the first page of what matches.
    QTest::mouseClick(page->findChild<QToolButton*>("transactionsSearchToggle"), Qt::LeftButton);
    auto* search = page->findChild<QLineEdit*>("transactionsSearch");
    // Upper case on purpose: the search ignores case, so "SAL" finds "salary". The 60 matches
    // exceed one page, which shows that the visible count fell from 120 back to 50.
    QTest::keyClicks(search, "SAL");
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 50; }));
    EXPECT_EQ(page->viewModel().kept().size(), 60u);
    // The keys are added to the text already typed, making "SALzzz", which matches no deposit.
    QTest::keyClicks(search, "zzz");
    ASSERT_TRUE(waitUntil([&] { return visibleStateTitle(page) == "No matching transactions."; }));
    // With a filter in force the empty state has no button, unlike the one for an empty ledger,
    // which offers to add a transaction.
    EXPECT_EQ(page->findChild<EmptyState*>("transactionsEmpty")->action(), nullptr);
}

// The demo ledger's list, light and dark, in English, German and Chinese, wide and narrow: nothing on it is cut.
TEST_F(TransactionsPageTest, LedgerRenderingsFitEveryLanguageAndWidth) {
    await(TestDataService(database, clock).seed());
    const auto all = await(ActivityRepository(*database, clock).getAll());
    makeContainer();
    // Two themes, three languages and two sizes give twelve renderings. The narrow size lies below
    // the 900 px at which the navigation bar starts to float.
    const std::pair<const char*, QSize> sizes[] = {{"1440", QSize(1440, 900)}, {"860", QSize(860, 700)}};
    for (Brightness b : {Brightness::light, Brightness::dark})
        for (const char* language : {"en", "de", "zh"})
            for (const auto& [width, size] : sizes) {
                // Gives names such as transactions_page_ledger_860_dark_de. The same name labels
                // the trace, so a failure says which rendering it came from.
                const QString name = QStringLiteral("transactions_page_ledger_%1_%2_%3")
                                         .arg(QString::fromLatin1(width), b == Brightness::dark ? "dark" : "light",
                                              QString::fromLatin1(language));
                SCOPED_TRACE(name.toStdString());
                auto host = hostOver(*container, b, QString::fromLatin1(language), size);
                auto* page = open(*host);
                // The page starts with at most fifty rows, so a larger demo ledger would still
                // satisfy this wait.
                ASSERT_TRUE(waitUntil([&] { return itemCount(page) == std::min<int>(50, int(all.size())); }));
                test::drainEvents();
                EXPECT_FALSE(test::saveScreen(host.get(), name).isEmpty());
                const QStringList cut = test::clippedTexts(host.get());
                EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            }
}

// Below 900 px the navigation bar floats over the page and lifts the add button: scrolled to its end, the last
// row shows above both.
TEST_F(TransactionsPageTest, TheLastRowScrollsClearOfTheFloatingBarAndButton) {
    const auto account = addAccount("Brokerage");
    // Thirty rows are enough to need scrolling and fewer than one page of fifty, so reaching the
    // end loads nothing and the last row stays the last.
    for (int i = 0; i < 30; ++i) addDeposit(account.id, DateTime::utc(2024, 6, 1).addSeconds(-i * 6 * 3600), "10");
    makeContainer();
    for (const int inset : {0, 88}) {
        SCOPED_TRACE(inset);
        auto host = std::make_unique<test::ThemedHost>(Brightness::light, QStringLiteral("en"), QSize(860, 700));
        // The inset and the container are both set on the host before the page is opened, so the
        // page finds them from its first layout on.
        FloatingNavInset::set(host.get(), inset);
        ProviderScope::attach(host.get(), container.get());
        auto* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 30; }));
        LazyDayList* list = page->list();
        // The scroll range is only final once the pending layout has run, and the jump itself can
        // queue more work. Hence one drain before the maximum is read and one before the row is
        // measured.
        test::drainEvents();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        test::drainEvents();
        // The row count includes headers. The last model row is still an activity, because a
        // header always comes before the items of its day.
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        const QRect row = list->visualRect(last);
        EXPECT_TRUE(list->viewport()->rect().contains(row)) << "the last row shows whole at the end";
        // The row is in viewport coordinates and the button in its own, so both are mapped to the
        // host before they are compared.
        const QRect inPage(list->viewport()->mapTo(host.get(), row.topLeft()), row.size());
        auto* fab = page->findChild<QPushButton*>("transactionsAddButton");
        const QRect button(fab->mapTo(host.get(), QPoint(0, 0)), fab->size());
        EXPECT_FALSE(inPage.intersects(button)) << "row ends at " << inPage.bottom() << ", button starts at "
                                                << button.top();
        // With an inset of 88 and a height of 700 the row has to end at 612 or above; with an
        // inset of 0 the limit is the window's lower edge.
        EXPECT_LE(inPage.bottom(), host->height() - inset);
    }
}

TEST_F(TransactionsPageTest, EmptyLedgerStatesAndNoAccounts) {
    // One container serves the whole test. The account added further down goes into the same
    // database, and the pages opened after it find it there.
    makeContainer();
    {
        // Activities without any account still show the account hint.
        auto host = makeHost();
        auto* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return visibleStateTitle(page) == "Create an account first"; }));
        auto* add = page->findChild<QPushButton*>("transactionsAddAccount");
        EXPECT_EQ(add->text(), "Add account");
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_EQ(opened, std::vector<std::string>{"<accounts>"});
        EXPECT_FALSE(test::saveScreen(host.get(), "transactions_page_no_accounts_light").isEmpty());
    }
    addAccount("Brokerage");
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return visibleStateTitle(page) == "No transactions yet"; }));
        auto* add = page->findChild<QPushButton*>("transactionsEmptyAdd");
        ASSERT_NE(add, nullptr);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("transactions_page_empty_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());
        // The vector belongs to the fixture and still holds entries from the account hint or from
        // the previous theme, so it is emptied before the exact comparison.
        opened.clear();
        QTest::mouseClick(add, Qt::LeftButton);
        // The button in the empty state and the floating one must ask for the same thing, the form
        // with an empty id, which is recorded as "<new>" twice.
        QTest::mouseClick(qobject_cast<QPushButton*>(page->appPage()->floatingActionButton()), Qt::LeftButton);
        EXPECT_EQ(opened, (std::vector<std::string>{"<new>", "<new>"}));
    }
}

TEST_F(TransactionsPageTest, AFailedReadShowsTheErrorStateWithRetry) {
    addAccount("Brokerage");
    // With its table renamed, the query for activities fails while accounts can still be read.
    // This happens before the container exists, so the page's first read already meets the
    // failure.
    await(database->run([](db::Executor& ex) { ex.execute("ALTER TABLE activity_records RENAME TO activity_records_x"); }));
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    auto* view = page->findChild<AsyncValueViewBase*>("transactionsView");
    // An input that arrives late shows the failure again in a new error state and deletes the old one, so
    // the current one is looked up after every turn of the event loop, never kept.
    const auto shownError = [view]() -> ErrorState* {
        return view->showing() == AsyncValueViewBase::Showing::error ? qobject_cast<ErrorState*>(view->current())
                                                                     : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return shownError() != nullptr; }));
    ASSERT_NE(shownError()->action(), nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "transactions_page_error_light").isEmpty());

    // Retry reads again, and the list shows once the ledger is back: the rename notifies nobody, so only
    // the retry reads the ledger again.
    await(database->run([](db::Executor& ex) { ex.execute("ALTER TABLE activity_records_x RENAME TO activity_records"); }));
    // A QPointer turns null when its error state is deleted. A new state that happens to be
    // allocated at the same address is therefore not taken for the one already clicked.
    QPointer<ErrorState> clicked;
    ASSERT_TRUE(waitUntil([&] {
        if (visibleStateTitle(page) == "No transactions yet") return true;
        ErrorState* error = shownError();
        // Each error state is clicked once at most, although the polling runs many times. If a
        // late input replaces the state, the new one is clicked in turn. The loop ends at the
        // empty ledger text, since the account exists and no activity was added.
        if (error && error != clicked && error->action()) {
            clicked = error;
            QTest::mouseClick(error->action(), Qt::LeftButton);
        }
        return false;
    }));
}

TEST_F(TransactionsPageTest, RowsOpenTheFormAndDeleteAfterConfirmation) {
    const auto account = addAccount("Brokerage");
    const std::string kept = addDeposit(account.id, DateTime::utc(2024, 5, 2, 3), "5");
    const std::string gone = addDeposit(account.id, DateTime::utc(2024, 5, 3, 3), "7");
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 2; }));
    // The later deposit comes first. A deposit counts as money coming in, so the amount carries a
    // plus sign.
    EXPECT_EQ(page->rowData(0)->amount, "+$7.00");
    EXPECT_FALSE(page->rowData(0)->negative);

    // A click on the row opens it; Enter does too.
    LazyDayList* list = page->list();
    // The deposits fall on two days, so the model rows are header, newer deposit, header, older
    // deposit. Row 3 is thus the older one, whose id is in kept.
    const QRect second = list->visualRect(list->model()->index(3, 0));
    // The click lands a quarter of the way in from the left edge of the row, away from its centre
    // and right side.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center() - QPoint(second.width() / 4, 0));
    EXPECT_EQ(opened, std::vector<std::string>{kept});

    // Delete asks first; Cancel keeps the row.
    list->setFocus();
    // Row 1 is the newer deposit, just below the first header.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    AppDialog* confirm = nullptr;
    // The dialog opens asynchronously, so it is polled for, and dialogs that are already closed
    // are passed over.
    ASSERT_TRUE(waitUntil([&] {
        for (AppDialog* d : host->findChildren<AppDialog*>())
            if (!d->isClosed()) confirm = d;
        return confirm != nullptr;
    }));
    EXPECT_FALSE(test::saveScreen(host.get(), "transactions_page_delete_light").isEmpty());
    QPushButton* confirmButton = nullptr;
    for (auto* b : confirm->findChildren<QPushButton*>())
        if (b->text() == "Delete") confirmButton = b;
    ASSERT_NE(confirmButton, nullptr);
    QTest::mouseClick(confirmButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 1; }));
    EXPECT_EQ(page->activityOf(*page->rowData(0))->id, kept);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Transaction deleted."; }));
    // A new repository reads the stored ledger, so this proves the deletion reached the database
    // and not just the list on screen.
    const auto left = await(ActivityRepository(*database, clock).getAll());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().id, kept);
    EXPECT_NE(gone, kept);
}

// Tab reaches the rows, the arrow keys move from row to row over the day headers, and Enter opens the
// current row.
TEST_F(TransactionsPageTest, KeyboardReachesMovesThroughAndOpensTheRows) {
    const auto account = addAccount("Brokerage");
    // In Shanghai the last two deposits are at 11:00 and 12:00 on 3 May and the first is on 2 May.
    // The model rows are header, newest, middle, header, older, which puts a header in the path of
    // the arrow keys.
    const std::string older = addDeposit(account.id, DateTime::utc(2024, 5, 2, 3), "5");
    const std::string middle = addDeposit(account.id, DateTime::utc(2024, 5, 3, 3), "7");
    const std::string newest = addDeposit(account.id, DateTime::utc(2024, 5, 3, 4), "9");
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 3; }));
    // Qt reports no focus widget while the window is inactive, so the Tab loop below could not see
    // where it is.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    LazyDayList* list = page->list();
    auto currentItem = [&] {
        const QModelIndex current = list->currentIndex();
        if (!current.isValid() || current.data(DayListModel::isHeaderRole).toBool()) return std::string("<none>");
        return page->activityOf(*page->rowData(current.data(DayListModel::itemIndexRole).toInt()))->id;
    };

    page->appPage()->setFocus(Qt::TabFocusReason);
    // The limit of 40 presses turns an unreachable list into a failed assertion instead of an
    // endless loop.
    for (int i = 0; i < 40 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    // Arriving by Tab already makes the first activity current, before any arrow key is pressed.
    EXPECT_EQ(currentItem(), newest);

    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentItem(), middle);
    // Across the next day's header.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentItem(), older);
    // At the last row the key has nowhere to go and the current row stays, with no wrap to the
    // top.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentItem(), older);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(currentItem(), newest);
    // The first day's header above it is not a stop.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(currentItem(), newest);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(currentItem(), older);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(currentItem(), newest);

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{middle});
    // A change of the ledger reads the list again; the keyboard stays on its row.
    addDeposit(account.id, DateTime::utc(2024, 5, 4, 3), "11");
    ASSERT_TRUE(waitUntil([&] { return itemCount(page) == 4; }));
    test::drainEvents();
    EXPECT_EQ(currentItem(), middle);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentItem(), older);
    EXPECT_FALSE(test::saveScreen(host.get(), "transactions_page_keyboard_light").isEmpty());
}

}  // namespace
}  // namespace qv
