#include "platform/channels/channel_registry.h"

#include <algorithm>

namespace qv {

ChannelException::ChannelException(std::string code, const std::string& message, nlohmann::json details)
    : std::runtime_error(message), code_(std::move(code)), details_(std::move(details)) {}

void throwNotImplemented(const std::string& channel, const std::string& method) {
    throw ChannelException(ChannelException::kNotImplemented,
                           "No implementation found for method " + method + " on channel " + channel);
}

ChannelRegistry::Subscription& ChannelRegistry::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::move(other.cancel_);
        other.cancel_ = nullptr;
    }
    return *this;
}

void ChannelRegistry::Subscription::cancel() {
    if (cancel_) {
        auto fn = std::move(cancel_);
        cancel_ = nullptr;
        fn();
    }
}

struct ChannelRegistry::State {
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<Handler>>> handlers;
    std::map<std::string, std::map<long, std::shared_ptr<Listener>>> listeners;
    long nextListenerId = 1;
};

ChannelRegistry::ChannelRegistry() : state_(std::make_shared<State>()) {}
ChannelRegistry::~ChannelRegistry() = default;

void ChannelRegistry::registerHandler(const std::string& channel, Handler handler) {
    std::lock_guard lock(state_->mutex);
    auto ptr = std::make_shared<Handler>(std::move(handler));
    for (auto& entry : state_->handlers) {
        if (entry.first == channel) {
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

nlohmann::json ChannelRegistry::invoke(const std::string& channel, const std::string& method,
                                       const nlohmann::json& arguments) const {
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& e : state_->handlers) {
            if (e.first == channel) handler = e.second;
        }
    }
    if (!handler || !*handler) throwNotImplemented(channel, method);
    // The handler runs outside the lock: it may show a dialog or call back into the registry.
    return (*handler)(method, arguments);
}

ChannelRegistry::Subscription ChannelRegistry::listen(const std::string& channel, Listener listener) {
    long id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextListenerId++;
        state_->listeners[channel][id] = std::make_shared<Listener>(std::move(listener));
    }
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
        for (const auto& [id, l] : it->second) targets.push_back(l);
    }
    for (const auto& l : targets) (*l)(event);
}

}  // namespace qv
