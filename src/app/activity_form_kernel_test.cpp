/*
 * Records activities through the real form and compares the stored rows and the kernel's cash,
 * quantity and realized gain with figures worked out by hand. Accounts and the asset are written
 * straight through repositories, on the same database the app container uses. Each activity then
 * gets its own window and form, whose callback adds to `results` when the save is through; the
 * next one starts only after that. Dates rise with the recording order, because the sale needs the
 * purchase before it. Five forms give six rows, since the transfer also writes its counterpart.
 */
#include "features/activities/presentation/activity_form_page.h"

#include "app/projection_overrides.h"
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/presentation/asset_search_model.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/form_driving.h"
#include "support/ledger_repository_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

class ActivityFormKernelTest : public ::testing::Test, protected testing::FormDriving {
protected:
    // The container must be attached to the host before this call, because the page is built here.
    // The callback captures the fixture, so the page must not outlive it.
    ActivityFormPage* open(test::ThemedHost& host) {
        auto* page = new ActivityFormPage(std::nullopt, [this](ActivityFormResult r) { results.push_back(r); });
        host.setContent(page);
        host.show();
        page->ensureBuilt();
        return page;
    }
    // The id is also the value by which the form's account dropdowns are driven later, as in "ib"
    // and "cash".
    void addAccount(const std::string& id, AccountType type) {
        await(accounts.create(testing::accountInput(id, type, "USD")));
    }
    AssetRecord addAsset(const std::string& symbol, const std::string& name) {
        return await(assets.findOrCreate(testing::manualAssetRequest(symbol, name, "USD")));
    }
    static AppDialog* dialog(QWidget& host) { return testing::waitForOpenDialog(host); }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("kernel_form.sqlite"));
    testing::FakeClock clock;
    // The repositories are initialised from `*database` and `clock`, so those two members have to
    // be declared above them.
    AccountRepository accounts{*database, clock};
    ActivityRepository activities{*database, clock};
    AssetRepository assets{*database, clock};
    std::vector<ActivityFormResult> results;
};

