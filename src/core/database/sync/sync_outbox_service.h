#pragma once

#include "core/database/sync/sync_entity_meta_repository.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/sync/synced_records_fwd.h"

#include <string>
#include <utility>
#include <vector>

namespace qv {
class Clock;
}  // namespace qv

namespace qv::db {

// Records synced changes: each record call stamps the change with the next local clock value, appends the
// outbox event and saves the entity's metadata. It opens no transaction: callers run it on the executor of
// the transaction that writes the row, so the row, the clock, the event and the metadata commit together.
class SyncOutboxService {
public:
    explicit SyncOutboxService(AppDatabase& db);
    SyncOutboxService(AppDatabase& db, const Clock& clock);

    void recordPlatform(Executor& ex, const PlatformRecord& r) const;
    void recordAccount(Executor& ex, const AccountRecord& r) const;
    void recordAsset(Executor& ex, const AssetRecord& r) const;
    void recordPortfolio(Executor& ex, const PortfolioRecord& r) const;
    void recordActivity(Executor& ex, const ActivityRecord& r) const;
    // One event per row, with consecutive clock values reserved in one write.
    void recordActivities(Executor& ex, const std::vector<ActivityRecord>& rows) const;
    // The same for rows held elsewhere, in this order.
    void recordActivitiesAt(Executor& ex, const std::vector<const ActivityRecord*>& rows) const;
    // What recordActivitiesAt makes of the rows before it writes: an event id and a payload per row. It reads
    // no database, so a bulk write can make it on another thread while its rows go in.
    struct EncodedEvent {
        std::string entityId, eventId, payload;
    };
    static std::vector<EncodedEvent> encodeActivities(const std::vector<const ActivityRecord*>& rows);
    // recordActivitiesAt with the encoding done: the same stamps, rows and clock reads, in this order.
    void recordEncodedActivities(Executor& ex, std::vector<EncodedEvent> events) const;
    void recordHoldingsSnapshot(Executor& ex, const HoldingsSnapshotRecord& r,
                                const std::vector<SnapshotPositionRecord>& positions,
                                const std::vector<SnapshotBalanceRecord>& balances) const;
    void recordManualQuote(Executor& ex, const QuoteRecord& r) const;
    void recordContributionLimit(Executor& ex, const ContributionLimitRecord& r) const;
    void recordAppPreference(Executor& ex, const std::string& key, const DateTime& updatedAt,
                             const std::string& value) const;
    void recordTaxonomy(Executor& ex, const TaxonomyRecord& r) const;
    void recordTaxonomyCategory(Executor& ex, const TaxonomyCategoryRecord& r) const;
    void recordAssetTaxonomyAssignment(Executor& ex, const AssetTaxonomyAssignmentRecord& r) const;
    void recordWidgetTarget(Executor& ex, const WidgetTargetRecord& r) const;
    void recordDelete(Executor& ex, SyncEntity entity, const std::string& entityId) const;

    // Runs fn(Executor&) in one transaction of the service's database (joining a running one) and gives its
    // result: the caller's row write and its record call commit or roll back together.
    template <class Fn>
    auto transaction(Fn&& fn) const {
        return db_.transaction(std::forward<Fn>(fn));
    }

    const SyncOutboxRepository& outbox() const { return outbox_; }

private:
    void record(Executor& ex, SyncEntity entity, const std::string& entityId, SyncOperation op,
                const std::string& payload) const;

    AppDatabase& db_;
    SyncStateRepository state_;
    SyncEntityMetaRepository meta_;
    SyncOutboxRepository outbox_;
};

}  // namespace qv::db
