#include "portfolio/data/parallel_work.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace qv {

void forEachInParallel(std::size_t n, const std::function<void(std::size_t)>& work) {
    // A write still running on the database thread as the program exits outlives the global pool.
    QThreadPool* const global = QThreadPool::globalInstance();
    const std::size_t helpers =
        global ? std::min<std::size_t>(n, static_cast<std::size_t>(global->maxThreadCount())) - (n > 0) : 0;
    if (helpers == 0) {
        for (std::size_t i = 0; i < n; ++i) work(i);
        return;
    }
    // Helpers that start after the work is done find nothing left, so they may outlive this call.
    struct Shared {
        const std::function<void(std::size_t)>* work;
        std::size_t n;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->n = n;
    auto drain = [](Shared& s) {
        for (std::size_t i = s.next++; i < s.n; i = s.next++) {
            std::exception_ptr failed;
            try {
                (*s.work)(i);
            } catch (...) {
                failed = std::current_exception();
            }
            std::lock_guard lock(s.mutex);
            if (failed && !s.failure) s.failure = failed;
            if (++s.done == s.n) s.finished.notify_all();
        }
    };
    for (std::size_t t = 0; t < helpers; ++t) global->start([shared, drain] { drain(*shared); });
    drain(*shared);
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == n; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

}  // namespace qv
