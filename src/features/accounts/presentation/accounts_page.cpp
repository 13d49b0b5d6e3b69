/*
 * Shows the list of accounts grouped by platform, with a switch for archived ones, a button to add
 * an account and a menu on each row. build() watches the account list and the platforms and passes
 * the accounts to an AsyncValueView, which calls back into buildList() to draw the rows. The form,
 * archive and delete actions start from the row menu and finish asynchronously, so their callbacks
 * hold a guarded pointer in case the page has gone. The page does not edit its list after an
 * action; what it shows comes from the watched providers.
 */
#include "features/accounts/presentation/accounts_page.h"

#include "core/async/continue_on.h"
#include "core/domain/account_type.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "features/accounts/presentation/account_archive_toggle.h"
#include "features/accounts/presentation/account_form_dialog.h"
#include "features/accounts/presentation/accounts_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// A platform group's header: its name, or "No platform".
QLabel* platformGroupHeader(const AppLocalizations& l10n, const std::optional<PlatformRecord>& platform) {
    auto* label = plainTextLabel(platform ? QString::fromStdString(platform->name) : l10n.platformsUnassigned(),
                                 TextStyle::titleSmall, TextColor::primary);
    label->setObjectName("platformGroupHeader");
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    label->setContentsMargins(spacing::xs, spacing::lg, 0, spacing::xs);
    return label;
}

}  // namespace

// Creates the widgets once, and build() later fills in the parts that change. The view and the
// archive switch have to exist before AppPage::fill() is given them.
AccountsPage::AccountsPage(std::function<void(const std::string&)> openAccount, QWidget* parent)
    : ConsumerWidget(parent), openAccount_(std::move(openAccount)) {
    setObjectName("AccountsPage");
    // These first texts do not use the page as context. build() sets the title, tooltip and button
    // text again from the catalog found through the page.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<AccountRecord>>(
        [this](const std::vector<AccountRecord>& rows, QWidget* previous) { return buildList(rows, previous); });
    view_->setObjectName("accountsView");
    view_->setIsEmpty([](const std::vector<AccountRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { retry(); });

    archivedToggle_ =
        createIconButton(QStringLiteral("archive"), l10n.accountsArchived(), "accountsArchivedToggle", this, [this] {
            // The flag is a plain member that no provider reports on, so build() is called by hand
            // to switch to the other account list.
            showArchived_ = !showArchived_;
            build();
        });
    QPushButton* fab = createExtendedFab(l10n.accountsAdd(), QStringLiteral("add"));
    fab->setObjectName("accountsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { openAccountForm(); });

    appPage_ = AppPage::fill(this, l10n.accountsTitle(), view_, {archivedToggle_}, fab);
}

void AccountsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.accountsTitle());
    view_->setEmpty(l10n.accountsEmptyTitle(), l10n.accountsEmptyMessage(), QStringLiteral("account_balance_wallet"));
    // The icon shows what a click will do: hide archived accounts while they are listed, or bring
    // them in while they are not.
    archivedToggle_->setIcon(material_icons::icon(showArchived_ ? QStringLiteral("visibility_off")
                                                                : QStringLiteral("archive"),
                                                  archivedToggle_));
    archivedToggle_->setToolTip(l10n.accountsArchived());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.accountsAdd());
    // Platforms that are loading or failed count as none: the accounts are still listed.
    platforms_.clear();
    try {
        if (const auto* rows = watch(platformsProvider).valueOrNull()) platforms_ = *rows;
    } catch (...) {
    }
    try {
        // Setting the value can draw the rows through buildList(), which reads `platforms_`, so
        // the platforms have to be in place before this. The switch picks between two providers;
        // the rows are not filtered here.
        view_->setValue(watch(showArchived_ ? allAccountsProvider : accountsProvider));
    } catch (...) {
        // A provider that throws is shown as the view's error state, with its retry, instead of
        // letting the exception leave build().
        view_->setValue(AsyncValue<std::vector<AccountRecord>>::error(std::current_exception()));
    }
}

void AccountsPage::retry() {
    // Must pick the provider by the same condition as build(), or a retry would refresh a list
    // that is not on screen.
    container().invalidate(showArchived_ ? allAccountsProvider : accountsProvider);
}

