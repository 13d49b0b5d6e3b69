#pragma once

#include "features/quotes/data/sync_report.h"
#include "features/quotes/domain/sync_progress.h"
#include "platform/market_data/quote_sync_activity.h"
#include "platform/state/provider.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ProviderHealthStatus;
struct QuoteSyncStateRecord;
struct SyncSummary;

// The app_kv key of the last successful quote sync's report.
inline constexpr const char* kLastQuoteSyncReportKey = "quote.last_report";

// The live progress of the current (or last) quote sync; none before the first run.
extern const StateProvider<std::optional<QuoteSyncProgress>> syncProgressProvider;
// The summary of the last successful quote sync in this process.
extern const StateProvider<std::optional<SyncSummary>> lastSyncSummaryProvider;
// The stored report of the last successful quote sync; none when there is none or it cannot be read.
extern const FutureProvider<std::optional<SyncReport>> lastSyncReportProvider;
// The providers' reachability as the last probe found it, by provider id.
extern const StateProvider<std::map<std::string, ProviderHealthStatus>> providerHealthProvider;
// Every quote sync state row, kept current.
extern const StreamProvider<std::vector<QuoteSyncStateRecord>> quoteSyncStatesProvider;

}  // namespace qv
