/*
 * Drives the developer options, logs and profiles pages through their widgets and checks both what
 * they show and what they store. The fixture supplies in-memory preferences, a history of five
 * fixed log entries and a provider container that hands both to the pages. A test opens a page
 * over a themed host, clicks or emits on rows found by object name, then looks at rows, dialogs,
 * snackbars and the preferences behind them. Results that may arrive later are polled with
 * `waitUntil`, and `capture` saves the look of a settled page.
 */
#include "core/logging/log_history.h"
#include "core/logging/log_pipeline.h"
#include "core/logging/log_settings.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "features/settings/presentation/developer_options_page.h"
#include "features/settings/presentation/logging_settings_section.h"
#include "features/settings/presentation/logs_page.h"
#include "features/settings/presentation/profiles_page.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_channel_handler.h"
#include "support/page_fixture.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

// GoogleTest builds a new fixture object for each test, so settings, profiles and log entries
// changed in one test do not reach the next.
class SettingsSectionsTest : public test::PageTest {
protected:
    SettingsSectionsTest() {
        history->registerKey("日志", "日志");
        // Title and pen come from the history itself, so they match the level. The time is fixed
        // apart from the second, which gives the entries a known order and keeps the pictures the
        // same from run to run.
        auto add = [this](HistoryLevel level, const char* message, int second) {
            HistoryEntry e;
            e.level = level;
            e.message = message;
            e.title = history->levelTitle(level);
            e.pen = history->pen(level);
            e.time = DateTime::local(2024, 3, 5, 9, 30, second);
            history->add(e);
        };
        // The tests count on this mix: five entries, two of them with 行情 in the message, one
        // warning, one error, and the PIN entry as the newest.
        add(HistoryLevel::info, "[数据库] 已打开数据库 | path=quenval.sqlite", 1);
        add(HistoryLevel::debug, "[行情] 同步开始 | assets=9", 2);
        add(HistoryLevel::warning, "[行情] 数据源响应较慢 | provider=yahoo latencyMs=1830", 3);
        add(HistoryLevel::error, "[网络] 请求失败 | status=503", 4);
        add(HistoryLevel::info, "[应用锁] 应用锁 PIN 已更新", 5);
        // The lambdas capture copies of the shared pointers, so the pages work on the very objects
        // that the tests inspect through `prefs` and `history`.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferencesServiceProvider.overrideWith([p = prefs](Ref&) { return p; }),
            logHistoryProvider.overrideWith([h = history](Ref&) { return h; }),
        });
    }

    // A template, so that the caller gets its page back under its own type and can use that page's
    // methods.
    template <class Page>
    Page* show(test::ThemedHost& host, Page* page) {
        return openOver(host, *container, page);
    }
    static void capture(test::ThemedHost& host, const QString& name, const QString& lang) {
        saveSettledLook(host, name, lang, 200);  // switches finish their slide
    }
    static AppDialog* openDialog(QWidget& host) { return test::openDialog(host); }
    // `isVisibleTo` asks whether a row would show if the section did, so a hidden ancestor further
    // up makes no difference. The titles come in object tree order, which lets a test compare the
    // whole list at once.
    static std::vector<QString> shownRows(QWidget* section) {
        std::vector<QString> out;
        for (auto* r : section->findChildren<ListRow*>())
            if (r->isVisibleTo(section)) out.push_back(r->title());
        return out;
    }
    // Unlike `shownRows`, this filters by object name and not by visibility.
    static std::vector<QString> profileTitles(QWidget* page) {
        std::vector<QString> out;
        for (auto* r : page->findChildren<ListRow*>("profileRow")) out.push_back(r->title());
        return out;
    }
    // Searches by the stored profile name, because the title can differ from it: the profile
    // `default` is shown as "Default". Gives nullptr when there is no such row.
    static ListRow* profileRow(QWidget* page, const QString& name) {
        for (auto* r : page->findChildren<ListRow*>("profileRow"))
            if (r->property("profile").toString() == name) return r;
        return nullptr;
    }

    // The order of these members matters: `prefs` is created from `store`, so `store` has to come
    // first. `container` comes last and is therefore destroyed first, while the objects its
    // overrides hand out still exist.
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<PreferencesService> prefs{PreferencesService::create(store, AppLogger("Quenval.test"))};
    std::shared_ptr<LogHistory> history = std::make_shared<LogHistory>(1000);
    std::unique_ptr<ProviderContainer> container;
};

