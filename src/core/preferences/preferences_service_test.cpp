/*
 * Exercises the preferences service against a real INI file in a temporary directory, and against
 * an in-memory store for failing writes. A restart is imitated by creating a second service on the
 * same file. Reading the file through a separate QSettings shows what was really stored, as
 * opposed to what the service remembers. Captured log messages are part of the checks, both their
 * exact text and their absence.
 */
#include "core/preferences/preferences_service.h"

#include "core/preferences/preference_key.h"
#include "core/preferences/preferences_store.h"
#include "core/preferences/profile_name.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <sys/stat.h>

namespace qv {
namespace {

// GoogleTest builds a new fixture object for each test, so values set in one test are not carried
// to the next through these members.
class PreferencesServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<QSettingsPreferencesStore> openStore() { return QSettingsPreferencesStore::openIniFile(iniPath()); }
    // Each call opens the store again and loads from it, which is what makes a second call act as
    // a restart.
    std::unique_ptr<PreferencesService> load() { return PreferencesService::create(openStore(), logger); }
    std::string iniPath() const { return dir.file("preferences.ini"); }
    // What another program would see in the file.
    QVariant stored(const char* key) const {
        // A fresh QSettings per call, independent of the service's members. A key that is not
        // there gives an invalid QVariant.
        QSettings s(QString::fromStdString(iniPath()), QSettings::IniFormat);
        return s.value(key);
    }

