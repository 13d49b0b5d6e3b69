/*
 * Connects the widget target repository to the provider system. One provider builds the repository
 * on the current database; the two stream providers watch it and turn its queries into streams,
 * one for all live targets and one for a single logical id. When the repository is replaced, both
 * streams are built again on the new one.
 */
#include "features/dashboard/data/widget_target_providers.h"

#include "core/async/stream.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"

namespace qv {

namespace {

using Targets = std::vector<WidgetTargetRecord>;

// The subscription holds the watched query.
template <class Watch>
Stream<Targets> targetStream(Watch watch) {
    return Stream<Targets>([watch](auto onData, auto onError, auto) {
        // The error callback is optional; without one, a failed query is not reported to the
        // listener.
        auto handle = std::make_shared<db::WatchHandle>(watch(onData, [onError](const std::exception_ptr& e) {
            if (onError) onError(e);
        }));
        return Subscription([handle] { handle->cancel(); });
    });
}

}  // namespace

const Provider<std::shared_ptr<WidgetTargetRepository>> widgetTargetRepositoryProvider{
    "widgetTargetRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        auto clock = ref.read(clockProvider);
        // The repository is built from plain references, so the deleter holds the database and
        // clock and keeps both alive until the repository is gone.
        return std::shared_ptr<WidgetTargetRepository>(new WidgetTargetRepository(*database, *clock),
                                                       [database, clock](WidgetTargetRepository* r) { delete r; });
    }};

const StreamProvider<Targets> widgetTargetsProvider{"widgetTargetsProvider", [](Ref& ref) {
                                                        auto repo = ref.watch(widgetTargetRepositoryProvider);
                                                        return targetStream([repo](auto onData, auto onError) {
                                                            return repo->watchAll(onData, onError);
                                                        });
                                                    }};

const StreamProviderFamily<Targets, std::string> widgetTargetsByLogicalIdProvider{
    "widgetTargetsByLogicalIdProvider", [](Ref& ref, const std::string& logicalId) {
        auto repo = ref.watch(widgetTargetRepositoryProvider);
        // Capturing repo keeps the repository alive as long as the stream can start its query.
        return targetStream([repo, logicalId](auto onData, auto onError) {
            return repo->watchForLogicalId(logicalId, onData, onError);
        });
    }};

}  // namespace qv
