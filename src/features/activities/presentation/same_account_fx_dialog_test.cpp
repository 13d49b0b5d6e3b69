/*
 * Checks the currency exchange inside one account on two levels. Table tests call the plain rules
 * directly: the rate, the rate line and the order in which input is refused. The dialog tests open
 * the real dialog over a themed host, with a database holding a CNY and a USD account and a fake
 * clock, and work its fields by key and click. They then read the future the dialog returned, the
 * snackbar and the activity table, so a save is judged by its rows and a refusal by their absence.
 */
#include "features/activities/presentation/same_account_fx_dialog.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qv {
namespace {

// The rate is the to-amount divided by the from-amount, so 7,100 / 1,000 gives 7.1. A from-amount
// of zero or less gives no rate, while a to-amount of zero or less still gives one.
TEST(SameAccountFxRules, RateFollowsTheTypedAmounts) {
    const struct {
        const char* from;
        const char* to;
        const char* rate;  // nullptr: no rate
    } cases[] = {
        {"1,000", "7,100", "7.1"},
        {"3", "1", "0.33333333"},  // cut after 8 places, not rounded
        {"2", "1", "0.5"},
        {"10", "-5", "-0.5"},      // the to-amount is not checked here
        {"10", "0", "0"},
        {"0", "5", nullptr},
        {"-1", "5", nullptr},
        {"", "5", nullptr},
        {"12,5", "1", nullptr},    // a comma only groups thousands
        {"abc", "1", nullptr},
    };
    for (const auto& c : cases) {
        const auto rate = sameAccountFxRate(c.from, c.to);
        if (!c.rate) {
            EXPECT_FALSE(rate) << c.from << " → " << c.to;
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(rate) << c.from << " → " << c.to;
        EXPECT_EQ(*rate, Decimal(c.rate)) << c.from << " → " << c.to;
    }
    // Both codes are trimmed and upper-cased for display, and trailing zeros of the rate are
    // dropped.
    EXPECT_EQ(sameAccountFxRateLine(" usd ", "cny", Decimal("7.100")), "1 USD = 7.1 CNY");
}

// A blank code on either side is reported as sameCurrency too. The amounts are judged more
// strictly than for the rate: a to-amount of -7 is refused here, although a rate could be worked
// out from it.
TEST(SameAccountFxRules, CurrenciesAreCheckedBeforeAmounts) {
    using P = SameAccountFxProblem;
    const struct {
        const char* from;
        const char* to;
        const char* fromAmount;
        const char* toAmount;
        P problem;
    } cases[] = {
        {"usd", " USD ", "1", "1", P::sameCurrency},
        {"USD", "", "1", "1", P::sameCurrency},
        {" ", "CNY", "x", "1", P::sameCurrency},  // the currencies come first
        {"USD", "CNY", "0", "7", P::invalidNumber},
        {"USD", "CNY", "1", "-7", P::invalidNumber},
        {"USD", "CNY", "1", "", P::invalidNumber},
        {"USD", "CNY", "1.2.3", "7", P::invalidNumber},
        {"usd", "cny", "1,000", "7,100", P::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkSameAccountFx(c.from, c.to, c.fromAmount, c.toAmount), c.problem)
            << c.from << "/" << c.to << " " << c.fromAmount << "/" << c.toAmount;
}

class SameAccountFxDialogTest : public test::PageTest {
protected:
    void SetUp() override {
        await(database->run([&](db::Executor& ex) {
            const DateTime t = DateTime::utc(2024, 1, 1);
            ex.insert(AccountRecordsCompanion::insert("cny", "Everyday", "securities", "CNY", t, t));
            ex.insert(AccountRecordsCompanion::insert("usd", "Brokerage", "securities", "USD", t, t));
        }));
        // Ordering by id puts "cny" before "usd"; the tests below count on the dialog opening with
        // CNY.
        accounts = await(database->run([](db::Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); }));
    }
    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        auto host = hostOver(container, brightness);
        host->setContent(new QWidget);  // the place the dialog opens from, as a page would be
        host->show();
        return host;
    }
    static AppDialog* openDialog(QWidget& host) { return test::openDialog(host); }
    // Clears first, since typed keys are inserted into what is there. The keys go through the line
    // edit one by one, so the dialog sees the same change signals as from a user.
    static void type(AppDialog* d, const char* field, const QString& text) {
        auto* f = d->findChild<FormTextField*>(field);
        f->input()->clear();
        QTest::keyClicks(f->input(), text);
    }
    static void chooseAccount(AppDialog* d, const QString& id) {
        auto* drop = d->findChild<LabelledDropdown*>("fxAccount");
        for (int i = 0; i < drop->count(); ++i)
            if (drop->valueAt(i) == id) {
                drop->combo()->setCurrentIndex(i);
                // setCurrentIndex alone does not emit activated, which Qt keeps for choices made
                // by the user, so the helper emits it itself.
                emit drop->combo()->activated(i);
            }
    }
    std::vector<ActivityRecord> activities() {
        // The order of rowid stands for the order of insertion, which lets a test name the out leg
        // legs[0] and the in leg legs[1].
        return await(database->run([](db::Executor& ex) { return ex.selectRows<ActivityRecord>("ORDER BY rowid"); }));
    }

    // Members are built from here down and destroyed in reverse. The zone has to be in force
    // before the clock is given its local time, and the directory has to outlive the database file
    // opened in it.
    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("fx.sqlite"));
    // 09:41 local: a save dates both legs at this moment, not at a midnight.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::local(2024, 3, 5, 9, 41));
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database),
                                 clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; })}};
    std::vector<AccountRecord> accounts;
};

