#pragma once

// Surfaces made again for facts whose quotes and rates did not change (a refold of some accounts):
// the quote and rate surfaces, most of the work, are taken over.

#include "kernel/surfaces.h"

namespace qv {

// resolveSurfaces(input), taking the quote and rate surfaces from `earlier`, which was resolved from
// the very same quote and rate lists: only the splits are found again (from the input's activities
// and as-of day).
ResolvedSurfaces resolveSurfacesReusing(const SurfacesInput& input, const ResolvedSurfaces& earlier);

// resolveSurfaces(input) for facts whose rates did not change but whose quotes may have (new quotes):
// the rate surface is taken from `earlier`, which was resolved from the very same rate list; the
// quotes and the splits are resolved again.
ResolvedSurfaces resolveSurfacesReusingRates(const SurfacesInput& input, const ResolvedSurfaces& earlier);

}  // namespace qv
