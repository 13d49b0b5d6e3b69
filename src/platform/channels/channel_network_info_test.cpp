/*
 * Checks the connectivity adapter against a real registry, with a fake handler for queries and
 * published events for changes.
 */
#include "platform/channels/channel_network_info.h"

#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ChannelNetworkInfo, AsksTheHostAndCountsAMissingHandlerAsOnline) {
    ChannelRegistry registry;
    ChannelNetworkInfo info(registry);
    // Has to run before the fake exists, while the channel has no handler.
    EXPECT_TRUE(info.isConnected());
    testing::FakeChannelHandler fake(registry, channels::kConnectivity);
    fake.answers["check"] = {{"online", false}};
    EXPECT_FALSE(info.isConnected());
    fake.answers["check"] = {{"online", true}};
    EXPECT_TRUE(info.isConnected());
}

TEST(ChannelNetworkInfo, ReportsChangesWithoutRepeatsUntilCancelled) {
    ChannelRegistry registry;
    ChannelNetworkInfo info(registry);
    std::vector<bool> seen;
    auto subscription = info.onStatusChange([&](bool online) { seen.push_back(online); });
    for (bool online : {false, false, true, true, false})
        registry.publish(channels::kConnectivityEvents, {{"online", online}});
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    subscription.cancel();
    // The last reported value was false, so true would count as a change. The size staying at 3
    // therefore shows the cancellation, not the dropping of repeats.
    registry.publish(channels::kConnectivityEvents, {{"online", true}});
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace qv
