/*
 * Finds the assets with at least two live quote rows, and for those also the full row count and
 * latest day, and publishes both results as streams. One candidate query serves both reads: run
 * alone it yields the counts, and as a subquery it limits the rows that the statistics group. Both
 * providers pass their read function to the database's watch together with the quote and asset
 * table names, and the subscription they return cancels that watch. The choice of benchmark is
 * written separately, to the key-value store.
 */
#include "features/reports/data/benchmark_quote_counts.h"

#include "core/async/stream.h"
#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/result_row.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/value_codec.h"
#include "platform/database/database_providers.h"

namespace qv {

namespace {

// Grouping a million rows by asset reads every row's deleted_at through the index, one table lookup each
// (seconds); asking each asset for a second live row walks the (asset, day, source) index and stops there.
constexpr const char* kCandidateIds =
    "SELECT a.id FROM asset_records a WHERE EXISTS (SELECT 1 FROM quote_records q WHERE q.asset_id = a.id AND "
    "q.deleted_at IS NULL LIMIT 1 OFFSET 1)";

}  // namespace

QuoteCounts readQuoteCounts(db::Executor& ex) {
    QuoteCounts counts;
    // The query only proves that a second live row exists, so an asset with 500 rows gets 2 here
    // as well. That is enough for the threshold in benchmarkCandidates, but it is not a figure to
    // display.
    for (const db::ResultRow& row : ex.select(kCandidateIds)) counts.emplace(row.at(0).toText(), 2);
    return counts;
}

BenchmarkQuoteStats readBenchmarkQuoteStats(db::Executor& ex) {
    BenchmarkQuoteStats stats;
    // Only the candidates' rows are counted, through the (asset, day, source) index.
    const std::string sql = std::string("SELECT q.asset_id, COUNT(*), MAX(q.day) FROM quote_records q WHERE "
                                        "q.deleted_at IS NULL AND q.asset_id IN (") +
                            kCandidateIds + ") GROUP BY q.asset_id";
    for (const db::ResultRow& row : ex.select(sql))
        stats.emplace(row.at(0).toText(),
                      BenchmarkQuoteStat{row.at(1).toInt(), db::codec::fromSql(db::codec::Tag<DateTime>{}, row.at(2))});
    return stats;
}

const StreamProvider<BenchmarkQuoteStats> benchmarkQuoteStatsProvider{
    "benchmarkQuoteStatsProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<BenchmarkQuoteStats>([database](auto onData, auto onError, auto) {
            // The cancel callback below shares ownership of the handle, so the handle outlives
            // this lambda and can be cancelled later.
            auto handle = std::make_shared<db::WatchHandle>(database->watch<BenchmarkQuoteStats>(
                &readBenchmarkQuoteStats, {QuoteRecordsTable::info().name(), AssetRecordsTable::info().name()},
                onData, [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

const StreamProvider<QuoteCounts> benchmarkQuoteCountsProvider{
    "benchmarkQuoteCountsProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<QuoteCounts>([database](auto onData, auto onError, auto) {
            // The query starts from the asset table, so a change there can alter the result
            // without any quote being written; hence both names.
            auto handle = std::make_shared<db::WatchHandle>(database->watch<QuoteCounts>(
                &readQuoteCounts, {QuoteRecordsTable::info().name(), AssetRecordsTable::info().name()}, onData,
                [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

QFuture<void> storeBenchmarkAssetId(AppKvStore& store, const std::optional<std::string>& assetId) {
    // No choice overwrites the key with empty text, so an earlier id does not survive.
    return store.write(kBenchmarkAssetKey, assetId.value_or(std::string()));
}

}  // namespace qv
