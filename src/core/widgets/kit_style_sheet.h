#pragma once

#include <QString>

namespace qv {

struct Theme;

// The one style sheet of the application, built from the theme's colours. Kit widgets are
// matched by their `kitRole`, `variant`, `textStyle` and `textColor` properties.
QString kitStyleSheet(const Theme& theme);

}  // namespace qv