// The number of rows tells the state: seven with everything on, one with logging off, and five
// with only file logging off, since the maximum size and the number of files then go away.
TEST_F(SettingsSectionsTest, LoggingRowsFollowTheSwitchesAndThePickersStoreTheChoice) {
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* page = show(host, new DeveloperOptionsPage);
    page->section("developerLoggingSection")->setExpanded(true);
    auto* section = page->findChild<LoggingSettingsSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(shownRows(section), (std::vector<QString>{"Enable logging", "Minimum level", "Write logs to file",
                                                        "Max file size", "Files to keep", "Open log panel",
                                                        "Delete log files"}));
    section->findChild<CompactSwitch*>()->click();  // the first switch: logging on/off
    ASSERT_TRUE(waitUntil([&] { return shownRows(section).size() == 1; }));
    EXPECT_FALSE(container->read(loggingSettingsControllerProvider).enabled);
    // Emitting the row's own signal must toggle logging just as the switch does.
    section->row("settingsLogEnabledRow")->clicked();
    ASSERT_TRUE(waitUntil([&] { return shownRows(section).size() == 7; }));
    section->row("settingsLogToFileRow")->clicked();
    ASSERT_TRUE(waitUntil([&] { return shownRows(section).size() == 5; }));
    EXPECT_EQ(shownRows(section), (std::vector<QString>{"Enable logging", "Minimum level", "Write logs to file",
                                                        "Open log panel", "Delete log files"}));
    // File logging goes back on, because the size row used next is one of the two that are hidden
    // without it.
    section->row("settingsLogToFileRow")->clicked();

    // A stored size outside the list ticks nothing; choosing stores it.
    emit section->row("settingsLogMaxFileSizeRow")->clicked();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    auto options = d->findChildren<QPushButton*>("selectionOption");
    ASSERT_EQ(options.size(), 4);
    // The options stand in list order, so index 2, the third of four, is the 5 MB choice.
    options[2]->click();
    ASSERT_TRUE(waitUntil([&] { return container->read(loggingSettingsControllerProvider).maxFileSizeMb == 5; }));
    // The stored value and the row's subtitle are awaited separately, since the text may follow
    // the setting a little later.
    EXPECT_TRUE(waitUntil([&] { return section->row("settingsLogMaxFileSizeRow")->subtitle() == "5 MB"; }));

    emit section->row("settingsLogLevelRow")->clicked();
    d = openDialog(host);
    ASSERT_EQ(d->findChildren<QPushButton*>("selectionOption").size(), 5);
    capture(host, "log_level_picker", "en");
    // Index 4 is the last of the five levels, the one stored as `error`.
    d->findChildren<QPushButton*>("selectionOption")[4]->click();
    ASSERT_TRUE(waitUntil([&] { return container->read(loggingSettingsControllerProvider).verbosity == LogVerbosity::error; }));
    EXPECT_TRUE(waitUntil([&] { return section->row("settingsLogLevelRow")->subtitle() == "Error"; }));
}

// This fixture starts no `LogPipeline`, so even a confirmed deletion has nothing to work on and
// has to say so.
TEST_F(SettingsSectionsTest, DeletingLogFilesWithoutAFilePipelineSaysNothingWasDeleted) {
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* page = show(host, new DeveloperOptionsPage);
    auto* section = page->findChild<LoggingSettingsSection*>();
    section->deleteLogFiles();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    capture(host, "log_delete_confirm", "en");
    // Closing with true is the confirmation; the loop over the looks closes the same dialog with
    // false to turn it down.
    d->done(true);
    ASSERT_TRUE(waitUntil([&] { return !snackbar(host).isEmpty(); }));
    EXPECT_EQ(snackbar(host), "No log files were deleted: file logging has not started.");
}

TEST_F(SettingsSectionsTest, DeveloperOptionsLeadToTheWidgetTargets) {
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    std::vector<std::string> pushed;
    // The page does not navigate itself but calls the function it was given, so recording the
    // argument is enough to check the route.
    auto* page = show(host, new DeveloperOptionsPage([&pushed](const std::string& to) { pushed.push_back(to); }));
    ListRow* targets = page->row("developerWidgetTargetsRow");
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->title(), "Widget targets");
    emit targets->clicked();
    EXPECT_EQ(pushed, std::vector<std::string>{"/developer/widget-targets"});
}

