/*
 * Drives the accounts, portfolios and platforms pages through their real widgets, against a
 * database file in a temporary folder. The fixture holds that database, repositories that write to
 * it directly, and a provider container that hands the same database to the pages. A test usually
 * seeds rows through the repositories, opens a page in a themed host, acts by clicks or emitted
 * signals, then waits until the page or the database shows the result. Loops over themes and
 * languages reuse one database, so what one pass writes is still there in the next. Screens are
 * saved in these passes, while most exact texts are checked only in English.
 */
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/forms/switch_row.h"
#include "features/accounts/presentation/accounts_page.h"
#include "features/accounts/presentation/platforms_page.h"
#include "features/accounts/presentation/portfolios_page.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/platform_repository.h"
#include "portfolio/ledger/portfolio_repository.h"
#include "portfolio/presentation/portfolio_selector.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// Shared setup for the page tests. GoogleTest builds a new fixture for each test, so rows persist
// between the hosts of one test but not from one test to the next.
class AccountsPagesTest : public test::PageTest {
protected:
    // Members are initialized before this body runs, so the database is already open when the
    // container takes it. Tests start with the advanced features shown, and one that needs the
    // default policy replaces the container before it makes its host.
    AccountsPagesTest() { container = makeContainer(true); }

    // Builds the providers over the fixture's database, so that pages and repositories see the
    // same rows. With `advanced` false the access policy is not overridden and the provider's own
    // default applies.
    std::unique_ptr<ProviderContainer> makeContainer(bool advanced) {
        std::vector<ProviderOverride> overrides = {databaseStateProvider.overrideWithValue(database)};
        if (advanced) overrides.push_back(accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); }));
        return std::make_unique<ProviderContainer>(overrides);
    }

    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light,
                                               const QString& lang = QStringLiteral("en")) {
        // The host is bound to the container held at this moment. Assigning a new container later
        // does not move an existing host over to it.
        return hostOver(*container, brightness, lang);
    }

    // Titles of the shown account rows and group headers, in order ("# name" for headers).
    static std::vector<QString> accountLines(QWidget* page) {
        std::vector<QString> out;
        // An empty result means either that the view is absent or that it is not showing data, for
        // example while loading or when empty. This makes the function usable as a polling
        // condition from the moment the page opens.
        auto* view = page->findChild<AsyncValueViewBase*>("accountsView");
        if (!view || view->showing() != AsyncValueViewBase::Showing::data) return out;
        // Headers and rows are collected in one walk over the widget tree, which keeps them in
        // their relative order. Two separate searches by type would lose which row belongs under
        // which header.
        for (QWidget* w : view->current()->findChildren<QWidget*>()) {
            // The object name alone decides the cast, so these two names must stay reserved for a
            // QLabel header and a ListRow row.
            if (w->objectName() == "platformGroupHeader") out.push_back("# " + static_cast<QLabel*>(w)->text());
            if (w->objectName() == "accountRow") out.push_back(static_cast<ListRow*>(w)->title());
        }
        return out;
    }
    static ListRow* accountRow(QWidget* page, const QString& title) {
        // The first row with this title wins, so tests give their accounts distinct names. The
        // pointer should be fetched again after a change, because the list may have been rebuilt.
        for (auto* row : page->findChildren<ListRow*>("accountRow"))
            if (row->title() == title) return row;
        return nullptr;
    }

    // The open dialog (one that closed may still await its deletion).
    static AppDialog* dialog(QWidget& host) { return test::openDialog(host); }
    static bool noDialog(QWidget& host) { return test::noOpenDialog(host); }
    // Every theme and language; the light English one, which the checks that write run in, comes last.
    static std::vector<std::pair<Brightness, QString>> combos() {
        return {{Brightness::dark, "en"}, {Brightness::dark, "zh"}, {Brightness::light, "zh"}, {Brightness::light, "en"}};
    }
    // The same with the light English one first, so the later renderings show what it added.
    static std::vector<std::pair<Brightness, QString>> combosWritingFirst() {
        auto all = combos();
        // Rotating through reverse iterators by one moves the last element to the front and shifts
        // the others back: dark en, dark zh, light zh, light en becomes light en, dark en, dark
        // zh, light zh.
        std::rotate(all.rbegin(), all.rbegin() + 1, all.rend());
        return all;
    }
    // Triggers the entry by its visible text, so the text has to match the host's language. An
    // entry that is not in the menu is passed over without an error, and the failure then shows in
    // the caller's next check.
    static void chooseMenu(ListRow* row, const QString& entry) {
        auto* menu = row->findChild<PopupMenuButton*>();
        QMenu* popup = menu->openMenu();
        for (QAction* a : popup->actions())
            if (a->text() == entry) a->trigger();
        popup->close();
    }

    // Writes through the repository rather than the form, and returns the stored record so that
    // its id can be given to accounts.
    PlatformRecord addPlatform(const std::string& name, std::int64_t order, const std::string& kind = "broker",
                               bool active = true) {
        PlatformInput in;
        in.name = name;
        in.kind = kind;
        in.sortOrder = order;
        in.isActive = active;
        return await(platforms.save(in));
    }
    // The FIFO method is set for each type of account, even cash or a credit card. That lets a
    // test check that the page leaves the method out where it does not apply.
    AccountRecord addAccount(const std::string& name, std::optional<std::string> platformId, AccountType type,
                             const std::string& currency = "USD") {
        AccountInput in;
        in.name = name;
        in.type = type;
        in.currency = currency;
        in.costBasisMethod = CostBasisMethod::fifo;
        in.platformId = std::move(platformId);
        return await(accounts.create(in));
    }
    // A dozen accounts on three platforms, and one without.
    void seedDozen() {
        // The sort orders 0, 1 and 2 differ from the alphabetical order of the names, so a test
        // can tell which of the two the accounts page follows.
        const auto a = addPlatform("Interactive Brokers", 0);
        const auto b = addPlatform("招商银行", 1, "bank");
        const auto c = addPlatform("Coinbase", 2, "manual");
        // The accounts split into 4, 3, 3 and 2 without a platform, 12 in all. Several are added
        // out of name order, so a list that only kept insertion order would be noticed.
        addAccount("Individual brokerage", a.id, AccountType::securities);
        addAccount("Roth IRA", a.id, AccountType::securities);
        addAccount("Margin (HK)", a.id, AccountType::securities, "HKD");
        addAccount("Traditional IRA", a.id, AccountType::securities);
        addAccount("工资卡", b.id, AccountType::cash, "CNY");
        addAccount("储蓄账户", b.id, AccountType::cash, "CNY");
        addAccount("信用卡", b.id, AccountType::creditCard, "CNY");
        addAccount("Bitcoin vault", c.id, AccountType::crypto);
        addAccount("Ethereum staking", c.id, AccountType::crypto);
        addAccount("Trading", c.id, AccountType::crypto);
        addAccount("Home equity", std::nullopt, AccountType::other);
        addAccount("Emergency cash", std::nullopt, AccountType::cash, "EUR");
    }

    // Declaration order matters here. The folder must exist before the database file is opened in
    // it, and the repositories need the open database. Destruction runs in reverse, so the
    // container goes first and the folder last.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("accounts.sqlite"));
    testing::FakeClock clock;
    AccountRepository accounts{*database, clock};
    PlatformRepository platforms{*database, clock};
    PortfolioRepository portfolios{*database, clock};
    std::unique_ptr<ProviderContainer> container;
};

