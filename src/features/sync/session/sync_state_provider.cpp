/*
 * Turns the repository's watch on the sync-state row into a provider stream, passing on rows and
 * errors and ending the watch with the subscription.
 */
#include "features/sync/session/sync_state_provider.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "platform/database/sync_providers.h"

#include <memory>

namespace qv {

const StreamProvider<std::optional<SyncStateRecord>> syncStateProvider{
    "syncStateProvider", [](Ref& ref) {
        auto repository = ref.watch(syncStateRepositoryProvider);
        return Stream<std::optional<SyncStateRecord>>([repository](auto onData, auto onError, auto) {
            auto handle = std::make_shared<db::WatchHandle>(repository->watch(
                [onData](const std::optional<SyncStateRecord>& row) { onData(row); },
                [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            // Capturing the repository as well as the handle keeps it alive until the subscription
            // lets go of both.
            return Subscription([handle, repository] { handle->cancel(); });
        });
    }};

}  // namespace qv
