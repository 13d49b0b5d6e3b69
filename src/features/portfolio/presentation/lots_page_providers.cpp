#include "features/portfolio/presentation/lots_page_providers.h"

#include "core/database/app_database.h"
#include "platform/database/database_providers.h"

namespace qv {

const FutureProvider<SharedLots> allLotsProvider{"allLotsProvider", [](Ref& ref) {
    auto database = ref.watch(appDatabaseProvider);
    return database->run([database](db::Executor& ex) -> SharedLots {
        return std::make_shared<const std::vector<LotRecord>>(ex.selectRows<LotRecord>("ORDER BY acquired_at"));
    });
}};

const FutureProvider<std::vector<LotDisposalRecord>> allDisposalsProvider{
    "allDisposalsProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([database](db::Executor& ex) {
            return ex.selectRows<LotDisposalRecord>("ORDER BY disposed_at DESC LIMIT 200");
        });
    }};

}  // namespace qv
