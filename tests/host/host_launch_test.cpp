// Starts the real host program, as a user would, and checks that closing its window ends it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The host offscreen over a data directory and a config home of the test's, closing after closeAfterMs.
QProcessEnvironment hostEnvironment(const std::string& data, const std::string& config, const char* closeAfterMs) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUENVALE_CLOSE_AFTER_MS", closeAfterMs);
    env.insert("QUENVALE_DATA_DIR", QString::fromStdString(data));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
    return env;
}

}  // namespace

TEST(Host, StartsAndExitsWhenTheWindowCloses) {
    qv::testing::TempDir home;
    QProcess process;
    auto env = hostEnvironment(home.path().string(), home.file("config"), "300");
    process.setProcessEnvironment(env);
    process.start(QV_HOST_PATH, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(30000)) << "host did not exit after its window closed";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Without a loadable App the program cannot do anything: it says so and exits with 1, before any window.
TEST(Host, ExitsWithOneWhenTheAppLibraryCannotBeLoaded) {
    qv::testing::TempDir home;
    {
        std::ofstream(home.file("not-a-library.so")) << "plain text, no ELF header";
    }
    struct Case {
        std::string library;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{{home.file("missing/libApp.so"), "cannot load App"},
                                           {home.file("not-a-library.so"), "cannot load App"},
                                           // A real shared library without the entry point.
                                           {QV_PLAIN_LIBRARY_PATH, "App has no entry point"}}) {
        QProcess process;
        auto env = hostEnvironment(home.path().string(), home.file("config"), "300");
        env.insert("QUENVALE_APP_LIBRARY", QString::fromStdString(c.library));
        process.setProcessEnvironment(env);
        process.start(QV_HOST_PATH, {});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.library;
        EXPECT_EQ(process.exitCode(), 1) << c.library << ": " << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
}

// The real program with a fresh data directory: start-up creates the database there and logs its
// summary line to the log file.
TEST(Host, StartUpCreatesTheDatabaseAndLogsItsSummary) {
    qv::testing::TempDir home;
    // Info lines reach the log file.
    std::ofstream(home.file("preferences.ini")) << "[General]\nlogging_level=info\n";
    QProcess process;
    // Long enough for start-up on a loaded machine.
    auto env = hostEnvironment(home.path().string(), home.file("config"), "4000");
    process.setProcessEnvironment(env);
    process.start(QV_HOST_PATH, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(30000));
    const std::string stderrText = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << stderrText;

    std::ifstream db(home.file("quenval.sqlite"), std::ios::binary);
    ASSERT_TRUE(db.good()) << "no database file; stderr: " << stderrText;
    char header[8] = {};
    db.read(header, 8);
    EXPECT_EQ(std::string(header, 8), "SQLite f");

    std::stringstream log;
    log << std::ifstream(home.file("logs/quenval.log")).rdbuf();
    EXPECT_NE(log.str().find("应用启动 | 环境="), std::string::npos) << log.str() << stderrText;
    EXPECT_NE(log.str().find("核心服务初始化完成，准备渲染界面"), std::string::npos);
}

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

// A first start as a new user has it: the usual umask, no data directory yet, no desktop secret store
// and no runtime directory. Everything of ours is owner-only, and the log holds no error: the host's
// notice about the secret store is a warning, the toolkit's runtime-directory notice none at all.
TEST(Host, AFirstStartMakesEverythingOwnerOnlyAndLogsNoError) {
    qv::testing::TempDir home;
    const std::string data = home.file("new/data");
    QProcess process;
    auto env = hostEnvironment(data, home.file("config"), "4000");
    env.remove("XDG_RUNTIME_DIR");
    // No session bus to reach, nor a display to start one for.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    env.remove("QUENVALE_INSECURE_FILE_KEYCHAIN");
    process.setProcessEnvironment(env);
    const mode_t previous = ::umask(022);  // inherited by the child
    process.start(QV_HOST_PATH, {});
    ::umask(previous);
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(30000));
    const std::string stderrText = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << stderrText;

    EXPECT_EQ(modeOf(home.file("new")), 0700u);
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data + "/logs"), 0700u);
    for (const char* file : {"quenval.sqlite", "preferences.ini", "logs/quenval.log"})
        EXPECT_EQ(modeOf(data + "/" + file), 0600u) << file;

    std::stringstream log;
    log << std::ifstream(data + "/logs/quenval.log").rdbuf();
    // The warning reached the file: it is the one that would have been an error before.
    EXPECT_NE(log.str().find("[警告] [keychain] No desktop secret store"), std::string::npos) << log.str() << stderrText;
    EXPECT_EQ(log.str().find("[错误]"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("[严重]"), std::string::npos) << log.str();
}
