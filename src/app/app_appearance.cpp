#include "app/app_appearance.h"

#include "features/settings/data/app_preference_controllers.h"
#include "platform/preferences/preference_controllers.h"

namespace qv {

namespace {

template <class T>
T valueOr(const AsyncValue<T>& value, T fallback) {
    const T* v = value.valueOrNull();
    return v ? *v : fallback;
}

}  // namespace

// Each value keeps its default until its store has answered (a failed read keeps it too).
const Provider<AppAppearance> appAppearanceProvider{
    "appAppearanceProvider", [](Ref& ref) {
        AppAppearance a;
        a.themeMode = ref.watch(themeModeControllerProvider);
        a.localeMode = ref.watch(localeControllerProvider);
        a.palette = valueOr(ref.watch(themePaletteProvider), AppPaletteId::iosSystem);
        a.convention = valueOr(ref.watch(marketColorConventionProvider), MarketColorConvention::greenUpRedDown);
        a.privacyMode = valueOr(ref.watch(privacyModeProvider), false);
        return a;
    }};

}  // namespace qv
