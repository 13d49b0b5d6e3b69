#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::cloud {

// Times are Unix milliseconds throughout the store.

// The store cannot be reached now (its server is gone, the file stayed busy beyond the timeout): nothing was
// changed, and the same call may succeed later.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// A bearer token with what it names, read in one step.
struct AuthRecord {
    TokenRecord token;
    std::optional<DeviceRecord> device;
    std::optional<WorkspaceRecord> workspace;
};

enum class RefreshStatus { rotated, unknown, reused, expired, revoked };

struct RefreshRotation {
    RefreshStatus status = RefreshStatus::unknown;
    TokenRecord previous;  // the token presented (empty when unknown)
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

// What an event costs in a pull page beyond its texts: the keys and numbers of its JSON.
inline constexpr std::int64_t kPullEventOverheadBytes = 200;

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

// A stored snapshot object, open for reading: it stays readable even when it is dropped meanwhile.
class ObjectReader {
public:
    virtual ~ObjectReader() = default;
    virtual std::int64_t size() const = 0;
    // Up to `length` bytes from `offset` into `out`; false when the file cannot be read.
    virtual bool read(std::int64_t offset, std::size_t length, std::string& out) const = 0;
};

// A stored object being written in pieces: nothing shows under its key until commit(); dropped unfinished, it
// leaves nothing behind.
class ObjectWriter {
public:
    virtual ~ObjectWriter() = default;
    // Throw std::runtime_error when the bytes cannot be written.
    virtual void write(const char* data, std::size_t size) = 0;
    virtual void commit() = 0;
};

enum class KeyRegistration { registered, unchanged, mismatch };

// Everything the service keeps (the operations are listed in cloud_store_operations.inc). Each call is atomic;
// implementations are safe to call from several threads.
class CloudStore {
public:
    virtual ~CloudStore() = default;

#define QV_CLOUD_STORE_OPERATION(result, name, parameters) virtual result name parameters = 0;
#include "cloud_store_operations.inc"
#undef QV_CLOUD_STORE_OPERATION
};

}  // namespace qv::cloud
