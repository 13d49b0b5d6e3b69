/*
 * Turns group ids into specs and back, and gathers live target records into the groups that
 * widgets share. Parsing cuts an id at its bars, picks the layout from the first piece and accepts
 * only that layout's exact piece count; encode writes the same layout. buildDashboardTargetGroups
 * buckets the records by trimmed logical id, parses each bucket's id, attaches the widgets whose
 * effective logical id is the same text, and sorts last, because the sort reads the targets
 * already stored in each group.
 */
#include "features/dashboard/domain/widget_target_group.h"

#include "core/text/strings.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

bool hasGroups(std::string_view type) {
    return type == kHoldingsDetailWidgetType || type == kHoldingsPnlWidgetType;
}

// Empty pieces are kept, so "a||b" gives three pieces and text without a bar gives one. The pieces
// are views into text, which must outlive them.
std::vector<std::string_view> splitAtBars(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto bar = text.find('|', start);
        pieces.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return pieces;
        start = bar + 1;
    }
}

}  // namespace

std::string_view storageName(HoldingsWeightGrouping grouping) {
    switch (grouping) {
        case HoldingsWeightGrouping::asset: return "asset";
        case HoldingsWeightGrouping::account: return "account";
        case HoldingsWeightGrouping::risk: break;
    }
    // Reached by risk, and by a value outside the enumerators.
    return "risk";
}

std::optional<HoldingsWeightGrouping> holdingsWeightGroupingFromText(std::string_view text) {
    const auto trimmed = trimView(text);
    // Matching goes through storageName, so reading and writing cannot drift apart. Case counts: "
    // risk " matches, "Risk" does not.
    for (const auto g : {HoldingsWeightGrouping::asset, HoldingsWeightGrouping::account, HoldingsWeightGrouping::risk})
        if (storageName(g) == trimmed) return g;
    return std::nullopt;
}

std::optional<HoldingsWeightGrouping> holdingsWeightGroupingTryParse(const DashboardJson& value) {
    if (value.is_null()) return std::nullopt;
    return holdingsWeightGroupingFromText(dashboardJsonTextOf(value));
}

std::string WidgetTargetGroupSpec::encode() const {
    const auto id = trimView(uniqueId);
    if (type == kHoldingsWeightWidgetType) {
        // A missing grouping still writes its bar, so the piece count stays at three.
        const auto g = grouping ? storageName(*grouping) : std::string_view();
        return type + "|" + std::string(g) + "|" + std::string(id);
    }
    return type + "|" + std::string(id);
}

std::optional<WidgetTargetGroupSpec> parseWidgetTargetGroupId(std::optional<std::string_view> text) {
    // None becomes empty text here, so none, empty and blank input all leave at the next check.
    const auto trimmed = trimView(text.value_or(std::string_view()));
    if (trimmed.empty()) return std::nullopt;
    const auto pieces = splitAtBars(trimmed);
    if (pieces.size() < 2) return std::nullopt;
    const std::string type(trimView(pieces[0]));
    if (type == kHoldingsWeightWidgetType) {
        // The count is exact, so a unique id that itself holds a bar makes a fourth piece and is
        // refused, not cut short.
        if (pieces.size() != 3) return std::nullopt;
        const auto grouping = holdingsWeightGroupingFromText(pieces[1]);
        const auto uniqueId = trimView(pieces[2]);
        if (!grouping || uniqueId.empty()) return std::nullopt;
        return WidgetTargetGroupSpec{type, std::string(uniqueId), grouping};
    }
    if (hasGroups(type)) {
        // Reading the second piece before the count test is fine, since fewer than two pieces has
        // already returned.
        const auto uniqueId = trimView(pieces[1]);
        if (pieces.size() != 2 || uniqueId.empty()) return std::nullopt;
        return WidgetTargetGroupSpec{type, std::string(uniqueId), std::nullopt};
    }
    return std::nullopt;
}

