/*
 * Runs the start-up sequence against a real window and real SQLite files in a temporary directory,
 * with in-memory stores in place of the machine's preferences and keychain. A test first prepares
 * the files, preferences, secrets and channels held by the fixture, because start-up reads them
 * while it runs. It then calls start(), which spins the event loop until the future ends and
 * leaves the container for inspection. The checks cover the outcome, the central widget, the log
 * lines and the state of the database file on disk.
 */
#include "app/bootstrap.h"

#include "app/startup_stop_screen.h"
#include "app/theme/system_brightness.h"
#include "core/text/number_text.h"
#include "l10n/locale.h"
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/maintenance/database_file_state.h"
#include "core/logging/log_pipeline.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_store.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "support/fake_channel_handler.h"
#include "support/in_memory_secure_store.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QTest>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qv {
namespace {

// Both keys are 64 hexadecimal digits, so they fit the x'...' literal in makeDatabase(). The
// second has the same form as the first and differs only in value, so it is refused for not
// matching the file and not for its shape.
const std::string kKey = std::string(32, 'a') + std::string(32, '0');
const std::string kOtherKey(64, 'b');

// Writes a database file as an earlier run could have left it. The version number is what a test
// varies to make the file look older. It returns void because the ASSERT macros need that; a
// failed one leaves only this helper, not the calling test.
void makeDatabase(const std::string& path, int userVersion, const std::optional<std::string>& key = std::nullopt) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The key has to be set before the first statement that touches the file, otherwise the table
    // below would be written as plain text.
    if (key) {
        ASSERT_EQ(sqlite3_exec(db, ("PRAGMA key = \"x'" + *key + "'\"").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::string sql = "CREATE TABLE legacy(x); PRAGMA user_version = " + intText(userVersion) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A secret store whose reads fail, as a keychain that does not answer.
class FailingSecureStore : public testing::InMemorySecureStore {
public:
    // Whether this leaves the key service as a direct throw or inside its future, StartupRun's
    // guarded() catches it, since follow() rethrows the future's error there.
    std::optional<std::string> read(const std::string&) override { throw std::runtime_error("keychain timed out"); }
};

// Pending layout and resize events are handled before the grab, so the picture shows the final
// arrangement. The folder is made first because saving does not create it. The result of the save
// is ignored: a picture that cannot be written does not fail the test.
void saveScreen(QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();
    QDir().mkpath(QDir::current().filePath("screens"));
    widget->grab().save(QDir::current().filePath("screens/" + name + ".png"));
}

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before start-up runs; the tests look for the database at dbPath(), inside
        // this directory.
        qputenv("QUENVALE_DATA_DIR", QByteArray::fromStdString(dir.path().string()));
        // Info lines reach the log, so the test can read them.
        preferences->setString("logging_level", "info");
    }
    void TearDown() override {
        // Start-up itself disposes the pipeline only when the application quits, which does not
        // happen between tests. Doing it here also comes before the fixture's members are
        // destroyed, so the temporary directory still exists.
        if (auto p = LogPipeline::current()) p->dispose();
        qunsetenv("QUENVALE_DATA_DIR");
    }

    // The dev environment over the test's directory, stores and a 1440×900 display.
    BootstrapOptions baseOptions() {
        // The lambdas capture the fixture, not its current values, so a test may replace the
        // secret store or fill the preferences up to the moment start-up asks for them. No root
        // view is set here: a caller that leaves it out gets the real application view.
        BootstrapOptions options;
        options.environment = [] { return AppEnv::forEnvironment(AppEnvironment::dev); };
        options.logDirectory = [this] { return std::optional<std::string>(dir.file("logs")); };
        options.preferencesStore = [this] { return preferences; };
        options.secureStore = [this](ChannelRegistry*) { return secrets; };
        options.displaySize = [] { return std::optional<QSize>(QSize(1440, 900)); };
        return options;
    }

    StartupOutcome start() {
        BootstrapOptions options = baseOptions();
        // Replaces the application view with an empty widget, so only start-up is tested. The
        // object name lets a test tell this root from a stop screen, and capturing the container
        // here is the only way to reach it.
        options.rootView = [this](ProviderContainer* c, QWidget* parent) {
            container = c;
            auto* root = new QWidget(parent);
            root->setObjectName("QuenvalApp");
            return root;
        };
        options.echoLogs = false;
        auto future = bootstrap(&window, channels, options);
        // The later steps arrive through the event loop, so the wait has to keep it running. The
        // limit is 200 rounds of 10 ms, about two seconds.
        for (int i = 0; i < 200 && !future.isFinished(); ++i) QTest::qWait(10);
        EXPECT_TRUE(future.isFinished());
        // Asking an unfinished future for its result would block, so a timeout is reported as a
        // failure instead.
        return future.isFinished() ? future.result() : StartupOutcome::failed;
    }

    // Valid only after a start that ended in running; before that the container is null.
    std::shared_ptr<db::AppDatabase> database() { return container->read(appDatabaseProvider); }
    std::string dbPath() const { return dir.file("quenval.sqlite"); }
    // Runs one statement, which opens or creates the file.
    void touchDatabase() {
        auto f = database()->run(
            [](db::Executor& ex) { return ex.selectValue("SELECT count(*) FROM sqlite_master")->toInt(); });
        // Blocks until the statement is done and rethrows its error, so a database that cannot be
        // opened fails the test here.
        f.waitForFinished();
    }
    // Matches the whole message, not a part of it; lines with a variable tail are looked up by
    // their beginning instead.
    bool logged(const std::string& line) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }
    StartupStopScreen* stopScreen() { return qobject_cast<StartupStopScreen*>(window.centralWidget()); }

    testing::TempDir dir;
    testing::LogCapture log;
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<SecureStore> secrets = std::make_shared<testing::InMemorySecureStore>();
    QMainWindow window;
    // Set only by the root view callback, so it stays null when start-up stops before building the
    // container, which some tests check. The window owns it once start-up has ended in running.
    ProviderContainer* container = nullptr;
    ChannelRegistry* channels = nullptr;  // no host unless a test gives one
};

// The state of an asynchronous provider once its result has landed through the event loop.
template <class P>
auto settled(ProviderContainer& c, const P& provider) {
    // Gives up after 100 rounds and returns whatever state is there, possibly still loading, so
    // callers check the state they expect.
    for (int i = 0; i < 100 && c.read(provider).isLoading(); ++i) QCoreApplication::processEvents();
    return c.read(provider);
}

TEST_F(BootstrapTest, FirstStartCreatesAPlainDatabaseAndSeedsTheRootView) {
    ASSERT_EQ(start(), StartupOutcome::running);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1280, 820));
    EXPECT_EQ(window.centralWidget()->objectName(), "QuenvalApp");
    ASSERT_NE(container, nullptr);
    // The file output part reads as on only if the stored setting asks for it and the pipeline
    // could really use the directory.
    const auto summary = log.startingWith("应用启动 | ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0], "应用启动 | 环境=dev | API 地址=" + AppEnv::forEnvironment(AppEnvironment::dev).apiBaseUrl +
                              " | 网络日志=已开启 | 日志=已开启 | 日志级别=信息 | 日志文件=已开启");
    EXPECT_TRUE(logged("核心服务初始化完成，准备渲染界面"));
    // The overrides of the root scope.
    EXPECT_EQ(container->read(appEnvProvider).environment, AppEnvironment::dev);
    EXPECT_EQ(container->read(appLoggerProvider).name(), "Quenval.dev");
    EXPECT_EQ(container->read(logHistoryProvider), LogPipeline::current()->history());
    EXPECT_EQ(container->read(preferencesServiceProvider)->logSettings().verbosity, LogVerbosity::info);
    // The connection is deferred: the file appears with the first statement.
    EXPECT_EQ(db::databaseFileStateAt(dbPath()), db::DatabaseFileState::missing);
    // With no file, no stored key and the flag off, openDatabase() leaves the key empty.
    EXPECT_FALSE(database()->encrypted());
    touchDatabase();
    EXPECT_EQ(db::databaseFileStateAt(dbPath()), db::DatabaseFileState::plaintext);
    EXPECT_TRUE(std::filesystem::exists(dir.file("logs")));
}

