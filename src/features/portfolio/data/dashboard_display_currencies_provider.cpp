/*
 * Supplies an empty list without reading any other provider through its Ref argument.
 */
#include "features/portfolio/data/dashboard_display_currencies_provider.h"

namespace qv {

const Provider<std::vector<std::string>> dashboardDisplayCurrenciesProvider{
    "dashboardDisplayCurrenciesProvider", [](Ref&) { return std::vector<std::string>(); }};

}  // namespace qv
