/*
 * Answers whether the machine is online by asking the connectivity channel, and turns that
 * channel's event stream into change notifications. Both read the same JSON shape, and a value
 * without a boolean "online" counts as online.
 */
#include "platform/channels/channel_network_info.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <memory>
#include <mutex>
#include <optional>

namespace qv {
namespace {

bool onlineOf(const nlohmann::json& value) {
    if (value.is_object()) {
        auto it = value.find("online");
        if (it != value.end() && it->is_boolean()) return it->get<bool>();
    }
    return true;
}

}  // namespace

bool ChannelNetworkInfo::isConnected() {
    try {
        return onlineOf(channels_.invoke(channels::kConnectivity, "check"));
    } catch (const ChannelException& e) {
        // Other failures, such as "handler_error", still reach the caller.
        if (e.isNotImplemented()) return true;
        throw;
    }
}

NetworkSubscription ChannelNetworkInfo::onStatusChange(std::function<void(bool online)> listener) {
    struct State {
        std::mutex mutex;
        std::optional<bool> last;
    };
    auto state = std::make_shared<State>();
    auto subscription = std::make_shared<ChannelRegistry::Subscription>(
        channels_.listen(channels::kConnectivityEvents, [state, listener](const nlohmann::json& event) {
            const bool online = onlineOf(event);
            {
                std::lock_guard lock(state->mutex);
                // An empty last equals neither value, so the first event is reported. The lock
                // ends before the listener runs, so a listener that causes another event does not
                // deadlock here.
                if (state->last == online) return;
                state->last = online;
            }
            listener(online);
        }));
    return NetworkSubscription([subscription] { subscription->cancel(); });
}

}  // namespace qv
