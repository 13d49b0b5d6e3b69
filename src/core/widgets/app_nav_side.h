#pragma once

#include <string>

namespace qv {

// The navigation group a tab belongs to: the dashboard tabs or the personal ones. Memory only.
enum class AppNavSide { dashboard, mine };

inline std::string toString(AppNavSide side) {
    return side == AppNavSide::dashboard ? "AppNavSide.dashboard" : "AppNavSide.mine";
}

}  // namespace qv
