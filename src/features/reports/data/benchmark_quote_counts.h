#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QFuture>

#include "core/time/date_time.h"
#include "features/reports/domain/benchmark_candidates.h"
#include "platform/state/provider.h"

namespace qv {

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

class AppKvStore;

// The app_kv key of the chosen benchmark asset; the empty text means none.
inline constexpr const char* kBenchmarkAssetKey = "performance.benchmark_asset_id";

// The assets with at least two live quote rows, counted up to two, in one query: what the candidates need.
QuoteCounts readQuoteCounts(db::Executor& ex);

// The counts, read again after every change of the quote table.
extern const StreamProvider<QuoteCounts> benchmarkQuoteCountsProvider;

// What a benchmark picker shows of a candidate: its live quote rows and the latest of their days.
struct BenchmarkQuoteStat {
    std::int64_t count = 0;
    DateTime lastDay;

    bool operator==(const BenchmarkQuoteStat&) const = default;
};
using BenchmarkQuoteStats = std::unordered_map<std::string, BenchmarkQuoteStat>;

// The candidates of readQuoteCounts with their rows counted, in one query on the database thread.
BenchmarkQuoteStats readBenchmarkQuoteStats(db::Executor& ex);

// The same, read again after every change of the quote or asset table.
extern const StreamProvider<BenchmarkQuoteStats> benchmarkQuoteStatsProvider;

// Stores the chosen benchmark (none: the empty text).
QFuture<void> storeBenchmarkAssetId(AppKvStore& store, const std::optional<std::string>& assetId);

}  // namespace qv
