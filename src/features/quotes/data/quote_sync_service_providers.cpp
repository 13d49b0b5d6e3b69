/*
 * Wires the quote sync and the conflict table to the app's live dependencies. Both watch the same
 * database provider and run on the system clock; the sync also takes the market-data client and a
 * tagged logger.
 */
#include "features/quotes/data/quote_sync_service_providers.h"

#include "core/market_data/market_data_client.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const Provider<std::shared_ptr<QuoteSyncService>> quoteSyncServiceProvider{
    "quoteSyncServiceProvider", [](Ref& ref) {
        // The service keeps the clock by reference, so what `systemClock()` hands out has to
        // outlive the instance.
        return std::make_shared<QuoteSyncService>(ref.watch(appDatabaseProvider), ref.watch(marketDataClientProvider),
                                                  ref.watch(taggedLoggerProvider("行情")), systemClock());
    }};

const Provider<std::shared_ptr<QuoteReconciliationService>> quoteReconciliationServiceProvider{
    "quoteReconciliationServiceProvider", [](Ref& ref) {
        return std::make_shared<QuoteReconciliationService>(ref.watch(appDatabaseProvider), systemClock());
    }};

}  // namespace qv
