/*
 * Picks the holdings behind one allocation slice. Each holding of the portfolio summary is traced
 * to its asset, the asset is reduced to a single text for the group, and the holding is kept when
 * that text equals the key. Missing data gets a text of its own, so such holdings still form a
 * slice that can be opened. The comparison is exact, so a key must be spelled the way
 * allocationGroupValue() returns it.
 */
#include "features/reports/presentation/allocation_detail_model.h"

#include "core/text/strings.h"
#include "kernel/portfolio_kernel.h"

namespace qv {
namespace {

std::string sliceLabel(const std::optional<std::string>& field) {
    if (!field) return "unknown";
    const std::string trimmed(trim(*field));
    return trimmed.empty() ? std::string("unknown") : trimmed;
}

}  // namespace

std::string allocationGroupValue(const std::string& group, const KernelAsset& asset,
                                 const TaxonomyAssignmentMap& assignments) {
    if (group == "class") return sliceLabel(asset.assetClass);
    if (group == "sector") return sliceLabel(asset.sector);
    if (group == "country") return sliceLabel(asset.country);
    if (group == "type") return sliceLabel(std::optional<std::string>(asset.kind));
    if (group == "risk") return sliceLabel(asset.riskCategory);
    if (group == "custom") return sliceLabel(asset.customGroup);
    // For "taxonomy:tx-style" the part after the prefix, "tx-style", is looked up among the
    // asset's categories. An asset without assignments and one assigned only in other taxonomies
    // both end at "unclassified".
    static const std::string prefix = "taxonomy:";
    if (group.starts_with(prefix)) {
        const std::string taxonomyId = group.substr(prefix.size());
        if (const auto byAsset = assignments.find(asset.id); byAsset != assignments.end())
            if (const auto category = byAsset->second.find(taxonomyId); category != byAsset->second.end())
                return category->second;
        return "unclassified";
    }
    return "unknown";
}

std::vector<HoldingResult> allocationSliceHoldings(const KernelResult& result, const std::string& group,
                                                   const std::string& key, const TaxonomyAssignmentMap& assignments) {
    std::vector<HoldingResult> out;
    const auto& assets = result.facts().assets;
    // Holdings are copied out in the summary's order, since the summary is a temporary that ends
    // with this loop.
    for (const HoldingResult& h : buildPortfolioSummary(result).holdings) {
        const KernelAsset* asset = assets.find(h.assetId);
        if (asset == nullptr) continue;
        if (allocationGroupValue(group, *asset, assignments) == key) out.push_back(h);
    }
    return out;
}

}  // namespace qv
