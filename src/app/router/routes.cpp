/*
 * Turns identifiers into location strings. Ids in the path go through segment(), the cash audit
 * puts its id in a query through RouteLocation, and the widget editors pass their values on to the
 * dashboard's location builder.
 */
#include "app/router/routes.h"

#include "features/dashboard/domain/dashboard_widget.h"
#include "platform/router/route_location.h"

namespace qv {
namespace {

// Identifiers go into a path segment: everything but unreserved characters is escaped, so an id
// can never add segments or a query.
std::string segment(const std::string& id) {
    std::string out = encodeQueryComponent(id);
    // A space comes from the query encoding as '+', which a path would take literally: "a b"
    // arrives as "a+b" and leaves as "a%20b". The replacement holds no '+', so the loop ends.
    for (std::size_t i = 0; (i = out.find('+', i)) != std::string::npos;) out.replace(i, 1, "%20");
    return out;
}

}  // namespace

std::string AppRoutes::transactionEdit(const std::string& id) {
    return "/transactions/" + segment(id) + "/edit";
}
std::string AppRoutes::accountDetail(const std::string& id) {
    return "/accounts/" + segment(id);
}
std::string AppRoutes::assetDetail(const std::string& id) {
    return "/assets/" + segment(id);
}
std::string AppRoutes::settingsMailDetail(const std::string& id) {
    return "/settings/mail/" + segment(id);
}

std::string AppRoutes::settingsCashAudit(const std::string& accountId) {
    RouteLocation location;
    location.path = "/settings/cash-audit";
    location.query = {{"account", accountId}};
    return location.toString();
}

std::string AppRoutes::widgetEditor(const std::string& type, const std::string& instanceId, const std::string& tabId,
                                    const std::string& orientation) {
    return dashboardWidgetEditorLocation(type, instanceId, tabId, orientation);
}

// The entry with "daily_pnl" becomes dashboardDailyPnlEditorFor(), which calls
// widgetEditor("daily_pnl", ...). Declarations and definitions expand the same list and so stay in
// step.
#define QV_EDITOR(fn, type)                                                            \
    std::string AppRoutes::fn(const std::string& instanceId, const std::string& tabId, \
                              const std::string& orientation) {                        \
        return widgetEditor(type, instanceId, tabId, orientation);                     \
    }
QV_WIDGET_EDITOR_ROUTES(QV_EDITOR)
#undef QV_EDITOR

}  // namespace qv
