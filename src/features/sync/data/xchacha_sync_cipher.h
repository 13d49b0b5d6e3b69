#pragma once

#include "features/sync/domain/sync_cipher.h"
#include "features/sync/domain/sync_crypto_primitives.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {

class SyncKeyStore;

// XChaCha20-Poly1305 under keys derived per workspace from the root key (HKDF-SHA-256). Derived keys are
// cached and dropped whenever the root key read at the start of a call differs from the one they came from.
class XchachaSyncCipher final : public SyncCipher, public SnapshotCipher {
public:
    explicit XchachaSyncCipher(std::shared_ptr<SyncKeyStore> keyStore,
                               sync_crypto::RandomSource random = sync_crypto::secureRandom());
    ~XchachaSyncCipher() override;

    SyncEnvelope encrypt(SyncEntity entity, const std::string& entityId, const std::string& eventId,
                         const std::string& hlc, int keyVersion, const std::string& payload,
                         const std::string& workspaceId) override;
    std::string decrypt(const std::string& ciphertext, int enc, SyncEntity entity, const std::string& entityId,
                        const std::string& eventId, const std::string& hlc, const std::string& workspaceId) override;

    SyncEnvelope encryptSnapshot(const std::string& bytes, std::int64_t seq, const std::string& snapshotId,
                                 const std::string& workspaceId) override;
    std::string decryptSnapshot(const std::string& ciphertext, int keyVersion, std::int64_t seq,
                                const std::string& snapshotId, const std::string& workspaceId) override;

    // Payloads longer than this many UTF-8 bytes are compressed before sealing.
    static constexpr std::size_t kCompressAbove = 4096;

private:
    enum class Kind { event, snapshot };
    sync_crypto::Bytes workingKey(Kind kind, const std::string& workspaceId);

    std::shared_ptr<SyncKeyStore> keyStore_;
    sync_crypto::RandomSource random_;
    std::mutex mutex_;
    std::optional<sync_crypto::Bytes> rootCopy_;
    std::map<std::string, sync_crypto::Bytes> eventKeys_;
    std::map<std::string, sync_crypto::Bytes> snapshotKeys_;
};

}  // namespace qv
