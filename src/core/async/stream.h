/*
 * Passes events on by plain synchronous calls, without a queue or a change of thread. A Stream
 * holds a shared function that begins a listening, so copies share one source and each listen()
 * runs that function anew. StreamController is such a source: its streams reach the shared state
 * through a weak pointer and add an Entry per listener, and add(), addError() and close() call
 * those entries. Cancelling the Subscription switches the entry off and removes it. No lock guards
 * the state, so a controller and its subscriptions belong on one thread.
 */
#pragma once

// A stream is a subscription: listeners get values, errors and the end through callbacks on the
// thread that delivers them (the UI thread for everything the views watch), until the returned
// Subscription is cancelled or dropped.

#include "core/async/subscription.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class Stream {
public:
    using DataFn = std::function<void(const T&)>;
    using ErrorFn = std::function<void(std::exception_ptr)>;
    using DoneFn = std::function<void()>;
    using ListenFn = std::function<Subscription(DataFn, ErrorFn, DoneFn)>;

    // A stream that never emits.
    Stream() = default;
    explicit Stream(ListenFn listen) : listen_(std::make_shared<ListenFn>(std::move(listen))) {}

    // Keep the result: a dropped Subscription cancels at once. An empty stream still returns one
    // that counts as active, though cancelling it does nothing.
    [[nodiscard]] Subscription listen(DataFn onData, ErrorFn onError = {}, DoneFn onDone = {}) const {
        if (!listen_ || !*listen_) return Subscription([] {});
        return (*listen_)(std::move(onData), std::move(onError), std::move(onDone));
    }

    // Emits `value` to each new listener at once (inside listen()), then ends.
    static Stream value(T value) {
        // The callbacks run before listen() returns, so the listener has no Subscription yet with
        // which to stop the end that follows the value.
        return Stream([value = std::move(value)](DataFn onData, ErrorFn, DoneFn onDone) {
            if (onData) onData(value);
            if (onDone) onDone();
            return Subscription([] {});
        });
    }

    // Fails each new listener at once (inside listen()).
    static Stream error(std::exception_ptr error) {
        return Stream([error](DataFn, ErrorFn onError, DoneFn) {
            if (onError) onError(error);
            return Subscription([] {});
        });
    }

    // Runs nothing by itself: f is called per value and per listener, once someone listens to the
    // result.
    template <class F>
    auto map(F f) const -> Stream<std::decay_t<std::invoke_result_t<F&, const T&>>> {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        auto source = *this;
        // Each listen() copies f into its own callback, so a stateful f, such as a counter, starts
        // afresh for each listener.
        return Stream<U>([source, f = std::move(f)](typename Stream<U>::DataFn onData,
                                                    typename Stream<U>::ErrorFn onError,
                                                    typename Stream<U>::DoneFn onDone) mutable {
            return source.listen(
                [f, onData, onError](const T& value) mutable {
                    if (!onData) return;
                    // A throw from f or onData becomes an error and the listening goes on: if f
                    // fails on the second of 1, 2, 3, the listener gets f(1), an error, f(3).
                    try {
                        onData(f(value));
                    } catch (...) {
                        if (onError) onError(std::current_exception());
                    }
                },
                onError, onDone);
        });
    }

private:
    std::shared_ptr<ListenFn> listen_;
};

// A broadcast source for one thread: add(), addError() and close() call the current listeners
// synchronously. Listeners that cancel (even from inside a callback) hear nothing more.
template <class T>
class StreamController {
public:
    StreamController() : state_(std::make_shared<State>()) {}
    StreamController(const StreamController&) = delete;
    StreamController& operator=(const StreamController&) = delete;
    // Does not call close(), so listeners hear no onDone when a controller goes away unclosed.
    ~StreamController() = default;

    Stream<T> stream() const {
        // Weak, so that a stream or subscription kept longer than the controller neither holds its
        // state nor dangles.
        std::weak_ptr<State> weak = state_;
        return Stream<T>([weak](typename Stream<T>::DataFn onData, typename Stream<T>::ErrorFn onError,
                                typename Stream<T>::DoneFn onDone) {
            auto state = weak.lock();
            // Nothing can come any more, so the new listener is told of the end inside listen()
            // rather than left waiting.
            if (!state || state->closed) {
                if (onDone) onDone();
                return Subscription([] {});
            }
            auto entry = std::make_shared<Entry>(Entry{std::move(onData), std::move(onError), std::move(onDone)});
            state->entries.push_back(entry);
            std::weak_ptr<Entry> weakEntry = entry;
            return Subscription([weak, weakEntry] {
                auto e = weakEntry.lock();
                // Switched off as well as removed, because an add() under way walks a copy of the
                // list that still holds this entry.
                if (e) e->active = false;
                auto s = weak.lock();
                if (!s || !e) return;
                std::erase(s->entries, e);
            });
        });
    }

    // Walks a copy, so callbacks may add or cancel listeners without upsetting the loop. One added
    // during the call first hears the next value; one cancelled during it is skipped by the active
    // check.
    void add(const T& value) {
        for (auto& e : snapshot())
            if (e->active && e->onData) e->onData(value);
    }
    // An error does not end anything: the listeners stay and can get further values.
    void addError(std::exception_ptr error) {
        for (auto& e : snapshot())
            if (e->active && e->onError) e->onError(error);
    }
    void close() {
        if (state_->closed) return;
        state_->closed = true;
        // Emptied before the callbacks run, so an onDone that asks sees no listeners, and one that
        // calls close() again stops at the check above.
        auto entries = std::exchange(state_->entries, {});
        for (auto& e : entries) {
            if (!e->active) continue;
            // Cleared before onDone, so an outer add() that is still walking its copy skips this
            // entry.
            e->active = false;
            if (e->onDone) e->onDone();
        }
    }
    int listenerCount() const { return static_cast<int>(state_->entries.size()); }

private:
    struct Entry {
        typename Stream<T>::DataFn onData;
        typename Stream<T>::ErrorFn onError;
        typename Stream<T>::DoneFn onDone;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
        bool closed = false;
    };
    std::vector<std::shared_ptr<Entry>> snapshot() const { return state_->entries; }

    std::shared_ptr<State> state_;
};

}  // namespace qv
