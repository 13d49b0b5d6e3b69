/*
 * Turns stored dashboard JSON into value types and back: widgets sit in layouts, layouts and
 * captions in tabs, tabs in a workspace. Reading runs top down from the workspace text, with each
 * level handing its members to the fromJson of the level below, and damaged parts become defaults
 * or flagged layouts. Writing mirrors this through toJson, which starts from the kept unknown
 * members and then sets the interpreted ones. Changes never modify a value in place: the const
 * copy methods return a new widget, layout, caption, tab or workspace, so an edit is carried
 * upward by storing the new layout in a tab and that tab in a workspace. A default workspace can
 * also be built, taking captions from an older settings text.
 */
#include "features/dashboard/domain/dashboard_workspace.h"

#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {

namespace {

const DashboardJson* workspaceMember(const DashboardJson& object, const char* name) {
    return dashboardMember(object, name);
}

// The value's text; the fallback when absent or null.
std::string textOr(const DashboardJson* value, std::string fallback) {
    if (!value || value->is_null()) return fallback;
    return dashboardJsonTextOf(*value);
}

// An absent value becomes JSON null, so the member is still written rather than left out.
DashboardJson optionalText(const std::optional<std::string>& value) {
    return value ? DashboardJson(*value) : DashboardJson(nullptr);
}

// The members of `extra` first, in their order.
DashboardJson startWithExtra(const DashboardJson& extra) {
    // A non-object is replaced by an empty object because the callers go on to assign members by
    // name.
    return extra.is_object() ? extra : DashboardJson::object();
}

// One entry per element of the older navigation-tab list: objects as they are, anything else empty.
std::vector<DashboardJson> legacyNavTabs(const std::optional<std::string>& text) {
    // Absent, blank, undecodable or non-array text gives an empty list, which defaults() treats as
    // no older entries at all.
    std::vector<DashboardJson> out;
    if (!text || isBlank(*text)) return out;
    auto decoded = parseDashboardJson(*text);
    if (!decoded || !decoded->is_array()) return out;
    // A damaged element still takes up its place, because defaults() matches entries to tabs by
    // position. With [5, {"label":"A"}] the first entry is empty and "A" still goes to custom2.
    for (const auto& element : *decoded)
        out.push_back(element.is_object() ? element : DashboardJson::object());
    return out;
}

// Without an entry the tab is enabled with the default icon and no label. With an entry the tab is
// enabled only if the entry says so, so an empty object gives a disabled tab. Both cases are
// stamped with `now`.
DashboardTabMeta legacyMeta(const std::string& defaultIcon, const DashboardJson* entry,
                            DashboardOrientation orientation, const DateTime& now) {
    DashboardTabMeta meta;
    meta.updatedAt = now;
    if (!entry) {
        meta.icon = defaultIcon;
        meta.enabled = true;
        return meta;
    }
    const DashboardJson* source = entry;
    // An object stored under the orientation's name replaces the whole entry as the source. Its
    // missing members fall back to the defaults, not to the outer entry's values.
    if (const auto* own = dashboardMember(*entry, std::string(storageName(orientation))); own && own->is_object())
        source = own;
    meta.label = textOr(dashboardMember(*source, "label"), "");
    meta.icon = textOr(dashboardMember(*source, "icon"), defaultIcon);
    const auto* enabled = dashboardMember(*source, "enabled");
    // Only a JSON true enables the tab; a missing member, the text "true" or the number 1 leaves
    // it disabled.
    meta.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    return meta;
}

}  // namespace

// ---- sizes and grid ----

std::string_view storageName(DashboardWidgetSize size) {
    switch (size) {
    case DashboardWidgetSize::small:
        return "small";
    case DashboardWidgetSize::large:
        return "large";
    default:
        return "medium";
    }
}

std::optional<DashboardWidgetSize> dashboardWidgetSizeTryParse(std::string_view text) {
    if (text == "small") return DashboardWidgetSize::small;
    if (text == "medium") return DashboardWidgetSize::medium;
    if (text == "large") return DashboardWidgetSize::large;
    return std::nullopt;
}