// Nothing is seeded, so each pass must reach the view's empty state rather than its data state.
TEST_F(AccountsPagesTest, EmptyAccountsPageInBothThemesAndLanguages) {
    for (const auto& [b, lang] : combos()) {
        {
            auto host = makeHost(b, lang);
            auto* page = open(*host, new AccountsPage);
            ASSERT_TRUE(showing(page, "accountsView", AsyncValueViewBase::Showing::empty));
            // Taken only after the wait above, since `current()` is the widget for the state being
            // shown and would be a different one during loading.
            auto* empty = page->findChild<AsyncValueViewBase*>("accountsView")->current();
            if (lang == "en") {
                // The empty state needs at least two labels, one of which must carry the title.
                // The loop below accepts the title in any position, so the layout can change
                // freely.
                EXPECT_TRUE(empty->findChildren<QLabel*>().size() >= 2);
                bool titled = false;
                for (auto* l : empty->findChildren<QLabel*>()) titled |= l->text() == "No accounts yet";
                EXPECT_TRUE(titled);
            }
            const QString name = QStringLiteral("accounts_page_empty_") + (b == Brightness::dark ? "dark" : "light") +
                                 (lang == "zh" ? "_zh" : "");
            // The saved screen's name combines theme and language, as in
            // `accounts_page_empty_dark_zh`, so passes do not overwrite each other. An empty
            // return value counts as a failed save.
            EXPECT_FALSE(test::saveScreen(host.get(), name).isEmpty());
        }
    }
}

