/*
 * Holds the dashboard workspace as notifier state and turns each edit into one new revision. An
 * edit takes a copy of its tab through requireTab, changes the copy, puts it into a new workspace
 * with withTab and hands that to commit, which publishes and saves it. Nothing shared changes
 * before commit, so an edit that throws earlier leaves the state as it was. Workspaces coming from
 * sync go round commit, because they already have their revision and are already stored. Hooks at
 * the end drop the state when its stored source is cleared.
 */
#include "features/dashboard/application/dashboard_workspace_controller.h"

#include "core/ids/uuid.h"
#include "core/preferences/preferences_service.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/domain/dashboard_display_currencies.h"
#include "features/dashboard/domain/dashboard_placement.h"
#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "platform/fx/display_currencies_provider.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/services/container_hooks.h"
#include "platform/state/provider_container.h"

#include <QMetaObject>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace qv {

namespace {

// Gives a reference into the tab, so writing to it changes that tab. The callers pass the local
// copy from requireTab, which keeps the published workspace untouched until commit.
DashboardLayout& layoutOf(DashboardTab& tab, DashboardOrientation orientation) {
    return orientation == DashboardOrientation::landscape ? tab.landscape : tab.portrait;
}

DashboardTabMeta& metaOf(DashboardTab& tab, DashboardOrientation orientation) {
    return orientation == DashboardOrientation::landscape ? tab.landscapeMeta : tab.portraitMeta;
}

// A copy through the JSON text, so that no widget shares a value with the template.
DashboardJson deepCopy(const DashboardJson& value) {
    // Text that cannot be parsed back gives a default value instead of an error; applyTemplate
    // then replaces props that are not an object.
    auto copy = parseDashboardJson(dashboardJsonText(value));
    return copy ? std::move(*copy) : DashboardJson();
}

DashboardOrientation otherOrientation(DashboardOrientation orientation) {
    return orientation == DashboardOrientation::landscape ? DashboardOrientation::portrait
                                                          : DashboardOrientation::landscape;
}

}  // namespace

// A provider of its own so that the generator can be replaced, for example by one that gives
// predictable ids.
const Provider<DashboardUuidSource> dashboardUuidSourceProvider{
    "dashboardUuidSourceProvider", [](Ref&) -> DashboardUuidSource { return [] { return newUuidV4(); }; }};

// Reads the stored workspace and falls back to the defaults, which take the legacy custom tabs
// into account. Missing or blank text is a normal first start and sets no error; text that is
// there but cannot be parsed does.
DashboardWorkspaceState DashboardWorkspaceController::build() {
    // Watched, so another preferences service builds the state anew. The clock and the id source
    // are only read, so a change to them does not reset the workspace.
    preferences_ = ref().watch(preferencesServiceProvider);
    clock_ = ref().read(clockProvider);
    uuid_ = ref().read(dashboardUuidSourceProvider);
    const auto& stored = preferences_->dashboardWorkspaceJson();
    const auto& legacy = preferences_->navCustomTabsJson();
    DashboardWorkspaceState state;
    if (stored && !isBlank(*stored)) {
        if (auto parsed = DashboardWorkspace::tryParse(stored)) {
            state.workspace = std::move(*parsed);
        } else {
            // The defaults are only shown here, not saved. The unreadable text stays in storage
            // until the next commit replaces it, which also clears the error.
            state.workspace = DashboardWorkspace::defaults(legacy, now());
            state.error = kDashboardInvalidWorkspaceError;
        }
    } else {
        state.workspace = DashboardWorkspace::defaults(legacy, now());
    }
    publishInitialCurrencies(state.workspace);
    return state;
}

// Falls back to the system clock for a call made before build() has set clock_.
DateTime DashboardWorkspaceController::now() const {
    return clock_ ? clock_->nowUtc() : systemClock().nowUtc();
}

