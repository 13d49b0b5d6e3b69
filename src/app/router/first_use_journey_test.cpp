// A new user's first session on the real start-up, from an empty data directory: an account, a deposit, a buy
// and a sale recorded through the pages, then the realized gain found where a user finds it. Every pushed page
// on the way shows the back button, and the button returns to the page before.

#include "app/router/app_router.h"
#include "core/market_data/market_data_client.h"
#include "core/time/clock.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "features/settings/domain/developer_access_code.h"
#include "features/settings/presentation/developer_pin_dialog.h"
#include "features/settings/presentation/settings_page.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/router/router.h"
#include "platform/security/clock_provider.h"
#include "platform/router/router_view.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/developer_access.h"
#include "support/fake_clock.h"
#include "support/form_driving.h"
#include "support/scoped_time_zone.h"
#include "support/started_app_fixture.h"
#include "support/screens.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

class FirstUseJourneyTest : public testing::StartedAppTest {
protected:
    void startFresh() {
        // No market data from the network: the asset is priced by hand, and searches find nothing.
        adjustServices = [this](std::vector<ProviderOverride>& o) {
            o.push_back(clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})));
            o.push_back(marketDataClientProvider.overrideWithValue(std::make_shared<MarketDataClient>(
                MarketDataClient::Providers{}, std::map<std::string, int>{}, std::nullopt, clock)));
        };
        start();
        window->resize(1440, 900);
        window->show();
    }

    QWidget* waitFor(const char* page) {
        waitUntil([&] { return current() && current()->objectName() == page && current()->isVisible(); }, 5000);
        return current() && current()->objectName() == page ? current() : nullptr;
    }
    QWidget* go(const std::string& location, const char* page) {
        router().go(location);
        return waitFor(page);
    }
    // The back button of the page on top: shown, reachable by keyboard, and named by its tooltip.
    QToolButton* backButton() {
        QWidget* page = current();
        if (!page) return nullptr;
        for (auto* b : page->findChildren<QToolButton*>("appBarBack"))
            if (b->isVisibleTo(window.get())) return b;
        return nullptr;
    }
    // Presses the back button of the page on top and expects the page named `before` again.
    void back(const char* before) {
        QToolButton* button = backButton();
        ASSERT_NE(button, nullptr) << "no back button on " << current()->objectName().toStdString();
        EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
        EXPECT_FALSE(button->toolTip().isEmpty());
        button->click();
        ASSERT_NE(waitFor(before), nullptr) << "back did not return to " << before;
    }

    static void choose(LabelledDropdown* drop, const QString& value) { testing::chooseValue(drop, value); }
    static void type(QWidget* root, const char* name, const QString& text) {
        auto* field = root->findChild<FormTextField*>(name);
        ASSERT_NE(field, nullptr) << name;
        testing::typeInto(field, text);
    }
    static bool showsText(QWidget* root, const QString& text) {
        for (auto* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root) && label->text().contains(text)) return true;
        return false;
    }

    // Opens the activity form from the transactions page's add button, fills it and saves; the form closes
    // back onto the transactions page.
    void record(const QString& kind, const QDate& day, const std::map<const char*, QString>& fields,
                bool newAsset = false) {
        QWidget* transactions = go("/transactions", "TransactionsPage");
        ASSERT_NE(transactions, nullptr);
        auto* add = transactions->findChild<QAbstractButton*>("transactionsAddButton");
        ASSERT_TRUE(waitUntil([&] { return add && add->isVisible() && add->isEnabled(); }));
        add->click();
        QWidget* form = waitFor("ActivityFormPage");
        ASSERT_NE(form, nullptr) << kind.toStdString();
        ASSERT_NE(backButton(), nullptr) << "the activity form has no back button";
        LabelledDropdown* typeDrop = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (typeDrop = form->findChild<LabelledDropdown*>("activityType")); }));
        auto* account = form->findChild<LabelledDropdown*>("activityAccount");
        ASSERT_TRUE(waitUntil([&] { return account->count() >= 1; }));
        choose(account, accountId_);
        choose(typeDrop, kind);
        if (newAsset) {
            form->findChild<QPushButton*>("activityNewAsset")->click();
            AppDialog* assetForm = openDialog();
            ASSERT_NE(assetForm, nullptr);
            type(assetForm, "assetSymbol", "ACME");
            type(assetForm, "assetName", "Acme Corporation");
            assetForm->findChild<QPushButton*>("assetSave")->click();
            ASSERT_TRUE(dialogsClosed());
        }
        if (auto* asset = form->findChild<LabelledDropdown*>("activityAsset"); asset && asset->isVisibleTo(form)) {
            ASSERT_TRUE(waitUntil([&] {
                for (int i = 0; i < asset->count(); ++i)
                    if (asset->combo()->itemText(i).contains("ACME")) {
                        asset->combo()->setCurrentIndex(i);
                        emit asset->combo()->activated(i);
                        return true;
                    }
                return false;
            })) << "the new asset is not offered";
        }
        for (const auto& [name, text] : fields) type(form, name, text);
        auto* date = form->findChild<DateTile*>("activityDate");
        date->setDate(day);
        emit date->dateChosen(day);
        form->findChild<QPushButton*>("activitySave")->click();
        ASSERT_NE(waitFor("TransactionsPage"), nullptr) << "saving " << kind.toStdString() << " did not close the form";
    }

    testing::ScopedTimeZone zone{"UTC"};
    testing::FakeClock clock{DateTime::utc(2026, 6, 15, 12)};
    QString accountId_;
};

