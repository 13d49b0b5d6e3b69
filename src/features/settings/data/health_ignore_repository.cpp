/*
 * Stores the ignored health issues as database rows and offers their keys as a set for filtering.
 * Writes and reads run as jobs on the database and come back as futures. Nothing here signals a
 * change to the key set, so whoever ignores or clears has to invalidate its provider afterwards.
 */
#include "features/settings/data/health_ignore_repository.h"

#include "core/database/app_database.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"

namespace qv {

HealthIgnoreRepository::HealthIgnoreRepository(std::shared_ptr<db::AppDatabase> database,
                                               std::shared_ptr<const Clock> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {}

QFuture<std::vector<HealthIssueIgnoreRecord>> HealthIgnoreRepository::getAll() const {
    // The job holds its own reference to the database, so it stays valid if the repository is gone
    // before it runs. The id settles the order of rows with equal times.
    return database_->run([db = database_](db::Executor& ex) {
        return ex.selectRows<HealthIssueIgnoreRecord>("ORDER BY ignored_at DESC, id");
    });
}

QFuture<void> HealthIgnoreRepository::ignore(std::optional<std::string> accountId, std::string key, std::string kind,
                                             std::optional<std::string> assetId) const {
    // The time is taken at the call, so a wait for the database does not shift it.
    const DateTime now = clock_->nowUtc();
    return database_->transaction([db = database_, now, accountId = std::move(accountId), key = std::move(key),
                                   kind = std::move(kind), assetId = std::move(assetId)](db::Executor& ex) {
        // Lookup and write share one transaction, so no other write comes between them and adds a
        // second row for the pair.
        const auto existing = ex.selectOne<HealthIssueIgnoreRecord>("WHERE kind = ? AND key = ?",
                                                                    {db::SqlValue(kind), db::SqlValue(key)});
        HealthIssueIgnoreRecordsCompanion row;
        // Reusing the id makes the write replace the old row. The account and asset come from the
        // latest call, so repeating without an asset id clears the stored one.
        row.id = existing ? existing->id : newUuidV4();
        row.kind = kind;
        row.key = key;
        row.accountId = accountId;
        row.assetId = assetId;
        row.ignoredAt = now;
        row.reason = std::optional<std::string>();
        ex.replaceByKey(row);
    });
}

QFuture<void> HealthIgnoreRepository::clear() const {
    return database_->run([db = database_](db::Executor& ex) { ex.deleteWhere<HealthIssueIgnoreRecordsTable>(); });
}

const Provider<std::shared_ptr<HealthIgnoreRepository>> healthIgnoreRepositoryProvider{
    "healthIgnoreRepositoryProvider", [](Ref& ref) {
        return std::make_shared<HealthIgnoreRepository>(ref.watch(appDatabaseProvider), ref.watch(clockProvider));
    }};

const FutureProvider<std::set<std::string>> healthIgnoredKeysProvider{
    "healthIgnoredKeysProvider", [](Ref& ref) -> QFuture<std::set<std::string>> {
        auto rows = ref.watch(healthIgnoreRepositoryProvider)->getAll();
        return continueOn(rows, ref.context(), [](const std::vector<HealthIssueIgnoreRecord>& all) {
            std::set<std::string> keys;
            // The kind is dropped here: two rows with the same key under different kinds give one
            // entry.
            for (const auto& r : all) keys.insert(r.key);
            return keys;
        });
    }};

}  // namespace qv
