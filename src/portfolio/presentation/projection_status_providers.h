#pragma once

#include <optional>

#include "core/database/tables/projection_state_records.h"
#include "platform/state/provider.h"
#include "portfolio/domain/projection/projection_models.h"

class QWidget;

namespace qv {

class ProviderContainer;

// The coordinator's progress reports: the current one first, then every later one.
extern const StreamProvider<ProjectionProgress> projectionProgressProvider;

// The "@cache" row, or none; read again on every progress report, so a finished or failed run shows
// its stored outcome as soon as the coordinator reports it.
extern const FutureProvider<std::optional<ProjectionStateRecord>> projectionStateProvider;

// The progress the status views show: the latest report of the stream, or, while it has none, the
// coordinator's current report.
ProjectionProgress currentProjectionProgress(const AsyncValue<ProjectionProgress>& latest,
                                             ProviderContainer& container);

// A fraction of a run as a whole percent, halves away from zero.
int projectionPercent(double fraction);

// True while a run is under way (loading facts, running or persisting).
bool isProjectionActive(ProjectionPhase phase);

}  // namespace qv
