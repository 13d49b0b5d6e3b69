/*
 * Computes the total first, then groups the same holdings once for each requested taxonomy,
 * dividing every group by that shared total.
 */
#include "features/taxonomy/domain/taxonomy_allocation.h"

#include "kernel/aggregate.h"

#include <unordered_set>

namespace qv {

std::vector<TaxonomyAllocation> buildTaxonomyAllocation(const TaxonomyAssignmentMap& assignments, const Decimal& cash,
                                                        const std::vector<HoldingResult>& holdings,
                                                        const std::vector<std::string>& taxonomyIds) {
    Decimal total = cash;
    for (const HoldingResult& h : holdings) total += h.marketValue.value_or(Decimal());
    if (total.sign() <= 0) return {};

    // Collected from all assignments, not from the holdings, so an assigned asset that is not held
    // still counts.
    std::unordered_set<std::string> assigned;
    for (const auto& [assetId, byTaxonomy] : assignments)
        for (const auto& [taxonomyId, categoryId] : byTaxonomy) assigned.insert(taxonomyId);

    std::vector<TaxonomyAllocation> out;
    out.reserve(taxonomyIds.size());
    for (const std::string& taxonomyId : taxonomyIds) {
        InsertionOrderedMap<Decimal> values;
        const auto add = [&values](const std::string& key, const Decimal& value) {
            if (Decimal* v = values.find(key))
                *v += value;
            else
                values.put(key, value);
        };
        for (const HoldingResult& h : holdings) {
            if (!h.marketValue || h.marketValue->sign() <= 0) continue;
            // Stays in place when the asset has no assignment at all or none in this taxonomy.
            std::string key = kUnclassifiedSlice;
            if (const auto asset = assignments.find(h.assetId); asset != assignments.end())
                if (const auto category = asset->second.find(taxonomyId); category != asset->second.end())
                    key = category->second;
            add(key, *h.marketValue);
        }
        // Negative cash forms no slice but has already lowered the total.
        if (cash.sign() > 0) add(kUnclassifiedSlice, cash);

        TaxonomyAllocation allocation;
        allocation.taxonomyId = taxonomyId;
        // Weights can exceed 1: holdings of 300 and -100 without cash total 200, so the only slice
        // weighs 1.5. With 300 held and 100 cash they are 0.75 and 0.25.
        for (const auto& [key, value] : values)
            allocation.slices.put(key, AllocationSlice{value, ratioAt8(value, total)});
        allocation.hasAssignments = assigned.count(taxonomyId) > 0;
        out.push_back(std::move(allocation));
    }
    return out;
}

}  // namespace qv
