// Starts the real host program, as a user would, and checks that closing its window ends it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

TEST(Host, StartsAndExitsWhenTheWindowCloses) {
    qv::testing::TempDir home;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUENVALE_CLOSE_AFTER_MS", "300");
    env.insert("QUENVALE_DATA_DIR", QString::fromStdString(home.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("config")));
    process.setProcessEnvironment(env);
    process.start(QV_HOST_PATH, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(30000)) << "host did not exit after its window closed";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The real program with a fresh data directory: start-up creates the database there and logs its
// summary line to the log file.
TEST(Host, StartUpCreatesTheDatabaseAndLogsItsSummary) {
    qv::testing::TempDir home;
    // Info lines reach the log file.
    std::ofstream(home.file("preferences.ini")) << "[General]\nlogging_level=info\n";
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Long enough for start-up on a loaded machine.
    env.insert("QUENVALE_CLOSE_AFTER_MS", "4000");
    env.insert("QUENVALE_DATA_DIR", QString::fromStdString(home.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("config")));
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
