/*
 * Runs the limits page and its dialog against a SQLite database in a temporary directory, with the
 * clock set to the last evening of 2024 in New York. SetUp() stores two accounts, a test adds
 * deposits or a limit, and open() then builds the container, the host and the page. dialog(),
 * field() and type() need open() first, and the latter two also an open dialog. Results are
 * checked twice, in the stored records and in the texts of the rows. The demo test at the end uses
 * a ledger and a container of its own.
 */
#include "features/limits/presentation/contribution_limits_page.h"

#include "core/database/tables/activity_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Two accounts in USD and EUR; activities as each test writes them.
class ContributionLimitsPageTest : public test::PageTest {
protected:
    // The order of the accounts matters to the tests: the dialog starts on the USD account, and
    // "Depot" is entry 1 of its list.
    void SetUp() override {
        await(database->run([](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            ex.insert(AccountRecordsCompanion::insert("acc-usd", "Roth IRA", "securities", "USD", t0, t0));
            ex.insert(AccountRecordsCompanion::insert("acc-eur", "Depot", "securities", "EUR", t0, t0));
        }));
    }
    // Deposits always go to acc-usd; the currency may differ from the account's, which is how a
    // test gets an amount without a rate. The lambda copies only the two text pointers, and
    // await() keeps the caller waiting until they have been used.
    void deposit(const std::string& id, DateTime date, const char* amount, const char* currency = "USD") {
        await(database->run([=](db::Executor& ex) {
            auto c = ActivityRecordsCompanion::insert(id, "acc-usd", "deposit", date, currency, DateTime::utc(2024, 1, 1),
                                                      DateTime::utc(2024, 1, 1));
            c.amount = std::optional<Decimal>(Decimal(amount));
            ex.insert(c);
        }));
    }
    // This name hides the open() of PageTest, so the call below has to be qualified. The overrides
    // give the page the same database and clock that the test itself uses.
    void open(Brightness brightness = Brightness::light) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }),
        });
        host = hostOver(*container, brightness);
        page = PageTest::open(*host, new ContributionLimitsPage);
    }
    AppDialog* dialog() { return test::openDialog(*host); }
    // The ASSERT macros return from the function they stand in, so it must be void, and a failure
    // here ends this helper but not the test that called it.
    void openAddDialog() {
        ASSERT_TRUE(waitUntil([&] {
            return page->findChild<AsyncValueViewBase*>("limitsView")->showing() != AsyncValueViewBase::Showing::loading;
        }));
        // A loaded limits view says nothing about the accounts, which another provider supplies.
        // edit() does nothing without them, so pending events are handled first.
        test::drainEvents();
        page->edit();
        ASSERT_NE(dialog(), nullptr);
    }
    FormTextField* field(const char* name) { return dialog()->findChild<FormTextField*>(name); }
    void type(const char* name, const QString& text) {
        // Selecting the old text lets the first key replace it. An empty text sends no key and
        // leaves the field as it was, so emptying a filled field takes clear() on the input.
        field(name)->input()->selectAll();
        QTest::keyClicks(field(name)->input(), text);
    }
    std::vector<ContributionLimitRecord> stored() {
        return await(database->run([](db::Executor& ex) {
            // Records marked as deleted are left out, so a deletion shows up as a missing row;
            // rowid keeps the rest in the order of insertion.
            return ex.selectRows<ContributionLimitRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
        }));
    }
    QString snackbar() { return test::snackbarText(*host); }
    // An empty list means that no label of this name exists yet; the tests wait on that to learn
    // that the usage has arrived.
    QStringList rowTexts(const char* name) {
        QStringList out;
        for (auto* l : page->findChildren<QLabel*>(name)) out << l->text();
        return out;
    }

    // Declared first because members are initialised in order: the clock below builds a local time
    // and needs this zone in place by then.
    testing::ScopedTimeZone zone{"America/New_York"};
    testing::TempDir dir;
    // Stands after dir, so the database is released before the temporary directory that holds its
    // file.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("limits.sqlite"));
    // 20:00 in New York on 31 December is already 01:00 on 1 January 2025 in UTC, so a year taken
    // from UTC would be wrong in the checks below.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::local(2024, 12, 31, 20));
    // Declared before host and therefore destroyed after it, since the widgets in the host work
    // with this container.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    ContributionLimitsPage* page = nullptr;
};