// At 2025-01-01 00:00 UTC with a UUID starting 00000001, the id is w_1735689600000000_00000001.
// The UUID part tells apart widgets made within the same microsecond, as happens when a template
// creates several in one go.
std::string DashboardWorkspaceController::newWidgetId() const {
    const auto uuid = uuid_ ? uuid_() : newUuidV4();
    return "w_" + intText(now().microsecondsSinceEpoch()) + "_" + uuid.substr(0, 8);
}

void DashboardWorkspaceController::publishInitialCurrencies(const DashboardWorkspace& workspace) {
    // A provider may not change another while it is being built: defer to the event loop, and only if
    // this notifier is still the live one then.
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    // Bound to the container's context object, so Qt drops the queued call if that object is
    // destroyed first. The weak pointer covers the other case, a notifier that is gone while the
    // container lives on.
    QMetaObject::invokeMethod(
        ref().context(),
        [weak, workspace] {
            auto self = std::static_pointer_cast<DashboardWorkspaceController>(weak.lock());
            if (!self || !self->mounted()) return;
            self->ref().read(displayCurrenciesProvider.notifier())
                ->publish(collectDashboardDisplayCurrencies(workspace));
        },
        Qt::QueuedConnection);
}

// The common end of every edit in this class: a workspace at revision 3 is published and saved as
// 4. It does not compare old and new, so an edit that should leave the revision alone has to
// return before calling it.
void DashboardWorkspaceController::commit(const DashboardWorkspace& workspace) {
    auto next = workspace.copyWith(now(), workspace.revision + 1);
    // Encoded before anything is published, so a failure here leaves the state and the storage as
    // they were.
    const auto text = next.encode();
    setState(DashboardWorkspaceState{next, std::nullopt});
    ref().read(displayCurrenciesProvider.notifier())->publish(collectDashboardDisplayCurrencies(next));
    preferences_->setDashboardWorkspaceJson(text);
}

// Gives a copy, so callers can change it freely. A tab the workspace lacks but the defaults know
// is taken from the defaults and can then be edited; an id known to neither throws before any
// change.
DashboardTab DashboardWorkspaceController::requireTab(const std::string& tabId) const {
    if (const auto* tab = workspace().findTab(tabId)) return *tab;
    const auto defaults = DashboardWorkspace::defaults(std::nullopt, now());
    if (const auto* tab = defaults.findTab(tabId)) return *tab;
    throw std::logic_error("Unknown dashboard tab: " + tabId);
}

void DashboardWorkspaceController::updateTabMeta(int slot, bool enabled, const std::string& icon,
                                                 const std::string& label, DashboardOrientation orientation) {
    // Slot 2 means the tab custom2. A slot without such a tab ends in the exception from
    // requireTab.
    auto tab = requireTab("custom" + intText(slot));
    const auto stamp = now();
    auto& meta = metaOf(tab, orientation);
    meta = meta.copyWith(enabled, icon, trim(label), stamp);
    commit(workspace().withTab(std::move(tab), stamp));
}

// Walks the stored widgets, not the reported ones, so a reported id the layout lacks is ignored.
// Take stored a, b and c, loadedIds a and b, and a report with only a: b was loaded and is now
// missing, so it is dropped; c was never loaded, so it stays. Without loadedIds, both b and c
// would go.
void DashboardWorkspaceController::updateLayoutFromGrid(DashboardOrientation orientation,
                                                        const std::vector<DashboardGridPosition>& positions,
                                                        const std::string& tabId,
                                                        const std::optional<std::vector<std::string>>& loadedIds) {
    auto tab = requireTab(tabId);
    const auto& layout = layoutOf(tab, orientation);
    const auto wasLoaded = [&](const std::string& id) {
        return !loadedIds || std::find(loadedIds->begin(), loadedIds->end(), id) != loadedIds->end();
    };
    // Holds pointers into positions, which the caller keeps alive for the whole call.
    std::unordered_map<std::string, const DashboardGridPosition*> byId;
    for (const auto& p : positions) byId[p.id] = &p;  // a later position wins

    bool changed = false;
    std::vector<DashboardWidgetInstance> widgets;
    widgets.reserve(layout.widgets.size());
    for (const auto& w : layout.widgets) {
        auto it = byId.find(w.id);
        if (it == byId.end()) {
            if (!wasLoaded(w.id)) {
                widgets.push_back(w);
                continue;
            }
            changed = true;
            continue;
        }
        const auto& p = *it->second;
        // A report without a size keeps the stored size text as it is, so a mere move does not
        // alter it.
        const std::string size = p.size ? std::string(storageName(*p.size)) : w.size;
        // A widget with the same place and size is carried over as it stands and does not count as
        // a difference.
        if (p.x == w.x && p.y == w.y && size == w.size) {
            widgets.push_back(w);
            continue;
        }
        changed = true;
        DashboardWidgetInstance::Change change;
        change.x = p.x;
        change.y = p.y;
        change.size = size;
        widgets.push_back(w.copyWith(change));
    }
    // A report that matches the layout ends here. Otherwise every report from the grid would raise
    // the revision, write to storage and make the workspace differ from its backup.
    if (!changed) return;
    const auto stamp = now();
    auto next = layout.copyWith(std::move(widgets), true, false, stamp);
    commit(workspace().withTab(tab.updateLayout(orientation, std::move(next)), stamp));
}

