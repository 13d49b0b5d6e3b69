/*
 * Shows the platforms as a list of cards and carries out the edit, activate or deactivate, and
 * delete actions of their menus. build() watches the accounts and the platforms, works out the
 * account counts and then passes the platforms to the view, which gets its rows from buildList();
 * the counts must be ready by then. Changes go to the repository, and a snackbar reports success
 * once the future finishes. No action touches the list itself: the rows follow the value of
 * platformsProvider.
 */
#include "features/accounts/presentation/platforms_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/accounts/presentation/platform_form_dialog.h"
#include "features/accounts/presentation/platforms_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/platform_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

// Creates the widgets once. The texts given here are provisional, since build() sets the title and
// button text again in the language found from this widget.
PlatformsPage::PlatformsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("PlatformsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<PlatformRecord>>(
        [this](const std::vector<PlatformRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("platformsView");
    view_->setIsEmpty([](const std::vector<PlatformRecord>& rows) { return rows.empty(); });
    // Invalidating the provider discards the failed result, so the platforms are loaded afresh.
    view_->setOnRetry([this] { container().invalidate(platformsProvider); });
    QPushButton* fab = createExtendedFab(l10n.platformsAdd(), QStringLiteral("add"));
    fab->setObjectName("platformsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { openForm(); });
    appPage_ = AppPage::fill(this, l10n.platformsTitle(), view_, {}, fab);
}

void PlatformsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.platformsTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.platformsAdd());
    view_->setEmpty(l10n.platformsEmpty(), l10n.platformsEmptyMessage(), QStringLiteral("account_balance"));
    // Accounts that are loading or failed count as none on every platform.
    counts_.clear();
    // A throw here leaves the counts empty and is swallowed on purpose: the platforms can still be
    // listed, each with 0 accounts.
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull()) counts_ = platformAccountCounts(*rows);
    } catch (...) {
    }
    // A throw is turned into an error value, so the view shows it in place of the list and offers
    // the retry, and nothing escapes from build().
    try {
        view_->setValue(watch(platformsProvider));
    } catch (...) {
        view_->setValue(AsyncValue<std::vector<PlatformRecord>>::error(std::current_exception()));
    }
}

// Reuses the list widget from the previous call and replaces only its rows. The cast gives null
// when there is no previous widget or it is of another type, and a new list is made.
QWidget* PlatformsPage::buildList(const std::vector<PlatformRecord>& platforms, QWidget* previous) {
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("platformsList");
    }
    QList<QWidget*> rows;
    // sortPlatforms takes its argument by value, so the provider's own vector keeps its order.
    for (const PlatformRecord& p : sortPlatforms(platforms)) {
        // A platform without accounts has no entry in the map; find reads that as 0 without
        // inserting one.
        const auto count = counts_.find(p.id);
        rows << platformTile(p, count == counts_.end() ? 0 : count->second);
    }
    list->setRows(rows);
    return list;
}

QWidget* PlatformsPage::platformTile(const PlatformRecord& platform, int accountCount) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& scheme = Theme::of(this).colors;
    auto* card = new AppCard;
    card->setObjectName("platformTile");
    card->setProperty("platformId", QString::fromStdString(platform.id));
    auto* row = new ListRow;
    row->setObjectName("platformRow");
    auto* avatar = new InitialsAvatar(40);
    avatar->setIcon(platformKindIcon(platform.kind));
    // Muted colours set an inactive platform apart before its subtitle is read.
    if (!platform.isActive) avatar->setColors(scheme.surfaceContainerHighest, scheme.onSurfaceVariant);
    row->setLeading(avatar);
    row->setTitle(QString::fromStdString(platform.name));
    row->setSubtitle(platformSubtitle(l10n, platform, accountCount));
    // Entries carry the action as an int, which the handler casts back. The toggle's label and
    // icon name what a click will do, not the present state: an active platform offers to
    // deactivate.
    auto* menu = new PopupMenuButton(
        {{int(PlatformAction::edit), l10n.commonEdit(), QStringLiteral("edit")},
         {int(PlatformAction::toggleActive), platform.isActive ? l10n.platformsDeactivate() : l10n.platformsActivate(),
          platform.isActive ? QStringLiteral("pause_circle_outline") : QStringLiteral("play_circle_outline")},
         {int(PlatformAction::remove), l10n.commonDelete(), QStringLiteral("delete_outline"), true}},
        [this, platform](int id) {
            // The handler owns a copy of the record, so it stays valid after the list the tile was
            // built from is gone.
            switch (PlatformAction(id)) {
            case PlatformAction::edit:
                openForm(platform);
                break;
            case PlatformAction::toggleActive:
                toggleActive(platform);
                break;
            case PlatformAction::remove:
                remove(platform);
                break;
            }
        },
        l10n.commonEdit());
    menu->setObjectName("platformMenu");
    row->setTrailing(menu);
    card->addWidget(row);
    return card;
}

// A cancelled or dismissed form gives false and passes without a message.
void PlatformsPage::openForm(const std::optional<PlatformRecord>& platform) {
    QPointer<PlatformsPage> self(this);
    // The page may be destroyed while the form is open, so self is checked before it is used.
    whenFinished(showPlatformFormDialog(this, platform), this, [self](const QFuture<bool>& done) {
        if (self && done.result()) AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

// The new state is the opposite of what the row showed when it was built, so an active platform
// sends false.
void PlatformsPage::toggleActive(const PlatformRecord& platform) {
    QPointer<PlatformsPage> self(this);
    auto done = container().read(platformRepositoryProvider)->setActive(platform.id, !platform.isActive);
    whenFinished(done, this, [self](const QFuture<void>& finished) {
        if (self && actionSucceeded(self->container(), finished, self))
            AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

// Works in two steps, each waiting on a future: the confirmation first, then the deletion.
void PlatformsPage::remove(const PlatformRecord& platform) {
    QPointer<PlatformsPage> self(this);
    const AppLocalizations& l10n = l10nOrEnglish(this);
    whenFinished(
        showConfirmDialog(this, l10n.platformsDeleteTitle(), l10n.platformsDeleteMessage(), {.confirmLabel = {}, .destructive = true}),
        this, [self, id = platform.id](const QFuture<bool>& confirmed) {
            // The page can disappear while the question is open, so self is tested before its
            // container is read. Only the id was captured, as the platform reference may no longer
            // be valid.
            if (!self || !confirmed.result()) return;
            auto done = self->container().read(platformRepositoryProvider)->remove(id);
            // The second wait needs its own check of self, because the page can also go away
            // during the deletion.
            whenFinished(done, self, [self](const QFuture<void>& finished) {
                if (self && actionSucceeded(self->container(), finished, self))
                    AppSnackbar::show(self, l10nOrEnglish(self).commonDeleteSuccess());
            });
        });
}

}  // namespace qv
