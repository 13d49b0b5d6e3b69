#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class QuoteReconciliationService;
class QuoteSyncService;

// The quote sync over the live database and market-data client, logging under "行情"; a new instance (with
// nothing in flight) when either changes.
extern const Provider<std::shared_ptr<QuoteSyncService>> quoteSyncServiceProvider;
// The conflict table over the live database.
extern const Provider<std::shared_ptr<QuoteReconciliationService>> quoteReconciliationServiceProvider;

}  // namespace qv
