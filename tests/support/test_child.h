#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace qv::testing {

// This process's environment with `extra` (NAME=value entries) added.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

// Starts this test program again, running only the tests `gtestFilter` selects, with `environment`
// (NAME=value entries) as its whole environment and its output thrown away; the caller waits for it or
// kills it. A plain fork and exec: QProcess starts children in our own memory (vfork), which
// ThreadSanitizer cannot follow. -1 when no process could be started.
pid_t startTestChild(const std::string& gtestFilter, const std::vector<std::string>& environment);

}  // namespace qv::testing
