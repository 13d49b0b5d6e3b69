#pragma once

#include "features/sync/domain/sync_cipher.h"

#include <stdexcept>
#include <string>

namespace qv::testing {

// Payloads travel in the clear: the engine's pages and batches, not the seal, are under test. The ciphertext
// "corrupt" cannot be opened.
class PlainSyncCipher final : public SyncCipher {
public:
    SyncEnvelope encrypt(SyncEntity, const std::string&, const std::string&, const std::string&, int,
                         const std::string& payload, const std::string&) override {
        return {payload, 0, 1};
    }
    std::string decrypt(const std::string& ciphertext, int, SyncEntity, const std::string&, const std::string&,
                        const std::string&, const std::string&) override {
        if (ciphertext == "corrupt") throw std::runtime_error("The sealed event cannot be opened.");
        return ciphertext;
    }
};

}  // namespace qv::testing
