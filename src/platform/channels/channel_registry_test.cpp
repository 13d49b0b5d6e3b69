#include "platform/channels/channel_registry.h"

#include "support/fake_channel_handler.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ChannelRegistry, CallWithoutHandlerIsNotImplemented) {
    ChannelRegistry registry;
    try {
        registry.invoke("quenvale/scanner", "scan");
        FAIL() << "expected not-implemented";
    } catch (const ChannelException& e) {
        EXPECT_TRUE(e.isNotImplemented());
    }
}

TEST(ChannelRegistry, HandlerAnswersAndUnknownMethodIsNotImplemented) {
    ChannelRegistry registry;
    testing::FakeChannelHandler fake(registry, "quenvale/preferences");
    fake.answers["get"] = "dark";
    EXPECT_EQ(registry.invoke("quenvale/preferences", "get", {{"key", "theme"}}), "dark");
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].arguments["key"], "theme");
    EXPECT_THROW(registry.invoke("quenvale/preferences", "frobnicate"), ChannelException);
}

TEST(ChannelRegistry, KeepsRegistrationOrderAndReplacesInPlace) {
    ChannelRegistry registry;
    registry.registerHandler("a", [](auto&, auto&) { return nlohmann::json(1); });
    registry.registerHandler("b", [](auto&, auto&) { return nlohmann::json(2); });
    registry.registerHandler("a", [](auto&, auto&) { return nlohmann::json(3); });
    EXPECT_EQ(registry.registeredChannels(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.invoke("a", "x"), 3);
    registry.unregisterHandler("a");
    EXPECT_FALSE(registry.hasHandler("a"));
}

TEST(ChannelRegistry, StreamListenersStopWhenSubscriptionDropped) {
    ChannelRegistry registry;
    int seen = 0;
    {
        auto sub = registry.listen("events", [&](const nlohmann::json& e) { seen += e.get<int>(); });
        registry.publish("events", 2);
    }
    registry.publish("events", 5);
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace qv
