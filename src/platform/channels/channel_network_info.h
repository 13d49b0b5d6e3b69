#pragma once

#include "core/network/network_info.h"

namespace qv {

class ChannelRegistry;

// Reachability from the host's connectivity channel. Without a handler the machine counts as
// online, and requests fail on their own if it is not.
class ChannelNetworkInfo : public NetworkInfo {
public:
    explicit ChannelNetworkInfo(ChannelRegistry& channels) : channels_(channels) {}

    bool isConnected() override;
    // Changes arrive on the thread that publishes them (the UI thread); repeats are dropped.
    NetworkSubscription onStatusChange(std::function<void(bool online)> listener) override;

private:
    ChannelRegistry& channels_;
};

}  // namespace qv
