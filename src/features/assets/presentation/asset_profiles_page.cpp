/*
 * Shows the user's assets as rows and lets their profile data be edited one at a time or filled in
 * bulk. build() watches assetsProvider and hands its value to the view, which calls buildList() to
 * make the rows. edit() and syncProfiles() never change the rows themselves: they wait for a
 * future and then invalidate the providers, and the watch brings the new data back through
 * build(). Both can outlast the page, so their callbacks hold it through a QPointer and check it
 * first.
 */
#include "features/assets/presentation/asset_profiles_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/asset_market_providers.h"
#include "portfolio/data/asset_profile_sync_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/asset_profile_dialog.h"

#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

QString assetProfileSubtitle(const AssetRecord& asset) {
    QStringList parts;
    // The order here is the order on screen. An unset field is left out together with its
    // separator.
    for (const auto& field : {asset.assetClass, asset.sector, asset.country})
        if (field) parts << QString::fromStdString(*field);
    // The type and strike form one part, such as "call 150", joined by a space instead of the dot.
    if (asset.optionType)
        parts << QString::fromStdString(*asset.optionType + " " + (asset.strike ? plainDecimal(*asset.strike) : std::string()));
    return parts.join(QStringLiteral(" · "));
}

// Creates the widgets once; build() later sets the title, tooltip and empty-state texts again in
// the page's own language. The view and the sync button must exist before AppPage::fill() takes
// them.
AssetProfilesPage::AssetProfilesPage(std::function<void(const std::string&)> openAsset, QWidget* parent)
    : ConsumerWidget(parent), openAsset_(std::move(openAsset)) {
    setObjectName("AssetProfilesPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<AssetRecord>>(
        [this](const std::vector<AssetRecord>& assets, QWidget* previous) { return buildList(assets, previous); });
    view_->setObjectName("assetProfilesView");
    view_->setIsEmpty([](const std::vector<AssetRecord>& assets) { return assets.empty(); });
    // Invalidating the provider is enough to retry, because build() watches it and passes the
    // fresh value to the view.
    view_->setOnRetry([this] { container().invalidate(assetsProvider); });
    sync_ = createIconButton(QStringLiteral("cloud_download"), l10n.assetsSyncProfiles(), "assetProfilesSync", this,
                             [this] { syncProfiles(); });
    appPage_ = AppPage::fill(this, l10n.assetsProfileTitle(), view_, {sync_}, nullptr);
}

void AssetProfilesPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.assetsProfileTitle());
    sync_->setToolTip(l10n.assetsSyncProfiles());
    view_->setEmpty(l10n.assetsProfileTitle(), l10n.assetsProfileSubtitle(), QStringLiteral("category"));
    AsyncValue<std::vector<AssetRecord>> assets;
    // A throw from watch() becomes an error value, so the view can show it with the retry action
    // and the exception does not leave build().
    try {
        assets = watch(assetsProvider);
    } catch (...) {
        assets = AsyncValue<std::vector<AssetRecord>>::error(std::current_exception());
    }
    // Kept for edit(), which passes the whole list to the profile dialog. It is empty as long as
    // there is no value.
    assets_ = assets.valueOrNull() ? *assets.valueOrNull() : std::vector<AssetRecord>{};
    view_->setValue(assets);
}

// Reuses the scroll column of the previous build, if there is one, and replaces only its content
// with a new card. A null `previous` makes the cast null too, so the first call creates the
// column.
QWidget* AssetProfilesPage::buildList(const std::vector<AssetRecord>& assets, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("assetProfilesList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("assetProfilesCard");
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const AssetRecord& asset = assets[i];
        // The rule goes before every row but the first, so three assets get two rules and none at
        // the edges.
        if (i > 0) {
            auto* rule = new QFrame;
            rule->setFixedHeight(1);
            setKitRole(rule, "divider");
            card->addWidget(rule);
        }
        auto* row = new ListRow;
        row->setObjectName("assetProfileRow");
        row->setLeading(new IconLabel(QStringLiteral("category"), 24));
        row->setTitle(QString::fromStdString(asset.symbol + " · " + asset.name));
        row->setSubtitle(assetProfileSubtitle(asset));
        // The asset is copied into the handler, since the vector it comes from need not exist any
        // more when the button is clicked.
        QToolButton* editButton = createIconButton(QStringLiteral("edit"), l10n.commonEdit(), "assetProfileEdit", this,
                                                   [this, asset] { edit(asset); });
        row->setTrailing(editButton);
        row->setClickable(true);
        // The callback is optional, and calling an empty std::function would throw.
        connect(row, &ListRow::clicked, this, [this, id = asset.id] {
            if (openAsset_) openAsset_(id);
        });
        card->addWidget(row);
    }
    list->setRows({card});
    return list;
}

// The dialog reports true only after a save; otherwise nothing is reloaded. A profile change can
// affect the calculated results as well as this list, so the kernel result and the portfolio
// summary are invalidated with it.
void AssetProfilesPage::edit(const AssetRecord& asset) {
    QPointer<AssetProfilesPage> self(this);
    whenFinished(showAssetProfileDialog(this, asset, assets_), this, [self](const QFuture<bool>& saved) {
        if (!self || !saved.result()) return;
        self->container().invalidate(assetsProvider);
        self->container().invalidate(kernelResultProvider);
        self->container().invalidate(portfolioSummaryProvider);
        AppSnackbar::show(self, l10nOrEnglish(self).assetsSaved());
    });
}

// Only one sync runs at a time. The flag and the disabled button are set after the service has
// been obtained, so the early returns leave the page ready for another try.
void AssetProfilesPage::syncProfiles() {
    if (syncing_) return;
    std::shared_ptr<AssetProfileSyncService> service;
    try {
        service = container().read(assetProfileSyncServiceProvider);
    } catch (...) {
        AppSnackbar::show(this, failureText(std::current_exception()), true);
        return;
    }
    if (!service) return;
    syncing_ = true;
    sync_->setEnabled(false);
    QPointer<AssetProfilesPage> self(this);
    // One profile request per asset, one after the other: never on the UI thread.
    auto done = QtConcurrent::run([service] { return service->sync(); });
    whenFinished(done, this, [self](const QFuture<AssetProfileSyncSummary>& finished) {
        if (!self) return;
        // The flag and the button are reset before the result is read, because result() rethrows
        // an exception from the worker. A failed sync can therefore be started again.
        self->syncing_ = false;
        self->sync_->setEnabled(true);
        AssetProfileSyncSummary summary;
        try {
            summary = finished.result();
        } catch (...) {
            AppSnackbar::show(self, failureText(std::current_exception()), true);
            return;
        }
        self->container().invalidate(assetsProvider);
        self->container().invalidate(kernelResultProvider);
        // Assets that failed one by one do not end up in the catch above; they are counted in the
        // summary and shown beside the scanned and updated ones.
        AppSnackbar::show(self, l10nOrEnglish(self).assetsSyncProfilesResult(summary.scanned, summary.updated, summary.failed));
    });
}

}  // namespace qv