TEST_F(AccountsPagesTest, DozenAccountsGroupedByPlatformInBothThemesAndLanguages) {
    seedDozen();
    for (const auto& [b, lang] : combos()) {
        {
            auto host = makeHost(b, lang);
            auto* page = open(*host, new AccountsPage);
            // The 12 accounts plus 4 group headers give 16 lines. Waiting for the full number
            // avoids comparing a list whose platforms have not arrived yet.
            ASSERT_TRUE(waitUntil([&] { return accountLines(page).size() == 16; }));
            // Groups follow the platform name, not its sort order: the platform saved with order 2
            // comes first. Accounts are sorted by name inside their group. The group without a
            // platform stays last in both languages, although its English header would sort before
            // the Chinese platform name.
            EXPECT_EQ(accountLines(page),
                      (std::vector<QString>{"# Coinbase", "Bitcoin vault", "Ethereum staking", "Trading",
                                            "# Interactive Brokers", "Individual brokerage", "Margin (HK)", "Roth IRA",
                                            "Traditional IRA", "# 招商银行", "信用卡", "储蓄账户", "工资卡",
                                            lang == "zh" ? "# 无平台" : "# No platform", "Emergency cash",
                                            "Home equity"}));
            if (lang == "en" && b == Brightness::light) {
                // The subtitle joins platform, type, currency and cost basis method. The credit
                // card below was stored with FIFO too, yet its subtitle ends at the currency,
                // because the method is shown only where it has a meaning for the type.
                EXPECT_EQ(accountRow(page, "Margin (HK)")->subtitle(),
                          "Interactive Brokers · Securities · HKD · FIFO");
                EXPECT_EQ(accountRow(page, "信用卡")->subtitle(), "招商银行 · Credit card · CNY");
            }
            const QString name = QStringLiteral("accounts_page_accounts_") + (b == Brightness::dark ? "dark" : "light") +
                                 (lang == "zh" ? "_zh" : "");
            EXPECT_FALSE(test::saveScreen(host.get(), name).isEmpty());
        }
    }
}

