/*
 * Tests a stored portfolio id against the list of portfolios and drops it once the list lacks it.
 */
#include "portfolio/ledger/portfolio_selection.h"

namespace qv {

bool isStalePortfolioSelection(const std::optional<std::string>& selected,
                               const std::optional<std::vector<PortfolioRecord>>& portfolios) {
    // Null means not loaded yet; a loaded but empty list goes on and makes any selected id stale.
    if (!selected || !portfolios) return false;
    for (const auto& p : *portfolios)
        if (p.id == *selected) return false;
    return true;
}

std::optional<std::string> effectivePortfolioSelection(const std::optional<std::string>& selected,
                                                       const std::optional<std::vector<PortfolioRecord>>& portfolios) {
    return isStalePortfolioSelection(selected, portfolios) ? std::nullopt : selected;
}

}  // namespace qv
