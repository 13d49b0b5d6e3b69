/*
 * Ties the contribution limit repository and its live list to the provider graph. The list
 * provider watches the repository provider, which watches the database, so a change of database
 * passes down to both.
 */
#include "features/limits/data/contribution_limit_providers.h"

#include "core/async/stream.h"
#include "core/time/clock.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "platform/database/database_providers.h"

namespace qv {

const Provider<std::shared_ptr<ContributionLimitRepository>> contributionLimitRepositoryProvider{
    "contributionLimitRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // The repository holds only a reference to the database. The deleter's copy of the handle
        // keeps the database alive until the repository is gone.
        return std::shared_ptr<ContributionLimitRepository>(new ContributionLimitRepository(*database, systemClock()),
                                                            [database](ContributionLimitRepository* r) { delete r; });
    }};

const StreamProvider<std::vector<ContributionLimitRecord>> contributionLimitsProvider{
    "contributionLimitsProvider", [](Ref& ref) {
        auto repo = ref.watch(contributionLimitRepositoryProvider);
        return Stream<std::vector<ContributionLimitRecord>>([repo](auto onData, auto onError, auto) {
            auto handle =
                std::make_shared<db::WatchHandle>(repo->watchAll(onData, [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            // Ending the subscription cancels the database watch; the stream's closure holds the
            // repository.
            return Subscription([handle] { handle->cancel(); });
        });
    }};

}  // namespace qv
