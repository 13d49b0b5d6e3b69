#pragma once

// A portfolio's value split by the categories of each taxonomy: held values by their assets' category,
// unassigned holdings and cash under "unclassified", each with its share of the total. Pure.

#include "core/money/decimal.h"
#include "kernel/analytics.h"
#include "kernel/ordered_map.h"
#include "portfolio/domain/taxonomy_assignment_map.h"

#include <string>
#include <vector>

namespace qv {

struct HoldingResult;

inline constexpr const char* kUnclassifiedSlice = "unclassified";

struct TaxonomyAllocation {
    std::string taxonomyId;
    InsertionOrderedMap<AllocationSlice> slices;  // category id or "unclassified", in order of first value
    bool hasAssignments = false;                  // some asset is assigned in this taxonomy, held or not
};

// One entry per taxonomy id in the given order; none at all when cash plus holdings is not above zero.
// Holdings without a value, or not above zero, form no slice (a negative value still lowers the total);
// weights are exact when the quotient ends, else cut toward zero after 8 places.
std::vector<TaxonomyAllocation> buildTaxonomyAllocation(const TaxonomyAssignmentMap& assignments, const Decimal& cash,
                                                        const std::vector<HoldingResult>& holdings,
                                                        const std::vector<std::string>& taxonomyIds);

}  // namespace qv
