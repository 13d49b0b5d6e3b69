#pragma once

#include <string>
#include <vector>

#include "platform/state/provider.h"

namespace qv {

// The distinct display currencies that the dashboard widgets' settings use. Empty until the dashboard
// workspace fills it; the projection ensures an exchange-rate pair for each.
extern const Provider<std::vector<std::string>> dashboardDisplayCurrenciesProvider;

}  // namespace qv
