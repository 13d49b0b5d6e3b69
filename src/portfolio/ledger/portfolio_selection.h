#pragma once

#include "core/database/tables/portfolio_records.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The selection pages work with: a selected id that names no listed portfolio (one deleted here or on
// another device) counts as all portfolios, so filtered views never go empty without a visible cause.
// While the list is not known the selection is taken as it is.
std::optional<std::string> effectivePortfolioSelection(const std::optional<std::string>& selected,
                                                       const std::optional<std::vector<PortfolioRecord>>& portfolios);
// True when the stored selection names a portfolio the (known) list no longer has, so it should be reset.
bool isStalePortfolioSelection(const std::optional<std::string>& selected,
                               const std::optional<std::vector<PortfolioRecord>>& portfolios);

}  // namespace qv
