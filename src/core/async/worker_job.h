#pragma once

// A computation that a page (or another QObject) runs on a worker for one set of inputs: started again only
// when the inputs change, read by the owner's build, and the owner told when it finishes. Use it on the
// owner's thread.

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include "core/async/continue_on.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace qv {

template <class Key, class T, class Same = std::equal_to<Key>>
class WorkerJob {
public:
    // onFinished runs on the owner's thread when a job run on a worker finishes, unless the owner is gone or a
    // newer job has replaced it (its result would never be shown).
    WorkerJob(QObject* owner, std::function<void()> onFinished, Same same = Same{})
        : owner_(owner), onFinished_(std::move(onFinished)), same_(std::move(same)) {}
    WorkerJob(const WorkerJob&) = delete;
    WorkerJob& operator=(const WorkerJob&) = delete;

    // Starts make() for `key` unless the current job has the same key; returns whether it started one. With
    // runInline (inputs small enough for a frame) make() runs here at once and no onFinished follows. What make()
    // throws becomes the job's error.
    template <class Make>
    bool ensure(Key key, Make&& make, bool runInline = false) {
        if (run_ && same_(run_->key, key)) return false;
        auto run = std::make_shared<Run>(std::move(key));
        if (runInline) {
            run->future = madeHere(make);
        } else {
            run->future = QtConcurrent::run([make = std::forward<Make>(make)]() mutable -> T { return make(); });
            whenFinished(run->future, owner_, [current = std::weak_ptr<Run>(run), done = onFinished_](const QFuture<T>&) {
                if (!current.expired() && done) done();
            });
        }
        run_ = std::move(run);
        return true;
    }

    // Whether there is a job at all, and whether it has finished (with a value or an error).
    bool started() const { return run_ != nullptr; }
    bool ready() const { return run_ && run_->future.isFinished(); }
    bool running() const { return run_ && !run_->future.isFinished(); }
    // The current job's inputs; nullptr before the first.
    const Key* key() const { return run_ ? &run_->key : nullptr; }

    // What the finished job threw (as thrown, not wrapped by the worker); nullptr for a value or while it runs.
    std::exception_ptr error() const {
        if (!ready()) return nullptr;
        try {
            run_->future.waitForFinished();  // rethrows
        } catch (...) {
            return unwrapFutureException(std::current_exception());
        }
        return nullptr;
    }
    // The finished job's value; rethrows error() when it failed. Only when ready().
    const T& value() const {
        if (std::exception_ptr e = error()) std::rethrow_exception(e);
        return *run_->future.constBegin();
    }

    // True the first time it is asked once the current job is ready, for owners that move its value into a
    // model once rather than read it on every build.
    bool takeUnapplied() {
        if (!ready() || run_->applied) return false;
        run_->applied = true;
        return true;
    }

private:
    struct Run {
        explicit Run(Key k) : key(std::move(k)) {}
        Key key;
        QFuture<T> future;
        bool applied = false;
    };

    template <class Make>
    static QFuture<T> madeHere(Make& make) {
        QFutureInterface<T> out;
        out.reportStarted();
        try {
            out.reportResult(T(make()));
        } catch (...) {
            out.reportException(std::current_exception());
        }
        out.reportFinished();
        return out.future();
    }

    QObject* owner_;
    std::function<void()> onFinished_;
    Same same_;
    std::shared_ptr<Run> run_;
};

}  // namespace qv
