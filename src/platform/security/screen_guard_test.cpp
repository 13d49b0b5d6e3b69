/*
 * Drives the protection switch and the guard through a provider container and checks what reaches
 * the channel, the log and the preferences. The controller stores the choice and then acts on the
 * guard, which calls the platform only when its active state changes. A fake handler records those
 * calls; the first test leaves it out, so that the platform calls fail.
 */
#include "platform/security/screen_guard.h"

#include "support/app_lock_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::vector<std::string> methods(const testing::FakeChannelHandler& fake) {
    std::vector<std::string> out;
    for (const auto& c : fake.calls) out.push_back(c.method);
    return out;
}

// The guard counts as active even though the platform call failed. That is why the second enable
// is silent, while disable still tries and logs its own line.
TEST(ScreenGuard, WithoutAPlatformHandlerItLogsAndCarriesOn) {
    testing::AppLockEnvironment env;
    ProviderContainer container(env.overrides());
    testing::LogCapture log;
    auto controller = container.read(screenProtectionControllerProvider.notifier());
    controller->setEnabled(true);
    EXPECT_TRUE(container.read(screenProtectionControllerProvider));
    EXPECT_TRUE(env.preferences()->screenshotProtection());
    EXPECT_TRUE(container.read(screenGuardProvider)->active());
    EXPECT_EQ(log.startingWith("当前平台不支持截屏保护，已忽略该请求").size(), 1u);
    controller->setEnabled(true);  // already active: no call, no line
    // The shorter prefix also matches the line logged above, so one match means that nothing was
    // added.
    EXPECT_EQ(log.startingWith("当前平台不支持截屏保护").size(), 1u);
    controller->setEnabled(false);
    EXPECT_EQ(log.startingWith("关闭截屏保护失败，已忽略该请求").size(), 1u);
    EXPECT_FALSE(env.preferences()->screenshotProtection());
}

TEST(ScreenGuard, CallsTheThreeProtectionsInOrderOnce) {
    testing::AppLockEnvironment env;
    testing::FakeChannelHandler fake(env.channels, "quenvale/screen_protector");
    // The off methods are listed too, because they are called when the container is destroyed.
    for (const char* m : {"preventScreenshotOn", "protectDataLeakageOn", "protectDataLeakageWithBlurOn",
                          "preventScreenshotOff", "protectDataLeakageOff", "protectDataLeakageWithBlurOff"})
        fake.answers[m] = nullptr;
    // Stored before the container exists, so initialize() finds the switch on.
    env.preferences()->setScreenshotProtection(true);
    {
        // The inner block ends the container, and the guard with it, while the fake is still there
        // to record the off calls.
        ProviderContainer container(env.overrides());
        auto guard = container.read(screenGuardProvider);
        guard->disable();  // never enabled: no call
        EXPECT_TRUE(fake.calls.empty());
        container.read(screenProtectionControllerProvider.notifier())->initialize();
        EXPECT_EQ(methods(fake), (std::vector<std::string>{"preventScreenshotOn", "protectDataLeakageOn",
                                                           "protectDataLeakageWithBlurOn"}));
        container.read(screenProtectionControllerProvider.notifier())->setEnabled(true);
        EXPECT_EQ(fake.calls.size(), 3u);
        // Without this, the three on calls would stand before the off calls in the last check.
        fake.calls.clear();
    }
    // Disposing the guard switches the protection off.
    EXPECT_EQ(methods(fake), (std::vector<std::string>{"preventScreenshotOff", "protectDataLeakageOff",
                                                       "protectDataLeakageWithBlurOff"}));
}

// The test stores nothing, so it relies on the preference being off by default.
TEST(ScreenGuard, StoredOffMakesNoCallAtStart) {
    testing::AppLockEnvironment env;
    testing::FakeChannelHandler fake(env.channels, "quenvale/screen_protector");
    ProviderContainer container(env.overrides());
    container.read(screenProtectionControllerProvider.notifier())->initialize();
    EXPECT_FALSE(container.read(screenProtectionControllerProvider));
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace qv