// The values are columns, padding and gap, in the order the struct declares them.
const DashboardGridSpec DashboardGridSpec::portrait{4, 16.0, 12.0};
const DashboardGridSpec DashboardGridSpec::landscape{18, 24.0, 12.0};

const DashboardGridSpec& DashboardGridSpec::of(DashboardOrientation orientation) {
    return orientation == DashboardOrientation::landscape ? landscape : portrait;
}

// Extents are chosen to divide the columns evenly. In portrait's 4 columns two small widgets sit
// side by side while medium and large take the full width; in landscape's 18 columns six small or
// three medium or large ones fit in a row.
DashboardCellExtent DashboardGridSpec::dimensionsFor(DashboardWidgetSize size) const {
    // This compares values, not addresses, so a copy of the portrait spec still counts as
    // portrait. Changing any field of such a copy switches it to the landscape table.
    const bool isPortrait = *this == portrait;
    switch (size) {
    case DashboardWidgetSize::small:
        return isPortrait ? DashboardCellExtent{2, 2} : DashboardCellExtent{3, 3};
    case DashboardWidgetSize::large:
        return isPortrait ? DashboardCellExtent{4, 4} : DashboardCellExtent{6, 6};
    default:
        return isPortrait ? DashboardCellExtent{4, 2} : DashboardCellExtent{6, 3};
    }
}

DashboardPixelExtent DashboardGridSpec::pixelSizeFor(DashboardWidgetSize size, double cellExtent) const {
    const auto cells = dimensionsFor(size);
    // A widget covers the gaps between its own cells, one fewer than the cells on each axis;
    // padding is not included. A medium portrait widget with 80-pixel cells is 4 * 80 + 3 * 12 =
    // 356 wide and 2 * 80 + 12 = 172 high.
    return {cells.width * cellExtent + (cells.width - 1) * gap, cells.height * cellExtent + (cells.height - 1) * gap};
}

// ---- widget ----

std::string DashboardWidgetInstance::effectiveLogicalId() const {
    // Trimming affects only the result, not the stored field: " a " yields "a", and a text of
    // spaces falls through to the id.
    if (logicalId) {
        auto trimmed = trim(*logicalId);
        if (!trimmed.empty()) return trimmed;
    }
    return id;
}

// The id comes from the caller because it is the member name in the layout's widget map and not
// part of the object itself. Missing members take the same defaults as a new instance.
DashboardWidgetInstance DashboardWidgetInstance::fromJson(const std::string& id, const DashboardJson& object) {
    DashboardWidgetInstance w;
    w.id = id;
    w.type = textOr(workspaceMember(object, "type"), "");
    w.schemaVersion = dashboardLenientInt(workspaceMember(object, "schemaVersion"), 1);
    const auto* size = workspaceMember(object, "size");
    if (size && !size->is_null()) {
        // A value that is not a string is taken as its text, and a blank one keeps the default
        // "medium". Unknown names are stored unchanged; placementSize() handles them later.
        auto text = dashboardJsonTextOf(*size);
        if (!isBlank(text)) w.size = std::move(text);
    }
    w.x = dashboardLenientInt(workspaceMember(object, "x"), 0);
    w.y = dashboardLenientInt(workspaceMember(object, "y"), 0);
    w.logicalId = dashboardStringOrNull(workspaceMember(object, "logicalId"));
    w.accentColor = dashboardStringOrNull(workspaceMember(object, "accentColor"));
    // JSON null is read as no data source, and toJson() writes no data source as null, so the two
    // forms match on a round trip.
    if (const auto* source = workspaceMember(object, "dataSource"); source && !source->is_null())
        w.dataSource = *source;
    w.props = dashboardStringMap(workspaceMember(object, "props"));
    w.updatedAt = dashboardLenientDate(workspaceMember(object, "updatedAt"));
    // This list must name exactly the members interpreted above. A name listed but not read would
    // be lost on the next write, and a name read but not listed would also stay behind in `extra`.
    w.extra = dashboardExtra(object, {"type", "schemaVersion", "size", "x", "y", "logicalId", "accentColor",
                                      "dataSource", "props", "updatedAt"});
    return w;
}

