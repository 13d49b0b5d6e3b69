// The developer options page over a real database: the category and flag switches, the debug tools with
// their confirmations and busy states, the factory reset and the lock.

#include "features/settings/presentation/developer_options_page.h"

#include "core/database/app_database.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/presentation/widgets/sacsea_ntusa_data_dialog.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/app_lock_fixture.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/page_fixture.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// Each test builds a provider container around the fixture's own preferences, database and logger,
// opens the page in a themed host, and drives it through its switches, its rows or its public
// actions. State changes come back to the widgets through the providers after a delay, so the
// tests wait for a visible result before they check the rest. Outcomes are read from the widgets,
// from the exposure state in the container, and from the routes the page asks for, which are
// recorded instead of followed. open() has to run before the dialog and snackbar helpers, because
// both look inside host_.
class DeveloperOptionsPageTest : public test::PageTest {
protected:
    DeveloperOptionsPageTest() {
        // The variable belongs to the whole process, so its old value is kept here for the
        // destructor to put back.
        previousDataDir_ = qgetenv("QUENVALE_DATA_DIR");
        qputenv("QUENVALE_DATA_DIR", dir_.path().string().c_str());
        // Written before the container exists, so the page starts unlocked. The lock and factory
        // reset tests rely on this: they check that developerUnlocked() has turned false.
        env_.preferences()->setFeatureExposureJson(R"({"version":1,"developerUnlocked":true})");
        database_ = std::make_shared<db::AppDatabase>("quenval", std::nullopt, nullptr);
        auto all = env_.overrides();
        // The providers get the same database_ object that the fixture holds, so page and test
        // work on one database.
        all.push_back(databaseStateProvider.overrideWithValue(database_));
        all.push_back(appLoggerProvider.overrideWithValue(AppLogger("Quenval")));
        container_ = std::make_unique<ProviderContainer>(std::move(all));
    }
    ~DeveloperOptionsPageTest() override {
        // The widgets go first because they use the container, then the container itself. Left to
        // the member destructors, both would still be alive when the environment variable changes
        // back.
        host_.reset();
        container_.reset();
        qputenv("QUENVALE_DATA_DIR", previousDataDir_);
    }

    // A second call replaces host_ and destroys the previous one, so a page pointer from an
    // earlier call must not be used afterwards.
    DeveloperOptionsPage* open(Brightness brightness = Brightness::light) {
        host_ = hostOver(*container_, brightness, "en", QSize(1100, 900));
        auto* page = new DeveloperOptionsPage([this](const std::string& to) { pushed_.push_back(to); },
                                              [this](const std::string& to) { went_.push_back(to); });
        host_->setContent(page);
        host_->show();
        // Rows are looked up by name right after open() returns, so the page has to be built by
        // then.
        page->ensureBuilt();
        QApplication::processEvents();
        return page;
    }
    FeatureExposureState exposure() { return container_->read(featureExposureProvider); }
    // The key is the part after the prefix: "experimental.dataExport" looks up
    // "developerFlagRow:experimental.dataExport". The switch is fetched again on each call, so a
    // wait never holds on to one from before a rebuild.
    bool flagShownOn(DeveloperOptionsPage* page, const char* key) {
        return page->rowSwitch(QStringLiteral("developerFlagRow:") + key)->value();
    }
    // Goes by object name over all descendants, so flag rows inside the collapsed section are
    // found too.
    std::vector<CompactSwitch*> flagSwitches(DeveloperOptionsPage* page) {
        std::vector<CompactSwitch*> out;
        for (auto* row : page->findChildren<ListRow*>())
            if (row->objectName().startsWith("developerFlagRow:"))
                out.push_back(qobject_cast<CompactSwitch*>(row->trailing()));
        return out;
    }
    AppDialog* openDialog() { return test::openDialog(*host_); }
    QString snack() { return test::snackbarText(*host_); }

    // Declared first and therefore destroyed last, after database_ and the container have let go
    // of their files.
    testing::TempDir dir_;
    testing::AppLockEnvironment env_;
    QByteArray previousDataDir_;
    std::shared_ptr<db::AppDatabase> database_;
    std::unique_ptr<ProviderContainer> container_;
    std::unique_ptr<test::ThemedHost> host_;
    std::vector<std::string> pushed_;
    std::vector<std::string> went_;
};

