#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The screen orientation a dashboard layout (and the navigation's custom tabs) is kept for.
enum class DashboardOrientation { portrait, landscape };

// "portrait" or "landscape".
inline std::string_view storageName(DashboardOrientation o) {
    return o == DashboardOrientation::landscape ? "landscape" : "portrait";
}
// An unrecognised or absent value reads as portrait.
inline DashboardOrientation dashboardOrientationFromStorage(std::optional<std::string_view> text) {
    return text && *text == "landscape" ? DashboardOrientation::landscape : DashboardOrientation::portrait;
}

}  // namespace qv