// Assigning after copying `extra` means an interpreted field wins over a kept member of the same
// name. The id is left out since the layout writes it as the key. appendJson() writes the same
// members by hand, so a new field has to be added in both.
DashboardJson DashboardWidgetInstance::toJson() const {
    DashboardJson out = startWithExtra(extra);
    out["type"] = type;
    out["schemaVersion"] = schemaVersion;
    out["size"] = size;
    out["x"] = x;
    out["y"] = y;
    out["logicalId"] = optionalText(logicalId);
    out["accentColor"] = optionalText(accentColor);
    out["dataSource"] = dataSource ? *dataSource : DashboardJson(nullptr);
    out["props"] = props;
    out["updatedAt"] = dashboardTimeText(updatedAt);
    return out;
}

// Id, type, schema version and extra members cannot be changed here. The time stamp stays as it
// was unless the change carries one.
DashboardWidgetInstance DashboardWidgetInstance::copyWith(const Change& change) const {
    DashboardWidgetInstance w = *this;
    if (change.size) w.size = *change.size;
    if (change.x) w.x = *change.x;
    if (change.y) w.y = *change.y;
    if (change.props) w.props = *change.props;
    if (change.updatedAt) w.updatedAt = *change.updatedAt;
    // The outer optional says whether to change the field, the inner one is the new value. An
    // outer value holding none clears the color, while an empty outer optional leaves it alone.
    if (change.accentColor) w.accentColor = *change.accentColor;
    if (change.dataSource) w.dataSource = *change.dataSource;
    if (change.logicalId) w.logicalId = *change.logicalId;
    return w;
}

DashboardWidgetInstance DashboardWidgetInstance::clone(const std::string& newId, const DateTime& stamp) const {
    DashboardWidgetInstance w = *this;  // value copies share nothing
    w.id = newId;
    // This asks the source, whose id is still the old one; asking `w` after its id was replaced
    // could return the new id. Cloning "a" without a logical id as "b" gives "b" the logical id
    // "a", and cloning "b" as "c" gives "a" again.
    w.logicalId = effectiveLogicalId();
    w.updatedAt = stamp;
    return w;
}

// ---- layout ----

DashboardLayout DashboardLayout::fromJson(const DashboardJson* value) {
    DashboardLayout layout;
    // An absent or null layout is an ordinary empty one and is not flagged, unlike a value of the
    // wrong type below.
    if (!value || value->is_null()) return layout;
    if (!value->is_object()) {
        layout.invalid = true;
        // The marker sits in `extra`, so toJson() writes it out as a member although the `invalid`
        // flag itself is not written.
        layout.extra["_invalidRaw"] = nullptr;  // the damaged value itself is not kept
        return layout;
    }
    const auto* widgets = workspaceMember(*value, "widgets");
    if (widgets && !widgets->is_null()) {
        if (!widgets->is_object()) {
            // Only the widgets are given up here; the flag, time stamp and extra members of the
            // layout are still read below.
            layout.invalid = true;
        } else {
            for (const auto& [id, member] : widgets->items()) {
                if (member.is_object()) {
                    auto w = DashboardWidgetInstance::fromJson(id, member);
                    // A repeated id cannot come from the parser; guard anyway so ids stay unique.
                    auto it = std::find_if(layout.widgets.begin(), layout.widgets.end(),
                                           [&](const auto& x) { return x.id == id; });
                    if (it != layout.widgets.end())
                        *it = std::move(w);
                    else
                        layout.widgets.push_back(std::move(w));
                    continue;
                }
                // A widget that is not an object keeps its id and its raw value, so writing the
                // layout does not drop it. It is written back as an object with default fields and
                // the raw value under "_invalidRaw".
                DashboardWidgetInstance placeholder;
                placeholder.id = id;
                placeholder.extra["_invalidRaw"] = member;
                layout.widgets.push_back(std::move(placeholder));
                layout.invalid = true;
            }
        }
    }
    const auto* configured = workspaceMember(*value, "configured");
    // Any widget, even a placeholder, makes the layout configured whatever the stored flag says.
    // An empty layout is configured only when the stored flag is true.
    layout.configured =
        (configured && configured->is_boolean() && configured->get<bool>()) || !layout.widgets.empty();
    layout.updatedAt = dashboardLenientDate(workspaceMember(*value, "updatedAt"));
    layout.extra = dashboardExtra(*value, {"configured", "updatedAt", "widgets"});
    return layout;
}

