/*
 * Writes dashboard values straight into one growing string, without building a JSON tree first.
 * There are two forms: the compact one is for storage and keeps kept members first and fields in
 * toJson() order, the canonical one is for comparison and sorts members by name and omits the time
 * stamps. In both, a workspace calls its tabs, a tab its captions and layouts, and a layout its
 * widgets, each appending where the last one stopped. The fingerprints are the canonical text
 * returned as a string, so comparing content is a string comparison.
 */
#include "features/dashboard/domain/dashboard_workspace.h"

#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {

namespace {

// One member of an object's canonical form: a kept extra member, or an interpreted field by number.
struct CanonicalMember {
    // The name and value only point into the extra object or the field table, so both must stay
    // unchanged until the object is written. A null `value` marks an interpreted field; kept
    // members carry field -1, which is not used.
    std::string_view name;
    const DashboardJson* value;
    int field;
};

// The canonical object of `extra` plus the interpreted fields (given in sorted order, "updatedAt" left
// out): members sorted by name in UTF-16 order, extra values canonical, fields written by writeField.
template <std::size_t N, class WriteField>
void appendCanonicalObject(std::string& out, const DashboardJson& extra, const std::string_view (&fields)[N],
                           WriteField&& writeField) {
    // Small objects avoid an allocation. A widget has 9 fields, so up to 7 extra members fit in
    // the 16 places; an eighth makes 17 and moves the list to the heap.
    CanonicalMember local[16];
    std::vector<CanonicalMember> heap;
    CanonicalMember* members = local;
    std::size_t count = 0;
    const std::size_t extraCount = extra.is_object() ? extra.size() : 0;
    if (N + extraCount > 16) {
        heap.resize(N + extraCount);
        members = heap.data();
    }
    // Nothing here checks the extra names against `fields`, so `extra` must not hold an
    // interpreted name, or that member would appear twice. The reading code ensures this by
    // leaving those names out of `extra`.
    if (extraCount > 0)
        for (const auto& [name, value] : extra.items())
            if (name != "updatedAt") members[count++] = {name, &value, -1};
    // The position in `fields` is the number later passed to writeField, so a caller's table and
    // its case numbers must change together.
    for (std::size_t i = 0; i < N; ++i) members[count++] = {fields[i], nullptr, static_cast<int>(i)};
    // With no extra member added, the fields are written in the order given, which is why each
    // table must already be sorted. An unsorted table would give different text depending on
    // whether extra members exist.
    if (count > N)
        std::sort(members, members + count, [](const CanonicalMember& a, const CanonicalMember& b) {
            return compareUtf16(a.name, b.name) < 0;
        });
    out += '{';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        appendDashboardJsonString(out, members[i].name);
        out += ':';
        // This tests the pointer, not the JSON value: a kept member that holds JSON null has a
        // non-null pointer and is written as a value.
        if (members[i].value)
            appendDashboardCanonical(out, *members[i].value);
        else
            writeField(members[i].field);
    }
    out += '}';
}

// The compact widget form uses this as well, since text and null look the same in both forms.
void appendCanonicalText(std::string& out, const std::optional<std::string>& value) {
    if (value)
        appendDashboardJsonString(out, *value);
    else
        out += "null";
}

// Items keyed by id, sorted by id in UTF-16 order.
template <class T>
void appendCanonicalById(std::string& out, const std::vector<T>& items) {
    // Sorting pointers leaves the items where they are and avoids copying them. Two lists with the
    // same items in a different insertion order give the same text, so order alone is not a change
    // in content. Ids must be unique, as equal ones would have no fixed order.
    std::vector<const T*> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items) sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) { return compareUtf16(a->id, b->id) < 0; });
    out += '{';
    bool first = true;
    for (const auto* item : sorted) {
        if (!first) out += ',';
        first = false;
        appendDashboardJsonString(out, item->id);
        out += ':';
        item->appendCanonical(out);
    }
    out += '}';
}

// Writes `{`, the extra members (those not named in `fields`) in their order, and returns whether one was
// written; the caller writes the interpreted members and `}`.
template <std::size_t N>
bool appendExtraMembers(std::string& out, const DashboardJson& extra, const std::string_view (&fields)[N]) {
    out += '{';
    bool any = false;
    // The opening brace is already written at this point, so the caller can close the object even
    // when `extra` is not one.
    if (!extra.is_object()) return any;
    for (const auto& [name, value] : extra.items()) {
        // Skipping these names prevents a duplicate, as the caller writes each of them itself
        // afterwards.
        if (std::find(std::begin(fields), std::end(fields), name) != std::end(fields)) continue;
        if (any) out += ',';
        any = true;
        appendDashboardJsonString(out, name);
        out += ':';
        appendDashboardJsonText(out, value);
    }
    return any;
}

