#pragma once

#include "cloud_store.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace qv::cloud {

// The store on a PostgreSQL server, for a service with many users: a few connections shared by the request
// threads; per-workspace order comes from row locks, so pushes of different workspaces run side by side.
class PgCloudStore : public CloudStore {
public:
    // `conninfo`: a libpq connection string or URI. Creates the tables when missing. Throws on failure.
    explicit PgCloudStore(const std::string& conninfo, int connections = 4);
    ~PgCloudStore() override;
    PgCloudStore(const PgCloudStore&) = delete;
    PgCloudStore& operator=(const PgCloudStore&) = delete;

    static bool isConnectionString(const std::string& store);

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

    class Session;

private:
    template <typename F>
    auto withSession(F&& work, bool transaction = true);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<pg_conn*> idle_;
    std::vector<pg_conn*> all_;
};

}  // namespace qv::cloud
