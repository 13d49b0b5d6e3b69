#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace qv {

// The one lock of sync: sync runs, snapshot creation and snapshot restore take it, so that one runs at a time,
// first come first served. It orders asynchronous work and never blocks the thread that hands an action in;
// a failing action does not stop those queued behind it. It is not re-entrant: an action that waits for
// another action of the same lock never finishes.
class SyncOperationLock {
public:
    SyncOperationLock();

    // Runs the action once every action handed in before it has finished; the result or failure is the
    // action's. The action starts on the thread that finished the previous one (or at once on this thread).
    template <class T>
    QFuture<T> synchronized(std::function<QFuture<T>()> action) {
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        QFuture<void> previous;
        {
            std::lock_guard lock(mutex_);
            previous = tail_;
            tail_ = gate->future();
        }
        auto out = std::make_shared<QFutureInterface<T>>();
        out->reportStarted();
        QFuture<T> result = out->future();
        previous.then(QtFuture::Launch::Sync, [action = std::move(action), gate, out] {
            QFuture<T> running;
            try {
                running = action();
            } catch (...) {
                finish(*gate, *out, QFuture<T>(), std::current_exception());
                return;
            }
            running.then(QtFuture::Launch::Sync, [gate, out](QFuture<T> done) { finish(*gate, *out, done, {}); });
        });
        return result;
    }

    // The same for blocking work on a worker thread: waits for its turn, runs fn, and lets the next one go.
    template <class Fn>
    auto runExclusive(Fn&& fn) {
        QPromise<void> gate;
        gate.start();
        QFuture<void> previous;
        {
            std::lock_guard lock(mutex_);
            previous = tail_;
            tail_ = gate.future();
        }
        previous.waitForFinished();
        struct Release {
            QPromise<void>& gate;
            ~Release() { gate.finish(); }
        } release{gate};
        return fn();
    }

private:
    template <class T>
    static void finish(QPromise<void>& gate, QFutureInterface<T>& out, QFuture<T> done, std::exception_ptr thrown) {
        gate.finish();  // the next caller may go, whatever happened here
        try {
            if (thrown) std::rethrow_exception(thrown);
            done.waitForFinished();  // rethrows the action's failure
            if (done.isCanceled()) out.reportCanceled();
            if constexpr (!std::is_void_v<T>) {
                if (done.resultCount() > 0) out.reportResult(done.result());
            }
        } catch (...) {
            out.reportException(std::current_exception());
        }
        out.reportFinished();
    }

    std::mutex mutex_;
    QFuture<void> tail_;
};

}  // namespace qv