// `,"name":` (without the comma for the first member).
void appendMemberName(std::string& out, bool& any, std::string_view name) {
    // The flag is shared by reference, so the comma state carries over from the extra members to
    // the fields. Without extra members a widget starts {"type": and continues with
    // ,"schemaVersion": from the second field on.
    if (any) out += ',';
    any = true;
    appendDashboardJsonString(out, name);
    out += ':';
}

void appendTimeText(std::string& out, const DateTime& value) {
    appendDashboardJsonString(out, dashboardTimeText(value));
}

}  // namespace

// ---- compact forms ----

void DashboardWidgetInstance::appendJson(std::string& out) const {
    // Here the table only filters the extra members; the order of the output is that of the calls
    // below, which has to follow toJson(). A new field needs an entry in this table as well as its
    // own write.
    static constexpr std::string_view kFields[] = {"type",      "schemaVersion", "size", "x", "y", "logicalId",
                                                   "accentColor", "dataSource",  "props", "updatedAt"};
    bool any = appendExtraMembers(out, extra, kFields);
    appendMemberName(out, any, "type");
    appendDashboardJsonString(out, type);
    appendMemberName(out, any, "schemaVersion");
    out += intText(schemaVersion);
    appendMemberName(out, any, "size");
    appendDashboardJsonString(out, size);
    appendMemberName(out, any, "x");
    out += intText(x);
    appendMemberName(out, any, "y");
    out += intText(y);
    appendMemberName(out, any, "logicalId");
    appendCanonicalText(out, logicalId);
    appendMemberName(out, any, "accentColor");
    appendCanonicalText(out, accentColor);
    appendMemberName(out, any, "dataSource");
    if (dataSource)
        appendDashboardJsonText(out, *dataSource);
    else
        out += "null";
    appendMemberName(out, any, "props");
    appendDashboardJsonText(out, props);
    appendMemberName(out, any, "updatedAt");
    appendTimeText(out, updatedAt);
    out += '}';
}

// The `invalid` flag is not written. Widgets follow in their insertion order, unlike in the
// canonical form.
void DashboardLayout::appendJson(std::string& out) const {
    static constexpr std::string_view kFields[] = {"configured", "updatedAt", "widgets"};
    bool any = appendExtraMembers(out, extra, kFields);
    appendMemberName(out, any, "configured");
    out += configured ? "true" : "false";
    appendMemberName(out, any, "updatedAt");
    appendTimeText(out, updatedAt);
    appendMemberName(out, any, "widgets");
    out += '{';
    bool first = true;
    for (const auto& w : widgets) {
        if (!first) out += ',';
        first = false;
        appendDashboardJsonString(out, w.id);
        out += ':';
        w.appendJson(out);
    }
    // The first brace closes the widget map, the second the layout.
    out += "}}";
}

void DashboardTabMeta::appendJson(std::string& out) const {
    static constexpr std::string_view kFields[] = {"label", "icon", "enabled", "updatedAt"};
    bool any = appendExtraMembers(out, extra, kFields);
    appendMemberName(out, any, "label");
    appendDashboardJsonString(out, label);
    appendMemberName(out, any, "icon");
    appendDashboardJsonString(out, icon);
    appendMemberName(out, any, "enabled");
    out += enabled ? "true" : "false";
    appendMemberName(out, any, "updatedAt");
    appendTimeText(out, updatedAt);
    out += '}';
}

void DashboardTab::appendJson(std::string& out) const {
    // A tab has no time stamp of its own, so an "updatedAt" among its extra members is written
    // here, while the canonical form leaves it out. The id is written by encode() as the member
    // name.
    static constexpr std::string_view kFields[] = {"portraitMeta", "landscapeMeta", "portrait", "landscape"};
    bool any = appendExtraMembers(out, extra, kFields);
    appendMemberName(out, any, "portraitMeta");
    portraitMeta.appendJson(out);
    appendMemberName(out, any, "landscapeMeta");
    landscapeMeta.appendJson(out);
    appendMemberName(out, any, "portrait");
    portrait.appendJson(out);
    appendMemberName(out, any, "landscape");
    landscape.appendJson(out);
    out += '}';
}

// ---- canonical forms ----