void DashboardWorkspaceController::updateWidget(const DashboardWidgetUpdate& u) {
    auto tab = requireTab(u.tabId);
    const auto& layout = layoutOf(tab, u.orientation);
    const auto* current = layout.find(u.widgetId);
    // An unknown widget is ignored without a commit, whereas an unknown tab has already thrown
    // above.
    if (!current) return;
    const auto stamp = now();
    DashboardWidgetInstance::Change change;
    // The size is always taken from the update, whose default is medium, so a caller that wants to
    // keep the current size has to pass it.
    change.size = std::string(storageName(u.size));
    change.accentColor = u.accentColor;
    if (u.dataSource) change.dataSource = *u.dataSource;
    change.props = u.props ? *u.props : current->props;
    if (u.logicalId && !isBlank(*u.logicalId)) change.logicalId = std::optional<std::string>(trim(*u.logicalId));
    change.updatedAt = stamp;
    // Edits a copy of the list, because layout refers into tab and is still needed as the source
    // of the new layout.
    std::vector<DashboardWidgetInstance> widgets = layout.widgets;
    for (auto& w : widgets)
        if (w.id == u.widgetId) w = w.copyWith(change);
    auto next = layout.copyWith(std::move(widgets), true, false, stamp);
    commit(workspace().withTab(tab.updateLayout(u.orientation, std::move(next)), stamp));
}

// Chooses the size first, then a free cell for it, then the logical id, and commits the widget at
// the end of the list. A missing definition throws before anything is looked up.
std::string DashboardWorkspaceController::addWidget(const DashboardNewWidget& n) {
    if (!n.definition) throw std::invalid_argument("addWidget needs the widget kind's definition");
    auto tab = requireTab(n.tabId);
    const auto& layout = layoutOf(tab, n.orientation);
    const auto& spec = DashboardGridSpec::of(n.orientation);
    // A size the kind does not support gives way to its default. This must come before the search
    // for a cell, which needs the dimensions the widget will really have.
    const auto size = n.definition->supports(n.size) ? n.size : n.definition->defaultSize;
    const auto cells = spec.dimensionsFor(size);
    const auto cell = firstFreePosition(spec, cells.height, layout, cells.width);
    const auto stamp = now();
    const auto id = newWidgetId();

    std::string logicalId;
    // An explicit id wins, trimmed; a blank one counts as absent. Next comes the kind's own rule,
    // which receives the new widget id and is the reason that id is made beforehand. Failing both,
    // the widget stands alone under its own id.
    if (n.logicalId && !isBlank(*n.logicalId))
        logicalId = trim(*n.logicalId);
    else if (n.definition->targetGroupId)
        logicalId = n.definition->targetGroupId(n.props, id);
    else
        logicalId = id;

    DashboardWidgetInstance w;
    w.id = id;
    w.type = n.definition->type;
    w.schemaVersion = 1;
    w.size = std::string(storageName(size));
    w.x = cell.x;
    w.y = cell.y;
    w.updatedAt = stamp;
    w.logicalId = logicalId;
    w.accentColor = n.accentColor;
    w.dataSource = n.dataSource;
    w.props = n.props;
    std::vector<DashboardWidgetInstance> widgets = layout.widgets;
    widgets.push_back(std::move(w));
    auto next = layout.copyWith(std::move(widgets), true, false, stamp);
    commit(workspace().withTab(tab.updateLayout(n.orientation, std::move(next)), stamp));
    return id;
}

