/*
 * Computes the picker's card widths and the template page's derived values from grid specs and
 * definitions, without creating widgets. The cell extent comes first, and the card widths are then
 * worked out from it and the room available. The template functions compare or measure a
 * template's two layouts. Nothing is stored between calls.
 */
#include "features/dashboard/presentation/widget_picker_model.h"

#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qv {

namespace {

// Keys have the form type|grouping, with nothing after the bar when there is no grouping.
// Placements without a target group are skipped, and the set merges duplicates.
std::set<std::string> bucketsOf(const DashboardTemplateLayout& layout) {
    std::set<std::string> out;
    for (const auto& p : layout)
        if (const auto spec = widgetTargetGroupSpecFor(p.props, p.widgetType))
            out.insert(spec->type + "|" + (spec->grouping ? std::string(storageName(*spec->grouping)) : ""));
    return out;
}

}  // namespace

double widgetPickerCellExtent(DashboardOrientation orientation, double availableWidth) {
    const auto& spec = DashboardGridSpec::of(orientation);
    // Takes off the padding on both sides and the gaps between columns, leaving the width the
    // cells share.
    const double room = availableWidth - 2 * spec.padding - (spec.columns - 1) * spec.gap;
    // A width too small for padding and gaps counts as 0 and then rises to the minimum, so even -5
    // gives 48.
    const double cell = room > 0 ? room / spec.columns : 0;
    return std::max(cell, 48.0);
}

int widgetPickerHalfWidth(double maxWidth) {
    // For 300 this is (300 - 16) / 2 = 142. For 10 it would be -3, which the lower bound turns
    // into 1.
    return std::max(1, static_cast<int>(std::floor((maxWidth - 16) / 2)));
}

int widgetPickerTemplateCardWidth(DashboardOrientation orientation, double cellExtent, double maxWidth) {
    const double small = DashboardGridSpec::of(orientation).pixelSizeFor(DashboardWidgetSize::small, cellExtent).width;
    // Template cards are as wide as a small widget unless half the row is less: a small width of
    // 178 in a room of 200 gives 92.
    return static_cast<int>(std::min({maxWidth, small, static_cast<double>(widgetPickerHalfWidth(maxWidth))}));
}

int widgetPickerCardWidth(const DashboardWidgetDefinition& definition, DashboardOrientation orientation,
                          double cellExtent, double maxWidth) {
    double width = DashboardGridSpec::of(orientation).pixelSizeFor(definition.defaultSize, cellExtent).width;
    width = std::min(width, maxWidth);
    // Only small kinds are held to half the row, so that two fit side by side; others may fill it.
    // In a room of 300, a small card 178 wide becomes 142.
    if (definition.defaultSize == DashboardWidgetSize::small)
        width = std::min(width, static_cast<double>(widgetPickerHalfWidth(maxWidth)));
    return static_cast<int>(width);
}

std::vector<std::string> sharedTargetGroupTypes(const DashboardTemplateDefinition& definition) {
    const auto portrait = bucketsOf(definition.portrait);
    const auto landscape = bucketsOf(definition.landscape);
    std::vector<std::string> types;
    // A type counts only if the same type and grouping occur in both layouts; equal types with
    // different groupings don't match.
    for (const auto& key : portrait) {
        if (!landscape.count(key)) continue;
        const auto type = key.substr(0, key.find('|'));
        // One type can match under several groupings but is listed once.
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    const auto rank = [](const std::string& t) {
        if (t == kHoldingsDetailWidgetType) return 0;
        if (t == kHoldingsPnlWidgetType) return 1;
        if (t == kHoldingsWeightWidgetType) return 2;
        return 3;
    };
    // The stable sort leaves types that share the last rank in the order of their keys.
    std::stable_sort(types.begin(), types.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return types;
}

TemplateCanvasSize templateCanvasSize(const DashboardTemplateDefinition& definition, DashboardOrientation orientation) {
    const auto& spec = DashboardGridSpec::of(orientation);
    int rows = 0;
    // The row count is the lowest bottom edge of all placements, so empty rows above or between
    // them are included.
    for (const auto& r : resolveDashboardTemplatePlacements(spec, definition.layout(orientation)))
        rows = std::max(rows, r.y + spec.dimensionsFor(r.placement.size).height);
    const double gap = 12;
    const double width = spec.columns * kTemplateCanvasCell + 2 * spec.padding + (spec.columns - 1) * gap;
    // A template without placements has 0 rows; the inner bound then keeps the gap term from going
    // negative, and the outer one gives the canvas a height of at least 120.
    const double height =
        std::max(120.0, 2 * spec.padding + rows * kTemplateCanvasCell + std::max(rows - 1, 0) * gap);
    return {width, height};
}

}  // namespace qv
