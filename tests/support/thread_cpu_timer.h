#pragma once

#include <cstdint>
#include <ctime>

#include <QtGlobal>

namespace qv::testing {

// Times the calling thread's own CPU work, so a timing bound holds on a loaded machine where wall time
// also counts the waits for a core.
class ThreadCpuTimer {
public:
    ThreadCpuTimer() { start(); }
    void start() { begin_ = now(); }
    void restart() { begin_ = now(); }
    qint64 elapsed() const { return (now() - begin_) / 1000000; }
    qint64 nsecsElapsed() const { return now() - begin_; }

private:
    static std::int64_t now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    std::int64_t begin_ = 0;
};

}  // namespace qv::testing
