#pragma once

#include <memory>

#include "platform/state/provider.h"

namespace qv {

class ProjectionRepository;

// The projection tables' repository over the live database; a swapped database gets a new one.
extern const Provider<std::shared_ptr<ProjectionRepository>> projectionRepositoryProvider;

}  // namespace qv
