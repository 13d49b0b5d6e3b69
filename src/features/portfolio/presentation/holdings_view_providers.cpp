/*
 * Defines the page's view choices as separate state providers, each with a function giving its
 * starting value. These values repeat the defaults of HoldingsViewState, so a change to one
 * belongs in the other as well.
 */
#include "features/portfolio/presentation/holdings_view_providers.h"

namespace qv {

const StateProvider<HoldingsSort> holdingsSortProvider{"holdingsSortProvider",
                                                       [](Ref&) { return HoldingsSort::marketValue; }};
const StateProvider<bool> holdingsSortAscendingProvider{"holdingsSortAscendingProvider", [](Ref&) { return false; }};
const StateProvider<HoldingsGrouping> holdingsGroupingProvider{"holdingsGroupingProvider",
                                                               [](Ref&) { return HoldingsGrouping::account; }};
const StateProvider<bool> holdingsOnlyOpenProvider{"holdingsOnlyOpenProvider", [](Ref&) { return true; }};
// An empty optional means no filter, which differs from a filter on an empty string: that would
// compare ids against it.
const StateProvider<std::optional<std::string>> holdingsAccountFilterProvider{
    "holdingsAccountFilterProvider", [](Ref&) { return std::optional<std::string>(); }};
const StateProvider<std::optional<std::string>> holdingsTypeFilterProvider{
    "holdingsTypeFilterProvider", [](Ref&) { return std::optional<std::string>(); }};
const StateProvider<std::string> holdingsSearchProvider{"holdingsSearchProvider", [](Ref&) { return std::string(); }};

}  // namespace qv
