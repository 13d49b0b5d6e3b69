/*
 * Routes method calls to registered handlers and events to listeners, with both tables kept in a
 * shared State behind one mutex. call() looks up the handler, runs it directly on the home thread
 * or posts it there from another thread, and reports failures through the returned future.
 * invoke() takes the same path and then blocks for the answer. The mutex is released before a
 * handler or listener runs, so that code may call back into the registry. publish() does not
 * switch threads: listeners run on the publishing thread.
 */
#include "platform/channels/channel_registry.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <algorithm>

#include "core/async/sanitizer_hand_off.h"

namespace qv {
namespace {
Q_LOGGING_CATEGORY(channelsLog, "quenvale.channels")
}  // namespace

ChannelException::ChannelException(std::string code, const std::string& message, nlohmann::json details)
    : std::runtime_error(message), code_(std::move(code)), details_(std::move(details)) {}

void throwNotImplemented(const std::string& channel, const std::string& method) {
    throw ChannelException(ChannelException::kNotImplemented,
                           "No implementation found for method " + method + " on channel " + channel);
}

namespace {

using json = nlohmann::json;

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// What a handler threw, as the caller sees it: channel errors unchanged, anything else wrapped.
std::exception_ptr asChannelError(std::exception_ptr error, const std::string& channel, const std::string& method) {
    // Rethrowing is how the type behind an exception_ptr is found. A "not_implemented" error
    // thrown by a handler keeps its code, while std::runtime_error("x") becomes code
    // "handler_error" with message "x" and is logged.
    try {
        std::rethrow_exception(error);
    } catch (const ChannelException&) {
        return error;
    } catch (...) {
        const std::string what = describe(error);
        qCWarning(channelsLog).noquote() << "channel" << QString::fromStdString(channel) << "method"
                             << QString::fromStdString(method) << "failed:" << QString::fromStdString(what);
        return std::make_exception_ptr(ChannelException(ChannelRegistry::kHandlerError, what));
    }
}

// Gives an early failure the same form as a late one, so users of call() have one place to look
// for errors.
QFuture<json> failedCall(std::exception_ptr error) {
    QPromise<json> promise;
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return promise.future();
}

json resultOf(QFuture<json> done) {
    done.waitForFinished();  // rethrows the failure
    // A future holding an exception also counts as cancelled, so the wait above has to come first
    // to let the real error out. What is left here is a cancellation without an error, or a future
    // that finished without a value.
    if (done.isCanceled() || done.resultCount() == 0)
        throw ChannelException(ChannelRegistry::kCancelled, "The channel call was cancelled");
    return done.result();
}

// Runs the handler here and now; it never throws, and its failures come out as ChannelExceptions.
QFuture<json> runHandler(const ChannelRegistry::AsyncHandler& handler, const std::string& channel,
                         const std::string& method, const json& arguments) {
    // Captures the names by value because it may run after runHandler has returned, on whichever
    // thread finishes the handler's future.
    auto answered = [channel, method](QFuture<json> done) -> json {
        try {
            return resultOf(done);
        } catch (...) {
            std::rethrow_exception(asChannelError(std::current_exception(), channel, method));
        }
    };
    try {
        auto running = handler(method, arguments);
        // An answer that is already there is unpacked now, so the returned future is finished too
        // and invoke() on the home thread can accept it.
        if (running.isFinished()) {
            try {
                return QtFuture::makeReadyFuture(answered(running));
            } catch (...) {
                return failedCall(std::current_exception());
            }
        }
        return running.then(QtFuture::Launch::Sync, answered);
    } catch (...) {
        return failedCall(asChannelError(std::current_exception(), channel, method));
    }
}

// Copies the outcome of a finished future into the promise that an off-thread caller is waiting
// on. Each path ends in finish(), without which that caller would keep waiting.
void settle(QPromise<json>& promise, QFuture<json> done) {
    try {
        done.waitForFinished();  // finished already; rethrows the failure
        if (done.resultCount() == 0)
            throw ChannelException(ChannelRegistry::kCancelled, "The channel call was cancelled");
        promise.addResult(done.result());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

}  // namespace

struct ChannelRegistry::Entry {
    AsyncHandler handler;
    bool answersOffHomeThread = false;
};

struct ChannelRegistry::State {
    mutable std::mutex mutex;
    // A vector rather than a map, because registeredChannels() reports registration order.
    // registerAsyncHandler keeps at most one entry per channel.
    std::vector<std::pair<std::string, std::shared_ptr<Entry>>> handlers;
    std::map<std::string, std::map<long, std::shared_ptr<Listener>>> listeners;
    long nextListenerId = 1;
    // Lives on the home thread: calls from other threads are posted to it.
    std::unique_ptr<QObject> home = std::make_unique<QObject>();
};

ChannelRegistry::ChannelRegistry() : state_(std::make_shared<State>()) {}
ChannelRegistry::~ChannelRegistry() = default;

void ChannelRegistry::registerHandler(const std::string& channel, Handler handler) {
    // Copies of the wrapping lambda share this one handler, including any state it holds. If the
    // handler throws, the exception leaves the lambda before a future exists, and runHandler turns
    // it into a failed one.
    auto shared = std::make_shared<Handler>(std::move(handler));
    registerAsyncHandler(channel, [shared](const std::string& method, const json& arguments) {
        return QtFuture::makeReadyFuture((*shared)(method, arguments));
    });
}

void ChannelRegistry::registerAsyncHandler(const std::string& channel, AsyncHandler handler,
                                           bool answersOffHomeThread) {
    std::lock_guard lock(state_->mutex);
    auto ptr = std::make_shared<Entry>(Entry{std::move(handler), answersOffHomeThread});
    for (auto& entry : state_->handlers) {
        if (entry.first == channel) {
            // Replacing in place keeps the channel's position: registering a, b and then a again
            // still lists a, b. A call that already looked up the old entry finishes with the old
            // handler.
            entry.second = std::move(ptr);
            return;
        }
    }
    state_->handlers.emplace_back(channel, std::move(ptr));
}

void ChannelRegistry::unregisterHandler(const std::string& channel) {
    std::lock_guard lock(state_->mutex);
    auto& h = state_->handlers;
    h.erase(std::remove_if(h.begin(), h.end(), [&](const auto& e) { return e.first == channel; }), h.end());
}

bool ChannelRegistry::hasHandler(const std::string& channel) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->handlers.begin(), state_->handlers.end(),
                       [&](const auto& e) { return e.first == channel; });
}

std::vector<std::string> ChannelRegistry::registeredChannels() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& e : state_->handlers) names.push_back(e.first);
    return names;
}

