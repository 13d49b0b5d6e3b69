#include "platform/fx/fx_providers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/async/release_aside.h"
#include "core/async/stream.h"
#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/fx/fx_service.h"
#include "platform/database/database_providers.h"
#include "platform/database/live_quote_feed.h"

namespace qv {

// The rates the service was last built with, as a converter no lookup has used, and what they were
// made from: the quote rows (by their serial) and the FX assets. A quote change that touches no FX
// asset's rows leaves the rates as they were: they are neither scanned again from a million rows nor
// inverted again one by one.
struct FxRatesMemo {
    std::mutex mutex;
    std::uint64_t rowsSerial = 0;
    std::vector<AssetRecord> fx;
    std::shared_ptr<const CurrencyConverter> rates;
};

namespace {

// A service that keeps its database alive. Its rates of every pair and day take the UI thread 100 ms and more
// to free when a quote change replaces it, so it is freed aside; the database is let go here.
std::shared_ptr<FxService> holding(std::shared_ptr<FxService> fx, std::shared_ptr<db::AppDatabase> database) {
    FxService* raw = fx.get();
    return std::shared_ptr<FxService>(
        raw, [fx = std::move(fx), database = std::move(database)](FxService*) mutable { releaseAside(std::move(fx)); });
}

const Provider<std::shared_ptr<FxRatesMemo>> fxRatesMemoProvider{"fxRatesMemoProvider", [](Ref& ref) {
                                                                      ref.watch(appDatabaseProvider);
                                                                      return std::make_shared<FxRatesMemo>();
                                                                  }};

std::shared_ptr<const CurrencyConverter> ratesOf(FxRatesMemo& memo, const std::vector<AssetRecord>& fx,
                                                 const QuoteRows& rows) {
    std::shared_ptr<const CurrencyConverter> rates;
    {
        std::lock_guard lock(memo.mutex);
        const std::vector<std::string>* changed = rows.changedAssetsSince(memo.rowsSerial);
        if (memo.rates && changed != nullptr && memo.fx == fx) {
            const bool fxTouched = std::any_of(fx.begin(), fx.end(), [&](const AssetRecord& a) {
                return std::binary_search(changed->begin(), changed->end(), a.id);
            });
            if (!fxTouched) rates = memo.rates;
        }
    }
    if (!rates) rates = std::make_shared<const CurrencyConverter>(FxService::ratesFrom(fx, rows));
    std::lock_guard lock(memo.mutex);
    memo.rowsSerial = rows.serial();
    memo.fx = fx;
    memo.rates = rates;
    return rates;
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
        auto memo = ref.read(fxRatesMemoProvider);
        QObject* context = ref.context();
        return continueOn(ref.watch(fxQuotesProvider.future()), context, [database, memo, context](const QuoteRows& rows) {
            auto assets = database->run(
                [database](db::Executor& ex) { return db::AssetDao(*database).getByInstrumentType(ex, "fx"); });
            return continueOn(assets, context, [database, memo, rows](const std::vector<AssetRecord>& fx) {
                return QtConcurrent::run([database, memo, rows, fx] {
                    return holding(FxService::over(*database, *ratesOf(*memo, fx, rows)), database);
                });
            });
        });
    }};

}  // namespace qv
