#pragma once

// The dashboard workspace: four tabs ("home", "custom1" to "custom3"), each with a caption and a grid
// layout of widget instances per orientation, stored as one JSON document. Every object keeps the members
// its reader does not interpret (`extra`) and writes them back first; reading never throws; time stamps
// never count as content.

#include "core/domain/dashboard_orientation.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class DashboardWidgetSize { small, medium, large };

std::string_view storageName(DashboardWidgetSize size);
// The size whose stored name equals the text exactly.
std::optional<DashboardWidgetSize> dashboardWidgetSizeTryParse(std::string_view text);

// The tab ids this system creates.
inline constexpr const char* kDashboardHomeTabId = "home";

struct DashboardCellExtent {
    int width = 0;   // columns
    int height = 0;  // rows
    bool operator==(const DashboardCellExtent&) const = default;
};

struct DashboardPixelExtent {
    double width = 0;
    double height = 0;
    bool operator==(const DashboardPixelExtent&) const = default;
};

// The geometry of one orientation's grid of square cells.
struct DashboardGridSpec {
    int columns = 0;
    double padding = 0;
    double gap = 0;

    static const DashboardGridSpec portrait;
    static const DashboardGridSpec landscape;
    static const DashboardGridSpec& of(DashboardOrientation orientation);

    // The portrait table for a spec equal to the portrait one, the landscape table otherwise.
    DashboardCellExtent dimensionsFor(DashboardWidgetSize size) const;
    DashboardPixelExtent pixelSizeFor(DashboardWidgetSize size, double cellExtent) const;
    bool operator==(const DashboardGridSpec&) const = default;
};

// One widget placed on one layout.
struct DashboardWidgetInstance {
    std::string id;  // the member name it is stored under
    std::optional<std::string> logicalId;
    std::string type;
    std::int64_t schemaVersion = 1;
    std::string size = "medium";  // kept as text: an unknown name survives a round trip
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::optional<std::string> accentColor;
    std::optional<DashboardJson> dataSource;
    DashboardJson props = DashboardJson::object();
    DateTime updatedAt;
    DashboardJson extra = DashboardJson::object();

    std::optional<DashboardWidgetSize> knownSize() const { return dashboardWidgetSizeTryParse(size); }
    // The known size, medium for a size text that names none.
    DashboardWidgetSize placementSize() const { return knownSize().value_or(DashboardWidgetSize::medium); }
    // The logical id trimmed when present and not blank, else the id.
    std::string effectiveLogicalId() const;

    static DashboardWidgetInstance fromJson(const std::string& id, const DashboardJson& object);
    DashboardJson toJson() const;
    // The canonical text of toJson(), written without building it.
    void appendCanonical(std::string& out) const;
    // The compact text of toJson(), written without building it.
    void appendJson(std::string& out) const;

    // The fields to change; an absent field keeps its value. The nullable ones take an inner none to clear.
    struct Change {
        std::optional<std::string> size;
        std::optional<std::int64_t> x;
        std::optional<std::int64_t> y;
        std::optional<DashboardJson> props;
        std::optional<DateTime> updatedAt;
        std::optional<std::optional<std::string>> accentColor;
        std::optional<std::optional<DashboardJson>> dataSource;
        std::optional<std::optional<std::string>> logicalId;
    };
    DashboardWidgetInstance copyWith(const Change& change) const;
    // A copy under a new id sharing the source's targets (logical id = its effective logical id).
    DashboardWidgetInstance clone(const std::string& newId, const DateTime& updatedAt) const;

    bool operator==(const DashboardWidgetInstance&) const = default;
};

// The widgets of one tab in one orientation.
struct DashboardLayout {
    bool configured = false;
    DateTime updatedAt;
    std::vector<DashboardWidgetInstance> widgets;  // in insertion order, ids unique
    bool invalid = false;                          // the stored form was damaged; never written
    DashboardJson extra = DashboardJson::object();

