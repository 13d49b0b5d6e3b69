/*
 * Creates the router view, maintenance overlay and lock gate and hands them to the root view,
 * which becomes their parent and decides their stacking order.
 */
#include "app/app_layers.h"

#include "app/app.h"
#include "app/lock/app_lock_gate.h"
#include "app/router/app_router.h"
#include "app/shell/database_maintenance_overlay.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"

namespace qv {

void installAppLayers(QuenvalApp& app, ProviderContainer& container) {
    auto router = container.read(routerProvider);
    auto* view = new RouterView(*router);
    app.setRouterContent(view);
    app.setMaintenanceOverlay(new DatabaseMaintenanceOverlay);
    app.setLockGate(new AppLockGate);
}

}  // namespace qv