TEST_F(BootstrapTest, TheFirstFrameAlreadyHasTheChosenThemeAndFont) {
    // Dark chosen in an earlier run, a Japanese desktop: the window's very first frame is the dark page
    // with the Japanese face, before any page is built.
    preferences->setString("theme_mode", "dark");
    // Calls bootstrap() directly, because start() would return only after the whole sequence, when
    // the first frame has already been replaced by the root view.
    BootstrapOptions options = baseOptions();
    options.desktopLocales = [] { return QList<l10n::Locale>{l10n::Locale(u"ja", u"JP")}; };
    options.echoLogs = false;
    SystemBrightness desktop(nullptr, false);  // the desktop prefers light: the stored choice wins
    // With this given, prepareFirstFrame() neither creates its own brightness object nor waits for
    // the desktop's answer.
    options.systemBrightness = &desktop;
    QWidget* firstRoot = nullptr;
    options.rootView = [&](ProviderContainer* c, QWidget* parent) {
        container = c;
        firstRoot = new QWidget(parent);
        return firstRoot;
    };
    auto future = bootstrap(&window, channels, options);
    // Shown at step 8, before the database key is read: this is the first frame.
    ASSERT_TRUE(window.isVisible());
    const QImage first = window.grab().toImage();
    // The centre pixel lies on the bare window background; the value is opaque black, with alpha
    // FF first.
    EXPECT_EQ(first.pixelColor(first.width() / 2, first.height() / 2).rgba(), 0xFF000000u);
    EXPECT_EQ(QApplication::font().families().value(0), "Noto Sans CJK JP");
    EXPECT_EQ(QApplication::font().pixelSize(), 14);
    QDir().mkpath(QDir::current().filePath("screens"));
    first.save(QDir::current().filePath("screens/app_first_frame_dark.png"));
    for (int i = 0; i < 200 && !future.isFinished(); ++i) QTest::qWait(10);
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result(), StartupOutcome::running);

}

