#pragma once

#include <string>
#include <vector>

namespace qv {

struct DashboardWorkspace;

// The display currencies of every widget of every tab and orientation ("displayCurrency" in its props):
// normalised, three letters A to Z only, distinct, sorted ascending.
std::vector<std::string> collectDashboardDisplayCurrencies(const DashboardWorkspace& workspace);

}  // namespace qv
