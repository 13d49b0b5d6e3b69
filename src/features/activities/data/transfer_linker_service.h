#pragma once

#include "core/database/sync/sync_outbox_service.h"
#include "core/logging/app_logger.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class FxService;
struct ActivityRecord;

// Two legs of one transfer: "link:" + out id + ":" + in id.
struct TransferLink {
    std::string id;
    std::string outId;
    std::string inId;
    friend bool operator==(const TransferLink&, const TransferLink&) = default;
};

// Finds the transfer_out and transfer_in legs that belong together (by amount or quantity, currency, asset
// and date) and pairs them under one group id. An instance serves one use: the rates are those stored when
// its first search ran, unless a service is given.
class TransferLinkerService {
public:
    TransferLinkerService(db::AppDatabase& db, const Clock& clock, std::optional<AppLogger> logger = std::nullopt,
                          std::shared_ptr<FxService> fx = nullptr);
    ~TransferLinkerService();

    // Proposed pairs among all live activities; writes nothing.
    QFuture<std::vector<TransferLink>> suggest();
    // Pairs the unpaired transfers of the whole ledger (the account only admits its other activities, which
    // are never candidates); the number of pairs written.
    QFuture<int> linkAccount(std::string accountId);

    // The same on a running executor.
    std::vector<TransferLink> findLinks(db::Executor& ex, const std::vector<ActivityRecord>& activities);
    int link(db::Executor& ex, const std::vector<ActivityRecord>& activities);

private:
    FxService& fx(db::Executor& ex);

    db::AppDatabase& db_;
    const Clock& clock_;
    std::optional<AppLogger> logger_;
    std::shared_ptr<FxService> fx_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
