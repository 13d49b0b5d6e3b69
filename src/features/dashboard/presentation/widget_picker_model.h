#pragma once

// Sizes of the widget picker's cards and the derived values of the template page, without widgets.

#include "core/domain/dashboard_orientation.h"

#include <string>
#include <vector>

namespace qv {

struct DashboardTemplateDefinition;
struct DashboardWidgetDefinition;
class DashboardWidgetRegistry;

// The grid's cell extent for the width the dashboard had; never below 48 pixels.
double widgetPickerCellExtent(DashboardOrientation orientation, double availableWidth);
// One of two cards side by side with 16 pixels between them; at least 1.
int widgetPickerHalfWidth(double maxWidth);
int widgetPickerTemplateCardWidth(DashboardOrientation orientation, double cellExtent, double maxWidth);
// The pixel width of the kind's default size, at most maxWidth (and half of it for a small kind).
int widgetPickerCardWidth(const DashboardWidgetDefinition& definition, DashboardOrientation orientation,
                          double cellExtent, double maxWidth);

// The widget types whose target groups a template links across its two layouts, holdings detail, holdings
// P/L and holdings weight first.
std::vector<std::string> sharedTargetGroupTypes(const DashboardTemplateDefinition& definition);

// The template canvas before scaling: cells of 34 pixels with 12-pixel gaps inside the grid's padding.
struct TemplateCanvasSize {
    double width = 0;
    double height = 0;
    bool operator==(const TemplateCanvasSize&) const = default;
};
inline constexpr double kTemplateCanvasCell = 34;
TemplateCanvasSize templateCanvasSize(const DashboardTemplateDefinition& definition, DashboardOrientation orientation);

}  // namespace qv