// With no account to book on, the future comes back already finished with false, so a caller needs
// no special case.
TEST_F(SameAccountFxDialogTest, EmptyAccountListOpensNothing) {
    auto host = makeHost();
    auto done = showSameAccountFxDialog(host->content(), {});
    ASSERT_TRUE(done.isFinished());
    EXPECT_FALSE(done.result());
    EXPECT_TRUE(host->findChildren<AppDialog*>().isEmpty());
}

// Selling 1,000 USD for 7,100 CNY inside the CNY account: the out leg carries the rate into the account
// currency, the in leg is already in it.
TEST_F(SameAccountFxDialogTest, SaveWritesBothLinkedLegs) {
    auto host = makeHost();
    auto done = showSameAccountFxDialog(host->content(), accounts);
    AppDialog* d = openDialog(*host);
    ASSERT_NE(d, nullptr);
    auto* from = d->findChild<FormTextField*>("fxFromCurrency");
    EXPECT_EQ(from->text(), "CNY");
    // Another account rewrites the from-currency, whatever was typed there.
    type(d, "fxFromCurrency", "EUR");
    chooseAccount(d, "usd");
    EXPECT_EQ(from->text(), "USD");
    chooseAccount(d, "cny");
    EXPECT_EQ(from->text(), "CNY");

    // Lower-case codes and grouped amounts are typed on purpose: the saved legs must hold USD,
    // CNY, 1000 and 7100.
    type(d, "fxFromCurrency", "usd");
    type(d, "fxToCurrency", "cny");
    type(d, "fxFromAmount", "1,000");
    type(d, "fxToAmount", "7,100");
    auto* rate = d->findChild<QLabel*>("fxRateLine");
    EXPECT_TRUE(rate->isVisibleTo(d));
    EXPECT_EQ(rate->text(), "1 USD = 7.1 CNY");
    EXPECT_FALSE(host->save("fx_dialog").isEmpty());
    QTest::mouseClick(d->findChild<QPushButton*>("fxSave"), Qt::LeftButton);
    // The save runs asynchronously, so the test waits for the future before it reads a result or
    // the table.
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
    EXPECT_TRUE(done.result());
    EXPECT_TRUE(waitUntil([&] { return snackbar(*host) == "FX conversion created"; }));

    const auto legs = activities();
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[0].type, "transfer_out");
    EXPECT_EQ(legs[0].amount, std::optional<Decimal>(Decimal("1000")));
    EXPECT_EQ(legs[0].currency, "USD");
    EXPECT_EQ(legs[0].fxRate, std::optional<Decimal>(Decimal("7.1")));
    EXPECT_EQ(legs[1].type, "transfer_in");
    EXPECT_EQ(legs[1].amount, std::optional<Decimal>(Decimal("7100")));
    EXPECT_EQ(legs[1].currency, "CNY");
    EXPECT_EQ(legs[1].fxRate, std::optional<Decimal>(Decimal("1")));
    for (const auto& leg : legs) {
        EXPECT_EQ(leg.accountId, "cny");
        ASSERT_TRUE(leg.sourceGroupId);
        // rfind with position 0 can match at the very start only, so this is a prefix test.
        EXPECT_EQ(leg.sourceGroupId->rfind("fx:", 0), 0u) << *leg.sourceGroupId;
        // Compared as instants, so the zone a date is held in after its trip through the database
        // does not matter.
        EXPECT_EQ(leg.activityDate.microsecondsSinceEpoch(), clock->now().microsecondsSinceEpoch());
        EXPECT_EQ(leg.status, "posted");
        EXPECT_FALSE(leg.assetId);
    }
    // The shared group id is what ties the two legs together as one exchange.
    EXPECT_EQ(legs[0].sourceGroupId, legs[1].sourceGroupId);
}

TEST_F(SameAccountFxDialogTest, InvalidInputIsToldAndWritesNothing) {
    // Both rounds use the same database, so the check for an empty table in the dark round also
    // covers what the light round did up to its cancel.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(brightness);
        auto done = showSameAccountFxDialog(host->content(), accounts);
        AppDialog* d = openDialog(*host);
        ASSERT_NE(d, nullptr);
        // The from-currency is CNY already.
        type(d, "fxToCurrency", " cny ");
        type(d, "fxFromAmount", "3");
        type(d, "fxToAmount", "1");
        // The rate line follows the amounts alone and shows even for equal currencies; the refusal
        // comes with the save.
        EXPECT_EQ(d->findChild<QLabel*>("fxRateLine")->text(), "1 CNY = 0.33333333 CNY");
        d->findChild<QPushButton*>("fxSave")->click();
        EXPECT_TRUE(waitUntil([&] { return snackbar(*host) == "Choose two different currencies"; }));
        type(d, "fxToCurrency", "USD");
        type(d, "fxFromAmount", "0");
        // A from-amount of 0 yields no rate, so the line is hidden rather than left with the old
        // text.
        EXPECT_FALSE(d->findChild<QLabel*>("fxRateLine")->isVisibleTo(d));
        d->findChild<QPushButton*>("fxSave")->click();
        EXPECT_TRUE(waitUntil([&] { return snackbar(*host) == "Enter a valid number."; }));
        // Waits a little before looking, so that a late write or a late close would be noticed.
        db::testing::settle(100);
        EXPECT_FALSE(d->isClosed());
        EXPECT_FALSE(done.isFinished());
        EXPECT_TRUE(activities().empty());
        // The input is valid again here, CNY to USD with both amounts above zero, so the false
        // below comes from cancelling and not from a refused save.
        type(d, "fxFromAmount", "7,100");
        type(d, "fxToAmount", "1,000");
        test::drainEvents();
        EXPECT_FALSE(host->save("fx_dialog_invalid").isEmpty());
        d->findChild<QPushButton*>("fxCancel")->click();
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
        EXPECT_FALSE(done.result());
    }
}

}  // namespace
}  // namespace qv