void DashboardWidgetInstance::appendCanonical(std::string& out) const {
    // The case numbers below are positions in this sorted table: 0 is "accentColor", 5 is "size",
    // and 8, "y", is the default case. Inserting a name shifts every later number.
    static constexpr std::string_view kFields[] = {"accentColor", "dataSource", "logicalId", "props", "schemaVersion",
                                                   "size",        "type",       "x",         "y"};
    appendCanonicalObject(out, extra, kFields, [&](int field) {
        switch (field) {
        case 0:
            return appendCanonicalText(out, accentColor);
        case 1:
            if (dataSource)
                appendDashboardCanonical(out, *dataSource);
            else
                out += "null";
            return;
        case 2:
            return appendCanonicalText(out, logicalId);
        case 3:
            return appendDashboardCanonical(out, props);
        case 4:
            out += intText(schemaVersion);
            return;
        case 5:
            return appendDashboardJsonString(out, size);
        case 6:
            return appendDashboardJsonString(out, type);
        case 7:
            out += intText(x);
            return;
        default:
            out += intText(y);
        }
    });
}

void DashboardLayout::appendCanonical(std::string& out) const {
    // Neither `invalid` nor the time stamp is included, so layouts that differ only in those have
    // equal fingerprints.
    static constexpr std::string_view kFields[] = {"configured", "widgets"};
    appendCanonicalObject(out, extra, kFields, [&](int field) {
        if (field == 0)
            out += configured ? "true" : "false";
        else
            appendCanonicalById(out, widgets);
    });
}

std::string DashboardLayout::fingerprint() const {
    std::string out;
    // The reservation is only an estimate to save regrowth: 10 widgets reserve 256 + 3200 = 3456
    // bytes, and longer text still fits by growing.
    out.reserve(256 + widgets.size() * 320);
    appendCanonical(out);
    return out;
}

void DashboardTabMeta::appendCanonical(std::string& out) const {
    // Field 0 is the flag, 1 the icon and 2 the label; the last two share one branch below.
    static constexpr std::string_view kFields[] = {"enabled", "icon", "label"};
    appendCanonicalObject(out, extra, kFields, [&](int field) {
        if (field == 0)
            out += enabled ? "true" : "false";
        else
            appendDashboardJsonString(out, field == 1 ? icon : label);
    });
}

std::string DashboardTabMeta::fingerprint() const {
    std::string out;
    appendCanonical(out);
    return out;
}

void DashboardTab::appendCanonical(std::string& out) const {
    // Each part goes through its own canonical form, which is how the time stamps of captions,
    // layouts and widgets drop out at every level.
    static constexpr std::string_view kFields[] = {"landscape", "landscapeMeta", "portrait", "portraitMeta"};
    appendCanonicalObject(out, extra, kFields, [&](int field) {
        switch (field) {
        case 0:
            return landscape.appendCanonical(out);
        case 1:
            return landscapeMeta.appendCanonical(out);
        case 2:
            return portrait.appendCanonical(out);
        default:
            return portraitMeta.appendCanonical(out);
        }
    });
}

// ---- the workspace's forms ----

std::string DashboardWorkspace::encode() const {
    static constexpr std::string_view kFields[] = {"version", "revision", "updatedAt", "tabs"};
    std::string out;
    // Sized for full tabs so that long text is seldom moved: four tabs reserve 1024 + 240000 =
    // 241024 bytes up front.
    out.reserve(1024 + tabs.size() * 60000);
    bool any = appendExtraMembers(out, extra, kFields);
    appendMemberName(out, any, "version");
    out += intText(version);
    appendMemberName(out, any, "revision");
    out += intText(revision);
    appendMemberName(out, any, "updatedAt");
    appendTimeText(out, updatedAt);
    appendMemberName(out, any, "tabs");
    out += '{';
    bool first = true;
    for (const auto& tab : tabs) {
        if (!first) out += ',';
        first = false;
        appendDashboardJsonString(out, tab.id);
        out += ':';
        tab.appendJson(out);
    }
    out += "}}";
    return out;
}

// The version counts as content, but the revision and all interpreted time stamps do not. Saving
// the same tabs again under a higher revision therefore gives the same text, and
// hasSameContentAs() reports them as equal.
std::string DashboardWorkspace::contentFingerprint() const {
    static constexpr std::string_view kFields[] = {"tabs", "version"};  // "revision" does not count
    std::string out;
    out.reserve(1024 + tabs.size() * 40000);
    appendCanonicalObject(out, extra, kFields, [&](int field) {
        if (field == 0)
            appendCanonicalById(out, tabs);
        else
            out += intText(version);
    });
    return out;
}

}  // namespace qv