// Widgets become members keyed by id, so ids must be unique: of two equal ids only the later
// widget would be written.
DashboardJson DashboardLayout::toJson() const {
    DashboardJson out = startWithExtra(extra);
    out["configured"] = configured;
    out["updatedAt"] = dashboardTimeText(updatedAt);
    DashboardJson map = DashboardJson::object();
    for (const auto& w : widgets) map[w.id] = w.toJson();
    out["widgets"] = std::move(map);
    return out;
}

// The pointer refers into `widgets` and is valid only while that vector is neither changed nor
// destroyed.
const DashboardWidgetInstance* DashboardLayout::find(std::string_view widgetId) const {
    for (const auto& w : widgets)
        if (w.id == widgetId) return &w;
    return nullptr;
}

// The widget list is always replaced, while the other values keep the current ones when not given.
// That includes the time stamp, so a caller making a real change has to pass a new one.
DashboardLayout DashboardLayout::copyWith(std::vector<DashboardWidgetInstance> newWidgets,
                                          std::optional<bool> newConfigured, std::optional<bool> newInvalid,
                                          std::optional<DateTime> newUpdatedAt) const {
    DashboardLayout out;
    out.widgets = std::move(newWidgets);
    out.configured = newConfigured.value_or(configured);
    out.invalid = newInvalid.value_or(invalid);
    out.updatedAt = newUpdatedAt.value_or(updatedAt);
    out.extra = extra;
    return out;
}

// The remaining widgets keep their order. The result is marked not invalid and stamped with `now`
// even if no widget has the id, and removing the last widget leaves `configured` as it was.
DashboardLayout DashboardLayout::withoutWidget(std::string_view widgetId, const DateTime& now) const {
    std::vector<DashboardWidgetInstance> kept;
    kept.reserve(widgets.size());
    for (const auto& w : widgets)
        if (w.id != widgetId) kept.push_back(w);
    return copyWith(std::move(kept), configured, false, now);
}

// newId is called once per widget and must return a different id each time, or the copy breaks the
// rule that ids are unique. The source's flags and extra members are carried over.
DashboardLayout DashboardLayout::clone(const std::function<std::string()>& newId, const DateTime& stamp) const {
    DashboardLayout out;
    out.configured = configured;
    out.invalid = invalid;
    out.updatedAt = stamp;
    out.extra = extra;
    out.widgets.reserve(widgets.size());
    for (const auto& w : widgets) out.widgets.push_back(w.clone(newId(), stamp));
    return out;
}

// ---- caption ----

DashboardTabMeta DashboardTabMeta::fromJson(const DashboardJson* value) {
    // A missing or non-object caption gives a disabled one with the "grid" icon and no label.
    // Captions have no damage flag, so this cannot be told apart later.
    DashboardTabMeta meta;
    if (!value || !value->is_object()) return meta;
    meta.label = textOr(workspaceMember(*value, "label"), "");
    meta.icon = textOr(workspaceMember(*value, "icon"), "grid");
    const auto* enabled = workspaceMember(*value, "enabled");
    meta.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    meta.updatedAt = dashboardLenientDate(workspaceMember(*value, "updatedAt"));
    meta.extra = dashboardExtra(*value, {"label", "icon", "enabled", "updatedAt"});
    return meta;
}

DashboardJson DashboardTabMeta::toJson() const {
    DashboardJson out = startWithExtra(extra);
    out["label"] = label;
    out["icon"] = icon;
    out["enabled"] = enabled;
    out["updatedAt"] = dashboardTimeText(updatedAt);
    return out;
}

