#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QFuture>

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

// Stores the chosen benchmark (none: the empty text).
QFuture<void> storeBenchmarkAssetId(AppKvStore& store, const std::optional<std::string>& assetId);

}  // namespace qv
