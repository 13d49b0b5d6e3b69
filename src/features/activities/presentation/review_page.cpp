/*
 * Holds the frame common to the review pages. A subclass calls setView() once while it is
 * constructed; that sets view_ and appPage_, which showTexts() uses without a check. Texts are
 * kept as catalog members and resolved on each call, so a rebuild picks up the current language.
 */
#include "features/activities/presentation/review_page.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"

namespace qv {

ReviewPage::ReviewPage(const char* objectName, Texts texts, QWidget* parent) : ConsumerWidget(parent), texts_(texts) {
    setObjectName(objectName);
}

void ReviewPage::setView(AsyncValueViewBase* view, const char* viewName, std::function<void()> retry) {
    view->setObjectName(viewName);
    view->setOnRetry([this, retry = std::move(retry)] {
        container().invalidate(activitiesProvider);
        if (retry) retry();
    });
    view_ = view;
    // This title is provisional: showTexts() replaces it on the first build.
    appPage_ = AppPage::fill(this, (l10nOrEnglish(nullptr).*texts_.title)(), view_);
}

void ReviewPage::showTexts() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle((l10n.*texts_.title)());
    view_->setEmpty((l10n.*texts_.empty)(), {}, QString::fromLatin1(texts_.emptyIcon));
}

void ReviewPage::watchNames() {
    watch(allAccountsProvider);
    watch(assetsProvider);
}

ReviewNames ReviewPage::currentNames() {
    try {
        // Each kind falls back separately, so loaded accounts still name the rows while assets are
        // loading. A read that throws gives up both.
        const auto* accounts = read(allAccountsProvider).valueOrNull();
        const auto* assets = read(assetsProvider).valueOrNull();
        return ReviewNames::of(accounts ? *accounts : std::vector<AccountRecord>{},
                               assets ? *assets : std::vector<AssetRecord>{});
    } catch (...) {
        return {};
    }
}

}  // namespace qv
