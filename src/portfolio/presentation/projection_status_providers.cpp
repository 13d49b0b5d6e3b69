#include "portfolio/presentation/projection_status_providers.h"

#include <cmath>

#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

const StreamProvider<ProjectionProgress> projectionProgressProvider{
    "projectionProgressProvider", [](Ref& ref) { return ref.watch(projectionCoordinatorProvider)->watch(); }};

const FutureProvider<std::optional<ProjectionStateRecord>> projectionStateProvider{
    "projectionStateProvider", [](Ref& ref) {
        ref.watch(projectionProgressProvider);
        return ref.watch(projectionRepositoryProvider)->state();
    }};

ProjectionProgress currentProjectionProgress(const AsyncValue<ProjectionProgress>& latest,
                                             ProviderContainer& container) {
    if (latest.isData()) return *latest.valueOrNull();
    return container.read(projectionCoordinatorProvider)->progress();
}

int projectionPercent(double fraction) {
    return static_cast<int>(std::lround(fraction * 100.0));
}

bool isProjectionActive(ProjectionPhase phase) {
    return phase == ProjectionPhase::loadingFacts || phase == ProjectionPhase::running ||
           phase == ProjectionPhase::persisting;
}

}  // namespace qv
