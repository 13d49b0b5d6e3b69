#pragma once

// A flow of several waits that a page or controller runs: start it, wait on a future at each step and go
// on with its value on the owner's thread, then finish or fail; the flow's own future tells how it ended.
// No step runs once the flow has ended, was cancelled (or replaced by a newer one), or its owner is gone:
// then the flow ends "dropped". Use a flow on its owner's thread.
// A Flow is a handle: copies (the ones its steps capture) share one flow.

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QPointer>

#include "core/async/continue_on.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

template <class T = void>
class Flow {
public:
    // No flow: not running, and every call on it does nothing.
    Flow() = default;

    // Steps continue on the owner's thread and never after the owner is destroyed.
    explicit Flow(QObject* owner) : Flow(owner, owner) { state_->stopsWithOwner = true; }

    // Steps continue on `context`'s thread while `context` lives, whether or not the owner still exists (work
    // whose writes must end after a page closed); owner() tells whether it does.
    Flow(QObject* owner, QObject* context) : state_(std::make_shared<State>()) {
        state_->owner = owner;
        state_->context = context;
        state_->bounded = true;
        state_->out.reportStarted();
    }

    // A flow bound to no object: each step runs on the thread that finished the future it waited on. For
    // controllers that are no QObject; the steps follow each other, so one thread uses the flow at a time. A
    // cancelled future ends such a flow cancelled, whatever step() was told.
    static Flow onFinishingThread() {
        Flow flow;
        flow.state_ = std::make_shared<State>();
        flow.state_->out.reportStarted();
        return flow;
    }

    // The future of the flow: the value it finished with, the error it failed with; when dropped, T{} (or
    // nothing for a T without a default) unless setDroppedError gave an error; cancelled when no handle and no
    // waiting step is left of an unended flow.
    QFuture<T> future() const { return state_ ? state_->out.future() : QFuture<T>(); }
    bool running() const { return state_ && !state_->ended; }

    // The owner while it exists; nullptr once it is gone.
    template <class O = QObject>
    O* owner() const {
        return state_ ? qobject_cast<O*>(state_->owner.data()) : nullptr;
    }

    // The flow goes on only while alive() holds (the owner is still shown, still mounted): checked before
    // every step; when it fails, the flow ends dropped.
    void setAlive(std::function<bool()> alive) const {
        if (state_) state_->alive = std::move(alive);
    }
    // What the future fails with when the flow is dropped, instead of ending quietly.
    void setDroppedError(std::exception_ptr error) const {
        if (state_) state_->droppedError = std::move(error);
    }
    // Runs once, at once, when the flow finishes (nullptr) or fails (the error); not when it is dropped, so
    // it may touch the owner's context. It must not throw.
    void onEnd(std::function<void(std::exception_ptr)> fn) const {
        if (state_) state_->onEnd = std::move(fn);
    }

    // Runs body() now; what it throws fails the flow. Returns future().
    template <class F>
    QFuture<T> start(F&& body) {
        if (running()) {
            try {
                std::forward<F>(body)();
            } catch (...) {
                fail(std::current_exception());
            }
        }
        return future();
    }

    // Once `future` has finished, calls onDone(finished future) while the flow still runs; what onDone throws
    // fails the flow. For steps that read the outcome (value, failure or cancellation) themselves.
    template <class U, class F>
    void await(const QFuture<U>& future, F&& onDone) const {
        if (!running()) return;
        std::shared_ptr<State> state = state_;
        auto next = [state, fn = std::forward<F>(onDone)](QFuture<U> done) mutable {
            if (!goesOn(state)) return;
            try {
                fn(done);
            } catch (...) {
                failState(state, std::current_exception());
            }
        };
        if (!state->bounded) {
            // Qt runs no continuation after a cancelled future: the flow ends cancelled then.
            QFuture<U>(future).then(QtFuture::Launch::Sync, std::move(next)).onCanceled([state] {
                if (state->ended) return;
                state->ended = true;
                state->onEnd = nullptr;
                state->out.reportCanceled();
                state->out.reportFinished();
            });
            return;
        }
        if (!state->context) return dropState(state);
        whenFinished(future, state->context.data(), std::move(next), [state] { dropState(state); });
    }

