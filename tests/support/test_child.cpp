/*
 * Starts the running test binary again as a child process, with a test filter and an environment
 * the caller can build from its own.
 */
#include "support/test_child.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace qv::testing {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

pid_t startTestChild(const std::string& gtestFilter, const std::vector<std::string>& environment) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string filter = "--gtest_filter=" + gtestFilter;
    // Strings and pointer arrays are built before the fork, since allocating in the child of a
    // multithreaded process can deadlock. The pointers refer into these strings, which must stay
    // unchanged until execve.
    std::vector<std::string> envText = environment;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    // The parent returns here, also with -1 after a failed fork.
    if (pid != 0) return pid;
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace qv::testing
