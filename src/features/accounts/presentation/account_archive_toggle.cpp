/*
 * Builds one write closure that both directions share: restoring calls it at once, archiving
 * leaves it to the confirm dialog's continuation. The closure holds its own copies of the account
 * and the callback, because it can run long after this function has returned.
 */
#include "features/accounts/presentation/account_archive_toggle.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QPointer>

namespace qv {

void toggleAccountArchive(ConsumerWidget* page, const AccountRecord& account, std::function<void()> saved) {
    // Becomes null when the page is deleted, so it is tested before the write and again once the
    // write has finished.
    QPointer<ConsumerWidget> self(page);
    auto write = [self, account, saved = std::move(saved)] {
        if (!self) return;
        // The new flag is the opposite of the row passed in, not of a fresh read: a row with
        // isArchived false is stored as true.
        auto done = self->container().read(accountRepositoryProvider)->setArchived(account, !account.isArchived);
        whenFinished(done, self, [self, saved](const QFuture<void>& finished) {
            if (!self || !actionSucceeded(self->container(), finished, self)) return;
            if (saved) saved();
            AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
        });
    };
    // Restoring asks nothing.
    if (account.isArchived) {
        write();
        return;
    }
    const AppLocalizations& l10n = l10nOrEnglish(page);
    whenFinished(showConfirmDialog(page, l10n.accountsArchiveConfirmTitle(), l10n.accountsArchiveConfirmMessage(),
                                   {.confirmLabel = l10n.accountsArchive()}),
                 page, [write](const QFuture<bool>& confirmed) {
                     if (confirmed.result()) write();
                 });
}

}  // namespace qv
