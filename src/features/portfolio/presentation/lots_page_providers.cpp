#include "features/portfolio/presentation/lots_page_providers.h"

#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "platform/database/database_providers.h"

namespace qv {

namespace {

// Runs query now and after every write of `table`, while the provider is watched: the projection stores its
// lots after the page may have opened, and stores them again after every edit.
template <class T>
Stream<T> watchedRows(const std::shared_ptr<db::AppDatabase>& database, const char* table,
                      std::function<T(db::Executor&)> query) {
    return Stream<T>([database, table, query](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(database->watch<T>(
            query, {table}, [onData](const T& value) { onData(value); },
            [onError](const std::exception_ptr& e) {
                if (onError) onError(e);
            }));
        return Subscription([handle] { handle->cancel(); });
    });
}

}  // namespace

const StreamProvider<SharedLots> allLotsProvider{
    "allLotsProvider",
    [](Ref& ref) {
        return watchedRows<SharedLots>(ref.watch(appDatabaseProvider), "lot_records", [](db::Executor& ex) {
            return std::make_shared<const std::vector<LotRecord>>(ex.selectRows<LotRecord>("ORDER BY acquired_at"));
        });
    },
    Disposal::autoDispose};

const StreamProvider<std::vector<LotDisposalRecord>> allDisposalsProvider{
    "allDisposalsProvider",
    [](Ref& ref) {
        return watchedRows<std::vector<LotDisposalRecord>>(
            ref.watch(appDatabaseProvider), "lot_disposal_records", [](db::Executor& ex) {
                return ex.selectRows<LotDisposalRecord>("ORDER BY disposed_at DESC LIMIT 200");
            });
    },
    Disposal::autoDispose};

}  // namespace qv
