/*
 * Drives AccountDetailPage through its widgets over a real temporary database, while the summary,
 * kernel result and cash audit are fixed values. SetUp stores two accounts; open() builds a
 * container and a host and waits for the account's name in the title. Writes are checked in the
 * database as well as on the page. Reads and dialogs finish asynchronously, so the tests wait for
 * a visible state instead of assuming one, and let things settle before claiming that nothing
 * happened.
 */
#include "features/accounts/presentation/account_detail_page.h"

#include "core/database/tables/activity_records.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "features/accounts/data/account_detail_providers.h"
#include "kernel/aggregate.h"
#include "kernel/cash_audit.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QPointer>
#include <QFutureInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qv {
namespace {

// The page over a database of accounts, with the kernel's figures given rather than computed.
class AccountDetailPageTest : public test::PageTest {
protected:
    void SetUp() override {
        // HKD differs from the summary's USD, so a figure taken from the wrong currency would
        // show. The credit card below stands for a type without cash adjustment.
        brokerage = add("Brokerage", AccountType::securities, "HKD");
        card = add("Visa", AccountType::creditCard, "USD");
    }
    AccountRecord add(const std::string& name, AccountType type, const std::string& currency) {
        AccountInput in;
        in.name = name;
        in.type = type;
        in.currency = currency;
        in.costBasisMethod = CostBasisMethod::fifo;
        // An account number of blanks, which must not become a chip in the header.
        in.accountNumber = "  ";
        return await(AccountRepository(*database, *clock).create(in));
    }
    // Advanced fields as asked; the summary lists the brokerage with 12.5 of cash (in the base currency).
    void makeContainer(bool advanced, std::vector<ProviderOverride> extra = {}) {
        PortfolioSummary summary;
        summary.baseCurrency = "USD";
        AccountPortfolioResult r;
        r.accountId = brokerage.id;
        r.currency = "USD";
        r.cash = Decimal("12.5");
        summary.accounts.push_back(r);
        // The database and clock are the fixture's own, so writes made by the page can be read
        // back by a test. The kernel result is present but null, which is the case of an account
        // without a valuation.
        std::vector<ProviderOverride> overrides{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }),
            accessPolicyProvider.overrideWith(
                [advanced](Ref&) { return testing::experimentalFeaturesPolicy(advanced); }),
            portfolioSummaryProvider.overrideWithValue(summary),
            kernelResultProvider.overrideWithValue(nullptr),
            cashAuditProvider.overrideWithValue({}),
        };
        // Lets a test replace further providers, such as the account read itself in the loading
        // test.
        for (auto& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    AccountDetailPage* open(const AccountRecord& account, bool advanced = false) {
        makeContainer(advanced);
        host = hostOver(*container, Brightness::light);
        auto* page = PageTest::open(*host, new AccountDetailPage(account.id));
        // build() sets the title to the name only after the row has been read, so this waits until
        // loading is over.
        waitUntil([&] { return page->appPage()->title() == QString::fromStdString(account.name); });
        return page;
    }
    AppDialog* dialog() { return test::openDialog(*host); }
    bool noDialog() {
        // An absence can't be waited for, so a dialog that opens late gets time to appear before
        // the check.
        db::testing::settle(100);
        return test::shownDialog(*host) == nullptr;
    }
    QString snackbar() { return test::snackbarText(*host); }
    QStringList chips(QWidget* page) {
        QStringList out;
        for (auto* chip : page->findChildren<QAbstractButton*>("accountHeaderChip"))
            if (chip->isVisibleTo(page)) out << chip->text();
        return out;
    }
    std::vector<ActivityRecord> activities() {
        // Ordered by rowid, so that a test can index the rows in the order they were written.
        return await(database->run([](db::Executor& ex) { return ex.selectRows<ActivityRecord>("ORDER BY rowid"); }));
    }

    testing::TempDir dir;
    // Needs `dir` to be constructed first, so the two must stay in this order.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("detail.sqlite"));
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    AccountRecord brokerage;
    AccountRecord card;
    // Declared before `host` so that it is destroyed after it: the widgets in the host use this
    // container.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
};

TEST_F(AccountDetailPageTest, AdvancedFieldsAddChipsAndTheSnapshotsTab) {
    auto* page = open(brokerage, false);
    // The tab bar is created along with the body, so its presence shows that the account has been
    // laid out.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("accountDetailTabBar") != nullptr; }));
    EXPECT_EQ(page->tabCount(), 2);
    // isVisibleTo asks about the button relative to the page, so the answer doesn't depend on
    // whether the window itself is shown.
    EXPECT_FALSE(page->findChild<QToolButton*>("accountTabSnapshots")->isVisibleTo(page));
    EXPECT_TRUE(chips(page).isEmpty());  // an account number of blanks is no chip
    // A new page over a new container, as the policy is fixed when the container is made.
    page = open(brokerage, true);
    ASSERT_TRUE(waitUntil([&] { return chips(page) == QStringList{"Securities", "HKD", "FIFO", "Transactions"}; }));
    EXPECT_EQ(page->tabCount(), 3);
    EXPECT_TRUE(page->findChild<QToolButton*>("accountTabSnapshots")->isVisibleTo(page));
}

TEST_F(AccountDetailPageTest, CreditCardHasTheCashButtonButNoDialog) {
    auto* page = open(card);
    auto* cash = page->findChild<QToolButton*>("accountDetailCash");
    // The button is shown for an account of any type; it is the click handler that turns the
    // credit card away.
    ASSERT_TRUE(waitUntil([&] { return cash->isVisibleTo(page); }));
    cash->click();
    EXPECT_TRUE(noDialog());
}

TEST_F(AccountDetailPageTest, ArchivingAsksRestoringDoesNot) {
    auto* page = open(brokerage);
    auto* toggle = page->findChild<QToolButton*>("accountDetailArchive");
    ASSERT_TRUE(waitUntil([&] { return toggle->isVisibleTo(page); }));
    EXPECT_EQ(toggle->toolTip(), "Archive");
    toggle->click();
    AppDialog* confirm = dialog();
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>("confirmDialogCancel")->click();  // declined: nothing changes
    db::testing::settle(100);
    // Read from the database rather than from the page, so a change that was stored but not
    // displayed would be caught too.
    EXPECT_FALSE(await(AccountRepository(*database, *clock).getById(brokerage.id))->isArchived);

    toggle->click();
    confirm = dialog();
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>("confirmDialogConfirm")->click();
    // The tool tip changes after the write, the invalidation and the new read, so waiting for it
    // covers the whole round trip.
    ASSERT_TRUE(waitUntil([&] { return toggle->toolTip() == "Restore"; }));
    EXPECT_TRUE(waitUntil([&] { return snackbar() == "Saved."; }));
    host->messenger()->hideCurrent();
    toggle->click();
    // Restoring skips the confirmation; the tool tip below then has to return to "Archive" without
    // another click.
    EXPECT_TRUE(noDialog());
    ASSERT_TRUE(waitUntil([&] { return toggle->toolTip() == "Archive"; }));
    EXPECT_FALSE(await(AccountRepository(*database, *clock).getById(brokerage.id))->isArchived);
}

// Without a kernel result the dialog starts from zero; bad input does nothing, and a balance equal to the
// current one saves without writing.
TEST_F(AccountDetailPageTest, CashDialogIgnoresBadInputAndWritesOnlyADifference) {
    auto* page = open(brokerage);
    page->adjustCash();
    AppDialog* cash = dialog();
    ASSERT_NE(cash, nullptr);
    auto* target = cash->findChild<FormTextField*>("cashAdjustTarget");
    EXPECT_EQ(target->text(), "0");  // not the 12.5 of the summary, which is in the base currency
    EXPECT_EQ(target->suffix(), "HKD");
    // A negative number, letters, nothing at all and a second decimal point. After each attempt
    // the dialog must still be open, with Cancel usable.
    for (const char* bad : {"-5", "abc", "", "1.2.3"}) {
        target->setText(bad);
        cash->findChild<QPushButton*>("cashAdjustSave")->click();
        db::testing::settle(50);
        EXPECT_FALSE(cash->isClosed()) << bad;
        EXPECT_TRUE(cash->findChild<QPushButton*>("cashAdjustCancel")->isEnabled()) << bad;
    }
    // Zero equals the balance the dialog started from, so it closes and reports success while the
    // activities stay empty.
    target->setText("0");
    cash->findChild<QPushButton*>("cashAdjustSave")->click();
    // The dialog may be deleted once it closes, which would leave the raw pointer dangling. The
    // QPointer turns null instead, and null counts as closed.
    ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(cash)] { return !shown || shown->isClosed(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return snackbar() == "Saved."; }));
    EXPECT_TRUE(activities().empty());

    // Takes the first "Saved." away, so the later wait for the same text can't be met by the old
    // message.
    host->messenger()->hideCurrent();
    page->adjustCash();
    cash = dialog();
    ASSERT_NE(cash, nullptr);
    // The comma is accepted as a grouping mark. From a balance of 0 to a target of 1250.5 the
    // difference is +1250.5, so one deposit of that amount is written in the account's HKD.
    cash->findChild<FormTextField*>("cashAdjustTarget")->setText("1,250.5");
    cash->findChild<QPushButton*>("cashAdjustSave")->click();
    // The write and the refresh behind it can take a while on a busy machine.
    ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(cash)] { return !shown || shown->isClosed(); }, 20000));
    const auto written = activities();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].type, "deposit");
    EXPECT_EQ(written[0].amount, std::optional<Decimal>(Decimal("1250.5")));
    EXPECT_EQ(written[0].currency, "HKD");
    // The page says so once the dialog's result has come back, which may be a turn after it closed: hiding
    // the bar before then would leave this one to show during the cancel below.
    EXPECT_TRUE(waitUntil([&] { return snackbar() == "Saved."; }));

    // Cancel closes without a word.
    host->messenger()->hideCurrent();
    page->adjustCash();
    cash = dialog();
    ASSERT_NE(cash, nullptr);
    cash->findChild<QPushButton*>("cashAdjustCancel")->click();
    ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(cash)] { return !shown || shown->isClosed(); }));
    // Leaves time for a late message before checking that there is none.
    db::testing::settle(50);
    EXPECT_TRUE(snackbar().isEmpty());
}

