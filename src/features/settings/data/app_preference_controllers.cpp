/*
 * Translates app preferences between their stored text and their enum types. Each stream provider
 * watches one key of the repository and maps the text, or its absence, to an enum value; the
 * action writes the storage text through the same repository, so a change comes back through the
 * stream.
 */
#include "features/settings/data/app_preference_controllers.h"

#include "features/settings/data/app_preference_repository.h"

namespace qv {

QFuture<void> AppPreferenceActions::setMarketColorConvention(MarketColorConvention convention) {
    return repository_->set(app_preference_keys::kMarketColorConvention, std::string(storageValue(convention)));
}

const Provider<std::shared_ptr<AppPreferenceActions>> appPreferenceActionsProvider{
    "appPreferenceActionsProvider",
    [](Ref& ref) { return std::make_shared<AppPreferenceActions>(ref.watch(appPreferenceRepositoryProvider)); }};

namespace {
// The view points into the caller's string, so it must be used up before that string goes, as both
// map callbacks below do. A missing value stays nullopt, which leaves the default to the parser.
template <class T>
std::optional<std::string_view> view(const std::optional<T>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}
}  // namespace

const StreamProvider<AppPaletteId> themePaletteProvider{
    "themePaletteProvider", [](Ref& ref) {
        return ref.watch(appPreferenceRepositoryProvider)
            ->watch(app_preference_keys::kThemePalette)
            .map([](const std::optional<std::string>& v) { return appPaletteIdFromStorage(view(v)); });
    }};

const StreamProvider<MarketColorConvention> marketColorConventionProvider{
    "marketColorConventionProvider", [](Ref& ref) {
        return ref.watch(appPreferenceRepositoryProvider)
            ->watch(app_preference_keys::kMarketColorConvention)
            .map([](const std::optional<std::string>& v) { return marketColorConventionFromStorage(view(v)); });
    }};

}  // namespace qv
