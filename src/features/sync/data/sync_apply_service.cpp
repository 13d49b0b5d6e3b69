#include "features/sync/data/sync_apply_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/sync/sync_entity_meta_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/domain/sync/hlc.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/sync/data/sync_apply_mappers.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "portfolio/data/projection_repository.h"

#include <stdexcept>

namespace qv {

namespace {

// Sets exactly updatedAt and deletedAt on the rows matching `where`.
template <class Comp>
void markDeleted(db::Executor& ex, const DateTime& now, std::string_view where, const std::string& id) {
    Comp c;
    c.updatedAt = now;
    c.deletedAt = now;
    ex.update(c, where, {id});
}

void softDelete(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& e) {
    const DateTime now = clock.nowUtc();
    const std::string& id = e.entityId;
    switch (e.entity) {
    case SyncEntity::platform: return markDeleted<PlatformRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::account:
        markDeleted<AccountRecordsCompanion>(ex, now, "id = ?", id);
        markDeleted<ActivityRecordsCompanion>(ex, now, "account_id = ? AND deleted_at IS NULL", id);
        markDeleted<HoldingsSnapshotRecordsCompanion>(ex, now, "account_id = ? AND deleted_at IS NULL", id);
        markDeleted<ContributionLimitRecordsCompanion>(ex, now, "account_id = ? AND deleted_at IS NULL", id);
        return;
    case SyncEntity::asset: return markDeleted<AssetRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::portfolio: return markDeleted<PortfolioRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::activity: return markDeleted<ActivityRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::holdingsSnapshot: return markDeleted<HoldingsSnapshotRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::manualQuote: return markDeleted<QuoteRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::contributionLimit: return markDeleted<ContributionLimitRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::appPreference: return db::AppKvDao(db, clock).deleteByKey(ex, id);
    case SyncEntity::taxonomy: return markDeleted<TaxonomyRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::taxonomyCategory: return markDeleted<TaxonomyCategoryRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::assetTaxonomyAssignment:
        return markDeleted<AssetTaxonomyAssignmentRecordsCompanion>(ex, now, "id = ?", id);
    case SyncEntity::widgetTarget: return markDeleted<WidgetTargetRecordsCompanion>(ex, now, "id = ?", id);
    }
    throw std::logic_error("unknown sync entity");
}

// One batch on the database thread, with the repositories it writes through.
class BatchRun {
public:
    BatchRun(db::AppDatabase& db, const Clock& clock)
        : db_(db),
          clock_(clock),
          meta_(clock),
          tombstones_(clock),
          applied_(clock),
          state_(db, clock),
          conflicts_(nullptr, clock) {}

    // Applies the events inside the caller's transaction; the number written.
    int apply(db::Executor& ex, const std::vector<SyncApplyEvent>& events) {
        int written = 0;
        std::optional<Hlc> highest;
        for (const auto& e : events) {
            if (applied_.contains(ex, e.id)) continue;
            const auto clock = Hlc::tryParse(e.hlc);
            if (clock && !shouldApply(ex, e, *clock)) {
                recordStaleConflict(ex, e, *clock);
                continue;
            }
            const bool wrote = applyOne(ex, e);
            applied_.record(ex, e.id, e.seq);
            if (wrote) ++written;
            if (clock && (!highest || clock->isAfter(*highest))) highest = *clock;
        }
        if (highest) state_.observeRemote(ex, *highest);
        return written;
    }

private:
    bool shouldApply(db::Executor& ex, const SyncApplyEvent& e, const Hlc& clock) const {
        const auto row = meta_.get(ex, e.entity, e.entityId);
        if (!row) return true;
        const auto local = row->lastHlc ? Hlc::tryParse(*row->lastHlc) : std::nullopt;
        if (e.seq && row->lastSeq) {
            if (*e.seq > *row->lastSeq) return true;
            if (*e.seq < *row->lastSeq) return false;
            return local && clock.isAfter(*local);
        }
        return !local || clock.isAfter(*local);
    }

    void recordStaleConflict(db::Executor& ex, const SyncApplyEvent& e, const Hlc& clock) const {
        const auto row = meta_.get(ex, e.entity, e.entityId);
        const auto local = row && row->lastHlc ? Hlc::tryParse(*row->lastHlc) : std::nullopt;
        if (local && !clock.isAfter(*local)) conflicts_.recordSkipped(ex, e.entity, e.entityId, e.id, e.payload);
    }