    testing::TempDir dir;
    testing::LogCapture logs;
    AppLogger logger{"Quenval.偏好设置"};
};

TEST_F(PreferencesServiceTest, FreshStoreLoadsDefaults) {
    auto prefs = load();
    EXPECT_EQ(prefs->themeMode(), ThemeMode::system);
    EXPECT_EQ(prefs->localeMode(), AppLocaleMode::system);
    EXPECT_FALSE(prefs->appLockEnabled());
    EXPECT_EQ(prefs->appLockTimeoutSeconds(), 0);
    // Ties load()'s fallbacks to the defaults of LogSettings; changing one side alone fails here.
    EXPECT_EQ(prefs->logSettings(), LogSettings{});
    EXPECT_EQ(prefs->activeProfile(), "default");
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default"}));
    EXPECT_EQ(prefs->windowWidth(), std::nullopt);
    // at(0) throws if the message was never logged, so the test fails instead of reading past an
    // empty list.
    EXPECT_EQ(logs.startingWith("本地偏好设置加载完成").at(0),
              "本地偏好设置加载完成 | 主题=跟随系统 | 语言=跟随系统 | 应用锁=已关闭 | 锁屏超时=0s | 截屏保护=已关闭 | "
              "新手引导=未完成 | 日志=已开启 | 日志级别=警告 | 日志文件=已开启");
}

TEST_F(PreferencesServiceTest, ValuesSurviveARestart) {
    {
        // The inner scope destroys the service, and with it the store it holds, before the file is
        // opened again.
        auto prefs = load();
        prefs->setThemeMode(ThemeMode::dark);
        prefs->setLocaleMode(AppLocaleMode::traditionalChinese);
        prefs->setAppLockEnabled(true);
        prefs->setAppLockTimeoutSeconds(300);
        prefs->setScreenshotProtection(true);
        prefs->setFeatureExposureJson(R"({"experimental.mail":true})");
        prefs->setDashboardWorkspaceJson("{\"tabs\":[]}");
        // A fractional width shows that sizes are kept as doubles and not rounded.
        prefs->setWindowSize(1280.5, 800);
        prefs->setLoggingVerbosity(LogVerbosity::debug);
        prefs->setLoggingFileEnabled(false);
    }
    auto prefs = load();
    EXPECT_EQ(prefs->themeMode(), ThemeMode::dark);
    EXPECT_EQ(prefs->localeMode(), AppLocaleMode::traditionalChinese);
    EXPECT_TRUE(prefs->appLockEnabled());
    EXPECT_EQ(prefs->appLockTimeoutSeconds(), 300);
    EXPECT_TRUE(prefs->screenshotProtection());
    EXPECT_EQ(prefs->featureExposureJson(), R"({"experimental.mail":true})");
    EXPECT_EQ(prefs->dashboardWorkspaceJson(), "{\"tabs\":[]}");
    EXPECT_EQ(prefs->windowWidth(), 1280.5);
    EXPECT_EQ(prefs->windowHeight(), 800);
    EXPECT_EQ(prefs->logSettings().verbosity, LogVerbosity::debug);
    EXPECT_FALSE(prefs->logSettings().writeToFile);
    // Checks the stored spelling itself. Reading back alone would also pass if writer and reader
    // changed together, but existing files would then lose their values.
    EXPECT_EQ(stored("theme_mode").toString(), "dark");
    EXPECT_EQ(stored("locale_mode").toString(), "zh_TW");
    EXPECT_EQ(stored("logging_level").toString(), "debug");
}

TEST_F(PreferencesServiceTest, TheSettingsFileAndItsDirectoryAreOwnerOnlyEvenAfterASave) {
    const std::string path = dir.file("data/preferences.ini");
    // With umask 022, new directories commonly get 0755 and files 0644, so the 0700 and 0600
    // expected below must come from the store. The old mask is put back straight after the write
    // because it applies to the whole process.
    const mode_t previous = ::umask(022);
    auto store = QSettingsPreferencesStore::openIniFile(path);
    // The write comes before the mode checks, so they look at the file as a save leaves it.
    store->setString("theme_mode", "dark");
    ::umask(previous);
    struct stat st {};
    // ASSERT, because st holds nothing useful when stat fails.
    ASSERT_EQ(::stat(dir.file("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Owner-only modes must not cost the content: the saved value is still readable.
    EXPECT_EQ(QSettings(QString::fromStdString(path), QSettings::IniFormat).value("theme_mode").toString(), "dark");
}

TEST_F(PreferencesServiceTest, ReadRulesForStoredTexts) {
    {
        // Writes around the service to plant texts its setters would not produce. QSettings saves
        // when it is destroyed at the end of this scope, before the load.
        QSettings s(QString::fromStdString(iniPath()), QSettings::IniFormat);
        s.setValue("theme_mode", "Dark");
        // Differs from the stored form "zh_TW" only in case, and so reads as system.
        s.setValue("locale_mode", "zh_tw");
        s.setValue("logging_level", "WARN");
        s.setValue("logging_max_file_size_mb", 500);
    }
    auto prefs = load();
    EXPECT_EQ(prefs->themeMode(), ThemeMode::system);
    EXPECT_EQ(prefs->localeMode(), AppLocaleMode::system);
    EXPECT_EQ(prefs->logSettings().verbosity, LogVerbosity::warning);
    EXPECT_EQ(prefs->logSettings().maxFileSizeMb, 500);  // no clamping on read
}

TEST_F(PreferencesServiceTest, LoggingLimitsAreClampedWhenStored) {
    auto prefs = load();
    // Below the range of 1 to 50, so 1 is stored, remembered and logged.
    prefs->setLoggingMaxFileSizeMb(0);
    EXPECT_EQ(stored("logging_max_file_size_mb").toInt(), 1);
    EXPECT_EQ(prefs->logSettings().maxFileSizeMb, 1);
    EXPECT_EQ(logs.startingWith("已更新单个日志文件上限").back(), "已更新单个日志文件上限 | 上限=1MB");
    // Above the range of 1 to 20, so 20 is stored.
    prefs->setLoggingRetainedFileCount(99);
    EXPECT_EQ(stored("logging_retained_file_count").toInt(), 20);
    prefs->setLoggingEnabled(false);
    EXPECT_EQ(logs.startingWith("已更新日志开关").back(), "已更新日志开关 | 日志=已关闭");
}

TEST_F(PreferencesServiceTest, ProfilesLoadRepairAndChange) {
    {
        QSettings s(QString::fromStdString(iniPath()), QSettings::IniFormat);
        // The list lacks the default profile, and the active name below is not in it, so load()
        // has to repair both.
        s.setValue("profiles", QStringList{"work"});
        s.setValue("active_profile", "elsewhere");
    }
    auto prefs = load();
    // The default is put in front; "work" keeps its place after it.
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(prefs->activeProfile(), "default");
    EXPECT_EQ(stored("active_profile").toString(), "elsewhere");  // the stored value stays

    prefs->createProfile("  travel  ");
    // Equal to the name above once that is trimmed, so it adds no entry and no second log message.
    prefs->createProfile("travel");
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default", "work", "travel"}));
    EXPECT_EQ(logs.startingWith("已创建 Profile").size(), 1u);

    prefs->setActiveProfile(" work ");
    EXPECT_EQ(prefs->activeProfile(), "work");
    EXPECT_EQ(logs.startingWith("已切换 Profile").back(), "已切换 Profile | profile=work（重启后生效）");
    // Emptied so that the check below sees only what the two refused deletions log. "work" is
    // refused because it is active by now.
    logs.clear();
    prefs->deleteProfile("default");
    prefs->deleteProfile("work");
    EXPECT_TRUE(logs.messages().empty());
    prefs->deleteProfile("travel");
    // A name that is not listed is still logged as deleted, hence two messages.
    prefs->deleteProfile("never-there");
    EXPECT_EQ(logs.startingWith("已删除 Profile 注册").size(), 2u);

    // Loaded from the file, which shows that the list and the active name were both stored,
    // including the removal of "travel".
    auto again = load();
    EXPECT_EQ(again->profiles(), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(again->activeProfile(), "work");
    EXPECT_EQ(PreferencesService::databaseNameFor("default"), "quenval");
    EXPECT_EQ(PreferencesService::databaseNameFor("work"), "quenval_work");
}

TEST_F(PreferencesServiceTest, UnsafeProfileNamesAreRejectedAndNothingIsWritten) {
    auto prefs = load();
    prefs->createProfile("ok");
    // Taken after "ok" was added, so the later comparison is with a real list and not with a
    // missing key.
    const QVariant before = stored("profiles");
    struct Case {
        std::string name;
        ProfileNameProblem problem;
    };
    // Some names break several rules, and the expected problem shows which one is reported:
    // "../evil" counts as a path separator and not a leading dot, ".." as a leading dot and not a
    // parent reference. The explicit length 3 keeps the embedded null, where a plain literal would
    // end at "a". The byte 0xff cannot occur in UTF-8 and is reported as a control character.
    const std::vector<Case> cases = {
        {"../evil", ProfileNameProblem::pathSeparator},
        {"a/b", ProfileNameProblem::pathSeparator},
        {"a\\b", ProfileNameProblem::pathSeparator},
        {std::string("a\0b", 3), ProfileNameProblem::controlCharacter},
        {"tab\there", ProfileNameProblem::controlCharacter},
        {"bell\x07", ProfileNameProblem::controlCharacter},
        {"bad\xff utf8", ProfileNameProblem::controlCharacter},
        {"..", ProfileNameProblem::leadingDot},
        {".hidden", ProfileNameProblem::leadingDot},
        {"a..b", ProfileNameProblem::parentReference},
        {std::string(65, 'x'), ProfileNameProblem::tooLong},
    };
    for (const auto& c : cases) {
        // Tries each name on both ways into the list: 0 creates the profile, 1 makes it active.
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    prefs->createProfile(c.name);
                else
                    prefs->setActiveProfile(c.name);
                // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets
                // the remaining cases run.
                ADD_FAILURE() << "accepted " << c.name;
            } catch (const ProfileNameError& e) {
                EXPECT_EQ(e.problem(), c.problem) << c.name;
                EXPECT_FALSE(std::string(e.what()).empty());
            }
        }
        // The database name is checked on its own, because this static function can be called with
        // a name that was never registered.
        EXPECT_THROW(PreferencesService::databaseNameFor(c.name), ProfileNameError) << c.name;
    }
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default", "ok"}));
    EXPECT_EQ(prefs->activeProfile(), "default");
    EXPECT_EQ(stored("profiles"), before);
    // An invalid value means the key is absent: no rejected name got as far as being stored.
    EXPECT_FALSE(stored("active_profile").isValid());

    // Still fine: 64 characters of any script, inner dots, spaces.
    prefs->createProfile(std::string(64, 'y'));
    prefs->createProfile("家庭 账户.v2");
    // 64 characters at 3 bytes each in UTF-8 make 192 bytes, so the limit of 64 must count
    // characters, not bytes.
    std::string sixtyFourHan;
    for (int i = 0; i < 64; ++i) sixtyFourHan += "账";
    prefs->createProfile(sixtyFourHan);
    // The default, "ok" and the three names just created.
    EXPECT_EQ(prefs->profiles().size(), 5u);
}

TEST_F(PreferencesServiceTest, UnsafeNamesWrittenByOthersAreIgnoredOnLoad) {
    {
        QSettings s(QString::fromStdString(iniPath()), QSettings::IniFormat);
        // The bad name sits between two good ones, which shows that it alone is dropped and the
        // order is kept.
        s.setValue("profiles", QStringList{"default", "../../etc", "work"});
        s.setValue("active_profile", "../../etc");
    }
    auto prefs = load();
    EXPECT_EQ(prefs->profiles(), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(prefs->activeProfile(), "default");
}

TEST_F(PreferencesServiceTest, ResetKeepsOnlyTheProfileChoice) {
    // Keeps its own handle on the store, since the service has no setter for last_database_check.
    auto store = openStore();
    auto prefs = PreferencesService::create(store, logger);
    prefs->setThemeMode(ThemeMode::light);
    prefs->setAppLockEnabled(true);
    prefs->setWindowSize(100, 200);
    prefs->setLoggingRetainedFileCount(3);
    prefs->setNavCustomTabsJson("[]");
    store->setString("last_database_check", "2025-01-01");
    prefs->createProfile("work");
    // A choice other than the default; otherwise a reset that lost it would go unnoticed.
    prefs->setActiveProfile("work");
    prefs->resetAppPreferences();

    EXPECT_EQ(prefs->themeMode(), ThemeMode::system);
    EXPECT_EQ(prefs->logSettings(), LogSettings{});
    EXPECT_EQ(prefs->windowWidth(), std::nullopt);
    EXPECT_EQ(prefs->activeProfile(), "work");
    QSettings s(QString::fromStdString(iniPath()), QSettings::IniFormat);
    // The complete list of keys left in the file, so last_database_check must be gone too, though
    // the service never loads it.
    EXPECT_EQ(s.allKeys(), (QStringList{"active_profile", "profiles"}));
    EXPECT_EQ(logs.startingWith("本地偏好设置已恢复默认（保留 Profile 选择）").size(), 1u);
    // Fails when a key is added, a prompt to decide whether a reset should clear it.
    EXPECT_EQ(allPreferenceKeys().size(), 20u);
}

TEST_F(PreferencesServiceTest, FailedWriteKeepsTheNewValueInMemoryAndLogsNothing) {
    auto store = std::make_shared<InMemoryPreferencesStore>();
    auto prefs = PreferencesService::create(store, logger);
    // Switched on only after the service was created, and the log is then cleared of the messages
    // from loading.
    store->setFailWrites(true);
    logs.clear();
    // The exception leaves the setter between the store call and the log call, which explains both
    // checks below: the new value is in memory and no message was written.
    EXPECT_THROW(prefs->setThemeMode(ThemeMode::dark), PreferencesStoreError);
    EXPECT_EQ(prefs->themeMode(), ThemeMode::dark);
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_TRUE(store->snapshot().empty());
}

}  // namespace
}  // namespace qv
