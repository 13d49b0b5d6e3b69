#pragma once

#include "core/domain/sync/sync_entity.h"

#include <cstdint>
#include <string>

namespace qv {

// A sealed payload: base64 of nonce | ciphertext | tag, how the plaintext was encoded (0 as is, 1 gzip)
// and the key version.
struct SyncEnvelope {
    std::string ciphertext;
    int enc = 0;
    int keyVersion = 1;
    bool operator==(const SyncEnvelope&) const = default;
};

// Seals and opens change-log events.
class SyncCipher {
public:
    virtual ~SyncCipher() = default;
    virtual SyncEnvelope encrypt(SyncEntity entity, const std::string& entityId, const std::string& eventId,
                                 const std::string& hlc, int keyVersion, const std::string& payload,
                                 const std::string& workspaceId) = 0;
    virtual std::string decrypt(const std::string& ciphertext, int enc, SyncEntity entity,
                                const std::string& entityId, const std::string& eventId, const std::string& hlc,
                                const std::string& workspaceId) = 0;
};

// Seals and opens whole snapshots (compressed by their caller).
class SnapshotCipher {
public:
    virtual ~SnapshotCipher() = default;
    virtual SyncEnvelope encryptSnapshot(const std::string& bytes, std::int64_t seq, const std::string& snapshotId,
                                         const std::string& workspaceId) = 0;
    virtual std::string decryptSnapshot(const std::string& ciphertext, int keyVersion, std::int64_t seq,
                                        const std::string& snapshotId, const std::string& workspaceId) = 0;
};

// The associated data that binds a sealed event or snapshot to its identity.
std::string syncEventAssociatedData(const std::string& workspaceId, SyncEntity entity, const std::string& entityId,
                                    const std::string& eventId, const std::string& hlc);
std::string syncSnapshotAssociatedData(const std::string& workspaceId, const std::string& snapshotId,
                                       std::int64_t seq);

}  // namespace qv
