#pragma once

#include "platform/state/provider.h"
#include "portfolio/data/health_issue.h"

#include <QFuture>

#include <memory>

namespace qv {

class ProviderContainer;

// The data-health check over the live database with the negative-cash runs of the current result and
// the ignored keys; runs again when one of them, the live activities, the base currency or the database
// changes. The checks of the stored rows start without waiting for the kernel result. Shared:
// a large ledger can have thousands of issues, which are never copied on the UI thread.
extern const FutureProvider<std::shared_ptr<const HealthReport>> healthReportProvider;

// Empties the derived tables, marks everything dirty, then waits for the kernel result computed
// again from the ledger. Fails with the rebuild's or the new result's error. Call on the UI thread.
QFuture<void> rebuildProjection(ProviderContainer& container);

// Empties the projection cache in one transaction, then has the kernel result computed again, also
// when the clearing failed (the cache may be in any state then). Fails with the clearing's error.
QFuture<void> clearProjectionCache(ProviderContainer& container);

}  // namespace qv