DashboardTabMeta DashboardTabMeta::copyWith(bool newEnabled, std::string newIcon, std::string newLabel,
                                            const DateTime& stamp) const {
    DashboardTabMeta out = *this;
    out.enabled = newEnabled;
    out.icon = std::move(newIcon);
    out.label = std::move(newLabel);
    out.updatedAt = stamp;
    return out;
}

// Without a stamp the copy keeps the source's time, which lets defaults() give both home captions
// the same one.
DashboardTabMeta DashboardTabMeta::clone(std::optional<DateTime> stamp) const {
    DashboardTabMeta out = *this;
    if (stamp) out.updatedAt = *stamp;
    return out;
}

// ---- tab ----

DashboardTab DashboardTab::fromJson(const std::string& id, const DashboardJson& raw) {
    // A static object lets `value` be a plain reference in both cases, without copying `raw`. A
    // damaged tab therefore still appears under its id, with default captions and empty layouts.
    static const DashboardJson kEmpty = DashboardJson::object();
    const DashboardJson& value = raw.is_object() ? raw : kEmpty;
    DashboardTab tab;
    tab.id = id;
    const auto* legacy = workspaceMember(value, "meta");
    const auto* portraitMeta = workspaceMember(value, "portraitMeta");
    const auto* landscapeMeta = workspaceMember(value, "landscapeMeta");
    // The single older "meta" caption stands in for whichever orientation has none of its own.
    // Given "meta" with label "A" and "portraitMeta" with label "B", portrait shows "B" and
    // landscape "A".
    tab.portraitMeta = DashboardTabMeta::fromJson(portraitMeta ? portraitMeta : legacy);
    tab.landscapeMeta = DashboardTabMeta::fromJson(landscapeMeta ? landscapeMeta : legacy);
    tab.portrait = DashboardLayout::fromJson(workspaceMember(value, "portrait"));
    tab.landscape = DashboardLayout::fromJson(workspaceMember(value, "landscape"));
    // "meta" is listed although toJson() does not write it: its content now lives in the two
    // captions, and keeping it in `extra` would store it again.
    tab.extra = dashboardExtra(value, {"portraitMeta", "landscapeMeta", "meta", "portrait", "landscape"});
    return tab;
}

DashboardJson DashboardTab::toJson() const {
    DashboardJson out = startWithExtra(extra);
    out["portraitMeta"] = portraitMeta.toJson();
    out["landscapeMeta"] = landscapeMeta.toJson();
    out["portrait"] = portrait.toJson();
    out["landscape"] = landscape.toJson();
    return out;
}

// Neither this nor updateLayout() sets a time stamp; the caller stamps the part it passes in, and
// withTab() stamps the workspace.
DashboardTab DashboardTab::withMeta(DashboardOrientation orientation, DashboardTabMeta meta) const {
    DashboardTab out = *this;
    (orientation == DashboardOrientation::landscape ? out.landscapeMeta : out.portraitMeta) = std::move(meta);
    return out;
}

DashboardTab DashboardTab::updateLayout(DashboardOrientation orientation, DashboardLayout layout) const {
    DashboardTab out = *this;
    (orientation == DashboardOrientation::landscape ? out.landscape : out.portrait) = std::move(layout);
    return out;
}

// ---- workspace ----

