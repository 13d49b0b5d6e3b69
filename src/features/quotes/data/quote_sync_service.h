#pragma once

#include "core/logging/app_logger.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/quotes/domain/sync_state.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

class CancelToken;
class Clock;
class MarketDataClient;
struct AssetRecord;
namespace db {
class AppDatabase;
}

// One asset's outcome in a run: skipped when it has a skip reason, failed when it has an error, else
// successful.
struct AssetSyncResult {
    std::string symbol;
    std::string name;
    int quotes = 0;
    std::optional<std::string> error;
    std::optional<SyncSkipReason> skipReason;
    std::optional<std::string> provider;
    std::optional<DateTime> firstDay;
    std::optional<DateTime> lastDay;
    std::optional<Decimal> lastClose;
    std::optional<std::string> lastCurrency;

    bool isSkipped() const { return skipReason.has_value(); }
    bool isFailed() const { return error.has_value() && !skipReason; }
    bool isSynced() const { return !error && !skipReason; }
};

struct SyncSummary {
    std::vector<AssetSyncResult> results;  // in the order the assets finished
    int totalQuotes = 0;

    int synced() const;
    int failed() const;
    int skipped() const;
    std::vector<AssetSyncResult> failures() const;
};

// Called on the thread that runs `sync`, one at a time: onTotal once before any asset, onAssetStart when an
// asset reaches its fetch, onProgress once per asset whatever its outcome (with the finished count).
struct QuoteSyncCallbacks {
    std::function<void(int total)> onTotal;
    std::function<void(const std::string& symbol, const std::string& source)> onAssetStart;
    std::function<void(const AssetSyncResult& result, int finished, int total)> onProgress;
};

// A run ended by its cancel token; what it had stored stays.
class QuoteSyncCancelled : public std::runtime_error {
public:
    QuoteSyncCancelled() : std::runtime_error("the quote sync was cancelled") {}
};

// Fetches daily quote history for a set of assets and stores it with each asset's sync bookkeeping.
// `sync` blocks (market-data requests are blocking): run it on a worker. Up to eight assets are in flight
// at once; the market-data client spaces the requests to each provider.
class QuoteSyncService {
public:
    static constexpr int kMaxWorkers = 8;
    // Consecutive failures after which a run skips the asset, unless it was asked for by id.
    static constexpr int kErrorThreshold = 10;

    QuoteSyncService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<MarketDataClient> client,
                     std::optional<AppLogger> logger, const Clock& clock);
    ~QuoteSyncService();
    QuoteSyncService(const QuoteSyncService&) = delete;
    QuoteSyncService& operator=(const QuoteSyncService&) = delete;

    // No ids: every active asset. Ids given: those assets, active or not; an asset among them that reached the
    // error threshold gets its count reset and is fetched again. Per-asset failures become failed results;
    // the run fails only when its inputs cannot be loaded or a failure cannot be recorded. A cancel of
    // `cancel` stops the requests in flight and the run takes no further asset; the run then throws
    // QuoteSyncCancelled, recording nothing for the assets it cut short.
    SyncSummary sync(const std::optional<std::vector<std::string>>& assetIds, SyncMode mode = SyncMode::incremental,
                     const QuoteSyncCallbacks& callbacks = {}, std::shared_ptr<CancelToken> cancel = nullptr);

private:
    struct Context;
    class Channel;

    AssetSyncResult syncAsset(const AssetRecord& asset, const Context& context, Channel& channel);
    bool enterFlight(const std::string& assetId);
    void leaveFlight(const std::string& assetId);
    void logResult(const AssetSyncResult& result) const;

    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<MarketDataClient> client_;
    std::optional<AppLogger> logger_;
    const Clock& clock_;
    std::mutex inFlightMutex_;
    std::set<std::string> inFlight_;
};

}  // namespace qv
