#pragma once

#include <optional>
#include <string_view>

namespace qv {

// What a widget target's value measures; stored by its name.
enum class WidgetTargetValueKind { price, amount, ratio, count, number };

std::string_view storageName(WidgetTargetValueKind kind);
// Exact match of the trimmed text; none for none, blank or unmatched text.
std::optional<WidgetTargetValueKind> widgetTargetValueKindTryParse(std::optional<std::string_view> text);

}  // namespace qv
