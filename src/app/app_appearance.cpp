#include "app/app_appearance.h"

namespace qv {

// The preference controllers (theme mode, language, palette, convention, privacy) feed this
// provider; until they are wired every value keeps its default.
const Provider<AppAppearance> appAppearanceProvider{"appAppearanceProvider", [](Ref&) { return AppAppearance{}; }};

}  // namespace qv
