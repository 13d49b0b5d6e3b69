/*
 * Shows the form that adds or edits a contribution limit for one account and one calendar year.
 * The entry function finds the provider container, puts the form into a dialog and returns a
 * future telling whether it was saved. The account and year choices are kept in members as they
 * change, while name, amount and currency are read from their fields on saving. A save checks the
 * input, locks the buttons and goes to the repository; a failure unlocks the form for another try.
 */
#include "features/limits/presentation/contribution_limit_dialog.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/limits/data/contribution_limit_providers.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/presentation/page_actions.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Prefers the app's clock, so the years on offer follow it. If reading the provider throws, the
// system date is used and the dialog can still open.
int currentLocalYear(ProviderContainer& container) {
    try {
        return static_cast<int>(container.read(clockProvider)->now().toLocal().fields().year);
    } catch (...) {
        return QDate::currentDate().year();
    }
}

// The widget is the dialog's content. It works on its own copies of the accounts and the limit; an
// empty limit means a new one is being added.
class ContributionLimitDialog : public QWidget {
public:
    ContributionLimitDialog(ProviderContainer& container, std::vector<AccountRecord> accounts,
                            std::optional<ContributionLimitRecord> limit, const AppLocalizations& l10n)
        : container_(&container), accounts_(std::move(accounts)), limit_(std::move(limit)) {
        setObjectName("ContributionLimitDialog");
        // front() needs at least one account, which the entry function checks before it creates
        // the form.
        accountId_ = limit_ ? limit_->accountId : accounts_.front().id;
        const int thisYear = currentLocalYear(container);
        // The year must be taken in local time: one hour east of UTC, local midnight of 1 January
        // 2024 is 23:00 on 31 December 2023 in UTC, which would give the wrong year.
        year_ = limit_ ? static_cast<int>(limit_->periodStart.toLocal().fields().year) : thisYear;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(limit_ ? l10n.commonEdit() : l10n.limitsAdd(), this));

        account_ = new LabelledDropdown(l10n.activityFilterAccount());
        account_->setObjectName("limitAccount");
        std::vector<LabelledDropdown::Entry> entries;
        for (const AccountRecord& a : accounts_)
            entries.emplace_back(QString::fromStdString(a.name + " · " + a.currency), QString::fromStdString(a.id));
        // A limit whose account left the list keeps that account until another is chosen.
        account_->setEntries(entries, QString::fromStdString(accountId_));
        // The handler uses currency_, which is created further down, so it must not run before the
        // constructor has finished. Choosing an account replaces the currency with that account's,
        // including one typed by hand.
        connect(account_, &LabelledDropdown::chosen, this, [this](const QString& id) {
            accountId_ = id.toStdString();
            currency_->setText(QString::fromStdString(accountOf(accountId_).currency));
        });
        column->addWidget(account_);
        name_ = new FormTextField(l10n.limitsName());
        name_->setObjectName("limitName");
        name_->setText(limit_ ? QString::fromStdString(limit_->name) : QStringLiteral("Annual"));
        column->addWidget(name_);
        amount_ = new FormTextField(l10n.limitsAmount());
        amount_->setObjectName("limitAmount");
        amount_->setText(limit_ ? QString::fromStdString(plainDecimal(limit_->limitAmount)) : QString());
        amount_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(amount_);
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing::md);
        yearBox_ = new LabelledDropdown(l10n.limitsYear());
        yearBox_->setObjectName("limitYear");
        std::vector<LabelledDropdown::Entry> years;
        // Twelve years, newest first: in 2024 the list runs from 2025 down to 2014.
        for (int y = thisYear + 1; y >= thisYear - 10; --y) years.emplace_back(QString::number(y), QString::number(y));
        // An edited limit from outside those years keeps its own year on offer.
        if (year_ > thisYear + 1 || year_ < thisYear - 10)
            years.emplace_back(QString::number(year_), QString::number(year_));
        yearBox_->setEntries(years, QString::number(year_));
        connect(yearBox_, &LabelledDropdown::chosen, this, [this](const QString& y) { year_ = y.toInt(); });
        row->addWidget(yearBox_, 1, Qt::AlignTop);
        currency_ = new FormTextField(l10n.widgetTargetsCurrency());
        currency_->setObjectName("limitCurrency");
        // An edited limit keeps its own currency, which may differ from its account's; a new one
        // starts with the currency of the first account.
        currency_->setText(QString::fromStdString(limit_ ? limit_->currency : accountOf(accountId_).currency));
        // Shows the code in capitals while typing. textEdited fires for user edits but not for
        // setText, so the correction does not call this handler again.
        connect(currency_->input(), &QLineEdit::textEdited, this, [this](const QString& t) {
            if (t == t.toUpper()) return;
            // setText moves the cursor to the end, so its position is saved first; otherwise
            // typing in the middle of the code would jump.
            const int at = currency_->input()->cursorPosition();
            currency_->input()->setText(t.toUpper());
            currency_->input()->setCursorPosition(at);
        });
        row->addWidget(currency_, 1, Qt::AlignTop);
        column->addLayout(row);

        // This call fills in cancel_ and save_, so the connections to them have to come after it.
        addDialogSaveRow(column, DialogSaveRowPlace::belowFields, this, l10n.commonCancel(), l10n.widgetTargetsSave(),
                         QStringLiteral("limit"), cancel_, save_);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            // Closing with false reports that nothing was saved.
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Submitting from a text field takes the same path as the save button.
        for (FormTextField* f : {name_, amount_, currency_}) connect(f, &FormTextField::submitted, this, [this] { save(); });
    }

    // The amount gets the focus because the other fields start with a value, whereas a new limit
    // has no amount.
    void focusFirst() { amount_->input()->setFocus(Qt::OtherFocusReason); }

