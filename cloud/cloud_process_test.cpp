/*
 * Runs the real cloud executable and checks its command line, exit codes and a sign-in over HTTP.
 * CloudChildProcess forks the program with its input and output on pipes; a test then reads its
 * lines, or waits for its exit code. Accounts are created by one process and used by another, so
 * the store file is what joins them.
 */
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::cloud {
namespace {

// quenvale-cloud as a child process with its output on a pipe.
class CloudChildProcess {
public:
    explicit CloudChildProcess(std::vector<std::string> args, const std::string& input = "") {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        // The child's side: the pipe ends become its standard streams before execv replaces the
        // process image, which keeps them open.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(in[1]);
            setenv("QUENVALE_TEST_MODE", "1", 1);
            std::vector<char*> argv{const_cast<char*>(QV_CLOUD_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            static char cheap[] = "--test-password-cost";  // the cheapest password hashing
            argv.push_back(cheap);
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(QV_CLOUD_PATH, argv.data());
            // Reached just when execv failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, and 127 then shows up in waitExit.
            _exit(127);
        }
        // The parent must give up its own write end, or readLine could never see the end of the
        // child's output.
        close(out[1]);
        close(in[0]);
        if (!input.empty()) [[maybe_unused]] auto written = write(in[1], input.data(), input.size());
        // Closing the pipe gives the child end of file after the input, even when there was none.
        close(in[1]);
        output_ = fdopen(out[0], "r");
    }
    ~CloudChildProcess() {
        // A process already waited for must not be signalled, since the system may have given its
        // id to another one.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
    }

    std::string readLine() {
        char line[512];
        return fgets(line, sizeof line, output_) ? std::string(line) : std::string();
    }
    int terminate() {
        kill(pid_, SIGTERM);
        return waitExit();
    }
    // To be called once per child, directly or through terminate, because the wait also reaps it.
    // Death by a signal gives -1, which no exit code can equal.
    int waitExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    FILE* output_ = nullptr;
};

TEST(CloudProcess, ServesFromItsStoreFileOnAPortOfTheSystemsChoice) {
    testing::TempStoreFile storeFile;
    {
        CloudChildProcess add({"add-account", "--store", storeFile.path(), "--email", "rae@example.test", "rae"},
                              "long enough password\n");
        EXPECT_EQ(add.waitExit(), 0);
    }
    CloudChildProcess child({"--store", storeFile.path(), "--port", "0", "--test-fault",
                             "GET /v1/health 503 unavailable retry=7 times=1"});
    const std::string line = child.readLine();
    // The port follows the last colon, as an address may hold earlier ones; stoi stops at the line
    // break after the digits.
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::stoi(line.substr(colon + 1));
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    // The fault has times=1, so this request uses it up and the next one gets the real answer.
    auto down = client.Get("/v1/health");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(down->get_header_value("Retry-After"), "7");
    auto up = client.Get("/v1/health");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);

    const nlohmann::json login{{"account", "rae"},
                               {"password", "long enough password"},
                               {"device", {{"nonce", "n"}, {"platform", "macos"}, {"name", "Mac"}}}};
    auto session = client.Post("/v1/auth/account", login.dump(), "application/json");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 200);
    EXPECT_EQ(nlohmann::json::parse(session->body)["user"]["email"], "rae@example.test");
    EXPECT_EQ(child.terminate(), 0);
}

TEST(CloudProcess, RefusesUnknownOptionsAndTakenAccounts) {
    testing::TempStoreFile storeFile;
    CloudChildProcess bad({"--store", storeFile.path(), "--bogus"});
    EXPECT_EQ(bad.waitExit(), 2);
    CloudChildProcess first({"add-account", "--store", storeFile.path(), "sam"}, "long enough password\n");
    EXPECT_EQ(first.waitExit(), 0);
    CloudChildProcess again({"add-account", "--store", storeFile.path(), "sam"}, "long enough password\n");
    EXPECT_EQ(again.waitExit(), 1);
    // Five characters, where CloudServer::addAccount asks for at least eight.
    CloudChildProcess shortPassword({"add-account", "--store", storeFile.path(), "tia"}, "short\n");
    EXPECT_EQ(shortPassword.waitExit(), 1);
}

}  // namespace
}  // namespace qv::cloud