// Works in three passes: build the layouts, give related widgets a common logical id, then put all
// layouts into the tab and commit once. The grouping needs every layout finished, since a group
// may span orientations.
std::vector<DashboardOrientation> DashboardWorkspaceController::applyTemplate(
    const std::vector<DashboardOrientation>& orientations, const DashboardWidgetRegistry& registry,
    const std::string& tabId, const DashboardTemplateDefinition& templateDefinition) {
    std::vector<DashboardOrientation> applied;
    // Keeps the first mention of each orientation: portrait, landscape, portrait becomes portrait,
    // landscape.
    for (const auto o : orientations)
        if (std::find(applied.begin(), applied.end(), o) == applied.end()) applied.push_back(o);
    // Tested before the tab is looked up, so an empty list returns quietly even for an unknown tab
    // id.
    if (applied.empty()) return {};
    auto tab = requireTab(tabId);
    const auto stamp = now();

    std::vector<std::pair<DashboardOrientation, DashboardLayout>> layouts;
    for (const auto orientation : applied) {
        DashboardLayout layout;
        layout.configured = true;
        layout.updatedAt = stamp;
        for (const auto& r : resolveDashboardTemplatePlacements(DashboardGridSpec::of(orientation),
                                                                templateDefinition.layout(orientation))) {
            const auto* definition = registry.find(r.placement.widgetType);
            // Positions are already resolved at this point, so skipping an unknown type does not
            // move the other widgets.
            if (!definition) continue;
            DashboardWidgetInstance w;
            w.id = newWidgetId();
            w.type = definition->type;
            w.schemaVersion = 1;
            w.size = std::string(storageName(definition->supports(r.placement.size) ? r.placement.size
                                                                                    : definition->defaultSize));
            w.x = r.x;
            w.y = r.y;
            // A provisional value; widgets that belong to a target group get the shared id further
            // down, the others keep this one.
            w.logicalId = w.id;
            w.accentColor = r.placement.accentColor;
            if (r.placement.dataSource) w.dataSource = deepCopy(*r.placement.dataSource);
            w.props = deepCopy(r.placement.props);
            if (!w.props.is_object()) w.props = DashboardJson::object();
            w.updatedAt = stamp;
            layout.widgets.push_back(std::move(w));
        }
        layouts.emplace_back(orientation, std::move(layout));
    }

    // Target groups: one per type (and weight grouping) over every orientation applied.
    std::vector<std::pair<std::string, std::vector<DashboardWidgetInstance*>>> buckets;
    for (auto& [orientation, layout] : layouts) {
        for (auto& w : layout.widgets) {
            const auto spec = widgetTargetGroupSpecFor(w.props, w.type);
            if (!spec) continue;
            // A type t with a grouping stored as g gives the key t|g, and without a grouping t|,
            // so the two never share a group.
            const auto key = spec->type + "|" + (spec->grouping ? std::string(storageName(*spec->grouping)) : "");
            auto it = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.first == key; });
            if (it == buckets.end()) it = buckets.insert(buckets.end(), {key, {}});
            it->second.push_back(&w);
        }
    }
    // A bucket is created only together with its first member, so front() is valid. A group of one
    // gets a group id as well.
    for (auto& [key, members] : buckets) {
        const auto* first = members.front();
        // The same props and type gave a spec in the loop above, so this one is present too. The
        // new id passed in sets this group apart from those of earlier template runs.
        const auto spec = widgetTargetGroupSpecFor(first->props, first->type, newWidgetId());
        const auto groupId = spec->encode();
        for (auto* w : members) w->logicalId = groupId;
    }

    // Moves the layouts out, which ends the use of the pointers in buckets; the logical ids have
    // to be set before this.
    for (auto& [orientation, layout] : layouts) tab = tab.updateLayout(orientation, std::move(layout));
    commit(workspace().withTab(std::move(tab), stamp));
    return applied;
}

