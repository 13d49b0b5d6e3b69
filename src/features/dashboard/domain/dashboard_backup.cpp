/*
 * Converts the backup document to and from JSON text and merges three workspaces unit by unit.
 * Building a plan compares the fingerprint of each unit on both sides with the base, stores the
 * outcome as flags and lists the conflicts; resolving reads those flags and the caller's choices
 * to copy each unit from one side. The plan owns copies of its inputs, so it can be resolved
 * repeatedly with different choices. Extra members take no part in conflicts and are simply laid
 * over each other, local last.
 */
#include "features/dashboard/domain/dashboard_backup.h"

#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {

namespace {

// Fixes the tab order of the merged workspace: local tabs first, then those only the remote adds,
// then those only the base has. Local home, custom1 with remote home, custom9 and base home,
// custom2 gives home, custom1, custom9, custom2.
std::vector<std::string> mergeTabIds(const DashboardWorkspace* base, const DashboardWorkspace& local,
                                     const DashboardWorkspace& remote) {
    std::vector<std::string> ids;
    auto add = [&](const DashboardWorkspace& ws) {
        for (const auto& tab : ws.tabs)
            if (std::find(ids.begin(), ids.end(), tab.id) == ids.end()) ids.push_back(tab.id);
    };
    add(local);
    add(remote);
    if (base) add(*base);
    return ids;
}

// Later sources overwrite earlier ones; a name keeps the place it first had.
void overlay(DashboardJson& into, const DashboardJson& from) {
    // A source that is no object, null included, leaves the target untouched. Names are only added
    // or overwritten, never removed.
    if (!from.is_object()) return;
    for (const auto& [name, value] : from.items()) into[name] = value;
}

// The canonical text of one unit of a tab; that of the empty object without a tab.
std::string unitFingerprint(const DashboardTab* tab, DashboardMergeUnit unit) {
    // This text is compared with real fingerprints, so two sides that both lack the tab count as
    // equal, and a tab absent from one side normally counts as a change.
    if (!tab) return "{}";
    switch (unit) {
    case DashboardMergeUnit::portraitMeta:
        return tab->portraitMeta.fingerprint();
    case DashboardMergeUnit::portrait:
        return tab->portrait.fingerprint();
    case DashboardMergeUnit::landscapeMeta:
        return tab->landscapeMeta.fingerprint();
    default:
        return tab->landscape.fingerprint();
    }
}

// A unit as reading it back from its JSON gives it: a side without the tab gives the reader's defaults of
// an empty object; the damage flag is not stored, and a layout with widgets is configured.
void takeUnit(DashboardTab& into, const DashboardTab* from, DashboardMergeUnit unit) {
    static const DashboardJson kEmpty = DashboardJson::object();
    switch (unit) {
    case DashboardMergeUnit::portraitMeta:
        into.portraitMeta = from ? from->portraitMeta : DashboardTabMeta::fromJson(&kEmpty);
        return;
    case DashboardMergeUnit::landscapeMeta:
        into.landscapeMeta = from ? from->landscapeMeta : DashboardTabMeta::fromJson(&kEmpty);
        return;
    default: {
        auto& layout = unit == DashboardMergeUnit::portrait ? into.portrait : into.landscape;
        if (from) {
            layout = unit == DashboardMergeUnit::portrait ? from->portrait : from->landscape;
            layout.invalid = false;
            // The flag is only ever raised: a layout with widgets becomes configured, while an
            // empty one keeps the flag it had.
            layout.configured = layout.configured || !layout.widgets.empty();
        } else {
            layout = DashboardLayout::fromJson(&kEmpty);
        }
    }
    }
}

}  // namespace

// ---- document ----

DashboardJson DashboardBackup::toJson() const {
    // The members are set in the order in which encode writes them. Both forms must give the same
    // text, so a member added here has to be added there at the same place.
    DashboardJson out = DashboardJson::object();
    out["schema"] = kDashboardBackupSchema;
    out["version"] = version;
    out["revision"] = revision;
    out["deviceId"] = deviceId;
    out["exportedAt"] = dashboardTimeText(exportedAt);
    out["baseRevision"] = baseRevision;
    out["workspace"] = workspace.toJson();
    return out;
}