// Five activities recorded through the form on the app's own container; the kernel then holds what a
// hand calculation gives.
TEST_F(ActivityFormKernelTest, RecordedActivitiesReachTheKernel) {
    // Fixes the local zone so that the day picked in the form does not depend on the machine; it
    // is declared before the container and so outlasts it.
    testing::ScopedTimeZone zone("UTC");
    addAccount("ib", AccountType::securities);
    addAccount("cash", AccountType::cash);
    const auto apple = addAsset("AAPL", "Apple Inc.");
    std::vector<ProviderOverride> overrides = projectionOverrides();
    overrides.push_back(databaseStateProvider.overrideWithValue(database));
    overrides.push_back(accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); }));
    // Lives for the whole test while windows come and go, so the activities saved by one form are
    // there for the next.
    ProviderContainer app(std::move(overrides));

    std::size_t recorded = 0;
    // Fills one form and saves it; `extra` runs before the save.
    const auto record = [&](const QString& kind, const std::map<const char*, QString>& fields,
                            const std::function<void(test::ThemedHost&, ActivityFormPage*)>& extra = {}) {
        // A new window for each call gives a blank form. An ASSERT in here leaves only this
        // lambda, not the test; the row count checked after the last call then stops the test.
        auto host = std::make_unique<test::ThemedHost>(Brightness::light, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(host.get(), &app);
        // Emptied first, so the wait at the end can be met only by this form's save.
        results.clear();
        auto* page = open(*host);
        auto* typeDrop = find<LabelledDropdown>(page, "activityType");
        ASSERT_NE(typeDrop, nullptr);
        choose(page->findChild<LabelledDropdown*>("activityAccount"), "ib");
        // Chosen before the asset is looked at, since the kind decides whether the asset field is
        // shown.
        choose(typeDrop, kind);
        if (auto* asset = page->findChild<LabelledDropdown*>("activityAsset"); asset && asset->isVisibleTo(page)) {
            // The choices load after the form opens; picking before the second entry is there
            // could miss AAPL.
            ASSERT_TRUE(waitUntil([&] { return asset->count() == 2; }));
            choose(asset, QString::fromStdString(apple.id));
        }
        // The map is keyed by pointer, so the fields are filled by address and not by name; no
        // field may depend on another being typed first.
        for (const auto& [name, text] : fields) type(page->findChild<FormTextField*>(name), text);
        // One day each, in the order recorded, so the kernel replays them in that order.
        auto* date = page->findChild<DateTile*>("activityDate");
        // The counter is raised before use: the first activity falls nine days ago (−10 + 1) and
        // the fifth five days ago, so none lies in the future.
        const QDate day = QDate::currentDate().addDays(-10 + static_cast<int>(++recorded));
        date->setDate(day);
        // Emitted by hand because no date picker is opened; this is how the form hears of the
        // chosen day.
        emit date->dateChosen(day);
        // Runs after the common fields, so it can still change what was set above, as the transfer
        // does with the asset.
        if (extra) extra(*host, page);
        QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !results.empty(); })) << kind.toStdString();
    };

    record("deposit", {{"activityTotalAmount", "2000"}});
    // 10 at 100 with a fee of 1: 1001 out, a cost of 100.1 each.
    record("buy", {{"activityQuantity", "10"}, {"activityUnitPrice", "100"}, {"activityFee", "1"}});
    // 4 at 120 less a fee of 2 and a tax of 1, each as a charge line: 477 in.
    record("sell", {{"activityQuantity", "4"}, {"activityUnitPrice", "120"}, {"activityFee", "2"}, {"activityTax", "1"}},
           [&](test::ThemedHost& host, ActivityFormPage* page) {
               // The two lines split the fee of 2 and tax of 1 already typed. Counted on top of
               // them, they would make the sale bring 480 − 6 = 474 instead of 477.
               QTest::mouseClick(page->findChild<ListRow*>("activityCharges"), Qt::LeftButton);
               AppDialog* editor = dialog(host);
               ASSERT_NE(editor, nullptr);
               QTest::mouseClick(editor->findChild<QPushButton*>("chargesAdd"), Qt::LeftButton);
               QTest::mouseClick(editor->findChild<QPushButton*>("chargesAdd"), Qt::LeftButton);
               auto rows = editor->findChildren<QWidget*>("chargeRow");
               ASSERT_EQ(rows.size(), 2);
               type(rows[0]->findChild<FormTextField*>("chargeLabel"), "Commission");
               type(rows[0]->findChild<FormTextField*>("chargeAmount"), "2");
               // Only the second line is given a category; the first keeps the one it was added
               // with.
               choose(rows[1]->findChild<LabelledDropdown*>("chargeCategory"), "tax");
               type(rows[1]->findChild<FormTextField*>("chargeLabel"), "Stamp duty");
               type(rows[1]->findChild<FormTextField*>("chargeAmount"), "1");
               QTest::mouseClick(editor->findChild<QPushButton*>("chargesSave"), Qt::LeftButton);
               // Waits until the form shows the lines, because `record` clicks the form's save as
               // soon as this callback returns.
               ASSERT_TRUE(waitUntil([&] { return page->findChild<ListRow*>("activityCharges")->subtitle() ==
                                                  "Commission 2 · Stamp duty 1"; }));
           });
    // Adds to cash alone: the quantity and the realized gain checked below are those left by the
    // sale.
    record("dividend", {{"activityTotalAmount", "5"}});
    // 100 out of the brokerage and, as its counterpart, into the savings account.
    record("transfer_out", {{"activityTotalAmount", "100"}}, [&](test::ThemedHost& host, ActivityFormPage* page) {
        // Undoes the asset that `record` has just chosen: this transfer moves cash, not shares.
        choose(page->findChild<LabelledDropdown*>("activityAsset"), QString());
        QTest::mouseClick(page->findChild<ListRow*>("activityPair")->findChild<QToolButton*>("activityPairAction"),
                          Qt::LeftButton);
        AppDialog* counterpart = dialog(host);
        ASSERT_NE(counterpart, nullptr);
        choose(counterpart->findChild<LabelledDropdown*>("counterpartAccount"), "cash");
        QTest::mouseClick(counterpart->findChild<QPushButton*>("counterpartSave"), Qt::LeftButton);
        // The dialog must be gone, closed or deleted, before `record` clicks the save button of
        // the form beneath it.
        ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(counterpart)] { return !shown || shown->isClosed(); }));
    });

    const auto stored = await(activities.getAll());
    // Five forms plus the deposit side of the transfer make six.
    ASSERT_EQ(stored.size(), 6u);
    // A run started before the last write may still be under way: start one over the whole ledger.
    db::testing::settle(300);
    app.invalidate(kernelResultProvider);
    std::shared_ptr<const KernelResult> result;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto value = app.read(kernelResultProvider);
            if (!value.isData()) return false;
            // The provider can hold data that is a null pointer, hence the test before use.
            // Waiting for the "cash" account means waiting for a run that includes the transfer,
            // the last activity recorded.
            result = *value.valueOrNull();
            return result && result->accountStates().find("cash") != nullptr;
        },
        20000));
    const AccountState* ib = result->accountStates().find("ib");
    ASSERT_NE(ib, nullptr);
    const PositionState* position = ib->findPosition(apple.id);
    ASSERT_NE(position, nullptr);
    // 10 bought less 4 sold. Comparing text also pins the form of the number: "6", not "6.0".
    EXPECT_EQ(position->quantity().toString(), "6");
    // 477 − 4 × 100.1
    EXPECT_EQ(position->realized.toString(), "76.6");
    // 2000 − 1001 + 477 + 5 − 100
    ASSERT_NE(ib->findCash("USD"), nullptr);
    // Step by step: 2000, 999, 1476, 1481, 1381.
    EXPECT_EQ(ib->findCash("USD")->amount.toString(), "1381");
    const AccountState* savings = result->accountStates().find("cash");
    // `savings` needs no null check, as the wait above ended only once this account was in the
    // result.
    ASSERT_NE(savings->findCash("USD"), nullptr);
    EXPECT_EQ(savings->findCash("USD")->amount.toString(), "100");
}

}  // namespace
}  // namespace qv