QWidget* AccountsPage::buildList(const std::vector<AccountRecord>& accounts, QWidget* previous) {
    // The list from the last draw is reused when there is one, so a refresh replaces its rows and
    // not the scrolling widget. The cast gives null on the first draw or when the previous widget
    // was of another kind.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("accountsList");
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QList<QWidget*> rows;
    // Headers and accounts arrive as one flat sequence in display order. An entry that is not a
    // header carries an account, which is why it is dereferenced just in that branch.
    for (const AccountListEntry& entry : groupAccountsByPlatform(accounts, platforms_)) {
        if (entry.header)
            rows << platformGroupHeader(l10n, entry.platform);
        else
            rows << accountTile(*entry.account, entry.platform);
    }
    list->setRows(rows);
    return list;
}

// Builds one row afresh on each redraw. The menu and click handlers keep copies of what they need,
// since the records passed in belong to the list being drawn and may be replaced later.
QWidget* AccountsPage::accountTile(const AccountRecord& account, const std::optional<PlatformRecord>& platform) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* card = new AppCard;
    card->setObjectName("accountTile");
    card->setProperty("accountId", QString::fromStdString(account.id));
    auto* row = new ListRow;
    row->setObjectName("accountRow");
    auto* avatar = new InitialsAvatar(40);
    avatar->setIcon(accountTypeIcon(accountTypeFromStorage(account.type)));
    row->setLeading(avatar);
    row->setTitle(QString::fromStdString(account.name));
    row->setTitleMuted(account.isArchived);
    row->setSubtitle(accountSubtitle(l10n, account, platform));
    row->setClickable(true);
    // Menu ids are the AccountAction values as integers and are cast back in the handler, so
    // entries can be reordered freely. The archive entry's label and icon follow the account's
    // state at the time the row was drawn.
    auto* menu = new PopupMenuButton(
        {{int(AccountAction::edit), l10n.commonEdit(), QStringLiteral("edit")},
         {int(AccountAction::toggleArchive), account.isArchived ? l10n.accountsUnarchive() : l10n.accountsArchive(),
          account.isArchived ? QStringLiteral("unarchive") : QStringLiteral("archive")},
         {int(AccountAction::remove), l10n.commonDelete(), QStringLiteral("delete_outline"), true}},
        [this, account](int id) {
            switch (AccountAction(id)) {
            case AccountAction::edit:
                openAccountForm(account);
                break;
            case AccountAction::toggleArchive:
                toggleArchive(account);
                break;
            case AccountAction::remove:
                remove(account);
                break;
            }
        },
        l10n.commonEdit());
    menu->setObjectName("accountMenu");
    row->setTrailing(menu);
    // The id is copied into the handler. A page created without an open callback ignores the
    // click.
    connect(row, &ListRow::clicked, this, [this, id = account.id] {
        if (openAccount_) openAccount_(id);
    });
    card->addWidget(row);
    return card;
}

// Without an account the form creates a new one. The future is false after a cancel or dismissal,
// so the success message appears after a real save and only while the page still exists.
void AccountsPage::openAccountForm(const std::optional<AccountRecord>& account) {
    QPointer<AccountsPage> self(this);
    whenFinished(showAccountFormDialog(this, account), this, [self](const QFuture<bool>& done) {
        if (self && done.result()) AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

void AccountsPage::toggleArchive(const AccountRecord& account) {
    // The row has usually gone with the list's redraw by now; the page answers for it.
    toggleAccountArchive(this, account);
}

// Deletes in two asynchronous steps: first the confirmation, then the repository call. The page
// can disappear during either, so the pointer is checked again in both callbacks. Just the id is
// carried along, as the deletion needs nothing else from the record.
void AccountsPage::remove(const AccountRecord& account) {
    QPointer<AccountsPage> self(this);
    const AppLocalizations& l10n = l10nOrEnglish(this);
    whenFinished(
        showConfirmDialog(this, l10n.accountsDeleteTitle(), l10n.accountsDeleteMessage(), {.confirmLabel = {}, .destructive = true}), this,
        [self, id = account.id](const QFuture<bool>& confirmed) {
            // The pointer is tested first because the next line reaches the repository through the
            // page's container. Declining ends here with nothing changed.
            if (!self || !confirmed.result()) return;
            auto done = self->container().read(accountRepositoryProvider)->remove(id);
            whenFinished(done, self, [self](const QFuture<void>& finished) {
                // The finished future is examined before the message is shown, so a failed
                // deletion does not announce success.
                if (self && actionSucceeded(self->container(), finished, self))
                    AppSnackbar::show(self, l10nOrEnglish(self).commonDeleteSuccess());
            });
        });
}

}  // namespace qv
