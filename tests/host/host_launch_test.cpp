// Starts the real host program, as a user would, and checks that closing its window ends it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_dir.h"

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
