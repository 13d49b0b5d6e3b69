#include "platform/fx/fx_providers.h"

#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/fx/fx_service.h"
#include "platform/database/database_providers.h"

namespace qv {

namespace {

// A service that keeps its database alive.
std::shared_ptr<FxService> holding(std::shared_ptr<FxService> fx, std::shared_ptr<db::AppDatabase> database) {
    FxService* raw = fx.get();
    return std::shared_ptr<FxService>(raw, [fx = std::move(fx), database = std::move(database)](FxService*) {});
}

}  // namespace

Stream<std::vector<QuoteRecord>> liveQuoteStream(const std::shared_ptr<db::AppDatabase>& database) {
    return Stream<std::vector<QuoteRecord>>([database](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(
            db::QuoteDao(*database).watchAll(onData, [onError](const std::exception_ptr& e) {
                if (onError) onError(e);
            }));
        return Subscription([handle] { handle->cancel(); });
    });
}

const StreamProvider<std::vector<QuoteRecord>> fxQuotesProvider{
    "fxQuotesProvider", [](Ref& ref) { return liveQuoteStream(ref.watch(appDatabaseProvider)); }};

const FutureProvider<std::shared_ptr<FxService>> fxServiceProvider{
    "fxServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // Waits for the quotes only as the signal that the table changed; the service reads its own rates.
        return continueOn(
            ref.watch(fxQuotesProvider.future()), ref.context(), [database](const std::vector<QuoteRecord>&) {
                return database->run([database](db::Executor& ex) {
                    return holding(std::make_shared<FxService>(*database, FxService::loadRates(*database, ex)),
                                   database);
                });
            });
    }};

}  // namespace qv
