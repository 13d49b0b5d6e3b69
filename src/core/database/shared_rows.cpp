#include "core/database/shared_rows.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv::detail {

namespace {

// Freeing a hundred thousand rows takes the UI thread tens of milliseconds; small lists are freed where
// they end.
constexpr std::size_t kReleaseAsideFrom = 4096;

struct Release {
    const void* rows;
    void (*destroy)(const void*);
};

// One thread that frees large lists handed to it, in order. It is never stopped: lists still queued at exit
// go with the process.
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
            r.destroy(r.rows);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Release> queue_;
};

}  // namespace

void releaseRowsAside(std::size_t size, const void* rows, void (*destroy)(const void*)) {
    if (size < kReleaseAsideFrom) {
        destroy(rows);
        return;
    }
    try {
        Releaser::instance().release({rows, destroy});
    } catch (...) {
        destroy(rows);  // no thread to hand it to
    }
}

}  // namespace qv::detail
