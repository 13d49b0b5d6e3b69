/*
 * Picks the palette half that matches the brightness and hands it to buildTheme() with the
 * convention passed through unchanged.
 */
#include "app/theme/app_theme.h"

#include "core/widgets/app_palette.h"

namespace qv {

Theme AppTheme::light(MarketColorConvention convention, const AppPalette& palette) {
    return buildTheme(Brightness::light, palette.light, convention);
}

Theme AppTheme::dark(MarketColorConvention convention, const AppPalette& palette) {
    return buildTheme(Brightness::dark, palette.dark, convention);
}

}  // namespace qv
