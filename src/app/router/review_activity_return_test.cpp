/*
 * Edits a flagged deposit through the form opened from the needs review list and checks that
 * saving brings the list page back within its own branch. SetUp gives the test a database file,
 * provider container, router and shown window. The seeding helper and the final check go straight
 * to the repositories over the same database object that the container hands to the pages, so rows
 * written by one side are seen by the other. Page changes and loaded rows arrive asynchronously,
 * so each is polled before the next step relies on it.
 */
#include "app/router/app_router.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/forms/form_text_field.h"
#include "features/activities/presentation/activity_form_page.h"
#include "features/activities/presentation/needs_review_page.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// The needs review list in the app's route table: an activity opened from it is edited above it and the
// save comes back to the list, in the settings branch.
class ReviewActivityReturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(databaseStateProvider.overrideWithValue(database));
        overrides.push_back(accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); }));
        overrides.push_back(preferencesServiceProvider.overrideWithValue(std::shared_ptr<PreferencesService>(
            PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.test")))));
        app = std::make_unique<ProviderContainer>(std::move(overrides));
        // The lambda reads the container whenever it is called rather than once here, so app has
        // to exist before the router and stay alive as long as it.
        router = std::make_unique<Router>(appRouterConfig([this] { return app->read(routeAccessProvider); }));
        host = std::make_unique<test::ThemedHost>(Brightness::light, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(host.get(), app.get());
        view = new RouterView(*router);
        host->setContent(view);
        host->show();
    }
    // Teardown runs against the order of construction: the view was built on the router, and the
    // router's access lambda reads app.
    void TearDown() override {
        host.reset();
        router.reset();
        app.reset();
    }

    // The QPointer turns null once the view is destroyed, so this gives nullptr then instead of a
    // dangling page.
    QWidget* current() const { return view ? view->currentPage() : nullptr; }

    // One deposit flagged for review in a new account.
    std::string flaggedDeposit() {
        AccountInput in;
        in.name = "Brokerage";
        in.type = AccountType::securities;
        in.currency = "USD";
        in.costBasisMethod = CostBasisMethod::fifo;
        const auto account = await(AccountRepository(*database, clock).create(in));
        ActivitySaveRequest r;
        r.accountId = account.id;
        r.activityDate = DateTime::utc(2024, 7, 1, 10);
        r.amount = Decimal(100);
        r.currency = "USD";
        r.type = ActivityType::deposit;
        const auto id = await(ActivityRepository(*database, clock).save(r));
        // The save request above sets no review flag, so it is written directly to the row. The id
        // is captured by value, so the callback owns its copy whenever it runs.
        await(database->run([id](db::Executor& ex) {
            ex.execute("UPDATE activity_records SET needs_review = 1 WHERE id = ?", {id},
                       {{"activity_records", db::UpdateKind::Update}});
        }));
        return id;
    }

    // Members are built in this order and destroyed in reverse: the zone is set before anything
    // else, and the directory exists before the database file is opened in it. The deposit's 10:00
    // UTC on 1 July is 12:00 in Berlin, the same calendar day.
    testing::ScopedTimeZone tz{"Europe/Berlin"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("review.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 2, 1, 9)};
    std::unique_ptr<ProviderContainer> app;
    std::unique_ptr<Router> router;
    std::unique_ptr<test::ThemedHost> host;
    QPointer<RouterView> view;
};

TEST_F(ReviewActivityReturnTest, AnActivitySavedFromNeedsReviewReturnsToNeedsReview) {
    const auto id = flaggedDeposit();
    router->go("/settings/review");
    NeedsReviewPage* review = nullptr;
    // The cast gives null for any other page, so the wait goes on until the list is on top and
    // leaves review set for the steps below.
    ASSERT_TRUE(waitUntil([&] { return (review = qobject_cast<NeedsReviewPage*>(current())) != nullptr; }));
    review->ensureBuilt();
    ASSERT_TRUE(waitUntil([&] { return review->model() && review->model()->rowCount() == 1; }));
    auto* list = review->findChild<QListView*>("needsReviewList");
    ASSERT_NE(list, nullptr);
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates,
    // so the click lands in the middle of the first row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());

    ActivityFormPage* form = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (form = qobject_cast<ActivityFormPage*>(current())) != nullptr; }));
    EXPECT_EQ(router->currentLocation().toString(), "/transactions/" + id + "/edit");
    // The location is a transactions path, yet the branch must still be the settings one the list
    // was opened in.
    EXPECT_EQ(router->currentBranch(), 4);
    form->ensureBuilt();
    QPushButton* save = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (save = form->findChild<QPushButton*>("activitySave")) != nullptr; }));
    auto* amount = form->findChild<FormTextField*>("activityTotalAmount");
    ASSERT_NE(amount, nullptr);
    // With the text selected, typing replaces the loaded amount; otherwise the digits would be
    // added to it.
    amount->input()->selectAll();
    QTest::keyClicks(amount->input(), "120");
    QTest::mouseClick(save, Qt::LeftButton);

    // Comparing pointers requires the same page object that was left, not a newly built list.
    ASSERT_TRUE(waitUntil([&] { return current() == review; }));
    EXPECT_EQ(router->currentBranch(), 4);
    EXPECT_EQ(router->currentLocation().toString(), "/settings/review");
    EXPECT_FALSE(router->showsTopLevel());
    // The save went through, so the return is not a page left without saving.
    const auto saved = await(ActivityRepository(*database, clock).getById(id));
    ASSERT_TRUE(saved.has_value());
    // The deposit was seeded with 100, so 120 can only come from the form's save.
    EXPECT_EQ(saved->amount, Decimal(120));
    // The transactions branch never got the form.
    EXPECT_TRUE(router->branchStack(2).empty());
}

}  // namespace
}  // namespace qv