TEST_F(FirstUseJourneyTest, FromAnEmptyDirectoryToTheRealizedGain) {
    startFresh();

    // An account, through the accounts page's form.
    QWidget* accounts = go("/settings/accounts", "AccountsPage");
    ASSERT_NE(accounts, nullptr);
    ASSERT_NE(backButton(), nullptr) << "the accounts page has no back button";
    accounts->findChild<QPushButton*>("accountsAddButton")->click();
    AppDialog* form = openDialog();
    ASSERT_NE(form, nullptr);
    form->findChild<FormTextField*>("accountName")->setText("Brokerage");
    form->findChild<QPushButton*>("accountSave")->click();
    ASSERT_TRUE(dialogsClosed());
    ListRow* accountRow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* r : accounts->findChildren<ListRow*>("accountRow"))
            if (r->title() == "Brokerage") accountRow = r;
        return accountRow != nullptr;
    }));
    back("SettingsPage");

    // The account's id, as the activity form's account choice offers it.
    {
        QWidget* transactions = go("/transactions", "TransactionsPage");
        ASSERT_NE(transactions, nullptr);
        auto* add = transactions->findChild<QAbstractButton*>("transactionsAddButton");
        ASSERT_TRUE(waitUntil([&] { return add && add->isVisible() && add->isEnabled(); }));
        add->click();
        QWidget* activityForm = waitFor("ActivityFormPage");
        ASSERT_NE(activityForm, nullptr);
        LabelledDropdown* account = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            account = activityForm->findChild<LabelledDropdown*>("activityAccount");
            return account && account->count() >= 1;
        }));
        for (int i = 0; i < account->count(); ++i)
            if (account->combo()->itemText(i).contains("Brokerage")) accountId_ = account->valueAt(i);
        ASSERT_FALSE(accountId_.isEmpty());
        back("TransactionsPage");
    }

    record("deposit", QDate(2026, 6, 10), {{"activityTotalAmount", "10000"}});
    record("buy", QDate(2026, 6, 11), {{"activityQuantity", "50"}, {"activityUnitPrice", "100"}, {"activityFee", "5"}},
           true);
    record("sell", QDate(2026, 6, 12), {{"activityQuantity", "20"}, {"activityUnitPrice", "130"}, {"activityFee", "5"}});

    // The developer options: seven taps on the version row and the access code.
    auto* settings = static_cast<SettingsPage*>(go("/settings", "SettingsPage"));
    ASSERT_NE(settings, nullptr);
    for (int i = 0; i < 7; ++i) emit settings->row("settingsVersionRow")->clicked();
    AppDialog* access = openDialog();
    ASSERT_NE(access, nullptr);
    ASSERT_NO_FATAL_FAILURE(testing::enterDeveloperAccessCode(access));
    QWidget* developer = waitFor("DeveloperOptionsPage");
    ASSERT_NE(developer, nullptr);

    // Legacy reports, pushed above the developer options.
    ListRow* legacyReports = developer->findChild<ListRow*>("developerLegacyReportsRow");
    ASSERT_NE(legacyReports, nullptr);
    emit legacyReports->clicked();
    QWidget* reports = waitFor("ReportsPage");
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(router().currentLocation().toString(), "/legacy/reports");
    ASSERT_NE(backButton(), nullptr) << "the legacy reports page has no back button";

    // Its realized gains link.
    QPushButton* realizedLink = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* b : reports->findChildren<QPushButton*>("reportLink"))
            if (b->property("route").toString() == "/reports/realized" && b->isVisibleTo(reports)) realizedLink = b;
        return realizedLink != nullptr;
    }, 10000));
    realizedLink->click();
    QWidget* realized = waitFor("RealizedGainsPage");
    ASSERT_NE(realized, nullptr);

    // The sale of 20 of 50 bought at 100 with a fee of 5: cost 20 × 100.10 = 2,002.00; proceeds 2,600 − 5.
    EXPECT_TRUE(waitUntil([&] { return showsText(realized, "593.00"); }, 10000))
        << "the realized gain of 593.00 is not shown";
    // The disposal's row: the quantity and the proceeds as figures, the code in its own slot.
    bool row = false;
    for (auto* view : realized->findChildren<QAbstractItemView*>()) {
        const QAbstractItemModel* m = view->model();
        for (int r = 0; m && r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            if (cells.contains("20") && cells.contains("2,595.00")) row = true;
        }
    }
    EXPECT_TRUE(row) << "no disposal row of 20 for 2,595.00";
    EXPECT_FALSE(test::saveScreen(realized, "first_use_journey_realized_gains").isEmpty());

    // Back, page by page, to where the user came from.
    back("ReportsPage");
    EXPECT_EQ(router().currentLocation().toString(), "/legacy/reports");
    back("DeveloperOptionsPage");
    EXPECT_EQ(backButton(), nullptr) << "the developer options are a branch root and cannot pop";
}

}  // namespace
}  // namespace qv