TEST_F(DeveloperOptionsPageTest, FlagsFollowTheExperimentalCategory) {
    auto* page = open();
    auto flags = flagSwitches(page);
    // Adding or removing a flag row means changing this count. It also keeps the loops below from
    // passing on an empty list.
    ASSERT_EQ(flags.size(), 13u);
    // Hidden category: every flag shows off and cannot be changed.
    for (auto* s : flags) {
        EXPECT_FALSE(s->value());
        EXPECT_FALSE(s->isEnabled());
    }
    EXPECT_FALSE(page->rowSwitch("developerCategoryExperimentalRow")->value());

    page->rowSwitch("developerCategoryExperimentalRow")->click();
    ASSERT_TRUE(waitUntil([&] { return flagShownOn(page, "experimental.mailRotateAddress"); }));
    // The wait above watches a single flag; this fetches the switches again and checks that the
    // others followed.
    for (auto* s : flagSwitches(page)) EXPECT_TRUE(s->value() && s->isEnabled());

    // A flag switched off comes back on when the category is shown again (the flags are cleared then).
    page->rowSwitch("developerFlagRow:experimental.dataExport")->click();
    ASSERT_TRUE(waitUntil([&] { return !flagShownOn(page, "experimental.dataExport"); }));
    EXPECT_FALSE(exposure().isExperimentalFeatureEnabled("experimental.dataExport"));
    page->rowSwitch("developerCategoryExperimentalRow")->click();
    // A click flips whatever the switch shows at that moment, so the hidden state has to arrive
    // before the next click can mean "show again".
    ASSERT_TRUE(waitUntil([&] { return !page->rowSwitch("developerCategoryExperimentalRow")->value(); }));
    page->rowSwitch("developerCategoryExperimentalRow")->click();
    ASSERT_TRUE(waitUntil([&] { return flagShownOn(page, "experimental.dataExport"); }));

    // Restoring the defaults hides both categories but keeps the page unlocked.
    page->rowSwitch("developerCategoryDeveloperToolsRow")->click();
    // This category is switched on first so that the reset has something to undo in both
    // categories.
    ASSERT_TRUE(waitUntil([&] { return page->rowSwitch("developerCategoryDeveloperToolsRow")->value(); }));
    emit page->row("developerResetCategoriesRow")->clicked();
    ASSERT_TRUE(waitUntil([&] { return !page->rowSwitch("developerCategoryDeveloperToolsRow")->value(); }));
    EXPECT_FALSE(page->rowSwitch("developerCategoryExperimentalRow")->value());
    EXPECT_FALSE(flagShownOn(page, "experimental.dataExport"));
    EXPECT_TRUE(exposure().developerUnlocked());
    EXPECT_EQ(snack(), "Category defaults restored.");
}

// The switches decide what the rest of the program shows: the settings page's platforms row follows its flag.
TEST_F(DeveloperOptionsPageTest, AFlagSwitchedOffHidesItsSettingsRow) {
    auto* page = open();
    page->rowSwitch("developerCategoryExperimentalRow")->click();
    ASSERT_TRUE(waitUntil([&] { return flagShownOn(page, "experimental.platformManagement"); }));
    auto* settings = new SettingsPage;
    settings->setParent(host_.get());
    settings->ensureBuilt();
    ASSERT_NE(settings->row("settingsPlatformsRow"), nullptr);
    // The settings page itself is never shown, so isVisible() would be false for every row.
    // isVisibleTo() asks whether the row would show if the page did.
    EXPECT_TRUE(settings->row("settingsPlatformsRow")->isVisibleTo(settings));

    page->rowSwitch("developerFlagRow:experimental.platformManagement")->click();
    ASSERT_TRUE(waitUntil([&] { return !settings->row("settingsPlatformsRow")->isVisibleTo(settings); }));
    page->rowSwitch("developerFlagRow:experimental.platformManagement")->click();
    EXPECT_TRUE(waitUntil([&] { return settings->row("settingsPlatformsRow")->isVisibleTo(settings); }));
}

TEST_F(DeveloperOptionsPageTest, SignedOutTheCloudDeletionIsDisabledAndSaysWhy) {
    auto* page = open();
    ListRow* row = page->row("developerDeleteCloudAccountRow");
    ASSERT_TRUE(waitUntil([&] { return row->subtitle() == "Sign in to a cloud account first."; }));
    EXPECT_FALSE(row->isEnabled());
    // Called directly, past the disabled row, so the action has to refuse by itself and give the
    // same reason.
    page->deleteCloudAccount();  // a stale tap
    EXPECT_EQ(snack(), "Sign in to a cloud account first.");
}

