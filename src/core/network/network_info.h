#pragma once

#include <functional>
#include <utility>

namespace qv {

// Keeps a listener registered while alive.
class NetworkSubscription {
public:
    NetworkSubscription() = default;
    explicit NetworkSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    NetworkSubscription(NetworkSubscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    NetworkSubscription& operator=(NetworkSubscription&& o) noexcept {
        if (this != &o) {
            cancel();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    NetworkSubscription(const NetworkSubscription&) = delete;
    NetworkSubscription& operator=(const NetworkSubscription&) = delete;
    ~NetworkSubscription() { cancel(); }
    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

private:
    std::function<void()> cancel_;
};

// Whether the machine is online, and its changes (repeats of the same value suppressed).
class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    virtual bool isConnected() = 0;
    [[nodiscard]] virtual NetworkSubscription onStatusChange(std::function<void(bool online)> listener) = 0;
};

}  // namespace qv