std::optional<DashboardWorkspace> DashboardWorkspace::tryParse(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    auto decoded = parseDashboardJson(*text);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    // An exception from any level of the conversion is turned into none, so a caller has a single
    // failure result to handle.
    try {
        return fromJson(*decoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DashboardWorkspace DashboardWorkspace::fromJson(const DashboardJson& object) {
    DashboardWorkspace ws;
    // A missing or non-object "tabs" gives a workspace without tabs; the default ones are not
    // filled in here, so findTab() can return null even for the home tab.
    if (const auto* tabs = workspaceMember(object, "tabs"); tabs && tabs->is_object()) {
        for (const auto& [id, value] : tabs->items()) ws.tabs.push_back(DashboardTab::fromJson(id, value));
    }
    // The version is raised to at least 3 but never lowered: a stored 1 becomes 3, while a stored
    // 5 stays 5 and is written back as 5.
    ws.version = std::max<std::int64_t>(3, dashboardLenientInt(workspaceMember(object, "version"), 3));
    ws.revision = dashboardLenientInt(workspaceMember(object, "revision"), 0);
    ws.updatedAt = dashboardLenientDate(workspaceMember(object, "updatedAt"));
    ws.extra = dashboardExtra(object, {"tabs", "version", "revision", "updatedAt"});
    return ws;
}

DashboardJson DashboardWorkspace::toJson() const {
    DashboardJson out = startWithExtra(extra);
    out["version"] = version;
    out["revision"] = revision;
    out["updatedAt"] = dashboardTimeText(updatedAt);
    DashboardJson map = DashboardJson::object();
    for (const auto& tab : tabs) map[tab.id] = tab.toJson();
    out["tabs"] = std::move(map);
    return out;
}

DashboardWorkspace DashboardWorkspace::defaults(const std::optional<std::string>& legacyCustomTabsJson,
                                                const DateTime& nowAny) {
    // Every stamp below uses this one UTC value, so all parts of a new workspace carry the same
    // time.
    const DateTime now = nowAny.toUtc();
    DashboardWorkspace ws;
    ws.updatedAt = now;

    DashboardTab home;
    home.id = kDashboardHomeTabId;
    home.portraitMeta.label = "";
    home.portraitMeta.icon = "dashboard";
    home.portraitMeta.enabled = true;
    home.portraitMeta.updatedAt = now;
    home.landscapeMeta = home.portraitMeta.clone();
    home.portrait = DashboardLayout::empty(now);
    home.landscape = DashboardLayout::empty(now);
    ws.tabs.push_back(std::move(home));

    const auto legacy = legacyNavTabs(legacyCustomTabsJson);
    static const char* const kIcons[] = {"grid", "star", "bookmark"};
    for (int slot = 1; slot <= 3; ++slot) {
        // Slot 1 reads entry 0, and a slot past the end gets null. With two older entries custom1
        // and custom2 take them, and custom3 is enabled with the "bookmark" icon; entries after
        // the third are ignored. The pointer refers into `legacy`, which outlives the loop.
        const DashboardJson* entry =
            legacy.size() >= static_cast<std::size_t>(slot) ? &legacy[static_cast<std::size_t>(slot - 1)] : nullptr;
        DashboardTab tab;
        tab.id = "custom" + intText(slot);
        tab.portraitMeta = legacyMeta(kIcons[slot - 1], entry, DashboardOrientation::portrait, now);
        tab.landscapeMeta = legacyMeta(kIcons[slot - 1], entry, DashboardOrientation::landscape, now);
        tab.portrait = DashboardLayout::empty(now);
        tab.landscape = DashboardLayout::empty(now);
        ws.tabs.push_back(std::move(tab));
    }
    return ws;
}

const DashboardTab* DashboardWorkspace::findTab(std::string_view id) const {
    for (const auto& tab : tabs)
        if (tab.id == id) return &tab;
    return nullptr;
}

// The stamp is stored as given, whereas withTab() converts its time to UTC. The revision is not
// advanced here; a caller that wants a new one passes it.
DashboardWorkspace DashboardWorkspace::copyWith(const DateTime& stamp, std::optional<std::int64_t> newRevision,
                                                std::optional<std::vector<DashboardTab>> newTabs) const {
    DashboardWorkspace out;
    out.version = version;
    out.extra = extra;
    out.updatedAt = stamp;
    out.revision = newRevision.value_or(revision);
    out.tabs = newTabs ? std::move(*newTabs) : tabs;
    return out;
}

// The revision stays unchanged; only the tab list and the time stamp differ from the source.
DashboardWorkspace DashboardWorkspace::withTab(DashboardTab tab, const DateTime& now) const {
    DashboardWorkspace out = *this;
    out.updatedAt = now.toUtc();
    // The search has to finish before `tab` is moved from, since the comparison reads its id.
    auto it = std::find_if(out.tabs.begin(), out.tabs.end(), [&](const auto& t) { return t.id == tab.id; });
    if (it != out.tabs.end())
        *it = std::move(tab);
    else
        out.tabs.push_back(std::move(tab));
    return out;
}

}  // namespace qv