// The first three passes only provoke errors and must leave the database without accounts. The
// light English pass comes last and is the one that saves, since each pass begins by expecting an
// empty page.
TEST_F(AccountsPagesTest, AccountFormValidatesOnSaveAndSavesOnce) {
    // A platform without accounts gets no header, so the page still counts as empty in the passes
    // below.
    const auto platform = addPlatform("Alpha", 0);
    for (const auto& [b, lang] : combos()) {
        {
            auto host = makeHost(b, lang);
            auto* page = open(*host, new AccountsPage);
            ASSERT_TRUE(showing(page, "accountsView", AsyncValueViewBase::Showing::empty));
            QTest::mouseClick(page->findChild<QPushButton*>("accountsAddButton"), Qt::LeftButton);
            AppDialog* form = dialog(*host);
            ASSERT_NE(form, nullptr);
            // The platform list arrives while the dialog is open.
            ASSERT_TRUE(waitUntil([&] { return form->findChild<LabelledDropdown*>("accountPlatform")->count() == 2; }));
            const QString suffix = QString(b == Brightness::dark ? "dark" : "light") + (lang == "zh" ? "_zh" : "");
            EXPECT_FALSE(test::saveScreen(host.get(), "account_form_clean_" + suffix).isEmpty());

            auto* name = form->findChild<FormTextField*>("accountName");
            auto* profit = form->findChild<FormTextField*>("accounts_historical_profit");
            auto* loss = form->findChild<FormTextField*>("accounts_historical_loss");
            // One bad value of each kind: a negative amount, text that is not a number, and a name
            // made only of spaces. All three errors must appear after a single save, so validation
            // may not stop at the first.
            profit->setText("-5");
            loss->setText("abc");
            name->setText("   ");
            QTest::mouseClick(form->findChild<QPushButton*>("accountSave"), Qt::LeftButton);
            // Lets queued events run, so the errors and any wrongly closed dialog would be visible
            // to the checks that follow.
            test::drainEvents();
            if (lang == "en") {
                EXPECT_EQ(name->errorText(), "Enter an account name.");
                EXPECT_EQ(profit->errorText(), "Enter a valid non-negative amount.");
                EXPECT_EQ(loss->errorText(), "Enter a valid non-negative amount.");
            }
            EXPECT_FALSE(test::saveScreen(host.get(), "account_form_errors_" + suffix).isEmpty());
            EXPECT_FALSE(form->isClosed());
            EXPECT_TRUE(await(accounts.getAll()).empty());  // nothing was written
            // Closing the form here without saving keeps the account table empty for the next
            // pass.
            if (b != Brightness::light || lang != "en") {
                form->done();
                continue;
            }
            // The total follows the amounts; an invalid one counts as zero.
            EXPECT_EQ(form->findChild<QLabel*>("accountPnlTotal")->text(), "Historical P&L total: $0.00");
            // Setting the text from code does not count as typing, so `textEdited` is emitted by
            // hand to make the form recompute its total. With 1200.5 profit and 300 loss it shows
            // 1200.5 - 300 = +$900.50, with an explicit plus sign.
            profit->setText("1200.5");
            emit profit->textEdited("1200.5");
            loss->setText("300");
            emit loss->textEdited("300");
            EXPECT_EQ(form->findChild<QLabel*>("accountPnlTotal")->text(), "Historical P&L total: +$900.50");
            name->setText("Main");
            // A combo box emits `activated` only for a user's choice, so the test sends it itself.
            // Index 0 is the entry for no platform and index 1 is Alpha, which makes up the count
            // of 2 awaited earlier.
            emit form->findChild<LabelledDropdown*>("accountPlatform")->combo()->activated(1);
            QTest::mouseClick(form->findChild<QPushButton*>("accountSave"), Qt::LeftButton);
            ASSERT_TRUE(noDialog(*host));
            ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Saved."; }));
            ASSERT_TRUE(waitUntil([&] { return accountLines(page) == std::vector<QString>{"# Alpha", "Main"}; }));
            const auto saved = await(accounts.getAll());
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].platformId, std::optional<std::string>(platform.id));
            // The test never touches the cost basis field, so this is the form's default for a new
            // account, unlike the FIFO that `addAccount` uses.
            EXPECT_EQ(saved[0].costBasisMethod, "wac");
            // The amounts are stored as the strings that were entered, so "1200.5" is not padded
            // to two decimals as it is in the displayed total. The method appears here as well as
            // in its own column, and the two must agree.
            EXPECT_EQ(saved[0].metaJson,
                      std::optional<std::string>(R"({"accounting":{"costBasisMethod":"wac"},"historicalPnl":{"profit":"1200.5","loss":"300"}})"));

            // Cancelling an edit says nothing.
            host->messenger()->hideCurrent();
            chooseMenu(accountRow(page, "Main"), "Edit");
            AppDialog* edit = dialog(*host);
            ASSERT_NE(edit, nullptr);
            // The edit form fills the field from the stored amount, so the text comes back exactly
            // as it was entered.
            EXPECT_EQ(edit->findChild<FormTextField*>("accounts_historical_profit")->text(), "1200.5");
            QTest::mouseClick(edit->findChild<QPushButton*>("accountCancel"), Qt::LeftButton);
            // Proving that no message appears needs time for one to arrive, hence the pause before
            // the check.
            db::testing::settle();
            EXPECT_EQ(snackbar(*host), "");
        }
    }
}