// Builds the text piece by piece. Strings go through the JSON string writer, which quotes them,
// while numbers and the workspace, already JSON text, are appended as they are.
std::string DashboardBackup::encode() const {
    std::string out = "{\"schema\":";
    appendDashboardJsonString(out, kDashboardBackupSchema);
    out += ",\"version\":" + intText(version);
    out += ",\"revision\":" + intText(revision);
    out += ",\"deviceId\":";
    appendDashboardJsonString(out, deviceId);
    out += ",\"exportedAt\":";
    appendDashboardJsonString(out, dashboardTimeText(exportedAt));
    out += ",\"baseRevision\":" + intText(baseRevision);
    out += ",\"workspace\":" + workspace.encode() + "}";
    return out;
}

// Only upper limits are tested, so older documents pass. A version 3 document holding a version 4
// workspace does not. Parsing accepts newer documents, so a caller has to ask this separately
// before using one.
bool DashboardBackup::isForThisVersion() const {
    return version <= kDashboardBackupVersion && workspace.version <= 3;
}

// Only absent or blank text is reported as missing; text that is there but cannot be used is
// invalid. The checks go from the outside in: JSON object, schema, version, workspace.
DashboardBackupParseResult parseDashboardBackup(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return {DashboardBackupStatus::missing, std::nullopt};
    const DashboardBackupParseResult invalid{DashboardBackupStatus::invalid, std::nullopt};
    // An exception from one of the readers below becomes the invalid status, which keeps the
    // promise that callers get a result and no throw.
    try {
        auto decoded = parseDashboardJson(*text);
        if (!decoded || !decoded->is_object()) return invalid;
        const auto* schema = dashboardMember(*decoded, "schema");
        // The type is tested before the text is taken, since asking a non-string for its string
        // throws. The match is exact: other case or a leading space is refused.
        if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kDashboardBackupSchema)
            return invalid;
        // The fallback 0 sends an absent or unreadable version into the refusal below. The reading
        // is lenient otherwise: 3.9 counts as 3.
        const auto version = dashboardLenientInt(dashboardMember(*decoded, "version"), 0);
        if (version <= 0) return invalid;
        const auto* workspace = dashboardMember(*decoded, "workspace");
        if (!workspace || !workspace->is_object()) return invalid;

        DashboardBackup backup;
        backup.version = version;
        // Has to be read before the revision, whose fallback is the workspace's own: without a
        // document revision, a workspace at revision 4 gives a backup at revision 4.
        backup.workspace = DashboardWorkspace::fromJson(*workspace);
        backup.revision = dashboardLenientInt(dashboardMember(*decoded, "revision"), backup.workspace.revision);
        const auto* deviceId = dashboardMember(*decoded, "deviceId");
        // Absent and null both give an empty text; other kinds are turned into text, so the number
        // 12 becomes "12".
        backup.deviceId = deviceId && !deviceId->is_null() ? dashboardJsonTextOf(*deviceId) : "";
        backup.exportedAt = dashboardLenientDate(dashboardMember(*decoded, "exportedAt"));
        backup.baseRevision = dashboardLenientInt(dashboardMember(*decoded, "baseRevision"), 0);
        return {DashboardBackupStatus::parsed, std::move(backup)};
    } catch (const std::exception&) {
        return invalid;
    }
}

// ---- merge ----

const char* dashboardMergeUnitName(DashboardMergeUnit unit) {
    // These names are part of the conflict keys under which callers hand in choices. If a name
    // changed, a choice under the old key would no longer be found and local would be taken.
    switch (unit) {
    case DashboardMergeUnit::portraitMeta:
        return "portraitMeta";
    case DashboardMergeUnit::portrait:
        return "portrait";
    case DashboardMergeUnit::landscapeMeta:
        return "landscapeMeta";
    default:
        return "landscape";
    }
}

std::string DashboardConflict::key() const {
    return tabId + "/" + dashboardMergeUnitName(unit);
}

DashboardJson dashboardUnitJson(const DashboardTab* tab, DashboardMergeUnit unit) {
    if (!tab) return DashboardJson::object();
    switch (unit) {
    case DashboardMergeUnit::portraitMeta:
        return tab->portraitMeta.toJson();
    case DashboardMergeUnit::portrait:
        return tab->portrait.toJson();
    case DashboardMergeUnit::landscapeMeta:
        return tab->landscapeMeta.toJson();
    default:
        return tab->landscape.toJson();
    }
}

