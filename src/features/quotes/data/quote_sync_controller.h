#pragma once

#include "features/quotes/domain/sync_state.h"
#include "platform/state/provider.h"

#include <QFuture>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class CancelToken;
struct ProviderHealthStatus;
struct SyncSummary;

// The one way the app starts a quote sync. A run probes the market-data services, holds the projection
// back, syncs on a worker, rebuilds the quote conflicts, stores the report and publishes its progress
// to syncProgressProvider as it goes. Call it on the container's thread; the futures finish there too.
// Quitting the application or disposing of the controller cancels the runs in progress: their requests
// stop at once and they end as failed, so that no worker outlives the database.
class QuoteSyncController {
public:
    explicit QuoteSyncController(ProviderContainer& container);
    ~QuoteSyncController();
    QuoteSyncController(const QuoteSyncController&) = delete;
    QuoteSyncController& operator=(const QuoteSyncController&) = delete;

    // No ids: every active asset. Fails with the run's error; per-asset failures are in the summary.
    // It does not refuse a second run while one is active: callers check syncInProgressProvider.
    QFuture<SyncSummary> sync(std::optional<std::vector<std::string>> assetIds = std::nullopt,
                              SyncMode mode = SyncMode::incremental);
    // Probes every provider again, whatever the age of the last results.
    QFuture<std::map<std::string, ProviderHealthStatus>> testProviders();
    // Cancels every run in progress; each ends failed with QuoteSyncCancelled.
    void cancelRuns();

private:
    struct Runs;

    ProviderContainer& container() const;

    QPointer<ProviderContainer> container_;
    std::shared_ptr<Runs> runs_;  // shared with the quit hook, which may outlive the controller
};

extern const Provider<std::shared_ptr<QuoteSyncController>> quoteSyncControllerProvider;

}  // namespace qv