TEST_F(AccountsPagesTest, AdvancedFieldsFollowTheFeatureAndTheType) {
    // Replaces the container from the fixture's constructor before any host exists, so that this
    // page runs under the default policy.
    container = makeContainer(false);
    auto host = makeHost();
    auto* page = open(*host, new AccountsPage);
    ASSERT_TRUE(showing(page, "accountsView", AsyncValueViewBase::Showing::empty));
    page->openAccountForm();
    AppDialog* form = dialog(*host);
    ASSERT_NE(form, nullptr);
    test::drainEvents();
    // `isVisibleTo` asks whether the field would show if the form were shown, so the result does
    // not depend on the window's own state. The hidden fields still exist as children, and
    // `findChild` keeps finding them.
    EXPECT_FALSE(form->findChild<LabelledDropdown*>("accountPlatform")->isVisibleTo(form));
    EXPECT_FALSE(form->findChild<LabelledDropdown*>("accountCostBasis")->isVisibleTo(form));
    EXPECT_TRUE(form->findChild<LabelledDropdown*>("accountCurrency")->isVisibleTo(form));
    form->done();

    container = makeContainer(true);
    auto advancedHost = makeHost();
    auto* advancedPage = open(*advancedHost, new AccountsPage);
    ASSERT_TRUE(showing(advancedPage, "accountsView", AsyncValueViewBase::Showing::empty));
    advancedPage->openAccountForm();
    form = dialog(*advancedHost);
    test::drainEvents();
    auto* type = form->findChild<LabelledDropdown*>("accountType");
    EXPECT_TRUE(type->isVisibleTo(form));
    EXPECT_TRUE(form->findChild<LabelledDropdown*>("accountCostBasis")->isVisibleTo(form));
    // The entry is looked up by its data value "cash", which is independent of both its position
    // and its translated label. Choosing cash must hide the cost basis field at once, in the same
    // open form.
    emit type->combo()->activated(type->combo()->findData("cash"));
    EXPECT_FALSE(form->findChild<LabelledDropdown*>("accountCostBasis")->isVisibleTo(form));
    form->done();
}

TEST_F(AccountsPagesTest, ArchiveAsksRestoreDoesNotAndBothSaySaved) {
    addAccount("Keep", std::nullopt, AccountType::securities);
    addAccount("Old", std::nullopt, AccountType::cash);
    auto host = makeHost();
    auto* page = open(*host, new AccountsPage);
    // With no platform in use the page shows no group header at all, so the two lines are just the
    // two rows. The same holds for the comparison with "Keep" alone further down.
    ASSERT_TRUE(waitUntil([&] { return accountLines(page).size() == 2; }));
    chooseMenu(accountRow(page, "Old"), "Archive");
    AppDialog* confirm = dialog(*host);
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->findChild<QPushButton*>("confirmDialogConfirm"), Qt::LeftButton);
    // Archived accounts are left out by default, so the row disappears as soon as the confirmed
    // change reaches the list.
    ASSERT_TRUE(waitUntil([&] { return accountLines(page) == std::vector<QString>{"Keep"}; }));
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Saved."; }));

    // Clears the first "Saved." so that the wait after the restore can be met only by a new
    // message.
    host->messenger()->hideCurrent();
    QTest::mouseClick(page->findChild<QToolButton*>("accountsArchivedToggle"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return accountLines(page).size() == 2; }));
    ListRow* old = accountRow(page, "Old");
    EXPECT_TRUE(old->subtitle().endsWith("Archived"));
    // An archived row is also dimmed, through a theme colour role kept as a property on the title
    // label.
    EXPECT_EQ(old->titleLabel()->property("textColor").toString(), "onSurfaceVariant");
    chooseMenu(old, "Restore");
    test::drainEvents();
    EXPECT_TRUE(noDialog(*host));  // no question
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Saved."; }));
    // The row is looked up again instead of using `old`, because the restore may have rebuilt the
    // list. It stays in view either way, since the toggle still shows archived accounts, and only
    // the suffix goes away.
    ASSERT_TRUE(waitUntil([&] { return !accountRow(page, "Old")->subtitle().endsWith("Archived"); }));
}

