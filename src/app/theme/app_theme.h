#pragma once

#include "core/widgets/theme.h"

namespace qv {

struct AppPalette;

// The application's two themes, built from a palette and the market colour convention.
struct AppTheme {
    static Theme light(MarketColorConvention convention, const AppPalette& palette);
    static Theme dark(MarketColorConvention convention, const AppPalette& palette);
};

}  // namespace qv
