/*
 * Feeds the status views from two sources: the coordinator's live progress and the outcome row
 * kept in the database. The state provider depends on the progress provider and also watches the
 * table, so either a report or an announced write makes it read again. The plain functions below
 * turn a report into what a view shows.
 */
#include "portfolio/presentation/projection_status_providers.h"

#include <QPromise>

#include <cmath>

#include "core/database/app_database.h"
#include "platform/database/database_providers.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

const StreamProvider<ProjectionProgress> projectionProgressProvider{
    "projectionProgressProvider", [](Ref& ref) { return ref.watch(projectionCoordinatorProvider)->watch(); }};

const FutureProvider<std::optional<ProjectionStateRecord>> projectionStateProvider{
    "projectionStateProvider", [](Ref& ref) {
        // The value is not used here; watching it is what restarts this provider on a new report.
        ref.watch(projectionProgressProvider);
        std::shared_ptr<ProjectionRepository> repository = ref.watch(projectionRepositoryProvider);
        std::shared_ptr<db::AppDatabase> database = ref.watch(appDatabaseProvider);
        // A run's outcome is stored after the coordinator has reported it, so a report alone would read
        // the row before it is written: a later write of the table reads it again as well. The first
        // read of the watch is the value; each later one starts over.
        using Row = std::optional<ProjectionStateRecord>;
        auto promise = std::make_shared<QPromise<Row>>();
        promise->start();
        auto first = std::make_shared<bool>(true);
        // Lets only the first row or error complete the promise, and tells the caller whether this
        // call was the one. Both callbacks share the flag.
        auto settle = [promise, first](const std::function<void()>& report) {
            if (!*first) return false;
            *first = false;
            report();
            promise->finish();
            return true;
        };
        Ref self = ref;
        auto handle = std::make_shared<db::WatchHandle>(database->watch<Row>(
            [repository](db::Executor& ex) { return repository->status(ex); }, {"projection_state_records"},
            [settle, promise, self](const Row& row) {
                // False means the future already has its outcome, so this row cannot be delivered
                // through it; invalidating starts a fresh build that reads the table again.
                if (settle([&] { promise->addResult(row); })) return;
                try {
                    self.invalidateSelf();
                } catch (const ProviderDisposedError&) {
                }
            },
            [settle, promise](const std::exception_ptr& error) { settle([&] { promise->setException(error); }); }));
        // The capture keeps the watch handle alive until disposal. If neither a row nor an error
        // has arrived by then, the promise is cancelled and finished, so nothing is left waiting
        // on its future.
        ref.onDispose([handle, promise] {
            handle->cancel();
            if (!promise->future().isFinished()) {
                promise->future().cancel();
                promise->finish();
            }
        });
        return promise->future();
    }};

ProjectionProgress currentProjectionProgress(const AsyncValue<ProjectionProgress>& latest,
                                             ProviderContainer& container) {
    if (latest.isData()) return *latest.valueOrNull();
    return container.read(projectionCoordinatorProvider)->progress();
}

int projectionPercent(double fraction) {
    // Rounds instead of truncating: 0.375 gives 37.5 and so 38, where the cast alone would give
    // 37.
    return static_cast<int>(std::lround(fraction * 100.0));
}

bool isProjectionActive(ProjectionPhase phase) {
    return phase == ProjectionPhase::loadingFacts || phase == ProjectionPhase::running ||
           phase == ProjectionPhase::persisting;
}

}  // namespace qv