TEST_F(BootstrapTest, TheRootViewGetsTheHostsAppInformationAndItsChannels) {
    ChannelRegistry registry;
    // The fake must be registered before start(), since the application information is requested
    // while the container's overrides are being built.
    testing::FakeChannelHandler packageInfo(registry, channels::kPackageInfo);
    packageInfo.answers["getAll"] = {{"version", "1.4.2"}, {"buildNumber", "57"}};
    channels = &registry;
    ASSERT_EQ(start(), StartupOutcome::running);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->read(channelRegistryProvider), &registry);
    // The tagged logger hangs off the plain application name; the ".dev" of the root logger's own
    // name is not repeated.
    EXPECT_EQ(container->read(taggedLoggerProvider("导出")).name(), "Quenval.导出");
    auto sub = container->listen(appInfoProvider, [](const auto&, const auto&) {});
    const auto info = settled(*container, appInfoProvider);
    ASSERT_TRUE(info.isData());
    EXPECT_EQ(info.requireValue().displayVersion(), "1.4.2+57");
    // The override captures the future of that single request, so reading the provider again does
    // not ask the channel again.
    EXPECT_EQ(packageInfo.calls.size(), 1u);  // read once, at start-up
    container->read(appDatabaseProvider)->close().waitForFinished();
}

TEST_F(BootstrapTest, WithoutAHostTheAppInformationIsAnError) {
    // The request goes to the empty registry that start-up keeps for this case. Its failure stays
    // inside the provider, so start-up still ends in running.
    ASSERT_EQ(start(), StartupOutcome::running);
    ASSERT_NE(container, nullptr);
    auto sub = container->listen(appInfoProvider, [](const auto&, const auto&) {});
    const auto info = settled(*container, appInfoProvider);
    EXPECT_TRUE(info.isError());
    EXPECT_FALSE(info.hasValue());
}

TEST_F(BootstrapTest, KeyChoiceFollowsTheFileAndTheStoredKey) {
    struct Case {
        const char* name;
        std::optional<int> plainVersion;      // an existing plain file
        std::optional<int> encryptedVersion;  // an existing file under kKey
        std::optional<std::string> storedKey;
        bool flag;
        bool expectEncrypted;
    };
    // The flag matters only when there is no file yet. In the fourth case the plain file wins over
    // the stored key and flag; in the fifth the file is encrypted, so the key is used although the
    // flag is off.
    const Case cases[] = {
        {"missing, flag on, key stored: new file encrypted", {}, {}, kKey, true, true},
        {"missing, flag on, no key: new file plain", {}, {}, {}, true, false},
        {"missing, flag off, key stored: plain", {}, {}, kKey, false, false},
        {"plain file while key and flag are stored: no key", 30, {}, kKey, true, false},
        {"encrypted file with its key", {}, 30, kKey, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath());
        window.takeCentralWidget();
        if (c.plainVersion) makeDatabase(dbPath(), *c.plainVersion);
        if (c.encryptedVersion) makeDatabase(dbPath(), *c.encryptedVersion, kKey);
        auto store = std::make_shared<testing::InMemorySecureStore>();
        // An absent key is tested as a missing entry, not as an empty string.
        if (c.storedKey) store->write("database_encryption_key", *c.storedKey);
        if (c.flag) store->write("database_encryption_enabled", "1");
        secrets = store;
        ASSERT_EQ(start(), StartupOutcome::running);
        EXPECT_EQ(database()->encrypted(), c.expectEncrypted);
        touchDatabase();
        EXPECT_EQ(db::databaseFileStateAt(dbPath()),
                  c.expectEncrypted ? db::DatabaseFileState::encrypted : db::DatabaseFileState::plaintext);
        // Closing is asynchronous; waiting for it releases the file before the next round removes
        // it and puts another in its place.
        container->read(appDatabaseProvider)->close().waitForFinished();
    }
}

