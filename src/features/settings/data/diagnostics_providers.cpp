#include "features/settings/data/diagnostics_providers.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"

namespace qv {

const FutureProvider<FreshnessReport> freshnessReportProvider{
    "freshnessReportProvider", [](Ref& ref) -> QFuture<FreshnessReport> {
        auto database = ref.watch(appDatabaseProvider);
        auto clock = ref.watch(clockProvider);
        auto service = std::make_shared<FreshnessService>(*database, *clock);
        // The service reads on the database thread; it lives until its check is done.
        return continueOn(service->check(), ref.context(),
                          [service, database, clock](const FreshnessReport& r) { return r; });
    }};

}  // namespace qv