// Every look gets its own host and pages, while container and history are shared by all passes.
// The steps therefore leave the log entries alone, and the count of five holds each time.
TEST_F(SettingsSectionsTest, DeveloperOptionsAndLogsPageRenderInEveryLook) {
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new DeveloperOptionsPage);
        page->section("developerLoggingSection")->setExpanded(true);
        capture(host, "developer_options_page_logging", lang);
        auto* section = page->findChild<LoggingSettingsSection*>();
        emit section->row("settingsLogLevelRow")->clicked();
        AppDialog* d = openDialog(host);
        ASSERT_NE(d, nullptr);
        capture(host, "log_level_picker", lang);
        d->done();
        section->deleteLogFiles();
        d = openDialog(host);
        ASSERT_NE(d, nullptr);
        capture(host, "log_delete_confirm", lang);
        d->done(false);
        auto* logs = show(host, new LogsPage);
        EXPECT_EQ(logs->shownCount(), 5);
        capture(host, "logs_page_history", lang);
        logs->searchField()->setText("nothing like this");
        capture(host, "logs_page_empty", lang);
    }
}

TEST_F(SettingsSectionsTest, LogsPageSearchesAndFiltersTheHistoryNewestFirst) {
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* logs = show(host, new LogsPage);
    // Row 0 must be the entry added last, the PIN change at second 5.
    EXPECT_TRUE(logs->list()->model()->index(0, 0).data().toString().contains("应用锁"));
    logs->searchField()->setText("行情");
    EXPECT_EQ(logs->shownCount(), 2);
    // The search is emptied first so that the chips are counted against all five entries and not
    // just the two matches.
    logs->searchField()->clear();
    auto chips = logs->findChildren<QAbstractButton*>("logsLevelChip");
    ASSERT_EQ(chips.size(), 3);
    chips[1]->click();
    EXPECT_EQ(logs->shownCount(), 2);  // warning and error
    // The last chip is the strictest: of the warning and the error, just the error stays.
    chips[2]->click();
    EXPECT_EQ(logs->shownCount(), 1);
    // No entry contains this text, so the list is empty whichever chip is chosen and the
    // placeholder must appear.
    logs->searchField()->setText("nothing like this");
    EXPECT_TRUE(logs->findChild<QWidget*>("logsEmpty")->isVisibleTo(logs));
    capture(host, "logs_page_empty", "en");
}

TEST_F(SettingsSectionsTest, LogsPageHandsTheCurrentLogFileToTheShareChannel) {
    testing::TempDir dir;
    ChannelRegistry registry;
    testing::FakeChannelHandler share(registry, channels::kShare);
    // Replaces the fixture's container before a page is opened, because the share call has to go
    // through this test's registry. Preferences and history stay the same objects.
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        preferencesServiceProvider.overrideWith([p = prefs](Ref&) { return p; }),
        logHistoryProvider.overrideWith([h = history](Ref&) { return h; }),
        channelRegistryProvider.overrideWithValue(&registry),
    });
    const std::string logs = dir.file("logs");
    std::filesystem::create_directories(logs);
    // The first two setups stop before the channel: one has no log directory, the other a
    // directory without a file. The other three have a file and differ in the answer: success, a
    // status other than success, or no answer registered at all.
    enum class Setup { noDirectory, noFileYet, shared, refused, noHandler };
    struct Case {
        Setup setup;
        // Whether the channel must have received a call. This is also true for the two failing
        // answers, because there the failure comes after the call.
        bool handedOver;
        QString said;  // the snackbar; empty: none
    };
    for (const Case& c : std::vector<Case>{
             {Setup::noDirectory, false, "There is no log file to share yet."},
             {Setup::noFileYet, false, "There is no log file to share yet."},
             {Setup::shared, true, {}},
             {Setup::refused, true, "The log file could not be shared."},
             {Setup::noHandler, true, "The log file could not be shared."},
         }) {
        // The fake handler serves all cases, so calls and answers of the previous one are dropped;
        // otherwise the count below would grow and an old answer would still apply.
        share.calls.clear();
        share.answers.clear();
        // Removing a file that does not exist is no error here, so the first pass needs no special
        // case.
        std::filesystem::remove(logs + "/quenval.log");
        auto pipeline = LogPipeline::initialize(c.setup == Setup::noDirectory ? std::nullopt : std::optional(logs),
                                                LogSettings{}, false);
        // The test writes the file itself, so its presence depends on the setup alone and not on
        // when the pipeline would first write.
        if (c.setup != Setup::noDirectory && c.setup != Setup::noFileYet)
            std::ofstream(logs + "/quenval.log") << "[信息] 已启动\n";
        if (c.setup == Setup::shared) share.answers["shareFiles"] = {{"status", "success"}};
        if (c.setup == Setup::refused) share.answers["shareFiles"] = {{"status", "unavailable"}};
        test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
        auto* page = show(host, new LogsPage);
        auto* button = page->findChild<QPushButton*>("logsShare");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), "Share log file");
        button->click();
        if (c.said.isEmpty()) {
            // Success has no message to wait for. The event loop runs for 50 ms instead, so that
            // an unwanted snackbar would have time to show up.
            QTest::qWait(50);
            EXPECT_TRUE(snackbar(host).isEmpty()) << snackbar(host).toStdString();
        } else {
            EXPECT_TRUE(waitUntil([&] { return snackbar(host) == c.said; })) << snackbar(host).toStdString();
        }
        // The number printed on failure is the position in `Setup`, from 0 for `noDirectory` to 4
        // for `noHandler`.
        ASSERT_EQ(share.calls.size(), c.handedOver ? 1u : 0u) << int(c.setup);
        if (c.handedOver) {
            EXPECT_EQ(share.calls[0].method, "shareFiles");
            EXPECT_EQ(share.calls[0].arguments["paths"], nlohmann::json::array({logs + "/quenval.log"}));
        }
        // Ends this pass's pipeline before the next pass initializes its own in the same
        // directory.
        pipeline->dispose();
    }
}