TEST_F(AccountDetailPageTest, MissingAccountShowsTheAccountsFrame) {
    makeContainer(false);
    host = hostOver(*container, Brightness::light);
    // No account has this id. The read succeeds without a row, which must give the empty state and
    // not the error state.
    auto* page = PageTest::open(*host, new AccountDetailPage("gone"));
    ASSERT_TRUE(waitUntil([&] {
        auto* v = page->findChild<AsyncValueViewBase*>("accountDetailView");
        return v && v->showing() == AsyncValueViewBase::Showing::empty;
    }));
    EXPECT_EQ(page->appPage()->title(), "Accounts");
    EXPECT_FALSE(page->findChild<QToolButton*>("accountDetailArchive")->isVisibleTo(page));
    // Called directly because the button is hidden; with no row held, it returns before any dialog
    // is made.
    page->adjustCash();
    EXPECT_TRUE(noDialog());
}

// While the row loads the page shows the shared spinner; a failed read shows the error state, whose retry
// reads again.
TEST_F(AccountDetailPageTest, LoadingAndFailedReadsInBothThemes) {
    // Shared with the override's lambda, which keeps its own reference to the counter and to the
    // future below.
    auto attempts = std::make_shared<int>(0);
    auto pending = std::make_shared<QFutureInterface<std::optional<AccountRecord>>>();
    // Started but not finished until the end of the test, so the "slow" account stays in its
    // loading state for as long as it is looked at.
    pending->reportStarted();
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        *attempts = 0;
        makeContainer(false, {accountDetailProvider.overrideWith([attempts, pending](Ref&, const std::string& id) {
            ++*attempts;
            if (id == "slow") return pending->future();
            QFutureInterface<std::optional<AccountRecord>> failed;
            // The future is already finished with an exception when it is returned, so the
            // "broken" account fails without any waiting.
            failed.reportStarted();
            failed.reportException(std::make_exception_ptr(std::runtime_error("disk I/O error")));
            failed.reportFinished();
            return failed.future();
        })});
        // The order matters: "broken" comes last, so the host still holds the error page when the
        // retry button is looked up after the loop.
        for (const char* id : {"slow", "broken"}) {
            host = hostOver(*container, brightness);
            auto* page = PageTest::open(*host, new AccountDetailPage(id));
            const bool slow = std::string(id) == "slow";
            const auto state = slow ? AsyncValueViewBase::Showing::loading : AsyncValueViewBase::Showing::error;
            ASSERT_TRUE(waitUntil([&] { return page->findChild<AsyncValueViewBase*>("accountDetailView")->showing() == state; }));
            EXPECT_FALSE(page->findChild<QToolButton*>("accountDetailCash")->isVisibleTo(page));
            EXPECT_FALSE(host->save(slow ? "account_detail_page_loading" : "account_detail_page_error").isEmpty());
        }
        auto* retry = host->findChild<QPushButton*>("errorStateRetry");
        ASSERT_NE(retry, nullptr);
        // The counter already includes the reads made by both pages, so the retry is measured
        // against its present value and must add exactly one.
        const int before = *attempts;
        retry->click();
        EXPECT_TRUE(waitUntil([&] { return *attempts == before + 1; }));
    }
    // Finished after both themes are done, since the loading checks depend on it being open.
    pending->reportFinished();
}

}  // namespace
}  // namespace qv