// A row action the database refuses says so on the page, instead of "Saved.", and the row stays as it was.
TEST_F(AccountsPagesTest, ARefusedArchiveIsShownAndTheAccountStays) {
    addAccount("Keep", std::nullopt, AccountType::securities);
    // The trigger aborts any update of an account row, which is how archiving reaches the table,
    // while inserts still work. The failure therefore comes from the database itself and passes
    // through the repository up to the page.
    await(database->run([](db::Executor& ex) {
        ex.execute("CREATE TRIGGER refuse_archive BEFORE UPDATE ON account_records "
                   "BEGIN SELECT RAISE(ABORT, 'archive refused'); END");
    }));
    auto host = makeHost();
    auto* page = open(*host, new AccountsPage);
    ASSERT_TRUE(waitUntil([&] { return accountLines(page).size() == 1; }));
    chooseMenu(accountRow(page, "Keep"), "Archive");
    AppDialog* confirm = dialog(*host);
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->findChild<QPushButton*>("confirmDialogConfirm"), Qt::LeftButton);
    // Only the start of the message is compared, since the database layer may add its own details
    // after the trigger's text. The shown message is printed if the wait fails.
    EXPECT_TRUE(waitUntil([&] { return snackbar(*host).startsWith("archive refused"); })) << snackbar(*host).toStdString();
    EXPECT_EQ(accountLines(page), std::vector<QString>{"Keep"});
}

