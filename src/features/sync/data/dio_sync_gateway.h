#pragma once

#include "core/logging/app_logger.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_pairing_gateway.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class HttpClient;

// The one implementation of the three gateways over the shared cloud HTTP client. Holds no state: no
// retries, no cursor, no reading of codes; every failure of the client becomes SyncGatewayException.
class DioSyncGateway : public SyncGateway, public SyncSnapshotGateway, public SyncPairingGateway {
public:
    // With a logger, each pull writes its summary line.
    DioSyncGateway(std::shared_ptr<HttpClient> client, std::optional<AppLogger> logger = std::nullopt);

    SyncPullPage pull(const std::string& cursor, bool includeMail, int limit) override;
    SyncPushResult push(const std::string& workspaceId, const std::string& deviceId,
                        const std::vector<SyncEventEnvelope>& events) override;
    std::int64_t ack(std::int64_t cursor) override;
    SyncCursorSummary cursor() override;
    SyncStatusSummary status() override;
    void registerKey(const std::string& fingerprint) override;

    SnapshotPrepareResult prepareSnapshot(const SnapshotInput& input) override;
    SnapshotCompleteResult completeSnapshot(const SnapshotInput& input) override;
    SnapshotLatestResult latestSnapshot() override;

    PairStartResult startPairing(const std::string& codeHash, const std::string& ephemeralPub) override;
    PairSessionResult pairingSession(const std::string& pairId) override;
    void approvePairing(const std::string& pairId, const std::string& code, const std::string& approverPub,
                        const std::string& wrapped, const std::string& nonce) override;
    PairResult pairingResult(const std::string& pairId) override;

private:
    std::shared_ptr<HttpClient> client_;
    std::optional<AppLogger> logger_;
};

// The line a gateway with a logger writes after each pull ("拉取摘要 | 事件=…").
std::string syncPullSummaryLine(const std::string& sentCursor, bool mailAsked, const SyncPullPage& page);

// A Retry-After value as whole seconds: a decimal integer with optional white space and sign; none otherwise.
std::optional<std::int64_t> syncRetryAfterSeconds(const std::string& value);

}  // namespace qv
