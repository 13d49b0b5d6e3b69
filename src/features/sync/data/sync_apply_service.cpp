#include "features/sync/data/sync_apply_service.h"

#include "core/database/app_database.h"
#include "core/database/bulk_projection_markers.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/database/scoped_page_cache.h"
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
#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_entity_meta_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/domain/sync/hlc.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/sync/data/sync_apply_mappers.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_payload_prefetch.h"
#include "features/sync/data/sync_snapshot_file.h"
#include "portfolio/data/projection_repository.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <string_view>
#include <array>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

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

// The plain indexes of the activity table, set aside while a snapshot fills the emptied table and built again
// from their stored text once its rows are in, inside the same transaction: sorting the entries once costs a
// fraction of placing them one by one. Only indexes that enforce nothing and that no statement of the apply
// reads while the rows go in (the partial ones serve the paired-row lookups of the triggers and stay).
constexpr std::array kIndexesBuiltAfterSnapshot = {"activity_records_account_date", "activity_records_asset_date",
                                                   "activity_records_live_order"};

class IndexesBuiltAfter {
public:
    explicit IndexesBuiltAfter(db::Executor& ex) : ex_(ex) {
        for (const char* name : kIndexesBuiltAfterSnapshot) {
            const auto sql =
                ex.selectValue("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {std::string(name)});
            if (!sql || sql->isNull()) continue;
            held_.push_back(sql->toText());
            ex.execute(std::string("DROP INDEX ") + name);  // a name of our own list
        }
    }
    IndexesBuiltAfter(const IndexesBuiltAfter&) = delete;
    IndexesBuiltAfter& operator=(const IndexesBuiltAfter&) = delete;

    // A failure before this rolls the transaction back, and the indexes with it.
    void finish() {
        for (const auto& sql : held_) ex_.execute(sql);
        held_.clear();
    }

private:
    db::Executor& ex_;
    std::vector<std::string> held_;
};

// Bookkeeping rows go to the executor in runs of this many: it sends them several to a statement, and a
// snapshot's hundreds of thousands of rows are not all held at once.
constexpr std::size_t kBookkeepingRun = 1000;

// The page cache of a batch up to SyncApplyService::kLargestGroupEvents, in KiB.
constexpr std::int64_t kBatchCacheKiB = 64 * 1024;

// The events whose write takes more than one statement: only they need a savepoint of their own to be undone
// whole. A single statement that a constraint refuses is undone by SQLite itself.
bool writesSeveralStatements(const SyncApplyEvent& e) {
    return e.op == SyncOperation::remove ? e.entity == SyncEntity::account : e.entity == SyncEntity::holdingsSnapshot;
}

// A synced row as the bookkeeping tables key it: views of texts that outlive the batch (its events, the rows
// read for it), so that no event copies its ids. Ordered as the stored keys are: by wire name, then id.
struct RowKey {
    SyncEntity entity;
    std::string_view entityId;
    bool operator==(const RowKey&) const = default;
    bool operator<(const RowKey& other) const {
        if (entity != other.entity) return wireName(entity) < wireName(other.entity);
        return entityId < other.entityId;
    }
};

// Not noexcept on purpose: libstdc++ then keeps each key's hash in its node, so that a lookup walking a bucket
// and a rehash never hash the texts again.
struct RowKeyHash {
    std::size_t operator()(const RowKey& k) const {
        const std::size_t h = std::hash<std::string_view>{}(k.entityId);
        return h ^ (static_cast<std::size_t>(k.entity) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// The same for event ids.
struct EventIdHash {
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// One batch on the database thread. What the events read of the bookkeeping tables (applied ids, meta rows,
// tombstones) is read per batch in a few statements and kept here; what they write there is kept as the final
// state of each row and written once at the end of the batch, in key order. Both are inside the batch's
// transaction, so the stored result is that of applying the events one by one.
class BatchRun {
public:
    // `together`: upserts that follow one another go several to a statement (see Run).
    BatchRun(db::AppDatabase& db, const Clock& clock, bool together)
        : db_(db),
          clock_(clock),
          together_(together),
          meta_(clock),
          tombstones_(clock),
          applied_(clock),
          state_(db, clock),
          conflicts_(nullptr, clock) {}

    // Applies the events inside the caller's transaction; the number written.
    int apply(db::Executor& ex, const std::vector<SyncApplyEvent>& events) {
        // Room for every event at once: a snapshot's hundreds of thousands of keys are never rehashed.
        appliedIds_.reserve(appliedIds_.size() + events.size());
        metaRows_.reserve(metaRows_.size() + events.size());
        appliedNow_.reserve(events.size());
        std::optional<PayloadPrefetch> prefetch;
        if (PayloadPrefetch::pays(events)) prefetch.emplace(events);
        readBookkeeping(ex, events);
        written_ = 0;
        std::optional<Hlc> highest;
        PayloadPrefetch* rows = prefetch ? &*prefetch : nullptr;
        for (std::size_t index = 0; index < events.size(); ++index) {
            const SyncApplyEvent& e = events[index];
            if (appliedIds_.contains(e.id)) continue;
            // The rows of the run are good only while the writes stay in their window.
            if (!run_.indexes.empty() && run_.window != PayloadPrefetch::windowOf(index)) writeRun(ex, events, rows);
            const auto clock = Hlc::tryParse(e.hlc);
            const RowKey key{e.entity, e.entityId};
            if (run_.holds(key)) writeRun(ex, events, rows);  // what it writes decides this event
            const auto metaIt = metaRows_.find(key);
            const MetaState* meta = metaIt == metaRows_.end() ? nullptr : &metaIt->second;
            if (clock && !shouldApply(meta, e, *clock)) {
                writeRun(ex, events, rows);
                recordStaleConflict(ex, meta, e, *clock);
                continue;
            }
            const SyncUpsertRow* row = rows && together_ && !writesSeveralStatements(e) ? rows->row(index) : nullptr;
            if (row && !run_.takes(*row)) writeRun(ex, events, rows);
            if (row) {
                run_.add(index, key, *row);
            } else {
                writeRun(ex, events, rows);
                noteWrite(key, e, applyOne(ex, e, rows, index));
            }
            appliedIds_.insert(e.id);
            appliedNow_.emplace_back(e.id, e.seq);
            if (clock && (!highest || clock->isAfter(*highest))) highest = *clock;
        }
        writeRun(ex, events, rows);
        writeBookkeeping(ex);
        if (highest) state_.observeRemote(ex, *highest);
        return written_;
    }

private:
    // A meta row as stored before the batch, or as the batch left it: then `written` is the event that wrote
    // it last.
    struct MetaState {
        std::optional<std::string> storedHlc;
        std::optional<std::int64_t> storedSeq;
        const SyncApplyEvent* written = nullptr;
        const std::string* lastHlc() const {
            if (written) return &written->hlc;
            return storedHlc ? &*storedHlc : nullptr;
        }
        std::optional<std::int64_t> lastSeq() const { return written ? written->seq : storedSeq; }
    };
    struct Tombstone {
        std::string hlc;
        std::optional<std::int64_t> seq;
    };
    struct TombstoneState {
        bool stored = false;  // a row exists from before the batch
        bool changed = false;
        std::optional<Tombstone> recorded;
    };

    // Upserts of single rows that follow one another in the batch, into one table with the same columns, to
    // be written by one statement: each row with its triggers in turn, as statements of their own would.
    struct Run {
        static constexpr std::size_t kMost = 32;
        const db::TableInfo* table = nullptr;
        std::size_t window = 0;
        std::vector<std::size_t> indexes;
        std::vector<RowKey> keys;
        std::vector<const db::ColumnValues*> rows;

        bool holds(const RowKey& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
        bool takes(const SyncUpsertRow& row) const {
            if (indexes.empty()) return true;
            if (indexes.size() == kMost || row.table != table || row.values.size() != rows.front()->size())
                return false;
            for (std::size_t c = 0; c < row.values.size(); ++c)
                if (row.values[c].column != (*rows.front())[c].column) return false;
            return true;
        }
        void add(std::size_t index, const RowKey& key, const SyncUpsertRow& row) {
            if (indexes.empty()) {
                table = row.table;
                window = PayloadPrefetch::windowOf(index);
            }
            indexes.push_back(index);
            keys.push_back(key);
            rows.push_back(&row.values);
        }
        void clear() {
            indexes.clear();
            keys.clear();
            rows.clear();
        }
    };

    // Writes the run. When a constraint refuses one of its rows, SQLite undoes the statement, and the rows are
    // written again one by one, so that only the refused ones are skipped.
    void writeRun(db::Executor& ex, const std::vector<SyncApplyEvent>& events, PayloadPrefetch* rows) {
        if (run_.indexes.empty()) return;
        bool together = run_.indexes.size() > 1;
        if (together) {
            try {
                ex.upsertRowsWithoutChecks(*run_.table, run_.rows);
            } catch (const db::SqliteException& error) {
                if (!error.isConstraint()) throw;  // the whole batch rolls back
                together = false;
            }
        }
        for (std::size_t i = 0; i < run_.indexes.size(); ++i) {
            const SyncApplyEvent& e = events[run_.indexes[i]];
            noteWrite(run_.keys[i], e, together || applyOne(ex, e, rows, run_.indexes[i]));
        }
        run_.clear();
    }

    // What the event's write leaves for the bookkeeping.
    void noteWrite(const RowKey& key, const SyncApplyEvent& e, bool wrote) {
        if (!wrote) return;
        ++written_;
        metaRows_[key].written = &e;
        // An upsert only clears a tombstone stored or recorded before it: every such row has an entry.
        if (e.op == SyncOperation::remove) {
            auto& tombstone = tombstoneRows_[key];
            tombstone.recorded = Tombstone{e.hlc, e.seq};
            tombstone.changed = true;
        } else if (const auto it = tombstoneRows_.find(key); it != tombstoneRows_.end()) {
            it->second.recorded.reset();
            it->second.changed = true;
        }
    }

    void readBookkeeping(db::Executor& ex, const std::vector<SyncApplyEvent>& events) {
        // Empty tables (a first sync, a snapshot restore that just cleared them) are not asked row by row.
        const auto holdsRows = [&](const char* table) {
            return ex.selectValue("SELECT EXISTS (SELECT 1 FROM " + std::string(table) + ")")->toInt() != 0;
        };
        const bool anyApplied = holdsRows("sync_applied_event_records");
        const bool anyMeta = holdsRows("sync_entity_meta_records");
        const bool anyTombstone = holdsRows("sync_tombstone_records");
        std::vector<std::string> ids;
        std::map<SyncEntity, std::vector<std::string>> idsByEntity;
        for (const auto& e : events) {
            if (anyApplied) ids.push_back(e.id);
            if (anyMeta || anyTombstone) idsByEntity[e.entity].push_back(e.entityId);
        }
        if (anyApplied)
            db::forEachInChunk(ids, [&](const std::string& placeholders, const db::SqlArgs& args) {
                for (const auto& row :
                     ex.select("SELECT event_id FROM sync_applied_event_records WHERE event_id IN (" + placeholders +
                                   ")",
                               args))
                    appliedIds_.insert(keep(row.at(0).toText()));
            });
        for (const auto& [entity, entityIds] : idsByEntity) {
            db::forEachInChunk(entityIds, [&](const std::string& placeholders, const db::SqlArgs& chunk) {
                db::SqlArgs args{db::SqlValue(std::string(wireName(entity)))};
                args.insert(args.end(), chunk.begin(), chunk.end());
                if (anyMeta)
                    for (auto& row : ex.selectRows<SyncEntityMetaRecord>(
                             "WHERE entity = ? AND entity_id IN (" + placeholders + ")", args))
                        metaRows_[RowKey{entity, keep(std::move(row.entityId))}] =
                            MetaState{std::move(row.lastHlc), row.lastSeq, nullptr};
                if (anyTombstone)
                    for (const auto& row : ex.select("SELECT entity_id FROM sync_tombstone_records WHERE entity = ? "
                                                     "AND entity_id IN (" + placeholders + ")",
                                                     args))
                        tombstoneRows_[RowKey{entity, keep(row.at(0).toText())}].stored = true;
            });
        }
    }

    void writeBookkeeping(db::Executor& ex) {
        std::vector<const MetaRows::value_type*> written;
        written.reserve(metaRows_.size());
        for (const auto& entry : metaRows_)
            if (entry.second.written) written.push_back(&entry);
        std::sort(written.begin(), written.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        std::vector<SyncEntityMetaRecordsCompanion> metaRows;
        for (const auto* entry : written) {
            const auto& [key, row] = *entry;
            const SyncApplyEvent& e = *row.written;
            metaRows.push_back(meta_.metaRow(key.entity, e.entityId, e.id, e.hlc, wireName(e.op), e.seq));
            if (metaRows.size() == kBookkeepingRun) {
                ex.upsertEach(metaRows);
                metaRows.clear();
            }
        }
        ex.upsertEach(metaRows);
        for (const auto& [key, tombstone] : tombstoneRows_) {
            if (!tombstone.changed) continue;
            if (tombstone.recorded)
                tombstones_.record(ex, key.entity, std::string(key.entityId), tombstone.recorded->hlc,
                                   tombstone.recorded->seq);
            else if (tombstone.stored)
                tombstones_.remove(ex, key.entity, std::string(key.entityId));
        }
        std::sort(appliedNow_.begin(), appliedNow_.end());
        std::vector<SyncAppliedEventRecordsCompanion> appliedRows;
        for (const auto& [id, seq] : appliedNow_) {
            appliedRows.push_back(applied_.row(std::string(id), seq));
            if (appliedRows.size() == kBookkeepingRun) {
                ex.upsertEach(appliedRows);
                appliedRows.clear();
            }
        }
        ex.upsertEach(appliedRows);
    }

    static bool shouldApply(const MetaState* row, const SyncApplyEvent& e, const Hlc& clock) {
        if (!row) return true;
        const std::string* hlc = row->lastHlc();
        const auto local = hlc ? Hlc::tryParse(*hlc) : std::nullopt;
        if (const auto lastSeq = row->lastSeq(); e.seq && lastSeq) {
            if (*e.seq > *lastSeq) return true;
            if (*e.seq < *lastSeq) return false;
            return local && clock.isAfter(*local);
        }
        return !local || clock.isAfter(*local);
    }

    void recordStaleConflict(db::Executor& ex, const MetaState* row, const SyncApplyEvent& e, const Hlc& clock) const {
        const std::string* hlc = row ? row->lastHlc() : nullptr;
        const auto local = hlc ? Hlc::tryParse(*hlc) : std::nullopt;
        if (local && !clock.isAfter(*local)) conflicts_.recordSkipped(ex, e.entity, e.entityId, e.id, e.payload);
    }

    // True when written; false when a constraint refused the event, whose statements are then undone.
    bool applyOne(db::Executor& ex, const SyncApplyEvent& e, PayloadPrefetch* prefetch, std::size_t index) {
        const bool savepoint = writesSeveralStatements(e);
        if (savepoint) ex.execute("SAVEPOINT sync_apply_event");
        try {
            if (e.op == SyncOperation::remove)
                softDelete(ex, db_, clock_, e);
            else if (prefetch)
                prefetch->write(ex, db_, clock_, index);
            else
                writeSyncUpsert(ex, db_, clock_, e);
            if (savepoint) ex.execute("RELEASE sync_apply_event");
            return true;
        } catch (const db::SqliteException& error) {
            if (!error.isConstraint()) throw;  // the whole batch rolls back
            skip(ex, e, savepoint, error.what());
        } catch (const db::InvalidDataException& error) {
            // The schema's own checks (lengths, required values) refuse the row before SQLite sees it. Their
            // message quotes the whole row; the log keeps only the reasons.
            const std::string message = error.what();
            const auto reasons = message.find("because:");
            skip(ex, e, savepoint, reasons == std::string::npos ? message : trim(message.substr(reasons)));
        }
        return false;
    }

    void skip(db::Executor& ex, const SyncApplyEvent& e, bool savepoint, const std::string& reason) {
        if (savepoint) {
            ex.execute("ROLLBACK TO sync_apply_event");
            ex.execute("RELEASE sync_apply_event");
        }
        db_.log().error("同步事件违反数据库约束，已跳过并记录冲突 | entity=" + std::string(wireName(e.entity)) +
                        " | entityId=" + e.entityId + " | eventId=" + e.id + " | " + reason);
        conflicts_.recordSkipped(ex, e.entity, e.entityId, e.id, e.payload);
    }

    db::AppDatabase& db_;
    const Clock& clock_;
    const bool together_;
    db::SyncEntityMetaRepository meta_;
    SyncTombstoneRepository tombstones_;
    SyncAppliedEventRepository applied_;
    db::SyncStateRepository state_;
    SyncConflictRepository conflicts_;
    // A text read from the database, kept for the keys that view it.
    std::string_view keep(std::string text) { return read_.emplace_back(std::move(text)); }

    std::deque<std::string> read_;  // before the keys that view it
    Run run_;
    int written_ = 0;
    std::unordered_set<std::string_view, EventIdHash> appliedIds_;
    std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> appliedNow_;
    // Every event looks its row up here: hashed, and put in key order only for the writes at the end.
    using MetaRows = std::unordered_map<RowKey, MetaState, RowKeyHash>;
    MetaRows metaRows_;
    std::map<RowKey, TombstoneState> tombstoneRows_;
};

}  // namespace

SyncApplyService::SyncApplyService(std::shared_ptr<db::AppDatabase> db) : SyncApplyService(std::move(db), systemClock()) {}
SyncApplyService::SyncApplyService(std::shared_ptr<db::AppDatabase> db, const Clock& clock)
    : db_(std::move(db)), clock_(clock) {}

QFuture<int> SyncApplyService::applyBatch(std::vector<SyncApplyEvent> events, BeforeApply beforeApply,
                                          bool rebuildWhenEmpty, bool rebuild) const {
    return run(std::move(events), std::move(beforeApply), false, rebuildWhenEmpty, rebuild);
}

QFuture<int> SyncApplyService::applySnapshot(std::vector<SyncApplyEvent> events) const {
    return run(std::move(events), clearSyncedTablesForSnapshot, true, true, true);
}

QFuture<int> SyncApplyService::run(std::vector<SyncApplyEvent> events, BeforeApply beforeApply, bool intoEmptied,
                                   bool rebuildWhenEmpty, bool rebuild) const {
    auto db = db_;
    const Clock& clock = clock_;
    return db_->run([db, &clock, events = std::move(events), beforeApply = std::move(beforeApply), intoEmptied,
                     rebuildWhenEmpty, rebuild](db::Executor& ex) {
        int written = 0;
        {
            // A page of edits touches rows all over the ledger's tables and indexes: with SQLite's small default
            // cache most of those pages would be read again and spilled to the file before the commit. A snapshot's
            // one large batch writes fresh pages in order and would only hold more memory.
            std::optional<db::ScopedPageCache> cache;
            if (events.size() <= SyncApplyService::kLargestGroupEvents) cache.emplace(ex, kBatchCacheKiB);
            ex.transaction([&] {
                if (beforeApply) beforeApply(ex);
                // The activity insert trigger's work, row by row, is a large part of filling an emptied ledger.
                std::optional<db::BulkProjectionMarkers> markers;
                std::optional<IndexesBuiltAfter> indexes;
                if (intoEmptied) {
                    markers.emplace(ex, std::initializer_list{db::BulkProjectionMarkers::List::activities});
                    indexes.emplace(ex);
                }
                // A statement of several rows always keeps a copy of the pages it changes, to be undone whole; into
                // tables whose insert trigger is set aside, a statement of one row keeps none.
                written = BatchRun(*db, clock, !intoEmptied).apply(ex, events);
                // The markers' grouped reads go by the rebuilt indexes.
                if (indexes) indexes->finish();
                if (markers) markers->finish();
            });
        }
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
