#pragma once

#include "platform/state/provider.h"

#include <string>
#include <vector>

namespace qv {

struct DashboardWorkspace;

// The display currencies the dashboard widgets use, sorted; the kernel result provider watches it and
// ensures an exchange-rate pair for each, so it changes only when the list does.
class DashboardDisplayCurrenciesController : public Notifier<std::vector<std::string>> {
public:
    std::vector<std::string> build() override { return {}; }
    // Publishes the workspace's list only when it differs from the current one.
    void updateFromWorkspace(const DashboardWorkspace& workspace);
};

extern const NotifierProvider<DashboardDisplayCurrenciesController> dashboardDisplayCurrenciesProvider;

}  // namespace qv