// The light English pass runs first and creates the portfolios, so the later passes render the
// list with three rows instead of only the default one.
TEST_F(AccountsPagesTest, PortfoliosPageCreatesTheDefaultAndAddsPortfolios) {
    for (const auto& [b, lang] : combosWritingFirst()) {
        {
            auto host = makeHost(b, lang);
            auto* page = open(*host, new PortfoliosPage);
            // Nothing was seeded, so the first row to appear is the default portfolio that opening
            // the page brings into being.
            ASSERT_TRUE(waitUntil([&] { return !page->findChildren<ListRow*>("portfolioRow").isEmpty(); }));
            if (b == Brightness::light && lang == "en") {
                auto rows = page->findChildren<ListRow*>("portfolioRow");
                ASSERT_EQ(rows.size(), 1);
                // The default portfolio's name is stored data and is not translated, so it reads
                // the same on an English page. Its row has no delete button.
                EXPECT_EQ(rows[0]->title(), "默认组合");
                EXPECT_EQ(rows[0]->findChild<QToolButton*>("portfolioDelete"), nullptr);

                // A blank name keeps the dialog open and writes nothing.
                page->create();
                AppDialog* prompt = dialog(*host);
                prompt->findChild<FormTextField*>("portfolioName")->setText("   ");
                QTest::mouseClick(prompt->findChild<QPushButton*>("portfolioSave"), Qt::LeftButton);
                test::drainEvents();
                EXPECT_FALSE(prompt->isClosed());
                // The spaces around the name are trimmed before saving, as the check of the stored
                // records at the end shows. The colour is given without "#" on purpose, while the
                // next portfolio has one.
                prompt->findChild<FormTextField*>("portfolioName")->setText(" Growth ");
                prompt->findChild<FormTextField*>("portfolioDescription")->setText("Long-term equities");
                prompt->findChild<FormTextField*>("portfolioColor")->setText("2E7D32");
                QTest::mouseClick(prompt->findChild<QPushButton*>("portfolioSave"), Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("portfolioRow").size() == 2; }));
                page->create();
                prompt = dialog(*host);
                prompt->findChild<FormTextField*>("portfolioName")->setText("Income");
                prompt->findChild<FormTextField*>("portfolioColor")->setText("#B45309");
                // Return in the name field must submit the dialog just like the save button.
                QTest::keyClick(prompt->findChild<FormTextField*>("portfolioName")->input(), Qt::Key_Return);
                ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("portfolioRow").size() == 3; }));
                // The stored colour tints the icon, with or without "#"; the default one has the theme's.
                rows = page->findChildren<ListRow*>("portfolioRow");
                // Positions refer to the list after both additions: 0 is the default, 1 is Growth
                // and 2 is Income. The text 2E7D32 is read as three hex pairs, giving red 0x2E,
                // green 0x7D and blue 0x32.
                auto* growth = rows[1]->findChild<InitialsAvatar*>("portfolioIcon");
                EXPECT_EQ(growth->foreground(), QColor(0x2E, 0x7D, 0x32));
                EXPECT_EQ(growth->icon(), "workspaces");
                EXPECT_EQ(rows[2]->findChild<InitialsAvatar*>("portfolioIcon")->foreground(), QColor(0xB4, 0x53, 0x09));
                // An invalid QColor means that no colour of its own is set, which leaves the icon
                // to the theme.
                EXPECT_FALSE(rows[0]->findChild<InitialsAvatar*>("portfolioIcon")->foreground().isValid());
                EXPECT_EQ(rows[0]->findChild<InitialsAvatar*>("portfolioIcon")->icon(), "star");
                // A created portfolio keeps its empty description as an empty line.
                EXPECT_TRUE(rows[2]->subtitleLabel()->isVisibleTo(rows[2]));
            }
            const QString name = QStringLiteral("portfolios_page_") + (b == Brightness::dark ? "dark" : "light") +
                                 (lang == "zh" ? "_zh" : "");
            EXPECT_FALSE(test::saveScreen(host.get(), name).isEmpty());
        }
    }
    const auto live = await(portfolios.getAll());
    ASSERT_EQ(live.size(), 3u);
    // A missing value would show as "?", so null can be told apart from an empty text. The colour
    // is stored as typed, without a "#" being added.
    EXPECT_EQ(live[1].name + "|" + live[1].description.value_or("?") + "|" + live[1].color.value_or("?"),
              "Growth|Long-term equities|2E7D32");
}

TEST_F(AccountsPagesTest, DeletingTheSelectedPortfolioResetsTheSelectionEverywhere) {
    const auto main = await(portfolios.ensureDefault());
    const auto side = await(portfolios.create("Side"));
    auto host = makeHost();
    // The selector and the page sit in one host and share its container, so a change made through
    // either one must show up in both.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* selector = new PortfolioSelector;
    auto* list = new PortfoliosPage;
    column->addWidget(selector);
    column->addWidget(list, 1);
    host->setContent(page);
    host->show();
    // Three entries: all portfolios, the default one and Side. That makes index 2, emitted below,
    // the choice of Side.
    ASSERT_TRUE(waitUntil([&] { return selector->combo()->count() == 3; }));
    EXPECT_EQ(selector->combo()->currentText(), "All portfolios");
    emit selector->combo()->activated(2);
    EXPECT_EQ(container->read(selectedPortfolioProvider), std::optional<std::string>(side.id));
    ASSERT_TRUE(waitUntil([&] { return selector->combo()->currentText() == "Side"; }));

    // Deleted elsewhere (another device): the selector shows all portfolios and resets the selection.
    await(portfolios.remove(side.id));
    ASSERT_TRUE(waitUntil([&] { return selector->combo()->count() == 2; }));
    EXPECT_EQ(selector->combo()->currentText(), "All portfolios");
    ASSERT_TRUE(waitUntil([&] { return !container->read(selectedPortfolioProvider).has_value(); }));

    // Deleting the selected one on the page resets it too; the default one cannot be deleted.
    const auto third = await(portfolios.create("Third"));
    // Sets the selection without going through the combo box. The list must then hold two rows,
    // the default and Third, before the deletion starts.
    container->read(selectedPortfolioProvider.notifier())->set(third.id);
    ASSERT_TRUE(waitUntil([&] { return list->findChildren<ListRow*>("portfolioRow").size() == 2; }));
    PortfolioRecord thirdRecord = third;
    list->remove(thirdRecord);
    ASSERT_TRUE(waitUntil([&] { return !container->read(selectedPortfolioProvider).has_value(); }));
    PortfolioRecord defaultRecord = main;
    // The row offers no delete button for the default portfolio, but `remove` can still be called,
    // and it must refuse with a message. The final count of 1 confirms that the record is still
    // there.
    list->remove(defaultRecord);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Default portfolio cannot be deleted"; }));
    EXPECT_EQ(await(portfolios.getAll()).size(), 1u);
}

