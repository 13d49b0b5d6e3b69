/*
 * Derives the display currency list from a workspace and keeps it as provider state; the equality
 * check compares element by element, so it relies on the collector returning a stable order.
 */
#include "features/dashboard/application/dashboard_display_currencies_controller.h"

#include "features/dashboard/domain/dashboard_display_currencies.h"
#include "features/dashboard/domain/dashboard_workspace.h"

namespace qv {

void DashboardDisplayCurrenciesController::updateFromWorkspace(const DashboardWorkspace& workspace) {
    auto next = collectDashboardDisplayCurrencies(workspace);
    if (next == state()) return;
    setState(std::move(next));
}

const NotifierProvider<DashboardDisplayCurrenciesController> dashboardDisplayCurrenciesProvider{
    "dashboardDisplayCurrenciesProvider"};

}  // namespace qv
