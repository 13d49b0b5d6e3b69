/*
 * Shows a small form for a new cash balance and saves what is entered. A save parses the field,
 * hands the numbers to saveCashAdjustment, invalidates the providers that depend on the balance,
 * and then closes the dialog. `saving_` covers the whole stretch, blocking a second save and the
 * cancel button until the work succeeds or fails. Errors thrown at once and errors arriving
 * through the future end in the same handler, which makes the form usable again.
 */
#include "features/accounts/presentation/cash_adjustment_dialog.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "features/accounts/data/account_detail_providers.h"
#include "features/accounts/presentation/cash_adjustment_writer.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/holdings_snapshot_providers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/activity_providers.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Keeps its own copies of the account and balance, so the caller's references need not outlive the
// call that opened it.
class CashAdjustDialog : public QWidget {
public:
    CashAdjustDialog(ProviderContainer& container, AccountRecord account, Decimal currentBalance,
                     const AppLocalizations& l10n)
        : container_(&container), account_(std::move(account)), current_(std::move(currentBalance)) {
        setObjectName("CashAdjustDialog");
        setMinimumWidth(380);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(l10n.accountDetailCashAdjust(), this));

        auto* currency =
            plainTextLabel(l10n.portfolioCash() + QStringLiteral(" · ") + QString::fromStdString(account_.currency),
                           TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
        currency->setObjectName("cashAdjustCurrency");
        column->addWidget(currency);

        target_ = new FormTextField(l10n.accountDetailCashTarget(), this);
        target_->setObjectName("cashAdjustTarget");
        // Starts from the current balance, so saving it untouched asks for no change in the
        // amount.
        target_->setText(QString::fromStdString(plainDecimal(current_)));
        target_->setSuffix(QString::fromStdString(account_.currency));
        target_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(target_);

        auto* hint =
            plainTextLabel(l10n.accountDetailCashAdjustHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
        hint->setWordWrap(true);
        column->addWidget(hint);

        // Must run before the connects below: it fills in cancel_ and save_, which have no value
        // until then.
        addDialogSaveRow(column, DialogSaveRowPlace::belowFields, this, l10n.commonCancel(), l10n.commonSave(),
                         QStringLiteral("cashAdjust"), cancel_, save_);

        connect(cancel_, &QPushButton::clicked, this, [this] {
            // While a write is running the button does nothing, so the dialog cannot report
            // "cancelled" for a change that may still be stored.
            if (saving_) return;
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        connect(target_, &FormTextField::submitted, this, [this] { save(); });
    }

    void focusTarget() {
        target_->input()->setFocus(Qt::OtherFocusReason);
        // With everything selected, the first key typed replaces the prefilled balance.
        target_->input()->selectAll();
    }

private:
    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    // Reached from the button and from submitting the field, so the guard has to be here and not
    // only in the button's disabled look.
    void save() {
        if (saving_) return;
        // Empty, malformed or negative input does nothing at all; zero is a balance like any other.
        const auto target = tryParseDecimal(target_->text().toStdString());
        if (!target || target->isNegative()) return;
        setSaving(true);
        const std::string note = l10nOrEnglish(this).accountDetailCashAdjustNote().toStdString();
        QFuture<void> written;
        // Catches what is thrown while the providers are read or the write is started. Failures
        // inside the running write come through the future instead.
        try {
            CashAdjustmentWriters writers{container_->read(appDatabaseProvider), container_->read(activityRepositoryProvider),
                                          container_->read(holdingsSnapshotRepositoryProvider),
                                          container_->read(clockProvider)};
            written = saveCashAdjustment(writers, account_, current_, *target, note);
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        // The continuation runs later, so it captures a guarded pointer and a copy of the id
        // rather than reaching through `this`.
        QPointer<ProviderContainer> container(container_);
        const std::string id = account_.id;
        // Invalidating only after the write has finished matters: an earlier refresh could read
        // the old balance and keep it.
        QFuture<void> refreshed = continueOn(written, this, [container, id] {
            if (!container) return;
            container->invalidate(holdingsDataProvider);
            container->invalidate(portfolioSummaryProvider);
            container->invalidate(kernelResultProvider);
            container->invalidate(accountActivitiesProvider(id));
            container->invalidate(accountSnapshotsProvider(id));
        });
        // Waits for `refreshed`, not `written`, so the views are already invalidated when the
        // dialog closes.
        closeDialogWhenDone(refreshed, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    // Leaves the dialog open with the typed amount, and clearing the flag allows another attempt.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        setSaving(false);
    }

    QPointer<ProviderContainer> container_;
    AccountRecord account_;
    // The balance as it was on opening; the difference is taken from this value, not from a fresh
    // read at save time.
    Decimal current_;
    bool saving_ = false;
    FormTextField* target_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showCashAdjustDialog(QWidget* context, const AccountRecord& account, const Decimal& currentBalance) {
    ProviderContainer* container = ProviderScope::of(context);
    // Without a provider scope there is nothing to save through, so no dialog opens and the caller
    // sees the same result as a cancel.
    if (!container) return readyFuture(false);
    auto* content = new CashAdjustDialog(*container, account, currentBalance, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420});
    content->focusTarget();
    return dialogSavedResult(dialog);
}

}  // namespace qv
