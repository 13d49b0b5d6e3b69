#include "core/async/release_aside.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv {

namespace {

struct Release {
    const void* value;
    void (*destroy)(const void*);
};

// It is never stopped: values still queued at exit go with the process.
class Releaser {
public:
    static Releaser& instance() {
        static Releaser* releaser = new Releaser();  // never destroyed, so late releases still find it
        return *releaser;
    }

    void release(Release r) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(r);
        }
        cv_.notify_one();
    }

private:
    Releaser() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            Release r{};
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                r = queue_.front();
                queue_.pop_front();
            }
            r.destroy(r.value);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Release> queue_;
};

}  // namespace

void releaseAside(const void* value, void (*destroy)(const void*)) {
    try {
        Releaser::instance().release({value, destroy});
    } catch (...) {
        destroy(value);  // no thread to hand it to
    }
}

}  // namespace qv
