#include "platform/fx/fx_providers.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/async/release_aside.h"
#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/tables/asset_records.h"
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

// The rates come from the quote rows the change brought, on a worker: reading them again would hold the
// database thread, which everything else waits for, as long again.
const FutureProvider<std::shared_ptr<FxService>> fxServiceProvider{
    "fxServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        QObject* context = ref.context();
        return continueOn(ref.watch(fxQuotesProvider.future()), context, [database, context](const QuoteRows& rows) {
            auto assets = database->run(
                [database](db::Executor& ex) { return db::AssetDao(*database).getByInstrumentType(ex, "fx"); });
            return continueOn(assets, context, [database, rows](const std::vector<AssetRecord>& fx) {
                return QtConcurrent::run([database, rows, fx] {
                    return holding(std::make_shared<FxService>(*database, FxService::ratesFrom(fx, rows)), database);
                });
            });
        });
    }};

}  // namespace qv