TEST_F(DeveloperOptionsPageTest, TestDataSwitchSeedsAndAsksBeforeRemoving) {
    auto* page = open();
    ListRow* reset = page->row("developerTestDataResetRow");
    EXPECT_FALSE(reset->isVisibleTo(page));
    page->rowSwitch("developerTestDataRow")->click();
    // Seeding and removal work on a real database, so these waits get a much larger limit than the
    // plain switch changes.
    ASSERT_TRUE(waitUntil([&] { return reset->isVisibleTo(page); }, 20000));
    // Busy until the seeding has run; the switch cannot be flipped meanwhile.
    ASSERT_TRUE(waitUntil([&] { return !page->testDataBusy(); }, 20000));
    EXPECT_TRUE(page->rowSwitch("developerTestDataRow")->value());
    // The row is rebuilt (coalesced) after the busy flag clears.
    EXPECT_TRUE(waitUntil([&] { return page->rowSwitch("developerTestDataRow")->isEnabled(); }));
    EXPECT_EQ(snack(), "Test data created.");

    // Cancelling the removal keeps the switch on and runs nothing.
    page->rowSwitch("developerTestDataRow")->click();
    AppDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    d->done(false);
    // Leaves time for a removal started by mistake to show; without the pause the checks below
    // could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(waitUntil([&] { return page->rowSwitch("developerTestDataRow")->value(); }));
    EXPECT_TRUE(reset->isVisibleTo(page));

    page->rowSwitch("developerTestDataRow")->click();
    d = openDialog();
    ASSERT_NE(d, nullptr);
    d->done(true);
    // The row hiding and the busy flag clearing need not happen together, so the wait asks for
    // both before the message is read.
    ASSERT_TRUE(waitUntil([&] { return !reset->isVisibleTo(page) && !page->testDataBusy(); }, 20000));
    EXPECT_FALSE(page->rowSwitch("developerTestDataRow")->value());
    EXPECT_EQ(snack(), "Test data removed.");
}

TEST_F(DeveloperOptionsPageTest, FactoryResetAfterTheTypedWordGoesHomeLocked) {
    auto* page = open();
    page->deleteLocalData();
    AppDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    auto* form = d->findChild<TypedConfirmDialog*>();
    ASSERT_NE(form, nullptr);
    // The delete button is checked only after the word is typed, and the click depends on it being
    // enabled.
    form->field()->setText("SACSEA_NTUSA");
    ASSERT_TRUE(form->deleteButton()->isEnabled());
    form->deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !went_.empty(); }, 20000));
    // Compares the whole list, so a second navigation or a different route fails as well.
    EXPECT_EQ(went_, std::vector<std::string>{"/"});
    EXPECT_EQ(snack(), "Local data deleted.");
    EXPECT_FALSE(exposure().developerUnlocked());
}

TEST_F(DeveloperOptionsPageTest, LockingAsksThenLeavesForTheSettings) {
    auto* page = open();
    page->lockDeveloper();
    AppDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    d->done(false);
    QTest::qWait(50);
    EXPECT_TRUE(exposure().developerUnlocked());
    // Refusing must leave both the lock state and the route untouched; the empty list also makes
    // the later wait on went_ meaningful.
    EXPECT_TRUE(went_.empty());

    page->lockDeveloper();
    d = openDialog();
    ASSERT_NE(d, nullptr);
    d->done(true);
    // Navigation is the signal waited for, so the locked state and the message must be in place by
    // the time this wait ends.
    ASSERT_TRUE(waitUntil([&] { return !went_.empty(); }));
    EXPECT_EQ(went_, std::vector<std::string>{"/settings"});
    EXPECT_FALSE(exposure().developerUnlocked());
    EXPECT_EQ(snack(), "Developer options locked.");
}

TEST_F(DeveloperOptionsPageTest, RendersInBothLooks) {
    for (auto brightness : {Brightness::light, Brightness::dark}) {
        auto* page = open(brightness);
        // The container outlives the host, so the category is already on when the dark round opens
        // its page.
        container_->read(featureExposureProvider.notifier())->setCategory(FeatureCategory::experimental, true);
        QTest::qWait(250);
        // Only checks that save() returned something; the picture is not compared with a reference
        // here.
        EXPECT_FALSE(host_->save("developer_options_page_closed").isEmpty());
        page->section("developerFlagsSection")->setExpanded(true);
        QTest::qWait(250);
        EXPECT_FALSE(host_->save("developer_options_page_flags").isEmpty());
    }
}

}  // namespace
}  // namespace qv
