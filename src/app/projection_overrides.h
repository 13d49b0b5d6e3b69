#pragma once

// The projection pipeline plugged into what the shell and database maintenance leave open: the shell's
// keeper keeps the kernel result alive (and recomputed) from the first frame, and maintenance rebuilds
// the projection after a database swap.

#include <vector>

#include "platform/state/provider_container.h"

namespace qv {

std::vector<ProviderOverride> projectionOverrides();

}  // namespace qv
