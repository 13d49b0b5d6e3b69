#pragma once

// Which holdings make up one allocation slice: those whose value in the slice's group equals its key.
// Pure over one kernel result.

#include <string>
#include <vector>

#include "kernel/aggregate.h"
#include "portfolio/domain/taxonomy_assignment_map.h"

namespace qv {

class KernelResult;
struct KernelAsset;

// The asset's value in `group`: its class, sector, country, type, risk or custom group trimmed
// ("unknown" when missing or blank); for "taxonomy:" + id its category in that taxonomy
// ("unclassified" without one); for any other group "unknown".
std::string allocationGroupValue(const std::string& group, const KernelAsset& asset,
                                 const TaxonomyAssignmentMap& assignments);

// The holdings of the whole summary, largest first, whose asset is known and whose value equals `key`.
std::vector<HoldingResult> allocationSliceHoldings(const KernelResult& result, const std::string& group,
                                                   const std::string& key, const TaxonomyAssignmentMap& assignments);

}  // namespace qv
