#pragma once

#include "cloud_store.h"

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace qv::cloud {

// The store in one SQLite file (WAL). One connection behind a mutex: every call is one short transaction.
class SqliteCloudStore : public CloudStore {
public:
    // Opens or creates the file (":memory:" for a store that lives as long as the object). Throws on failure.
    explicit SqliteCloudStore(const std::string& path);
    ~SqliteCloudStore() override;
    SqliteCloudStore(const SqliteCloudStore&) = delete;
    SqliteCloudStore& operator=(const SqliteCloudStore&) = delete;

    std::string ensureSecret(const std::string& name, const std::string& fresh) override;

    std::optional<UserRecord> createUser(const UserRecord& user, const std::string& workspaceName) override;
    std::optional<UserRecord> userByAccount(const std::string& account) override;
    std::optional<UserRecord> userById(const std::string& id) override;
    std::vector<std::string> deleteUser(const std::string& id) override;
    std::optional<WorkspaceRecord> workspaceOfUser(const std::string& userId) override;
    std::optional<WorkspaceRecord> workspaceById(const std::string& id) override;

    std::optional<DeviceRecord> activeDeviceByNonce(const std::string& userId, const std::string& nonce) override;
    void saveDevice(const DeviceRecord& device) override;
    std::optional<DeviceRecord> deviceById(const std::string& id) override;
    std::vector<DeviceRecord> devicesOfUser(const std::string& userId) override;
    void revokeDevice(const std::string& id, std::int64_t now) override;
    void touchDevice(const std::string& id, std::int64_t now) override;
    void setDeviceAck(const std::string& id, std::int64_t seq) override;

    void saveToken(const TokenRecord& token) override;
    std::optional<TokenRecord> tokenByHash(const std::string& hash) override;
    bool markTokenUsed(const std::string& hash, std::int64_t now) override;
    void deleteTokenFamily(const std::string& familyId) override;
    void deleteExpiredTokens(std::int64_t now) override;

    std::vector<PushOutcome> pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                        const std::vector<EventInput>& events, std::int64_t now) override;
    PullResult pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit) override;
    std::int64_t eventCount(const std::string& workspaceId) override;
    void pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) override;

    KeyRegistration registerFingerprint(const std::string& workspaceId, const std::string& fingerprint) override;

    void savePendingSnapshot(const SnapshotRecord& snapshot) override;
    std::optional<SnapshotRecord> snapshotById(const std::string& workspaceId, const std::string& id) override;
    void markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) override;
    std::optional<SnapshotRecord> latestSnapshot(const std::string& workspaceId) override;
    std::optional<SnapshotRecord> snapshotByObjectKey(const std::string& objectKey) override;
    void pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) override;

    void putObject(const std::string& key, const std::string& bytes) override;
    std::optional<std::string> getObject(const std::string& key) override;
    std::optional<std::int64_t> objectSize(const std::string& key) override;

    void savePairing(const PairingRecord& pairing) override;
    std::optional<PairingRecord> pairingById(const std::string& id) override;
    void deleteExpiredPairings(std::int64_t now) override;

private:
    class Statement;
    void exec(const char* sql);
    void migrate();
    template <typename F>
    auto transaction(F&& work);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace qv::cloud