// Returns shared ownership, so the entry survives an unregisterHandler() or a replacement that
// happens after the lock is released. Null when the channel has no entry.
std::shared_ptr<ChannelRegistry::Entry> ChannelRegistry::find(const std::string& channel) const {
    std::lock_guard lock(state_->mutex);
    std::shared_ptr<Entry> found;
    for (const auto& e : state_->handlers) {
        if (e.first == channel) found = e.second;
    }
    return found;
}

QFuture<json> ChannelRegistry::call(const std::string& channel, const std::string& method,
                                    const json& arguments) const {
    const auto entry = find(channel);
    if (!entry || !entry->handler) {
        try {
            throwNotImplemented(channel, method);
        } catch (...) {
            return failedCall(std::current_exception());
        }
    }
    // This pointer reaches into entry, so the posted lambda below must capture entry as well,
    // although its body uses just the pointer.
    const auto* handler = &entry->handler;
    QObject* home = state_->home.get();
    if (QThread::currentThread() == home->thread()) return runHandler(*handler, channel, method, arguments);

    // Off the home thread: post the call there. If the home thread's loop is gone before it runs,
    // the dropped promise cancels the future and the caller gets an error instead of a hang.
    auto promise = std::make_shared<QPromise<json>>();
    promise->start();
    auto future = promise->future();
    handOffRelease(promise.get());
    QMetaObject::invokeMethod(
        home,
        [entry, handler, channel, method, arguments, promise] {
            handOffAcquire(promise.get());
            auto running = runHandler(*handler, channel, method, arguments);
            if (running.isFinished()) {
                settle(*promise, running);
                return;
            }
            // The handler may answer later, so the promise is settled from a continuation and the
            // home thread is not blocked. A plain cancellation skips then(), even one that takes
            // the future, so onCanceled has to finish the promise for that case.
            running.then(QtFuture::Launch::Sync, [promise](QFuture<json> done) { settle(*promise, done); })
                .onCanceled([promise] {
                    promise->setException(
                        std::make_exception_ptr(ChannelException(kCancelled, "The channel call was cancelled")));
                    promise->finish();
                });
        },
        Qt::QueuedConnection);
    return future;
}

json ChannelRegistry::invoke(const std::string& channel, const std::string& method, const json& arguments) const {
    auto answer = call(channel, method, arguments);
    const auto entry = find(channel);
    const bool answeredElsewhere = entry && entry->answersOffHomeThread;
    // Waiting here would block the thread that may have to produce the answer, such as a dialog's,
    // so the call is refused instead. By this point the handler has already been started, and the
    // exception does not undo that. Workers pass this check and wait, which needs the home thread
    // to keep processing events.
    if (!answer.isFinished() && QThread::currentThread() == state_->home->thread() && !answeredElsewhere)
        throw ChannelException(kWrongThread, "Method " + method + " on channel " + channel +
                                                 " answers later: wait for it with call(), not invoke()");
    return resultOf(answer);
}

ChannelRegistry::Subscription ChannelRegistry::listen(const std::string& channel, Listener listener) {
    long id;
    {
        std::lock_guard lock(state_->mutex);
        // Ids are not reused, so cancelling a subscription cannot remove a later listener of the
        // same channel.
        id = state_->nextListenerId++;
        state_->listeners[channel][id] = std::make_shared<Listener>(std::move(listener));
    }
    // Weak, so that a subscription does not keep the state alive; cancelling after the registry is
    // gone does nothing.
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, channel, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            auto it = state->listeners.find(channel);
            if (it != state->listeners.end()) it->second.erase(id);
        }
    });
}

void ChannelRegistry::publish(const std::string& channel, const nlohmann::json& event) const {
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->listeners.find(channel);
        if (it == state_->listeners.end()) return;
        // The pointers are copied so that listeners run without the lock and can call listen() or
        // cancel during delivery. A listener added meanwhile waits for the next event, and one
        // removed meanwhile may still get this one. The map is ordered by id, so delivery follows
        // subscription order.
        for (const auto& [id, l] : it->second) targets.push_back(l);
    }
    // Listeners are App code run from the host's slots: a failure must not unwind into Qt.
    for (const auto& l : targets) {
        try {
            (*l)(event);
        } catch (...) {
            qCWarning(channelsLog).noquote() << "listener of channel" << QString::fromStdString(channel)
                                 << "failed:" << QString::fromStdString(describe(std::current_exception()));
        }
    }
}

}  // namespace qv