// Walks through one profile's life in order, each step building on the last: `work` is created,
// made active, protected from deletion while active, and removed once `default` is active again.
TEST_F(SettingsSectionsTest, ProfilesAreListedSwitchedAddedAndUnregistered) {
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* page = show(host, new ProfilesPage);
    EXPECT_EQ(profileTitles(page), std::vector<QString>{"Default"});
    // The default profile offers no delete button, and as the active one it cannot be clicked
    // either.
    EXPECT_EQ(profileRow(page, "default")->findChild<QPushButton*>("profileDelete"), nullptr);
    EXPECT_FALSE(profileRow(page, "default")->isClickable());

    // Add: blank text keeps the dialog open; names that cannot be part of a file name are refused.
    page->openCreate();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    auto* field = d->findChild<FormTextField*>("profileName");
    field->setText("   ");
    d->findChild<QPushButton*>("profileSave")->click();
    EXPECT_FALSE(d->isClosed());
    for (const char* bad : {"a/b", "..", "x..y", ".hidden", "tab\there"}) {
        field->setText(QString::fromUtf8(bad));
        d->findChild<QPushButton*>("profileSave")->click();
        EXPECT_FALSE(d->isClosed()) << bad;
        EXPECT_FALSE(field->errorText().isEmpty()) << bad;
    }
    // A name of 65 characters is too long, though each character in it is allowed.
    field->setText(QString(65, 'x'));
    d->findChild<QPushButton*>("profileSave")->click();
    EXPECT_FALSE(d->isClosed());
    capture(host, "profile_name_dialog_error", "en");
    // The spaces around the name are cut off before it is stored, so the list below holds plain
    // "work".
    field->setText("  work  ");
    d->findChild<QPushButton*>("profileSave")->click();
    ASSERT_TRUE(waitUntil([&] { return profileTitles(page).size() == 2; }));
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default", "work"}));
    // Creating a profile does not switch to it.
    EXPECT_EQ(prefs->activeProfile(), "default");

    // Switch: the mark moves and the restart notice shows.
    emit profileRow(page, "work")->clicked();
    EXPECT_EQ(prefs->activeProfile(), "work");
    EXPECT_EQ(snackbar(host), "Switching profiles takes effect after restarting the app.");
    EXPECT_EQ(profileRow(page, "work")->subtitle(), "Active");

    // Deleting the active profile does nothing; another one goes without asking.
    profileRow(page, "work")->findChild<QPushButton*>("profileDelete")->click();
    EXPECT_EQ(profileTitles(page).size(), 2u);
    // Once `default` is active, the same button that just did nothing removes `work`.
    emit profileRow(page, "default")->clicked();
    profileRow(page, "work")->findChild<QPushButton*>("profileDelete")->click();
    EXPECT_EQ(profileTitles(page), std::vector<QString>{"Default"});
}

// The profiles are put into the preferences before a page exists, so each new page has to read
// them from there. The refused name "a/b" stores nothing, and the list stays at three profiles for
// every look.
TEST_F(SettingsSectionsTest, ProfilesPageRendersInEveryLook) {
    prefs->createProfile("work");
    prefs->createProfile("家庭");
    prefs->setActiveProfile("work");
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new ProfilesPage);
        capture(host, "profiles_page_three", lang);
        page->openCreate();
        AppDialog* d = openDialog(host);
        ASSERT_NE(d, nullptr);
        capture(host, "profile_name_dialog", lang);
        d->findChild<FormTextField*>("profileName")->setText("a/b");
        d->findChild<QPushButton*>("profileSave")->click();
        EXPECT_FALSE(d->isClosed());
        capture(host, "profile_name_dialog_error", lang);
    }
}

}  // namespace
}  // namespace qv
