/*
 * Decides from an asset's kind, trimmed and lowercased before it is compared, and for negative
 * lots from its option type too, whether it may go short; a kind outside the lists gets false.
 */
#include "kernel/shortability.h"

#include "core/text/strings.h"

namespace qv {

namespace {
std::string kindOf(const KernelAsset& asset) {
    return toLowerCase(trimView(asset.kind));
}
}  // namespace

bool ShortabilityPolicy::requiresExplicitShortIntent(const KernelAsset& asset) {
    const std::string k = kindOf(asset);
    return k == "equity" || k == "etf" || k == "investment";
}

bool ShortabilityPolicy::allowsNegativeLots(const KernelAsset& asset) {
    if (asset.optionType) return true;
    const std::string k = kindOf(asset);
    return k == "option" || k == "equity" || k == "etf" || k == "investment";
}

}  // namespace qv
