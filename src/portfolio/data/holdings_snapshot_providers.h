#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class HoldingsSnapshotRepository;

// Follows the live database: a swapped database gives a new repository with its own change-log writer.
extern const Provider<std::shared_ptr<HoldingsSnapshotRepository>> holdingsSnapshotRepositoryProvider;

}  // namespace qv
