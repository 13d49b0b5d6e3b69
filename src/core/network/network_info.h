#pragma once

#include "core/async/subscription.h"

#include <functional>
#include <utility>

namespace qv {

// Keeps a reachability listener registered while alive (a class of its own so that headers can
// declare it ahead).
class NetworkSubscription : public Subscription {
public:
    using Subscription::Subscription;
};

// Whether the machine is online, and its changes (repeats of the same value suppressed).
class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    virtual bool isConnected() = 0;
    [[nodiscard]] virtual NetworkSubscription onStatusChange(std::function<void(bool online)> listener) = 0;
};

}  // namespace qv