std::optional<WidgetTargetGroupSpec> widgetTargetGroupSpecFor(const DashboardJson& props, std::string_view type,
                                                              const std::string& uniqueId) {
    if (type == kHoldingsWeightWidgetType) {
        std::optional<HoldingsWeightGrouping> grouping;
        if (const auto* stored = dashboardMember(props, "grouping")) grouping = holdingsWeightGroupingTryParse(*stored);
        // The unique id is taken as given. Left empty, it encodes to an id that
        // parseWidgetTargetGroupId refuses.
        return WidgetTargetGroupSpec{std::string(type), uniqueId, grouping.value_or(HoldingsWeightGrouping::asset)};
    }
    if (hasGroups(type)) return WidgetTargetGroupSpec{std::string(type), uniqueId, std::nullopt};
    return std::nullopt;
}

DateTime DashboardTargetGroup::updatedAt() const {
    // Starting from none, not from the epoch, lets a target dated before the epoch still be the
    // latest.
    std::optional<DateTime> latest;
    for (const auto& t : targets)
        if (!latest || *latest < t.updatedAt) latest = t.updatedAt;
    return latest.value_or(DateTime::fromMicrosecondsSinceEpoch(0, true));
}

bool DashboardTargetGroup::matches(std::string_view type, std::optional<HoldingsWeightGrouping> grouping) const {
    if (spec.type != type) return false;
    // The grouping argument is ignored for the other types. For the weight type, none equals only
    // a spec that has no grouping.
    return type != kHoldingsWeightWidgetType || spec.grouping == grouping;
}

std::vector<DashboardTargetGroup> buildDashboardTargetGroups(const std::vector<WidgetTargetRecord>& targets,
                                                             const DashboardWorkspace& workspace) {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<WidgetTargetRecord>> buckets;
    for (const auto& t : targets) {
        auto key = trim(t.logicalId);
        if (key.empty()) continue;
        auto [it, inserted] = buckets.try_emplace(key);
        // Each key enters order once, at its first target, so the buckets can be moved out later
        // without one being read twice.
        if (inserted) order.push_back(key);
        it->second.push_back(t);
    }
    if (order.empty()) return {};

    std::unordered_map<std::string, std::vector<WidgetTargetGroupUsage>> usages;
    for (const auto& tab : workspace.tabs)
        for (const auto orientation : {DashboardOrientation::portrait, DashboardOrientation::landscape})
            for (const auto& w : tab.layout(orientation).widgets)
                usages[w.effectiveLogicalId()].push_back({tab.id, orientation, w});

    std::vector<DashboardTargetGroup> groups;
    for (const auto& key : order) {
        // The key is trimmed only at its ends, so "holdings_pnl| x" and "holdings_pnl|x" parse to
        // equal specs yet stay two groups, each with the usages stored under its own spelling.
        auto spec = parseWidgetTargetGroupId(key);
        if (!spec) continue;
        DashboardTargetGroup g;
        g.logicalId = key;
        g.spec = std::move(*spec);
        g.targets = std::move(buckets[key]);
        // Records with equal subject and target keys keep their input order.
        std::stable_sort(g.targets.begin(), g.targets.end(), [](const auto& a, const auto& b) {
            if (const int c = compareUtf16(a.subjectKey, b.subjectKey)) return c < 0;
            return compareUtf16(a.targetKey, b.targetKey) < 0;
        });
        if (auto u = usages.find(key); u != usages.end()) g.usages = u->second;
        groups.push_back(std::move(g));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DashboardTargetGroup& a, const DashboardTargetGroup& b) {
        // Each comparison works the latest update out again from the targets; nothing is cached in
        // the group.
        const auto ua = a.updatedAt().microsecondsSinceEpoch(), ub = b.updatedAt().microsecondsSinceEpoch();
        if (ua != ub) return ua > ub;
        return compareUtf16(a.logicalId, b.logicalId) < 0;
    });
    return groups;
}

}  // namespace qv
