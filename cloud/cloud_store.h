#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::cloud {

// Times are Unix milliseconds throughout the store.

struct UserRecord {
    std::string id;
    std::string account;  // sign-in name; "google:<sub>" style names for identity providers
    std::string passwordHash;
    std::optional<std::string> email;
    std::int64_t createdAt = 0;
};

struct WorkspaceRecord {
    std::string id;
    std::string userId;
    std::string name;
    std::optional<std::string> keyFingerprint;
    std::int64_t latestSeq = 0;
    // Events at or below this sequence are gone; a cursor below it needs a snapshot.
    std::int64_t floorSeq = 0;
};

struct DeviceRecord {
    std::string id;
    std::string userId;
    std::string workspaceId;
    std::string nonce;
    std::string platform;
    std::string name;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    std::int64_t createdAt = 0;
    std::int64_t lastSeenAt = 0;
    std::optional<std::int64_t> revokedAt;
    std::int64_t lastAckSeq = 0;
};

enum class TokenKind { access, refresh };

struct TokenRecord {
    std::string hash;  // SHA-256 of the token; the token itself is never stored
    TokenKind kind = TokenKind::access;
    std::string userId;
    std::string deviceId;
    std::string familyId;  // one sign-in and all its rotations
    std::int64_t expiresAt = 0;
    std::optional<std::int64_t> usedAt;  // a refresh token that was rotated
};

struct EventInput {
    std::string id;
    std::string entity;
    std::string entityId;
    std::string op;
    std::string hlc;
    std::int64_t entityVersion = 0;
    std::int64_t keyVersion = 0;
    std::int64_t enc = 0;
    std::string ciphertext;
};

struct EventRecord : EventInput {
    std::int64_t seq = 0;
    std::string deviceId;
    std::int64_t receivedAt = 0;
};

struct PushOutcome {
    std::string id;
    std::int64_t seq = 0;
    bool duplicate = false;
};

struct PullResult {
    std::vector<EventRecord> events;
    bool hasMore = false;
};

struct SnapshotRecord {
    std::string id;
    std::string workspaceId;
    std::int64_t seq = 0;
    std::int64_t size = 0;
    std::string checksum;
    std::int64_t schemaVersion = 0;
    std::int64_t keyVersion = 0;
    std::string objectKey;
    bool complete = false;
    std::int64_t createdAt = 0;
};

struct PairingRecord {
    std::string id;
    std::string userId;
    std::string deviceId;  // the device that opened the session
    std::string ephemeralPub;
    std::string codeHash;
    std::string status;  // "pending", "approved", "failed"
    std::int64_t expiresAt = 0;
    std::int64_t failedAttempts = 0;
    std::string approverPub;
    std::string wrapped;
    std::string nonce;
};

enum class KeyRegistration { registered, unchanged, mismatch };

// Everything the service keeps. Each call is atomic; implementations are safe to call from several threads.
class CloudStore {
public:
    virtual ~CloudStore() = default;

    // A value the service keeps across restarts (the signing secret of presigned addresses).
    virtual std::string ensureSecret(const std::string& name, const std::string& fresh) = 0;

    // A new user with its one workspace; none when the account name is taken.
    virtual std::optional<UserRecord> createUser(const UserRecord& user, const std::string& workspaceName) = 0;
    virtual std::optional<UserRecord> userByAccount(const std::string& account) = 0;
    virtual std::optional<UserRecord> userById(const std::string& id) = 0;
    // Removes the user and everything of theirs; returns the object keys of their snapshots.
    virtual std::vector<std::string> deleteUser(const std::string& id) = 0;
    virtual std::optional<WorkspaceRecord> workspaceOfUser(const std::string& userId) = 0;
    virtual std::optional<WorkspaceRecord> workspaceById(const std::string& id) = 0;

    virtual std::optional<DeviceRecord> activeDeviceByNonce(const std::string& userId, const std::string& nonce) = 0;
    virtual void saveDevice(const DeviceRecord& device) = 0;  // insert or update by id
    virtual std::optional<DeviceRecord> deviceById(const std::string& id) = 0;
    virtual std::vector<DeviceRecord> devicesOfUser(const std::string& userId) = 0;
    // Marks the device revoked; its tokens are refused from then on.
    virtual void revokeDevice(const std::string& id, std::int64_t now) = 0;
    virtual void touchDevice(const std::string& id, std::int64_t now) = 0;
    virtual void setDeviceAck(const std::string& id, std::int64_t seq) = 0;

    virtual void saveToken(const TokenRecord& token) = 0;
    virtual std::optional<TokenRecord> tokenByHash(const std::string& hash) = 0;
    // Marks an unused refresh token used; false when it was used already (a replay).
    virtual bool markTokenUsed(const std::string& hash, std::int64_t now) = 0;
    virtual void deleteTokenFamily(const std::string& familyId) = 0;
    virtual void deleteExpiredTokens(std::int64_t now) = 0;

    // Stores the events in order, each under the next sequence unless its id is already held.
    virtual std::vector<PushOutcome> pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                                const std::vector<EventInput>& events, std::int64_t now) = 0;
    virtual PullResult pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit) = 0;
    virtual std::int64_t eventCount(const std::string& workspaceId) = 0;
    // Drops events up to `uptoSeq` received before `receivedBefore`; raises the floor to the last one dropped.
    virtual void pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) = 0;

    virtual KeyRegistration registerFingerprint(const std::string& workspaceId, const std::string& fingerprint) = 0;

    virtual void savePendingSnapshot(const SnapshotRecord& snapshot) = 0;  // insert or replace a pending one
    virtual std::optional<SnapshotRecord> snapshotById(const std::string& workspaceId, const std::string& id) = 0;
    virtual void markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) = 0;
    virtual std::optional<SnapshotRecord> latestSnapshot(const std::string& workspaceId) = 0;
    virtual std::optional<SnapshotRecord> snapshotByObjectKey(const std::string& objectKey) = 0;
    // Drops, with their objects, complete snapshots beyond the newest `keepComplete` and pending ones created
    // before `pendingBefore` (uploads never completed).
    virtual void pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) = 0;

    virtual void putObject(const std::string& key, const std::string& bytes) = 0;
    virtual std::optional<std::string> getObject(const std::string& key) = 0;
    virtual std::optional<std::int64_t> objectSize(const std::string& key) = 0;

    virtual void savePairing(const PairingRecord& pairing) = 0;  // insert or update by id
    virtual std::optional<PairingRecord> pairingById(const std::string& id) = 0;
    virtual void deleteExpiredPairings(std::int64_t now) = 0;
};

}  // namespace qv::cloud
