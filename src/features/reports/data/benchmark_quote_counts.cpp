#include "features/reports/data/benchmark_quote_counts.h"

#include "core/async/stream.h"
#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/result_row.h"
#include "core/database/tables/quote_records.h"
#include "platform/database/database_providers.h"

namespace qv {

QuoteCounts readQuoteCounts(db::Executor& ex) {
    QuoteCounts counts;
    // Only assets that can qualify travel back; the unique index over asset, day and source serves the grouping.
    for (const db::ResultRow& row : ex.select("SELECT asset_id, count(*) FROM quote_records WHERE deleted_at IS NULL "
                                              "GROUP BY asset_id HAVING count(*) >= 2"))
        counts.emplace(row.at(0).toText(), row.at(1).toInt());
    return counts;
}

const StreamProvider<QuoteCounts> benchmarkQuoteCountsProvider{
    "benchmarkQuoteCountsProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<QuoteCounts>([database](auto onData, auto onError, auto) {
            auto handle = std::make_shared<db::WatchHandle>(database->watch<QuoteCounts>(
                &readQuoteCounts, {QuoteRecordsTable::info().name()}, onData,
                [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

QFuture<void> storeBenchmarkAssetId(AppKvStore& store, const std::optional<std::string>& assetId) {
    return store.write(kBenchmarkAssetKey, assetId.value_or(std::string()));
}

}  // namespace qv