TEST_F(AccountsPagesTest, PlatformsPageListsCountsAndSavesThroughItsForm) {
    const auto ib = addPlatform("Interactive Brokers", 0);
    const auto bank = addPlatform("招商银行", 1, "bank");
    addPlatform("Paper notes", 2, "manual", false);
    addAccount("Brokerage", ib.id, AccountType::securities);
    const auto old = addAccount("Old", ib.id, AccountType::securities);
    // Archived so that the test can show that archived accounts still count towards their
    // platform: the first row expects 2 accounts, one active and one archived.
    await(accounts.setArchived(old, true));
    addAccount("工资卡", bank.id, AccountType::cash, "CNY");
    for (const auto& [b, lang] : combosWritingFirst()) {
        {
            auto host = makeHost(b, lang);
            auto* page = open(*host, new PlatformsPage);
            // At least three rather than exactly three, because the first pass adds a fourth
            // platform that the later passes also list.
            ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("platformRow").size() >= 3; }));
            // The account counts arrive with their own query.
            ASSERT_TRUE(waitUntil([&] {
                // The digit followed by a space is looked for instead of the whole phrase, so the
                // same condition works in both languages.
                for (auto* row : page->findChildren<ListRow*>("platformRow"))
                    if (row->subtitle().contains(QStringLiteral("2 "))) return true;
                return false;
            }));
            if (b == Brightness::light && lang == "en") {
                auto rows = page->findChildren<ListRow*>("platformRow");
                // Rows follow the sort order here, unlike the groups on the accounts page. The
                // inactive platform is still listed, with its state added at the end and a count
                // of 0.
                EXPECT_EQ(rows[0]->subtitle(), "Broker · 2 Accounts");
                EXPECT_EQ(rows[2]->subtitle(), "Manual · 0 Accounts · Inactive");

                page->openForm();
                AppDialog* form = dialog(*host);
                ASSERT_NE(form, nullptr);
                // The new form is saved untouched, so the empty name has to be reported and the
                // dialog has to stay open for the values filled in next.
                QTest::mouseClick(form->findChild<QPushButton*>("platformSave"), Qt::LeftButton);
                test::drainEvents();
                EXPECT_EQ(form->findChild<FormTextField*>("platformName")->errorText(), "Required");
                EXPECT_FALSE(test::saveScreen(host.get(), "platform_form_errors_light").isEmpty());
                form->findChild<FormTextField*>("platformName")->setText("Futu");
                form->findChild<FormTextField*>("platformSortOrder")->setText(" 1.5 ");
                form->findChild<FormTextField*>("platformWebsite")->setText("futu.example");
                QTest::mouseClick(form->findChild<QPushButton*>("platformSave"), Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("platformRow").size() == 4; }));
                ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Saved."; }));
                // Sort order 0 (not an integer): Futu sorts with Interactive Brokers, by name.
                EXPECT_EQ(page->findChildren<ListRow*>("platformRow")[0]->title(), "Futu");
            }
            const QString name = QStringLiteral("platforms_page_") + (b == Brightness::dark ? "dark" : "light") +
                                 (lang == "zh" ? "_zh" : "");
            EXPECT_FALSE(test::saveScreen(host.get(), name).isEmpty());
        }
    }
}

}  // namespace
}  // namespace qv
