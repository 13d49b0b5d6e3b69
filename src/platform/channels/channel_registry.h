#pragma once

#include "core/async/subscription.h"

#include <nlohmann/json.hpp>

#include <QFuture>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// A failure of a channel call. `code` is "not_implemented" when no handler answers the channel
// or the handler does not know the method; handlers may throw other codes of their own.
class ChannelException : public std::runtime_error {
public:
    ChannelException(std::string code, const std::string& message, nlohmann::json details = nullptr);
    const std::string& code() const { return code_; }
    const nlohmann::json& details() const { return details_; }
    bool isNotImplemented() const { return code_ == kNotImplemented; }

    static inline const std::string kNotImplemented = "not_implemented";

private:
    std::string code_;
    nlohmann::json details_;
};

// Handlers throw this for a method they do not serve.
[[noreturn]] void throwNotImplemented(const std::string& channel, const std::string& method);

// Named message channels between the host and App: method calls and event streams, values as JSON.
//
// Every handler runs on the registry's home thread (the thread that created it: the GUI thread).
// A call from another thread is posted there; nothing spins a nested event loop. Handlers that
// answer later (a dialog, the keychain) are asynchronous: they return a future. A handler that
// throws, or whose future fails, fails the call with a ChannelException.
class ChannelRegistry {
public:
    using Handler = std::function<nlohmann::json(const std::string& method, const nlohmann::json& arguments)>;
    using AsyncHandler =
        std::function<QFuture<nlohmann::json>(const std::string& method, const nlohmann::json& arguments)>;
    using Listener = std::function<void(const nlohmann::json& event)>;

    // Keeps a stream listener registered while it is alive.
    using Subscription = qv::Subscription;

    ChannelRegistry();
    ~ChannelRegistry();

    // Registers (or replaces) the handler of a channel. Registration order is kept.
    void registerHandler(const std::string& channel, Handler handler);
    // `answersOffHomeThread`: the handler only hands the work to a thread of its own, which answers;
    // then a home-thread invoke() may wait for the answer without a deadlock.
    void registerAsyncHandler(const std::string& channel, AsyncHandler handler, bool answersOffHomeThread = false);
    void unregisterHandler(const std::string& channel);
    bool hasHandler(const std::string& channel) const;
    std::vector<std::string> registeredChannels() const;

    // From any thread: the answer, later. Fails with ChannelException("not_implemented") when nobody
    // answers.
    QFuture<nlohmann::json> call(const std::string& channel, const std::string& method,
                                 const nlohmann::json& arguments = nlohmann::json::object()) const;

    // Blocking form for workers: waits for the handler on the home thread. On the home thread itself
    // only a handler that answers at once or off the home thread can be waited for; otherwise it
    // throws ChannelException(kWrongThread), and the caller must use call().
    nlohmann::json invoke(const std::string& channel, const std::string& method,
                          const nlohmann::json& arguments = nlohmann::json::object()) const;

    // Event streams: the host emits, App listens. A listener that throws is logged and skipped.
    [[nodiscard]] Subscription listen(const std::string& channel, Listener listener);
    void publish(const std::string& channel, const nlohmann::json& event) const;

    static inline const std::string kWrongThread = "wrong_thread";
    static inline const std::string kCancelled = "cancelled";
    static inline const std::string kHandlerError = "handler_error";

private:
    struct Entry;
    struct State;
    std::shared_ptr<Entry> find(const std::string& channel) const;
    std::shared_ptr<State> state_;
};

}  // namespace qv
