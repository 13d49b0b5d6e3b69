#include "platform/fx/fx_providers.h"

#include "core/async/release_aside.h"
#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "core/fx/fx_service.h"
#include "platform/database/database_providers.h"
#include "platform/database/live_quote_feed.h"

namespace qv {

namespace {

// A service that keeps its database alive. Its rates of every pair and day take the UI thread 100 ms and more
// to free when a quote change replaces it, so it is freed aside; the database is let go here.
std::shared_ptr<FxService> holding(std::shared_ptr<FxService> fx, std::shared_ptr<db::AppDatabase> database) {
    FxService* raw = fx.get();
    return std::shared_ptr<FxService>(
        raw, [fx = std::move(fx), database = std::move(database)](FxService*) mutable { releaseAside(std::move(fx)); });
}

}  // namespace

// Shares its watched query with quotesProvider, which serves the same rows.
const StreamProvider<QuoteRows> fxQuotesProvider{
    "fxQuotesProvider", [](Ref& ref) { return liveQuoteStream(ref.watch(appDatabaseProvider)); }};

const FutureProvider<std::shared_ptr<FxService>> fxServiceProvider{
    "fxServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // Waits for the quotes only as the signal that the table changed; the service reads its own rates.
        return continueOn(ref.watch(fxQuotesProvider.future()), ref.context(), [database](const QuoteRows&) {
            return database->run([database](db::Executor& ex) {
                return holding(std::make_shared<FxService>(*database, FxService::loadRates(*database, ex)), database);
            });
        });
    }};

}  // namespace qv
