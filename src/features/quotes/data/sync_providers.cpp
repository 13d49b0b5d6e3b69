/*
 * Holds the state through which other code follows quote syncing. Three values start empty and
 * keep whatever is set on them; the other two come from the database. The stored report is read
 * once per evaluation, so a report written later shows only when that provider is evaluated again.
 * The sync state rows come through a database watch that passes on changes until its subscription
 * is cancelled.
 */
#include "features/quotes/data/sync_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/market_data/registry/provider_health.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_sync_service.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"

#include <memory>

namespace qv {

const StateProvider<std::optional<QuoteSyncProgress>> syncProgressProvider{
    "syncProgressProvider", [](Ref&) { return std::optional<QuoteSyncProgress>(); }};

const StateProvider<std::optional<SyncSummary>> lastSyncSummaryProvider{
    "lastSyncSummaryProvider", [](Ref&) { return std::optional<SyncSummary>(); }};

const FutureProvider<std::optional<SyncReport>> lastSyncReportProvider{
    "lastSyncReportProvider", [](Ref& ref) -> QFuture<std::optional<SyncReport>> {
        auto database = ref.watch(appDatabaseProvider);
        auto clock = ref.read(clockProvider);
        // The captured shared pointers keep the database and the clock alive until this read has
        // run.
        return database->run([database, clock](db::Executor& ex) -> std::optional<SyncReport> {
            // A report that cannot be read is no report, never an error.
            try {
                const auto text = db::AppKvDao(*database).read(ex, kLastQuoteSyncReportKey);
                if (!text) return std::nullopt;
                // Damaged text already comes back as none from decode; the catch below turns a
                // failing database read into the same answer.
                return SyncReport::decode(*text, clock->now());
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    }};

const StateProvider<std::map<std::string, ProviderHealthStatus>> providerHealthProvider{
    "providerHealthProvider", [](Ref&) { return std::map<std::string, ProviderHealthStatus>(); }};

const StreamProvider<std::vector<QuoteSyncStateRecord>> quoteSyncStatesProvider{
    "quoteSyncStatesProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<std::vector<QuoteSyncStateRecord>>([database](auto onData, auto onError, auto) {
            // Shared, so that the cancel callback still holds the handle after this lambda has
            // returned.
            auto handle = std::make_shared<db::WatchHandle>(
                db::QuoteSyncStateDao(*database).watchAll(onData, [onError](const std::exception_ptr& e) {
                    // The listener may have given no error handler.
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

}  // namespace qv
