/*
 * Keeps the widget kinds of the dashboard and derives picker orders, preview instances and editor
 * locations from them. The registry's constructor does its work once: it merges repeated types,
 * checks default sizes, then turns the order document into one index list per orientation. Later
 * calls only read the definitions and those lists. The definition pointers they hand out refer to
 * the registry's own storage, so they must not outlive it.
 */
#include "features/dashboard/domain/dashboard_widget.h"

#include "core/text/strings.h"
#include "core/time/clock.h"
#include "platform/router/route_location.h"

#include <stdexcept>

namespace qv {

namespace {

// Fixed when the app is built: quick actions last in portrait, eighth in landscape.
constexpr const char* kOrderDocument = R"({
  "portrait": ["holdings_detail", "holdings_pnl", "pnl_statistics", "data_sync", "holdings_weight",
               "data_overview", "monthly_flow", "cumulative_pnl", "daily_pnl", "quick_add"],
  "landscape": ["holdings_detail", "holdings_pnl", "pnl_statistics", "data_sync", "holdings_weight",
                "data_overview", "monthly_flow", "quick_add", "cumulative_pnl", "daily_pnl"]
})";

// The query encoder writes a space as '+', which in a path would stand for a plus sign, so each
// '+' becomes "%20": "a/b c?" gives "a%2Fb%20c%3F".
std::string pathSegment(const std::string& id) {
    std::string out = encodeQueryComponent(id);
    for (std::size_t i = 0; (i = out.find('+', i)) != std::string::npos;) out.replace(i, 1, "%20");
    return out;
}

// Blank text, invalid JSON and JSON that is not an object all give nullopt, which the registry
// treats as having no order list.
std::optional<DashboardJson> decodeOrder(std::string_view document) {
    const auto text = trimView(document);
    if (text.empty()) return std::nullopt;
    auto decoded = parseDashboardJson(text);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

}  // namespace

const char* const kDashboardWidgetPickerOrder = kOrderDocument;

// Only the instance id is escaped for the path. The type goes in as it is, so it has to be a plain
// path segment such as "quick_add".
std::string dashboardWidgetEditorLocation(std::string_view type, const std::string& instanceId,
                                          const std::string& tabId, std::string_view orientation) {
    RouteLocation location;
    location.path = "/dashboard/widgets/" + std::string(type) + "/" + pathSegment(instanceId);
    location.query = {{"tab", tabId}, {"orientation", std::string(orientation)}};
    return location.toString();
}

std::string DashboardWidgetDefinition::editorRoute(const std::string& instanceId, const std::string& tabId,
                                                   DashboardOrientation orientation) const {
    return dashboardWidgetEditorLocation(type, instanceId, tabId, storageName(orientation));
}

DashboardJson DashboardWidgetDefinition::previewConfiguration() const {
    if (previewProps) return previewProps();
    if (defaultProps) return defaultProps();
    return DashboardJson::object();
}

DashboardWidgetInstance DashboardWidgetDefinition::sampleInstance(const std::string& id, const DateTime& now) const {
    DashboardWidgetInstance w;
    w.id = id;
    w.type = type;
    w.schemaVersion = 1;
    w.size = std::string(storageName(defaultSize));
    w.updatedAt = now;
    w.dataSource = defaultDataSource;
    w.props = previewConfiguration();
    // A props function can return any JSON value, so anything but an object is replaced by an
    // empty object.
    if (!w.props.is_object()) w.props = DashboardJson::object();
    return w;
}

DashboardWidgetInstance DashboardWidgetDefinition::sampleInstance(const std::string& id) const {
    return sampleInstance(id, systemClock().nowUtc());
}

// Sizes are checked after merging, so a definition that was replaced can't cause the exception.
// The orders are read last because they are indexes into the finished definitions_.
DashboardWidgetRegistry::DashboardWidgetRegistry(std::vector<DashboardWidgetDefinition> definitions,
                                                 std::string_view orderDocument) {
    for (auto& d : definitions) {
        bool replaced = false;
        for (auto& existing : definitions_) {
            if (existing.type == d.type) {
                existing = std::move(d);  // a repeated type keeps the earlier place
                replaced = true;
                break;
            }
        }
        if (!replaced) definitions_.push_back(std::move(d));
    }
    for (const auto& d : definitions_)
        if (!d.supports(d.defaultSize))
            throw std::invalid_argument("Widget " + d.type + " defaultSize must be supported.");

    const auto document = decodeOrder(orderDocument);
    // A member found under the orientation's own key wins even when it is not an array; the common
    // "order" list is used only when that key is missing. The pointers refer into document, which
    // lives until both orders are read.
    const auto orderOf = [&](const char* key) -> const DashboardJson* {
        if (!document) return nullptr;
        if (const auto* own = dashboardMember(*document, key)) return own;
        return dashboardMember(*document, "order");
    };
    portraitOrder_ = readOrder(orderOf("portrait"));
    landscapeOrder_ = readOrder(orderOf("landscape"));
}

// Gives every definition's index exactly once: listed kinds first, the others after them. With
// kinds a, b, c, d, 7 and the list ["x","b",7,"b","a"], "x" matches nothing, the number 7 matches
// by its text and the second "b" is already taken, so the result is 1, 4, 0, then 2 and 3.
std::vector<std::size_t> DashboardWidgetRegistry::readOrder(const DashboardJson* value) const {
    std::vector<std::size_t> order;
    std::vector<bool> taken(definitions_.size(), false);
    if (value && value->is_array()) {
        for (const auto& element : *value) {
            const auto type = dashboardJsonTextOf(element);
            for (std::size_t i = 0; i < definitions_.size(); ++i) {
                if (definitions_[i].type == type && !taken[i]) {
                    taken[i] = true;
                    order.push_back(i);
                    break;
                }
            }
        }
    }
    // A kind the document doesn't name still reaches the picker, so a new kind can be registered
    // without touching the order.
    for (std::size_t i = 0; i < definitions_.size(); ++i)
        if (!taken[i]) order.push_back(i);
    return order;
}

const DashboardWidgetDefinition* DashboardWidgetRegistry::find(std::string_view type) const {
    for (const auto& d : definitions_)
        if (d.type == type) return &d;
    return nullptr;
}

// An unknown type fails whatever its version. The limit is the same 1 that sampleInstance writes.
bool DashboardWidgetRegistry::isSupported(const DashboardWidgetInstance& instance) const {
    return find(instance.type) && instance.schemaVersion <= 1;
}

std::vector<const DashboardWidgetDefinition*> DashboardWidgetRegistry::definitionsFor(
    DashboardOrientation orientation) const {
    const auto& order = orientation == DashboardOrientation::landscape ? landscapeOrder_ : portraitOrder_;
    std::vector<const DashboardWidgetDefinition*> out;
    out.reserve(order.size());
    for (const auto i : order) out.push_back(&definitions_[i]);
    return out;
}

}  // namespace qv