private:
    // The account of that id, else the first one.
    const AccountRecord& accountOf(const std::string& id) const {
        for (const AccountRecord& a : accounts_)
            if (a.id == id) return a;
        // Reached when a limit's account is no longer in the list. Needs a non-empty list, like
        // the constructor.
        return accounts_.front();
    }

    void save() {
        // Disabling buttons does not stop a submit from a text field, so the flag keeps a second
        // save from starting while one is running.
        if (saving_) return;
        const std::optional<Decimal> amount = tryParseDecimal(amount_->text().toStdString());
        const std::string currency = currency_->text().trimmed().toUpper().toStdString();
        // The repository does not validate, so this is the check that keeps out unreadable, zero
        // or negative amounts and an empty currency. The currency is not compared with a list of
        // known codes.
        if (!amount || !(*amount > Decimal(0)) || currency.empty()) {
            AppSnackbar::show(this, l10nOrEnglish(this).commonInvalidNumber(), true);
            return;
        }
        const QString trimmed = name_->text().trimmed();
        // A name of blanks counts as empty and falls back to the same text a new limit starts
        // with.
        const std::string name = trimmed.isEmpty() ? std::string("Annual") : trimmed.toStdString();
        saving_ = true;
        cancel_->setEnabled(false);
        save_->setBusy(true);
        // The save callback captures the local values by reference, so it has to run before this
        // method returns. The error callback captures just the form, as it can come later.
        closeDialogWhenSaved(
            this,
            [&] {
                // Passing the existing id overwrites that limit, while no id creates a new one.
                // The period's end comes before its start in the argument list; both have the same
                // type, so swapping them would still compile.
                return container_->read(contributionLimitRepositoryProvider)
                    ->save(accountId_, currency, limit_ ? std::optional<std::string>(limit_->id) : std::nullopt,
                           *amount, name, DateTime::local(year_, 12, 31), DateTime::local(year_, 1, 1));
            },
            [this](const std::exception_ptr& error) { failed(error); });
    }

    // Undoes the lock set by save. The fields are not touched, so the user can correct the input
    // or try again without typing it anew.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        saving_ = false;
        cancel_->setEnabled(true);
        save_->setBusy(false);
    }

    QPointer<ProviderContainer> container_;
    std::vector<AccountRecord> accounts_;
    std::optional<ContributionLimitRecord> limit_;
    std::string accountId_;
    int year_ = 0;
    bool saving_ = false;
    LabelledDropdown* account_;
    FormTextField* name_;
    FormTextField* amount_;
    LabelledDropdown* yearBox_;
    FormTextField* currency_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showContributionLimitDialog(QWidget* context, const std::vector<AccountRecord>& accounts,
                                          const std::optional<ContributionLimitRecord>& limit) {
    ProviderContainer* container = ProviderScope::of(context);
    // Without a container or an account there is nothing to save to, so the caller gets a finished
    // false and no dialog appears.
    if (!container || accounts.empty()) return readyFuture(false);
    auto* content = new ContributionLimitDialog(*container, accounts, limit, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    // The focus is set after the content has been placed in the shown dialog.
    content->focusFirst();
    return dialogSavedResult(dialog);
}

}  // namespace qv