    static DashboardLayout empty(const DateTime& updatedAt) {
        DashboardLayout layout;
        layout.updatedAt = updatedAt;
        return layout;
    }
    static DashboardLayout fromJson(const DashboardJson* value);
    DashboardJson toJson() const;
    void appendCanonical(std::string& out) const;
    void appendJson(std::string& out) const;
    // The canonical text of toJson(): what the backup merge compares.
    std::string fingerprint() const;

    const DashboardWidgetInstance* find(std::string_view widgetId) const;
    DashboardLayout copyWith(std::vector<DashboardWidgetInstance> widgets, std::optional<bool> configured = {},
                             std::optional<bool> invalid = {}, std::optional<DateTime> updatedAt = {}) const;
    DashboardLayout withoutWidget(std::string_view widgetId, const DateTime& now) const;
    // Every widget cloned under a fresh id from newId, in order.
    DashboardLayout clone(const std::function<std::string()>& newId, const DateTime& updatedAt) const;

    bool operator==(const DashboardLayout&) const = default;
};

// The caption of a tab in one orientation.
struct DashboardTabMeta {
    std::string label;  // empty: the tab's built-in name
    std::string icon = "grid";
    bool enabled = false;
    DateTime updatedAt;
    DashboardJson extra = DashboardJson::object();

    static DashboardTabMeta fromJson(const DashboardJson* value);
    DashboardJson toJson() const;
    void appendCanonical(std::string& out) const;
    void appendJson(std::string& out) const;
    std::string fingerprint() const;
    DashboardTabMeta copyWith(bool enabled, std::string icon, std::string label, const DateTime& updatedAt) const;
    DashboardTabMeta clone(std::optional<DateTime> updatedAt = {}) const;

    bool operator==(const DashboardTabMeta&) const = default;
};

struct DashboardTab {
    std::string id;
    DashboardTabMeta portraitMeta;
    DashboardTabMeta landscapeMeta;
    DashboardLayout portrait;
    DashboardLayout landscape;
    DashboardJson extra = DashboardJson::object();

    static DashboardTab fromJson(const std::string& id, const DashboardJson& value);
    DashboardJson toJson() const;
    void appendCanonical(std::string& out) const;
    void appendJson(std::string& out) const;

    const DashboardTabMeta& meta(DashboardOrientation o) const {
        return o == DashboardOrientation::landscape ? landscapeMeta : portraitMeta;
    }
    const DashboardLayout& layout(DashboardOrientation o) const {
        return o == DashboardOrientation::landscape ? landscape : portrait;
    }
    DashboardTab withMeta(DashboardOrientation orientation, DashboardTabMeta meta) const;
    DashboardTab updateLayout(DashboardOrientation orientation, DashboardLayout layout) const;

    bool operator==(const DashboardTab&) const = default;
};

struct DashboardWorkspace {
    std::int64_t version = 3;
    std::int64_t revision = 0;
    DateTime updatedAt;
    std::vector<DashboardTab> tabs;  // in insertion order, ids unique
    DashboardJson extra = DashboardJson::object();

    // None when the text is absent, blank, not JSON, not an object, or nests too deep.
    static std::optional<DashboardWorkspace> tryParse(const std::optional<std::string>& text);
    static DashboardWorkspace fromJson(const DashboardJson& object);
    DashboardJson toJson() const;
    // The compact JSON text of toJson().
    std::string encode() const;

    // The default workspace; custom captions migrate from the older navigation-tab settings text.
    static DashboardWorkspace defaults(const std::optional<std::string>& legacyCustomTabsJson, const DateTime& now);

    const DashboardTab* findTab(std::string_view id) const;
    DashboardWorkspace copyWith(const DateTime& updatedAt, std::optional<std::int64_t> revision = {},
                                std::optional<std::vector<DashboardTab>> tabs = {}) const;
    // The tab stored under its id (an existing id keeps its place, a new one is appended), stamped now.
    DashboardWorkspace withTab(DashboardTab tab, const DateTime& now) const;

    // The canonical text of toJson() without "revision": equal for equal content.
    std::string contentFingerprint() const;
    bool hasSameContentAs(const DashboardWorkspace& other) const {
        return contentFingerprint() == other.contentFingerprint();
    }

    bool operator==(const DashboardWorkspace&) const = default;
};

}  // namespace qv
