/*
 * Declares the typed access to the synced app preferences: the storage keys, an action that writes
 * the market colour convention, and streams that yield the current palette and convention. All of
 * them work through one AppPreferenceRepository.
 */
#pragma once

#include "core/widgets/app_palette.h"
#include "core/widgets/market_colors.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

class AppPreferenceRepository;

namespace app_preference_keys {
// The keys are the names of stored rows: after a rename, values saved under the old key would no
// longer be found.
inline constexpr const char* kThemePalette = "ui.theme_palette";
inline constexpr const char* kMarketColorConvention = "ui.market_color_convention";
}  // namespace app_preference_keys

// Changes of the synced app preferences.
class AppPreferenceActions {
public:
    explicit AppPreferenceActions(std::shared_ptr<AppPreferenceRepository> repository)
        : repository_(std::move(repository)) {}
    QFuture<void> setMarketColorConvention(MarketColorConvention convention);

private:
    std::shared_ptr<AppPreferenceRepository> repository_;
};

extern const Provider<std::shared_ptr<AppPreferenceActions>> appPreferenceActionsProvider;
extern const StreamProvider<AppPaletteId> themePaletteProvider;
extern const StreamProvider<MarketColorConvention> marketColorConventionProvider;

}  // namespace qv
