#include "portfolio/ledger/activity_providers.h"

#include "core/async/stream.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/activity_repository.h"

namespace qv {

const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider{
    "activityRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return std::shared_ptr<ActivityRepository>(new ActivityRepository(*database, systemClock()),
                                                   [database](ActivityRepository* r) { delete r; });
    }};

const StreamProvider<ActivityRows> activitiesProvider{
    "activitiesProvider", [](Ref& ref) {
        auto repo = ref.watch(activityRepositoryProvider);
        return Stream<ActivityRows>([repo](auto onData, auto onError, auto) {
            auto handle =
                std::make_shared<db::WatchHandle>(repo->watchAll(onData, [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

}  // namespace qv
