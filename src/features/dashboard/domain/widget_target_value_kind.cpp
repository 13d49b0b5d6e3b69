/*
 * Maps value kinds to their stored names and back, with the reader searching through the writer's
 * names so that both stay in step.
 */
#include "features/dashboard/domain/widget_target_value_kind.h"

#include "core/text/strings.h"

namespace qv {

std::string_view storageName(WidgetTargetValueKind kind) {
    switch (kind) {
        case WidgetTargetValueKind::price: return "price";
        case WidgetTargetValueKind::amount: return "amount";
        case WidgetTargetValueKind::ratio: return "ratio";
        case WidgetTargetValueKind::count: return "count";
        case WidgetTargetValueKind::number: break;
    }
    // Serves number, and also a value outside the enumerators.
    return "number";
}

std::optional<WidgetTargetValueKind> widgetTargetValueKindTryParse(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto trimmed = trimView(*text);
    if (trimmed.empty()) return std::nullopt;
    // A new kind must be added to this list as well as to the switch, or its stored name would be
    // written but not read back.
    for (const auto kind : {WidgetTargetValueKind::price, WidgetTargetValueKind::amount, WidgetTargetValueKind::ratio,
                            WidgetTargetValueKind::count, WidgetTargetValueKind::number})
        if (storageName(kind) == trimmed) return kind;
    return std::nullopt;
}

}  // namespace qv