TEST_F(ContributionLimitsPageTest, AYearsLimitCountsDepositsOfItsLastDay) {
    deposit("d1", DateTime::local(2024, 3, 1, 10), "2500");
    deposit("d2", DateTime::local(2024, 12, 31, 18, 30), "1000");  // 31 December, evening: still the year's
    deposit("d3", DateTime::local(2025, 1, 1, 0, 5), "400");       // the next year
    deposit("d4", DateTime::local(2024, 6, 1), "50", "JPY");        // no rate known
    open();
    ASSERT_TRUE(waitUntil([&] {
        return page->findChild<AsyncValueViewBase*>("limitsView")->showing() == AsyncValueViewBase::Showing::empty;
    }));
    host->save("contribution_limits_page_empty");
    openAddDialog();
    EXPECT_EQ(field("limitName")->text(), "Annual");
    EXPECT_EQ(field("limitCurrency")->text(), "USD");
    auto* year = dialog()->findChild<LabelledDropdown*>("limitYear");
    ASSERT_EQ(year->count(), 12);
    EXPECT_EQ(year->textAt(0), "2025");
    // The list begins with the year after the clock's, yet the clock's own local year is the one
    // chosen.
    EXPECT_EQ(year->value(), "2024");
    type("limitName", "  ");
    // The grouping comma has to be accepted; the stored amount is compared with 7000 below.
    type("limitAmount", "7,000");
    host->save("contribution_limit_dialog");
    dialog()->findChild<QPushButton*>("limitSave")->click();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1u; }));
    const auto limit = stored().front();
    EXPECT_EQ(limit.name, "Annual");  // a blank name
    EXPECT_EQ(limit.limitAmount, Decimal(7000));
    EXPECT_EQ(limit.periodStart.toLocal(), DateTime::local(2024, 1, 1));
    // The end is midnight at the start of 31 December, so the deposit at 18:30 lies after it. It
    // counts only because the usage covers the whole end day.
    EXPECT_EQ(limit.periodEnd.toLocal(), DateTime::local(2024, 12, 31));  // stored at the start of its day

    ASSERT_TRUE(waitUntil([&] { return !rowTexts("limitUsedText").isEmpty(); }));
    // 2,500 and 1,000 make 3,500. The 400 falls into 2025 and the 50 JPY has no rate, so neither
    // is part of the sum.
    EXPECT_EQ(rowTexts("limitUsedText").front(), "Used $3,500.00 / $7,000.00 · Remaining $3,500.00");
    EXPECT_EQ(rowTexts("limitTitle").front(), "Annual · Roth IRA");
    EXPECT_EQ(rowTexts("limitPeriod").front(), "Jan 1, 2024 – Dec 31, 2024");
    EXPECT_EQ(rowTexts("limitUnconverted").front(), "Unconverted currencies: JPY");
    EXPECT_EQ(page->findChild<QProgressBar*>("limitProgress")->value(), 500);
    host->save("contribution_limits_page_usage");
}