    // True when written; false when a constraint refused the event, whose statements are then undone.
    bool applyOne(db::Executor& ex, const SyncApplyEvent& e) {
        ex.execute("SAVEPOINT sync_apply_event");
        try {
            if (e.op == SyncOperation::remove) {
                softDelete(ex, db_, clock_, e);
                tombstones_.record(ex, e.entity, e.entityId, e.hlc, e.seq);
            } else {
                writeSyncUpsert(ex, db_, clock_, e);
                tombstones_.remove(ex, e.entity, e.entityId);
            }
            meta_.save(ex, e.entity, e.entityId, e.id, e.hlc, wireName(e.op), e.seq);
            ex.execute("RELEASE sync_apply_event");
            return true;
        } catch (const db::SqliteException& error) {
            if (!error.isConstraint()) throw;  // the whole batch rolls back
            skip(ex, e, error.what());
        } catch (const db::InvalidDataException& error) {
            // The schema's own checks (lengths, required values) refuse the row before SQLite sees it. Their
            // message quotes the whole row; the log keeps only the reasons.
            const std::string message = error.what();
            const auto reasons = message.find("because:");
            skip(ex, e, reasons == std::string::npos ? message : trim(message.substr(reasons)));
        }
        return false;
    }

    void skip(db::Executor& ex, const SyncApplyEvent& e, const std::string& reason) {
        ex.execute("ROLLBACK TO sync_apply_event");
        ex.execute("RELEASE sync_apply_event");
        db_.log().error("同步事件违反数据库约束，已跳过并记录冲突 | entity=" + std::string(wireName(e.entity)) +
                        " | entityId=" + e.entityId + " | eventId=" + e.id + " | " + reason);
        conflicts_.recordSkipped(ex, e.entity, e.entityId, e.id, e.payload);
    }

    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncEntityMetaRepository meta_;
    SyncTombstoneRepository tombstones_;
    SyncAppliedEventRepository applied_;
    db::SyncStateRepository state_;
    SyncConflictRepository conflicts_;
};

}  // namespace

SyncApplyService::SyncApplyService(std::shared_ptr<db::AppDatabase> db) : SyncApplyService(std::move(db), systemClock()) {}
SyncApplyService::SyncApplyService(std::shared_ptr<db::AppDatabase> db, const Clock& clock)
    : db_(std::move(db)), clock_(clock) {}

QFuture<int> SyncApplyService::applyBatch(std::vector<SyncApplyEvent> events, BeforeApply beforeApply,
                                          bool rebuildWhenEmpty, bool rebuild) const {
    auto db = db_;
    const Clock& clock = clock_;
    return db_->run([db, &clock, events = std::move(events), beforeApply = std::move(beforeApply), rebuildWhenEmpty,
                     rebuild](db::Executor& ex) {
        int written = 0;
        ex.transaction([&] {
            if (beforeApply) beforeApply(ex);
            written = BatchRun(*db, clock).apply(ex, events);
        });
        // After the commit, outside the batch's transaction: a failed rebuild leaves the events applied.
        if (rebuild && (written > 0 || rebuildWhenEmpty)) ProjectionRepository(*db, clock).rebuild(ex);
        return written;
    });
}

QFuture<void> SyncApplyService::rebuildProjection() const {
    auto db = db_;
    const Clock& clock = clock_;
    return db_->run([db, &clock](db::Executor& ex) { ProjectionRepository(*db, clock).rebuild(ex); });
}

QFuture<void> SyncApplyService::resolveConflictWithRemote(const SyncConflictRecord& conflict) const {
    const auto entity = syncEntityTryParse(std::string_view(conflict.entity));
    if (!entity || !conflict.remotePayload || conflict.remotePayload->empty()) {
        QPromise<void> failed;
        failed.start();
        failed.setException(std::make_exception_ptr(std::logic_error(kUnusableConflict)));
        failed.finish();
        return failed.future();
    }
    const DateTime now = clock_.nowUtc();
    SyncApplyEvent e;
    e.id = "conflict_" + conflict.id + "_" + intText(now.microsecondsSinceEpoch());
    e.entity = *entity;
    e.entityId = conflict.entityId;
    e.op = SyncOperation::upsert;
    e.payload = *conflict.remotePayload;
    e.hlc = Hlc(now.millisecondsSinceEpoch(), 0, "conflict").encode();
    return QFuture<void>(applyBatch({std::move(e)}));
}

}  // namespace qv
