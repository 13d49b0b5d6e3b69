/*
 * Offers the sync pages two kinds of values. Server numbers come from a one-time gateway call made
 * on a worker thread, and the provider is disposed once unused, so a later listener asks again.
 * Local numbers come from repository watches, which a shared helper wraps as streams that report
 * until their subscription ends.
 */
#include "features/sync/session/sync_status_providers.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/sync_state_records.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "platform/database/sync_providers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <vector>

namespace qv {
namespace {

// A watched query as a stream: its handle lives as long as the subscription.
template <class T, class Watch>
Stream<T> syncStatusStream(Watch watch) {
    return Stream<T>([watch](auto onData, auto onError, auto) {
        // The error callback may be empty, so it is tested before each use.
        auto handle = std::make_shared<db::WatchHandle>(watch(onData, [onError](const std::exception_ptr& e) {
            if (onError) onError(e);
        }));
        return Subscription([handle] { handle->cancel(); });
    });
}

}  // namespace

const FutureProvider<SyncCursorSummary> syncCursorProvider{
    "syncCursorProvider",
    [](Ref& ref) {
        auto gateway = ref.watch(syncGatewayProvider);
        // The gateway call returns its answer directly, so it runs in Qt's thread pool to keep the
        // calling thread free. The captured pointer keeps the gateway alive until then.
        return QtConcurrent::run([gateway] { return gateway->cursor(); });
    },
    Disposal::autoDispose};

const FutureProvider<SyncStatusSummary> syncStatusProvider{
    "syncStatusProvider",
    [](Ref& ref) {
        auto gateway = ref.watch(syncGatewayProvider);
        return QtConcurrent::run([gateway] { return gateway->status(); });
    },
    Disposal::autoDispose};

const StreamProvider<int> syncDeadCountProvider{"syncDeadCountProvider", [](Ref& ref) {
    auto outbox = ref.watch(syncOutboxRepositoryProvider);
    return syncStatusStream<int>([outbox](std::function<void(const int&)> onData, auto onError) {
        return outbox->watchByStatus(
            SyncOutboxStatus::dead,
            [onData](const std::vector<SyncOutboxRecord>& rows) { onData(static_cast<int>(rows.size())); },
            onError);
    });
}};

const StreamProvider<int> syncPendingCountProvider{"syncPendingCountProvider", [](Ref& ref) {
    auto outbox = ref.watch(syncOutboxRepositoryProvider);
    return syncStatusStream<int>([outbox](std::function<void(const int&)> onData, auto onError) {
        // Uses a count query instead of loading rows, so the number is not held to the dead list's
        // limit: 205 waiting events show as 205.
        return outbox->watchCountByStatus(
            SyncOutboxStatus::pending, [onData](const std::int64_t& count) { onData(static_cast<int>(count)); },
            onError);
    });
}};

const StreamProvider<std::optional<SyncStateRecord>> syncStateProvider{"syncStateProvider", [](Ref& ref) {
    auto state = ref.watch(syncStateRepositoryProvider);
    return syncStatusStream<std::optional<SyncStateRecord>>(
        [state](std::function<void(const std::optional<SyncStateRecord>&)> onData, auto onError) {
            return state->watch(onData, onError);
        });
}};

}  // namespace qv
