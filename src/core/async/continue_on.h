#pragma once

// Continuing futures on the UI thread. Qt 6.4's QFuture::then(context, ...) asserts (and in
// release builds never finishes its future) when the context object is destroyed before the
// future finishes, so code continues futures through these helpers instead. Call them on the
// context's thread.

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>

#include "core/async/release_aside.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

// QtConcurrent wraps exceptions that are not QExceptions in QUnhandledException; this gives back
// the original so callers can catch what was thrown.
inline std::exception_ptr unwrapFutureException(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const QUnhandledException& e) {
        if (e.exception()) return e.exception();
    } catch (...) {
    }
    return error;
}

namespace detail {

// A watcher (owned by the context) that calls onFinished once, then deletes itself; the flag tells whether it
// fired. The caller connects what else it needs before setting the future.
template <class T, class F>
std::pair<QFutureWatcher<T>*, std::shared_ptr<bool>> onceFinished(QObject* context, F&& onFinished) {
    auto* watcher = new QFutureWatcher<T>(context);
    auto fired = std::make_shared<bool>(false);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, fired, fn = std::forward<F>(onFinished)]() mutable {
                         if (*fired) return;
                         *fired = true;
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    return {watcher, fired};
}

}  // namespace detail

// Calls onFinished(future) on the context's thread once `future` has finished (with results, an
// exception or cancelled), unless the context is destroyed first; then onDropped() runs instead,
// when given.
template <class T, class F>
void whenFinished(const QFuture<T>& future, QObject* context, F&& onFinished, std::function<void()> onDropped = {}) {
    auto once = detail::onceFinished<T>(context, std::forward<F>(onFinished));
    QFutureWatcher<T>* watcher = once.first;
    std::shared_ptr<bool> fired = std::move(once.second);
    if (onDropped) {
        QObject::connect(watcher, &QObject::destroyed, [fired, dropped = std::move(onDropped)] {
            if (!*fired) dropped();
        });
    }
    watcher->setFuture(future);
}

// As whenFinished, and the future's result is let go of on the release thread (release_aside.h) rather
// than here: the watcher drops its reference first, then a copy kept until the watcher is gone is handed
// aside. For futures whose result can be the last holder of a large value.
template <class T, class F>
void whenFinishedReleasingAside(const QFuture<T>& future, QObject* context, F&& onFinished) {
    auto* watcher = detail::onceFinished<T>(context, std::forward<F>(onFinished)).first;
    // destroyed() comes after the watcher's own future is gone, so `kept` is the last reference here.
    QObject::connect(watcher, &QObject::destroyed,
                     [kept = std::make_shared<QFuture<T>>(future)]() mutable { releaseAside(std::move(kept)); });
    watcher->setFuture(future);
}

namespace detail {

template <class R>
struct Unwrap {
    static constexpr bool nested = false;
    using type = R;
};
template <class U>
struct Unwrap<QFuture<U>> {
    static constexpr bool nested = true;
    using type = U;
};

template <class T, class F>
struct ContinuationResult {
    using type = std::invoke_result_t<F&, const T&>;
};
template <class F>
struct ContinuationResult<void, F> {
    using type = std::invoke_result_t<F&>;
};

template <class R>
void finishCancelled(QFutureInterface<R>& out) {
    if (out.isFinished()) return;
    out.reportCanceled();
    out.reportFinished();
}

// Copies the outcome of a finished future into `out`.
template <class U>
void forwardOutcome(QFuture<U> done, QFutureInterface<U>& out) {
    try {
        done.waitForFinished();  // rethrows
        if (done.isCanceled()) return finishCancelled(out);
        if constexpr (!std::is_void_v<U>) {
            if (done.resultCount() == 0) return finishCancelled(out);
            out.reportResult(done.result());
        }
    } catch (...) {
        out.reportException(unwrapFutureException(std::current_exception()));
    }
    out.reportFinished();
}

}  // namespace detail

// Runs fn(value) (fn() for QFuture<void>) on the context's thread once `source` succeeded and
// returns a future of its result. A failure of `source` or an exception of fn fails the result;
// cancellation of `source` or destruction of the context first cancels it. When fn returns a
// QFuture, the result follows that future.
template <class T, class F>
auto continueOn(const QFuture<T>& source, QObject* context, F&& fn) {
    using R = typename detail::ContinuationResult<T, std::decay_t<F>>::type;
    constexpr bool kNested = detail::Unwrap<R>::nested;
    using Out = typename detail::Unwrap<R>::type;
    auto out = std::make_shared<QFutureInterface<Out>>();
    out->reportStarted();
    QObject* ctx = context;
    whenFinished(
        source, context,
        [out, ctx, fn = std::forward<F>(fn)](QFuture<T> done) mutable {
            try {
                done.waitForFinished();  // rethrows
                if (done.isCanceled()) return detail::finishCancelled(*out);
                if constexpr (!std::is_void_v<T>) {
                    if (done.resultCount() == 0) return detail::finishCancelled(*out);
                }
                auto call = [&]() -> decltype(auto) {
                    if constexpr (std::is_void_v<T>)
                        return fn();
                    else
                        return fn(*done.constBegin());  // the stored value itself: result() would copy it
                };
                if constexpr (kNested) {
                    QFuture<Out> inner = call();
                    whenFinished(
                        inner, ctx, [out](QFuture<Out> d) { detail::forwardOutcome(d, *out); },
                        [out] { detail::finishCancelled(*out); });
                    return;
                } else if constexpr (std::is_void_v<Out>) {
                    call();
                } else {
                    out->reportResult(call());
                }
            } catch (...) {
                out->reportException(unwrapFutureException(std::current_exception()));
            }
            out->reportFinished();
        },
        [out] { detail::finishCancelled(*out); });
    return out->future();
}

}  // namespace qv
