/*
 * Reads recorded import runs and their rows, rewrites a row's draft, and turns a row skipped as a
 * duplicate into a second activity. The methods hand a callable to the database's run and return
 * its future, so the callables capture copies of their arguments. forceImport is the one method
 * here that writes activities, and its lookups, the copy and the sync event share one transaction.
 * The providers below build the repository from the database and clock providers and expose its
 * run and row queries to watchers.
 */
#include "features/import/data/import_run_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/activity_records.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"

namespace qv {

QFuture<std::vector<ImportRunRecord>> ImportRunRepository::latestRuns() const {
    return db_->run([](db::Executor& ex) {
        // rowid settles the order of runs with the same started_at, so the cut at 100 does not
        // depend on chance.
        return ex.selectRows<ImportRunRecord>("ORDER BY started_at DESC, rowid DESC LIMIT 100");
    });
}

QFuture<std::optional<ImportRunRecord>> ImportRunRepository::run(const std::string& id) const {
    return db_->run([id](db::Executor& ex) { return ex.selectOne<ImportRunRecord>("WHERE id = ?", {id}); });
}

QFuture<std::vector<ImportRunRowRecord>> ImportRunRepository::rows(const std::string& runId) const {
    return db_->run([runId](db::Executor& ex) {
        return ex.selectRows<ImportRunRowRecord>("WHERE run_id = ? ORDER BY row_number, rowid", {runId});
    });
}

QFuture<std::optional<AccountRecord>> ImportRunRepository::account(const std::string& id) const {
    auto db = db_;
    return db_->run([db, id](db::Executor& ex) { return db::AccountDao(*db).getById(ex, id); });
}

QFuture<void> ImportRunRepository::storeDraft(const std::string& rowId, const std::string& draftJson) const {
    return db_->run([rowId, draftJson](db::Executor& ex) {
        // Only the key and the draft are set, so the update leaves columns such as duplicateOf as
        // they are stored.
        ImportRunRowRecordsCompanion row;
        row.id = rowId;
        row.draftJson = draftJson;
        ex.updateByKey(row);
    });
}

QFuture<ForceImportOutcome> ImportRunRepository::forceImport(const ImportRunRowRecord& row) const {
    auto db = db_;
    // The clock is captured by pointer and has to outlive the returned future; the database is
    // held by the shared pointer copied above.
    const Clock* clock = &clock_;
    return db_->run([db, clock, row](db::Executor& ex) {
        if (!row.duplicateOf) return ForceImportOutcome::sourceMissing;
        const db::ActivityDao activities(*db);
        // The key comes from the row's id, not from the source's key: row "run-1:2" gives
        // "force:run-1:2". Two rows that duplicate the same activity can therefore each be forced
        // in once.
        const std::string key = "force:" + row.id;
        auto outcome = ForceImportOutcome::imported;
        ex.transaction([&] {
            // This lookup comes first, so a row whose source is gone reports sourceMissing even
            // when a forced copy of it exists. The returns in here leave only the inner callable,
            // and outcome carries the result out.
            const auto source = activities.findByIdempotencyKey(ex, *row.duplicateOf);
            if (!source) {
                outcome = ForceImportOutcome::sourceMissing;
                return;
            }
            // One forced copy per row: taps after the first find it and write nothing.
            if (activities.findByIdempotencyKey(ex, key)) {
                outcome = ForceImportOutcome::alreadyForced;
                return;
            }
            const DateTime now = clock->nowUtc();
            ActivityRecordsCompanion a;
            a.id = newUuidV4();
            a.accountId = source->accountId;
            a.assetId = source->assetId;
            a.type = source->type;
            a.subtype = source->subtype;
            a.status = source->status;
            a.activityDate = source->activityDate;
            a.settlementDate = source->settlementDate;
            a.quantity = source->quantity;
            a.unitPrice = source->unitPrice;
            a.amount = source->amount;
            a.fee = source->fee;
            a.tax = source->tax;
            a.splitRatio = source->splitRatio;
            a.currency = source->currency;
            a.notes = source->notes;
            a.sourceGroupId = source->sourceGroupId;
            a.fxRate = source->fxRate;
            a.activityTypeOverride = source->activityTypeOverride;
            // This must be the same key that was looked up above, or the next call would not find
            // the copy and would write another.
            a.idempotencyKey = key;
            a.sourceRecordId = row.id;
            a.sourceSystem = std::string("CSV_FORCE");
            // The copy carries the row's own CSV values here, not the metadata of the source
            // activity.
            a.metadataJson = row.sourceValuesJson;
            a.needsReview = false;
            a.createdAt = now;
            a.updatedAt = now;
            activities.upsert(ex, a);
            // The event is recorded from the activity as read back by id, so this has to follow
            // the upsert. Sharing the transaction keeps the copy and its event together.
            db::SyncOutboxService(*db, *clock).recordActivities(ex, activities.getByIds(ex, {a.id.value()}));
        });
        return outcome;
    });
}

const Provider<std::shared_ptr<ImportRunRepository>> importRunRepositoryProvider{
    "importRunRepositoryProvider", [](Ref& ref) {
        auto clock = ref.watch(clockProvider);
        auto database = ref.watch(appDatabaseProvider);
        // The repository stores the clock as a plain reference, so the deleter keeps a copy of the
        // clock handle until the repository is gone.
        return std::shared_ptr<ImportRunRepository>(new ImportRunRepository(database, *clock),
                                                    [clock](ImportRunRepository* r) { delete r; });
    }};

const FutureProvider<std::vector<ImportRunRecord>> importRunsProvider{
    "importRunsProvider", [](Ref& ref) { return ref.watch(importRunRepositoryProvider)->latestRuns(); }};

const FutureProviderFamily<std::optional<ImportRunRecord>, std::string> importRunProvider{
    "importRunProvider",
    [](Ref& ref, const std::string& id) { return ref.watch(importRunRepositoryProvider)->run(id); }};

const FutureProviderFamily<std::vector<ImportRunRowRecord>, std::string> importRunRowsProvider{
    "importRunRowsProvider",
    [](Ref& ref, const std::string& id) { return ref.watch(importRunRepositoryProvider)->rows(id); }};

}  // namespace qv