TEST_F(BootstrapTest, EncryptedFileWithoutAStoredKeyStopsAtTheKeyMissingScreen) {
    makeDatabase(dbPath(), 30, kKey);
    const auto before = std::filesystem::file_size(dbPath());
    ASSERT_EQ(start(), StartupOutcome::databaseKeyMissing);
    ASSERT_NE(stopScreen(), nullptr);
    EXPECT_EQ(stopScreen()->kind(), StartupStopScreen::Kind::databaseKeyMissing);
    EXPECT_EQ(stopScreen()->text(),
              "数据库已加密，但本机缺少解密密钥。\n请恢复系统安全存储中的密钥，或使用加密备份恢复数据。");
    EXPECT_TRUE(logged("数据库已加密但本机缺少密钥，拒绝以明文打开"));
    EXPECT_EQ(container, nullptr);
    // The missing key is noticed before the backup and before any database object exists, so the
    // file must keep its size and its encrypted state.
    EXPECT_EQ(std::filesystem::file_size(dbPath()), before);
    EXPECT_EQ(db::databaseFileStateAt(dbPath()), db::DatabaseFileState::encrypted);
    window.resize(960, 600);
    saveScreen(&window, "startup_database_key_missing");
}

TEST_F(BootstrapTest, OlderSchemaGetsASafetyCopyFirst) {
    makeDatabase(dbPath(), 29);
    ASSERT_EQ(start(), StartupOutcome::running);
    const auto lines = log.startingWith("迁移前已自动备份数据库 | ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string copy = lines[0].substr(std::string("迁移前已自动备份数据库 | ").size());
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // copy lies beside the original and begins with its name.
    EXPECT_EQ(copy.rfind(dbPath() + ".pre-migration-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(copy));
}

TEST_F(BootstrapTest, FileThatTheStoredKeyCannotOpenStopsAtTheStartupErrorScreen) {
    makeDatabase(dbPath(), 29, kKey);
    // The file is recognised as encrypted and a key is present, so the key-missing stop is passed.
    // The mismatch shows only when the backup step tries to open the file, which is why the
    // expected screen speaks of a failed backup.
    secrets->write("database_encryption_key", kOtherKey);
    ASSERT_EQ(start(), StartupOutcome::startupError);
    ASSERT_NE(stopScreen(), nullptr);
    EXPECT_EQ(stopScreen()->kind(), StartupStopScreen::Kind::startupError);
    EXPECT_EQ(stopScreen()->text(),
              "数据库迁移前备份失败，应用已停止启动以保护数据。\n请检查磁盘空间或从本地备份恢复。");
    EXPECT_TRUE(
        logged("迁移前备份失败，已停止启动 | 无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。"));
    EXPECT_EQ(container, nullptr);
    window.resize(960, 600);
    saveScreen(&window, "startup_error");
}

TEST_F(BootstrapTest, FailureAfterTheWindowIsShownGivesTheStartupErrorScreen) {
    secrets = std::make_shared<FailingSecureStore>();
    ASSERT_EQ(start(), StartupOutcome::startupError);
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(stopScreen(), nullptr);
    EXPECT_EQ(stopScreen()->kind(), StartupStopScreen::Kind::startupError);
    EXPECT_TRUE(logged("未捕获的异步区域异常"));
    // The fixed line above carries no cause, so the original exception text is searched for across
    // the whole log.
    EXPECT_NE(log.all().find("keychain timed out"), std::string::npos);
}

TEST_F(BootstrapTest, StoredWindowSizeIsRestored) {
    preferences->setDouble("window_width", 1100);
    preferences->setDouble("window_height", 700);
    ASSERT_EQ(start(), StartupOutcome::running);
    // The stored 1100×700 lies above the 960×600 minimum and fits the 1440×900 display, so it is
    // expected back unchanged.
    EXPECT_EQ(window.size(), QSize(1100, 700));
    EXPECT_EQ(window.minimumSize(), QSize(960, 600));
}

}  // namespace
}  // namespace qv