    // Once `future` has a value, calls onValue(value) (onValue() for QFuture<void>) while the flow still runs.
    // A failure of `future`, or what onValue throws, fails the flow. A cancelled `future` drops the flow, or
    // fails it with ifCancelled when given.
    template <class U, class F>
    void step(const QFuture<U>& future, F&& onValue, std::exception_ptr ifCancelled = nullptr) const {
        await(future, [state = state_, ifCancelled, fn = std::forward<F>(onValue)](QFuture<U> done) mutable {
            done.waitForFinished();  // rethrows
            const bool cancelled = [&] {
                if constexpr (std::is_void_v<U>)
                    return done.isCanceled();
                else
                    return done.resultCount() == 0;
            }();
            if (cancelled) {
                if (ifCancelled) std::rethrow_exception(ifCancelled);
                return dropState(state);
            }
            if constexpr (std::is_void_v<U>)
                fn();
            else
                fn(*done.constBegin());
        });
    }

    template <class V = T>
        requires(!std::is_void_v<V>)
    void finish(V value) const {
        if (!running()) return;
        state_->ended = true;
        state_->out.reportResult(std::move(value));
        state_->out.reportFinished();
        ended(state_, nullptr);
    }
    void finish() const
        requires std::is_void_v<T>
    {
        if (!running()) return;
        state_->ended = true;
        state_->out.reportFinished();
        ended(state_, nullptr);
    }

    // Ends the flow with `error` (unwrapped of the worker's wrapping).
    void fail(std::exception_ptr error) const {
        if (running()) failState(state_, std::move(error));
    }

    // Ends the flow dropped: no step of it runs any more. A flow started again in its place cancels the old one.
    void cancel() const {
        if (running()) dropState(state_);
    }

private:
    struct State {
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        // A flow that nothing can end any more (its last step was let go unrun) is cancelled, as a promise is.
        ~State() {
            if (ended) return;
            out.reportCanceled();
            out.reportFinished();
        }

        QFutureInterface<T> out;
        QPointer<QObject> owner;
        QPointer<QObject> context;
        bool bounded = false;
        bool stopsWithOwner = false;
        bool ended = false;
        std::function<bool()> alive;
        std::exception_ptr droppedError;
        std::function<void(std::exception_ptr)> onEnd;
    };

    // Whether the next step may run; a flow whose owner has gone (or is no longer alive) ends here.
    static bool goesOn(const std::shared_ptr<State>& state) {
        if (state->ended) return false;
        const bool ownerGone = state->stopsWithOwner && !state->owner;
        if (ownerGone || (state->alive && !state->alive())) {
            dropState(state);
            return false;
        }
        return true;
    }

    static void ended(const std::shared_ptr<State>& state, std::exception_ptr error) {
        if (auto fn = std::exchange(state->onEnd, nullptr)) fn(std::move(error));
    }

    static void failState(const std::shared_ptr<State>& state, std::exception_ptr error) {
        if (state->ended) return;
        state->ended = true;
        error = unwrapFutureException(std::move(error));
        state->out.reportException(error);
        state->out.reportFinished();
        ended(state, std::move(error));
    }

    static void dropState(const std::shared_ptr<State>& state) {
        if (state->ended) return;
        state->ended = true;
        state->onEnd = nullptr;
        if (state->droppedError) {
            state->out.reportException(state->droppedError);
        } else if constexpr (!std::is_void_v<T> && std::is_default_constructible_v<T>) {
            state->out.reportResult(T{});
        }
        state->out.reportFinished();
    }

    std::shared_ptr<State> state_;
};

}  // namespace qv
