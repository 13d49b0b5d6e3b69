/*
 * Drives the keychain store through SecureStorageService against a fake channel handler, so both
 * the arguments sent to the host and the reading of its answers are checked.
 */
#include "platform/channels/keychain_channel_store.h"

#include "core/security/secure_storage_service.h"
#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(KeychainChannelStore, CallsTheKeychainChannel) {
    ChannelRegistry registry;
    testing::FakeChannelHandler fake(registry, channels::kKeychain);
    fake.answers["read"] = "tok";
    fake.answers["write"] = true;
    fake.answers["delete"] = true;
    fake.answers["deleteAll"] = true;
    // The store keeps a reference to the registry, so the registry is declared first and destroyed
    // last.
    SecureStorageService service(std::make_shared<KeychainChannelStore>(registry));
    EXPECT_EQ(service.read("auth_token"), "tok");
    service.write("sync_root_key.u1", "k");
    service.deleteKey("auth_token");
    service.deleteAll();
    // One service call makes one channel call, so the indexes below follow the order of the calls
    // above.
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].arguments, (nlohmann::json{{"key", "auth_token"}}));
    EXPECT_EQ(fake.calls[1].arguments, (nlohmann::json{{"key", "sync_root_key.u1"}, {"value", "k"}}));
    EXPECT_EQ(fake.calls[2].method, "delete");
    EXPECT_EQ(fake.calls[3].method, "deleteAll");

    // A null answer stands for a missing key and must not turn into an error or an empty string.
    fake.answers["read"] = nullptr;
    EXPECT_EQ(service.read("missing"), std::nullopt);
}

TEST(KeychainChannelStore, AsksTheHostWhetherSecretsOutliveTheRun) {
    ChannelRegistry registry;
    testing::FakeChannelHandler fake(registry, channels::kKeychain);
    SecureStorageService service(std::make_shared<KeychainChannelStore>(registry));
    fake.answers["keepsSecretsAfterExit"] = false;
    EXPECT_FALSE(service.keepsSecretsAfterExit());
    fake.answers["keepsSecretsAfterExit"] = true;
    EXPECT_TRUE(service.keepsSecretsAfterExit());
    // An answer of another kind is no "yes".
    fake.answers["keepsSecretsAfterExit"] = "true";
    EXPECT_THROW(service.keepsSecretsAfterExit(), std::runtime_error);
}

TEST(KeychainChannelStore, ChannelErrorsAreNotCaught) {
    ChannelRegistry registry;
    SecureStorageService service(std::make_shared<KeychainChannelStore>(registry));
    // No handler is set up for the channel here; the resulting error passes through both the store
    // and the service.
    EXPECT_THROW(service.read("auth_token"), ChannelException);
}

}  // namespace
}  // namespace qv
