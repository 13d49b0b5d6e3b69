#pragma once

#include <cstddef>

#include "kernel/surfaces.h"

namespace qv {

// Observations a surface build handles between two turns of its scheduler.
inline constexpr std::size_t kObservationSlice = 500;

// Builds the rate surface of a list of observations, in slices when a scheduler is given.
class FxSurfaceBuilder {
public:
    // Each pair's cells are gathered in a bucket and ordered by day, instead of a map of maps: an
    // observation then costs no node and no hashing. A cell of (pair, day) takes the last observation
    // of the pair on that day; without one, the inverse of the first observation of the opposite pair.
    static FxSurface build(const ImmutableList<FxObservation>& observations, YieldingKernelScheduler* scheduler,
                           const KernelProgressCallback& onProgress);
};

}  // namespace qv
