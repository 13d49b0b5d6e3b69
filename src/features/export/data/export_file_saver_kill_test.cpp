// Real processes killed with SIGKILL at each step of saving an export: the chosen name must hold the older
// backup, whole and still opening with its password, or the complete new one; never a cut-off file.
#include "core/text/number_text.h"
#include "platform/channels/export_file_saver.h"

#include "core/files/atomic_file_writer.h"
#include "core/files/owner_only_files.h"
#include "core/security/password_backup_cipher.h"
#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string saveKillEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string saveKillRead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The step the child stops at: "created", "wrote:N" (after the N-th piece), "synced", "renamed" or "none".
std::string saveKillStep;
int saveKillPieces = 0;

void saveKillHook(AtomicWriteStep step) {
    bool stop = false;
    switch (step) {
    case AtomicWriteStep::created:
        stop = saveKillStep == "created";
        break;
    case AtomicWriteStep::wrote:
        stop = saveKillStep == "wrote:" + intText(++saveKillPieces);
        break;
    case AtomicWriteStep::synced:
        stop = saveKillStep == "synced";
        break;
    case AtomicWriteStep::renamed:
        stop = saveKillStep == "renamed";
        break;
    }
    if (stop) ::kill(::getpid(), SIGKILL);
}

// The body the child process runs: one save of the new bytes, by the saver's three ways of saving.
TEST(ExportSaveKillChild, Save) {
    const std::string target = saveKillEnv("QV_SAVE_KILL_TARGET");
    if (target.empty()) GTEST_SKIP();
    saveKillStep = saveKillEnv("QV_SAVE_KILL_AT");
    setAtomicWriteHookForTesting(&saveKillHook);
    const std::string text = saveKillRead(saveKillEnv("QV_SAVE_KILL_NEW"));
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    const std::string how = saveKillEnv("QV_SAVE_KILL_HOW");
    const std::string name = fs::path(target).filename().string();

    ChannelRegistry channels;
    testing::FakeChannelHandler panel{channels, channels::kFileSelector};
    panel.answers["getSavePath"] = target;
    // The exports folder of "<documents>/Quenval/exports" is the target's folder.
    const std::string documents = fs::path(target).parent_path().parent_path().parent_path().string();
    ExportFileSaver saver(&channels, [documents] { return documents; });
    if (how == "file") {
        saver.saveFile(bytes, name).waitForFinished();
    } else if (how == "stream") {
        StreamController<QByteArray> chunks;
        auto saved = saver.saveFileStream(chunks.stream(), name);
        for (qsizetype at = 0; at < bytes.size(); at += 1 << 20) chunks.add(bytes.mid(at, 1 << 20));
        chunks.close();
        saved.waitForFinished();
    } else {
        saver.saveFileAutomatically(bytes, name).waitForFinished();
    }
    QCoreApplication::processEvents();
}

bool saveKillIsChild() {
    return !saveKillEnv("QV_SAVE_KILL_TARGET").empty();
}

// Runs the child body with these variables; its exit status, or -1 when it had to be stopped from here.
int runSaveChild(const std::vector<std::string>& variables) {
    const pid_t pid = qv::testing::startTestChild("ExportSaveKillChild.Save", qv::testing::environmentWith(variables));
    if (pid < 0) return -1;
    int status = 0;
    QElapsedTimer t;
    t.start();
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (t.elapsed() > 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QThread::usleep(500);
    }
    return status;
}

TEST(ExportSaveKill, EveryKillLeavesTheOlderBackupOrTheWholeNewOne) {
    if (saveKillIsChild()) GTEST_SKIP();
    const PasswordBackupCipher cipher(1000);  // the container's format at a test's cost
    std::string oldPayload, newPayload;
    for (int i = 0; oldPayload.size() < (3u << 20) + (1u << 19); ++i) {
        oldPayload += "{\"row\":" + intText(i) + ",\"old\":true},";
        newPayload += "{\"row\":" + intText(i) + ",\"new\":true},";
    }
    const QByteArray oldBackup = cipher.encrypt(QByteArray::fromStdString(oldPayload), "old password");
    const QByteArray newBackup = cipher.encrypt(QByteArray::fromStdString(newPayload), "new password");
    ASSERT_EQ((newBackup.size() + (1 << 20) - 1) >> 20, 4);  // written in four pieces

    struct Case {
        const char* how;
        const char* at;
        bool leavesNew;
    };
    const Case cases[] = {
        {"file", "none", true},      {"file", "created", false},  {"file", "wrote:1", false},
        {"file", "wrote:2", false},  {"file", "wrote:3", false},  {"file", "wrote:4", false},
        {"file", "synced", false},   {"file", "renamed", true},   {"stream", "wrote:2", false},
        {"stream", "synced", false}, {"stream", "renamed", true}, {"auto", "wrote:3", false},
        {"auto", "renamed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " killed at " + c.at);
        testing::TempDir dir;
        const fs::path folder = dir.path() / "Documents" / "Quenval" / "exports";
        fs::create_directories(folder);
        const fs::path target = folder / "quenval-backup-20250110-160000.qvbackup";
        std::ofstream(target, std::ios::binary).write(oldBackup.constData(), oldBackup.size());
        const fs::path fresh = dir.path() / "new.bin";
        std::ofstream(fresh, std::ios::binary).write(newBackup.constData(), newBackup.size());

        const int status =
            runSaveChild({"QV_SAVE_KILL_TARGET=" + target.string(), "QV_SAVE_KILL_AT=" + std::string(c.at),
                          "QV_SAVE_KILL_NEW=" + fresh.string(), "QV_SAVE_KILL_HOW=" + std::string(c.how)});
        if (std::string(c.at) == "none")
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // The name holds one whole backup, which opens with its own password.
        const std::string now = saveKillRead(target);
        const QByteArray held(now.data(), qsizetype(now.size()));
        const auto opened = [&](const char* password) {
            try {
                return cipher.decrypt(held, password).toStdString();
            } catch (const BackupCipherException& e) {
                return e.message();  // "wrong password or damaged" for a cut-off file
            }
        };
        if (c.leavesNew) {
            EXPECT_EQ(held, newBackup);
            EXPECT_EQ(opened("new password"), newPayload);
        } else {
            EXPECT_EQ(held, oldBackup);
            EXPECT_EQ(opened("old password"), oldPayload);
        }
        if (c.leavesNew) {
            EXPECT_EQ(fs::status(target).permissions() & (fs::perms::group_all | fs::perms::others_all),
                      fs::perms::none);
        }
        // Nothing else but, after a kill before the rename, the hidden unfinished file.
        int unfinished = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name == target.filename().string()) continue;
            EXPECT_TRUE(name.rfind("." + target.filename().string() + ".", 0) == 0 &&
                        name.ends_with(kPartialCopySuffix))
                << name;
            ++unfinished;
        }
        EXPECT_EQ(unfinished, c.leavesNew ? 0 : 1);
    }
}

}  // namespace
}  // namespace qv
