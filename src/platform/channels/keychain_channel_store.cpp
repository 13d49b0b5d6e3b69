/*
 * Maps the secret-store operations onto single calls to the host's keychain channel, checking the
 * answer's kind where a value is expected and ignoring it for writes and deletions.
 */
#include "platform/channels/keychain_channel_store.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <stdexcept>

namespace qv {

std::optional<std::string> KeychainChannelStore::read(const std::string& key) {
    const auto value = channels_.invoke(channels::kKeychain, "read", {{"key", key}});
    // Null means no such key. An empty string is still text, so it comes back as a present value.
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw std::runtime_error("The keychain answered a value that is not text");
    return value.get<std::string>();
}

void KeychainChannelStore::write(const std::string& key, const std::string& value) {
    channels_.invoke(channels::kKeychain, "write", {{"key", key}, {"value", value}});
}

void KeychainChannelStore::remove(const std::string& key) {
    channels_.invoke(channels::kKeychain, "delete", {{"key", key}});
}

void KeychainChannelStore::removeAll() {
    channels_.invoke(channels::kKeychain, "deleteAll");
}

bool KeychainChannelStore::keepsSecretsAfterExit() {
    const auto value = channels_.invoke(channels::kKeychain, "keepsSecretsAfterExit");
    // No conversion is tried: the text "true" throws just as null does.
    if (!value.is_boolean()) throw std::runtime_error("The keychain answered a value that is not true or false");
    return value.get<bool>();
}

}  // namespace qv