TEST_F(ContributionLimitsPageTest, InvalidAmountsAndAccountChoice) {
    open();
    openAddDialog();
    // Empty text, letters, zero and a negative number get the same message, and the check after
    // the loop shows that none of them was stored.
    for (const char* amount : {"", "abc", "0", "-5"}) {
        type("limitAmount", amount);
        dialog()->findChild<QPushButton*>("limitSave")->click();
        EXPECT_TRUE(waitUntil([&] { return snackbar() == "Enter a valid number."; })) << amount;
    }
    EXPECT_TRUE(stored().empty());
    // Choosing another account puts its currency over the typed one; an emptied currency is refused too.
    type("limitCurrency", "gbp");
    // The field changes the letters to capitals while they are typed, before anything is saved.
    EXPECT_EQ(field("limitCurrency")->text(), "GBP");
    auto* account = dialog()->findChild<LabelledDropdown*>("limitAccount");
    EXPECT_EQ(account->textAt(1), "Depot · EUR");
    account->combo()->setCurrentIndex(1);
    // QComboBox emits activated() only for a choice made by the user, not for setCurrentIndex(),
    // so the test emits it by hand.
    account->combo()->activated(1);
    EXPECT_EQ(field("limitCurrency")->text(), "EUR");
    type("limitAmount", "100");
    field("limitCurrency")->input()->clear();
    dialog()->findChild<QPushButton*>("limitSave")->click();
    // A refused save leaves no new record to wait for, so the events are handled before the table
    // is checked.
    test::drainEvents();
    EXPECT_TRUE(stored().empty());
    type("limitCurrency", "eur");
    dialog()->findChild<QPushButton*>("limitSave")->click();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1u; }));
    EXPECT_EQ(stored().front().accountId, "acc-eur");
    EXPECT_EQ(stored().front().currency, "EUR");

    // Deleting is at once.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QToolButton*>("limitDelete") != nullptr; }));
    page->findChild<QToolButton*>("limitDelete")->click();
    EXPECT_TRUE(waitUntil([&] { return stored().empty(); }));
}

TEST_F(ContributionLimitsPageTest, DarkPageWithAnExceededLimit) {
    deposit("d1", DateTime::local(2024, 3, 1, 10), "9000");
    // Saved before open(), so the page finds the limit on its first load. The last day of the
    // period is passed ahead of the first.
    await(ContributionLimitRepository(*database, *clock)
              .save("acc-usd", "USD", std::nullopt, Decimal(7000), "Roth", DateTime::local(2024, 12, 31),
                    DateTime::local(2024, 1, 1)));
    open(Brightness::dark);
    ASSERT_TRUE(waitUntil([&] { return !rowTexts("limitUsedText").isEmpty(); }));
    EXPECT_EQ(rowTexts("limitUsedText").front(), "Used $9,000.00 / $7,000.00 · Remaining -$2,000.00");
    // 9,000 of 7,000 would be about 1,286 thousandths; the bar has to stop at its maximum of
    // 1,000.
    EXPECT_EQ(page->findChild<QProgressBar*>("limitProgress")->value(), 1000);
    host->save("contribution_limits_page_usage");
    page->edit(stored().front());
    ASSERT_NE(dialog(), nullptr);
    // The dialog fills in the plain number, without the grouping and currency sign that the row
    // shows.
    EXPECT_EQ(field("limitAmount")->text(), "7000");
    host->save("contribution_limit_dialog");
}

// The demo ledger's US account with a yearly limit, in both themes.
TEST(ContributionLimitsDemo, DemoAccountLimitInBothThemes) {
    // Must come before the ledger, whose clock is given as a local time, as are the periods below.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger(DateTime::local(2024, 12, 31, 20));
    const auto accounts = db::testing::await(ledger.database->run([](db::Executor& ex) {
        return ex.selectRows<AccountRecord>("WHERE deleted_at IS NULL ORDER BY created_at");
    }));
    ASSERT_FALSE(accounts.empty());
    // One limit for each account, in the account's currency: 300,000 for CNY, 400,000 for HKD and
    // 80,000 for the others.
    for (const AccountRecord& a : accounts)
        db::testing::await(ContributionLimitRepository(*ledger.database, *ledger.clock)
                  .save(a.id, a.currency, std::nullopt,
                        Decimal(a.currency == "CNY" ? 300000 : a.currency == "HKD" ? 400000 : 80000), "Annual",
                        DateTime::local(2024, 12, 31),
                        DateTime::local(2024, 1, 1)));
    // Shared by both themes and declared outside the loop, so it outlives the host made in each
    // round.
    ProviderContainer container(ledger.overrides());
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(&host, &container);
        auto* page = test::PageTest::open(host, new ContributionLimitsPage);
        ASSERT_TRUE(db::testing::waitUntil([&] {
            // A failed computation adds no label, so the wait succeeds only when the usage of
            // every account has been worked out.
            return page->findChildren<QLabel*>("limitUsedText").size() == static_cast<int>(accounts.size());
        }, 10000));
        host.save("contribution_limits_page_demo");
    }
}

}  // namespace
}  // namespace qv
