#pragma once

#include "features/sync/data/sync_wire_types.h"

#include <QFuture>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

class Clock;
class SyncCipher;
class SyncGateway;
class SyncGatewayException;
class SyncKeyStore;
class SyncOperationLock;
namespace db {
class AppDatabase;
}

enum class SyncStopReason { completed, retryScheduled };
std::string toString(SyncStopReason reason);  // "SyncStopReason.completed"

struct SyncRunSummary {
    int pushed = 0;
    int pulled = 0;
    int applied = 0;
    std::int64_t cursor = 0;
    SyncStopReason stopReason = SyncStopReason::completed;
    std::optional<MailPoll> mail{};
};

// A run ended by a condition that waiting will not cure.
class SyncStoppedException : public std::runtime_error {
public:
    SyncStoppedException(std::string code, std::string message, std::shared_ptr<SyncGatewayException> cause = {});
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::shared_ptr<SyncGatewayException>& cause() const { return cause_; }

    static constexpr const char* kInvalidOutbox = "Outbox contains an unknown entity or operation.";
    static constexpr const char* kInvalidRemoteEvent = "The remote event has an unknown entity or operation.";
    static constexpr const char* kKeyVersionMismatch = "The remote event uses an unsupported key version.";

private:
    std::string code_, message_;
    std::shared_ptr<SyncGatewayException> cause_;
};

// A run that cannot start: nothing was sent.
class SyncNotConfiguredException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }

    static constexpr const char* kNotEnabled = "Sync is not enabled.";
    static constexpr const char* kNoIdentity = "Sync requires a workspace and device identity.";
    // A key this device made up itself would seal events no other device can open.
    static constexpr const char* kKeyNotTrusted = "Sync requires a trusted sync key.";
};

// One sync run against the cloud service: pushes the outbox sealed, pulls, opens and applies the server's pages,
// acknowledges them and moves the cursor. Runs go to a worker thread; the gateway calls block there.
class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    static constexpr int kMaxAttempts = 8;
    // The most the service hands out per page: fewer round trips and fewer commits on a long catch-up.
    static constexpr int kPageLimit = 1000;

    SyncEngine(std::shared_ptr<SyncGateway> gateway, std::shared_ptr<SyncCipher> cipher,
               std::shared_ptr<SyncKeyStore> keys, std::shared_ptr<db::AppDatabase> db,
               std::shared_ptr<SyncOperationLock> lock, const Clock& clock);

    QFuture<SyncRunSummary> run();
    QFuture<SyncRunSummary> pullOnly();
    // For a caller that already holds the operation lock (the snapshot catch-up).
    QFuture<SyncRunSummary> pullOnlyUnlocked(bool includeOwnDevice = false);

    // The retry wait of the n-th attempt: 5 s doubled per attempt, at most 3600 s.
    static std::int64_t retryDelaySeconds(int n);
    static bool isPermanent(const SyncGatewayException& error);

private:
    QFuture<SyncRunSummary> singleFlight(bool push, bool includeOwnDevice);
    SyncRunSummary execute(bool push, bool includeOwnDevice);

    std::shared_ptr<SyncGateway> gateway_;
    std::shared_ptr<SyncCipher> cipher_;
    std::shared_ptr<SyncKeyStore> keys_;
    std::shared_ptr<db::AppDatabase> db_;
    std::shared_ptr<SyncOperationLock> lock_;
    const Clock& clock_;
    std::mutex mutex_;
    std::optional<QFuture<SyncRunSummary>> inFlight_;
};

}  // namespace qv