void DashboardWorkspaceController::removeWidget(DashboardOrientation orientation, const std::string& tabId,
                                                const std::string& widgetId) {
    auto tab = requireTab(tabId);
    const auto& layout = layoutOf(tab, orientation);
    // Removing a widget that is not there, for instance a second time, causes no new revision.
    if (!layout.find(widgetId)) return;
    const auto stamp = now();
    auto next = layout.withoutWidget(widgetId, stamp);
    commit(workspace().withTab(tab.updateLayout(orientation, std::move(next)), stamp));
}

// Commits without asking whether the layout was already empty, so each call counts as a change.
void DashboardWorkspaceController::resetOrientation(DashboardOrientation orientation, const std::string& tabId) {
    auto tab = requireTab(tabId);
    const auto stamp = now();
    commit(workspace().withTab(tab.updateLayout(orientation, DashboardLayout::empty(stamp)), stamp));
}

// The caption is copied and committed in every case. The result speaks only of the layout, so
// false does not mean that nothing changed.
bool DashboardWorkspaceController::reuseFromOtherOrientation(const std::string& tabId,
                                                             DashboardOrientation orientation) {
    auto tab = requireTab(tabId);
    const auto other = otherOrientation(orientation);
    const auto stamp = now();
    metaOf(tab, orientation) = tab.meta(other).clone(stamp);
    const auto& source = tab.layout(other);
    const bool usable = source.configured && !source.invalid;
    if (usable) {
        // Cloned under new ids, so that the same widget id does not stand in both orientations and
        // each copy can be edited alone.
        auto copy = source.clone([this] { return newWidgetId(); }, stamp);
        // Adapted because the two orientations have different grids, so positions from one need
        // not fit the other.
        layoutOf(tab, orientation) = adaptLayoutForOrientation(copy, other, orientation);
    }
    commit(workspace().withTab(std::move(tab), stamp));
    return usable;
}

// Leaves the revision as sync decided it; going through commit would turn a restored 6 into 7 and
// make it look like a local change. The caller must have saved the workspace already. Any earlier
// read error is cleared, and the display currencies are refreshed as in commit.
void DashboardWorkspaceController::replaceFromSync(DashboardWorkspace next) {
    setState(DashboardWorkspaceState{next, std::nullopt});
    ref().read(displayCurrenciesProvider.notifier())->publish(collectDashboardDisplayCurrencies(next));
}

const NotifierProvider<DashboardWorkspaceController> dashboardWorkspaceProvider{"dashboardWorkspaceProvider"};

namespace {

// The workspace is read from storage again once what it was made from is gone.
void forgetDashboardWorkspace(ProviderContainer& c) {
    // The notice and the pending flag describe the workspace that is being dropped, so they are
    // invalidated along with it.
    c.invalidate(dashboardWorkspaceProvider);
    c.invalidate(dashboardSyncNoticeProvider);
    c.invalidate(dashboardPendingBackupProvider);
}

// Registered when the program's static objects are set up, so no other code has to call it.
const ContainerHookRegistration dashboardFactoryResetHook(factoryResetHooks(), forgetDashboardWorkspace);
// The tabs made from the workspace follow it.
const ContainerHookRegistration dashboardLocalDataClearedHook(localDataClearedHooks(), [](ProviderContainer& c) {
    // The stored configuration is cleared before the invalidation. In the opposite order, a
    // rebuild in between could read the old text and bring the workspace back.
    c.read(preferencesServiceProvider)->clearDashboardConfiguration();
    forgetDashboardWorkspace(c);
});

}  // namespace

}  // namespace qv
