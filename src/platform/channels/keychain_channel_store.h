#pragma once

#include "core/security/secure_store.h"

namespace qv {

class ChannelRegistry;

// The secret store over the host's keychain channel. Channel errors are thrown unchanged.
class KeychainChannelStore : public SecureStore {
public:
    explicit KeychainChannelStore(const ChannelRegistry& channels) : channels_(channels) {}

    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    // The host keeps an index of every key written, so this reaches scoped keys as well.
    void removeAll() override;
    bool keepsSecretsAfterExit() override;

private:
    const ChannelRegistry& channels_;
};

}  // namespace qv