// With base x, local y and remote x, only local changed. With local y and remote z, both changed
// and differ, which is a conflict. With y on both sides, both changed but agree, so there is
// nothing to decide.
DashboardMergePlan DashboardMergePlan::build(const std::optional<DashboardWorkspace>& base,
                                             const DashboardWorkspace& local, const DashboardWorkspace& remote) {
    DashboardMergePlan plan;
    plan.local_ = local;
    plan.remote_ = remote;
    plan.base_ = base;
    const DashboardWorkspace* basePtr = base ? &*base : nullptr;
    for (const auto& id : mergeTabIds(basePtr, local, remote)) {
        TabUnits tab;
        tab.id = id;
        // Without a base this stays null and the base fingerprint is "{}". A tab on both sides
        // then counts as changed on both and conflicts wherever they differ, while a tab on one
        // side only is a one-sided change.
        const auto* baseTab = basePtr ? basePtr->findTab(id) : nullptr;
        const auto* localTab = local.findTab(id);
        const auto* remoteTab = remote.findTab(id);
        // The position in units stands for the unit at the same position in kDashboardMergeUnits.
        // The loop in resolve relies on the same pairing, and both need the array to hold four
        // entries.
        for (int i = 0; i < 4; ++i) {
            const auto unit = kDashboardMergeUnits[i];
            Unit& u = tab.units[i];
            const auto baseFp = unitFingerprint(baseTab, unit);
            const auto localFp = unitFingerprint(localTab, unit);
            const auto remoteFp = unitFingerprint(remoteTab, unit);
            u.localChanged = localFp != baseFp;
            u.remoteChanged = remoteFp != baseFp;
            u.localEqualsRemote = localFp == remoteFp;
            // Conflicts are listed in tab order and, within a tab, in unit order.
            if (u.localChanged && u.remoteChanged && !u.localEqualsRemote) plan.conflicts_.push_back({id, unit});
        }
        plan.tabs_.push_back(std::move(tab));
    }
    return plan;
}

DashboardWorkspace DashboardMergePlan::resolve(const DashboardConflictChoices& choices, const DateTime& now) const {
    const DashboardWorkspace* basePtr = base_ ? &*base_ : nullptr;
    DashboardWorkspace out;
    out.version = 3;
    // One more than the largest, so the result ranks above every input: local 7, remote 9 and base
    // 5 give 10.
    out.revision = std::max({local_.revision, remote_.revision, base_ ? base_->revision : 0}) + 1;
    out.updatedAt = now.toUtc();
    for (const auto& tab : tabs_) {
        const auto* localTab = local_.findTab(tab.id);
        const auto* remoteTab = remote_.findTab(tab.id);
        DashboardTab merged;
        merged.id = tab.id;
        // The later source wins, so local beats remote and remote beats base. A member that only
        // the base still has is kept.
        if (const auto* t = basePtr ? basePtr->findTab(tab.id) : nullptr) overlay(merged.extra, t->extra);
        if (remoteTab) overlay(merged.extra, remoteTab->extra);
        if (localTab) overlay(merged.extra, localTab->extra);
        for (int i = 0; i < 4; ++i) {
            const auto unit = kDashboardMergeUnits[i];
            const Unit& u = tab.units[i];
            bool takeRemote = false;
            if (!u.localChanged && u.remoteChanged && !u.localEqualsRemote) {
                takeRemote = true;
            } else if (u.localChanged && u.remoteChanged && !u.localEqualsRemote) {
                // Only a choice of remote under exactly this key switches sides; no entry means
                // local. Entries for units that are not in conflict are never looked up.
                auto it = choices.find(DashboardConflict{tab.id, unit}.key());
                takeRemote = it != choices.end() && it->second == DashboardConflictChoice::remote;
            }
            // The chosen side may lack the tab, in which case the null pointer makes takeUnit fill
            // in defaults. Units are chosen separately, so one tab can mix both sides.
            takeUnit(merged, takeRemote ? remoteTab : localTab, unit);
        }
        // Every tab id of the plan yields one tab here.
        out.tabs.push_back(std::move(merged));
    }
    // Members of the workspace itself follow the same precedence as those of a tab.
    DashboardJson extra = DashboardJson::object();
    if (basePtr) overlay(extra, basePtr->extra);
    overlay(extra, remote_.extra);
    overlay(extra, local_.extra);
    out.extra = std::move(extra);
    return out;
}

}  // namespace qv
