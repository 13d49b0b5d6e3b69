/*
 * Checks that the channel-backed service says yes only to a real true, using a bare registry, a
 * null one and a fake handler with settable answers.
 */
#include "platform/security/biometric_service.h"

#include "support/fake_channel_handler.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ChannelBiometricService, WithoutAHandlerTheMachineCannotAuthenticate) {
    ChannelRegistry channels;
    ChannelBiometricService service(&channels);
    EXPECT_FALSE(service.isAvailable().result());
    EXPECT_FALSE(service.authenticate("Unlock Quenvale").result());
    ChannelBiometricService none(nullptr);
    EXPECT_FALSE(none.isAvailable().result());
}

TEST(ChannelBiometricService, AnswersOnlyATrueBooleanAsYes) {
    ChannelRegistry channels;
    testing::FakeChannelHandler fake(channels, "quenvale/local_auth");
    fake.answers["canCheckBiometrics"] = true;
    // One false is enough for isAvailable() to say no, though the other answer is true.
    fake.answers["isDeviceSupported"] = false;
    fake.answers["authenticate"] = "yes";  // not a boolean
    ChannelBiometricService service(&channels);
    EXPECT_FALSE(service.isAvailable().result());
    EXPECT_FALSE(service.authenticate("Unlock Quenvale").result());
    fake.answers["isDeviceSupported"] = true;
    fake.answers["authenticate"] = true;
    EXPECT_TRUE(service.isAvailable().result());
    EXPECT_TRUE(service.authenticate("Unlock Quenvale").result());
    // The last call is authenticate, the only one here that carries a reason.
    EXPECT_EQ(fake.calls.back().arguments["localizedReason"], "Unlock Quenvale");
}

}  // namespace
}  // namespace qv
