#pragma once

// The portfolio home page's view choices: plain values kept while the app runs, never stored.

#include <optional>
#include <string>

#include "features/portfolio/presentation/holdings_view_model.h"
#include "platform/state/provider.h"

namespace qv {

extern const StateProvider<HoldingsSort> holdingsSortProvider;
extern const StateProvider<bool> holdingsSortAscendingProvider;
extern const StateProvider<HoldingsGrouping> holdingsGroupingProvider;
extern const StateProvider<bool> holdingsOnlyOpenProvider;
extern const StateProvider<std::optional<std::string>> holdingsAccountFilterProvider;
extern const StateProvider<std::optional<std::string>> holdingsTypeFilterProvider;
extern const StateProvider<std::string> holdingsSearchProvider;

}  // namespace qv
