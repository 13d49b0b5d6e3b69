/*
 * Shows a dialog that records a currency exchange within one account, from opening it to the
 * message after saving. The text helpers turn typed currencies and amounts into codes and
 * decimals, and the rate line, the check and the save all go through them, so they read the input
 * alike. Each edit refreshes the rate line. Saving runs the check first, then starts the write
 * through the activity repository and leaves closing to the write's future; a failure keeps the
 * dialog open for another try. The opening function hands its caller a future of the outcome and
 * shows the success message on the calling widget, since the dialog is gone by then.
 */
#include "features/activities/presentation/same_account_fx_dialog.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "kernel/aggregate.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Brings typed currencies to one form, so " usd" and "USD" compare equal and are stored alike.
// Text of spaces alone becomes empty, which the check rejects.
std::string fxCurrencyCode(const QString& text) {
    return toUpperCase(trim(text.toStdString()));
}

std::optional<Decimal> fxAmountOf(const QString& text) {
    return tryParseDecimal(text.toStdString());
}

QDate fxDayOf(const DateTime& d) {
    const auto c = d.date();
    return QDate(static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day));
}

// Two widgets sharing a row in equal parts, with an optional widget between them.
QWidget* fxPairRow(QWidget* first, QWidget* middle, QWidget* second, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    layout->addWidget(first, 1);
    if (middle) layout->addWidget(middle, 0, Qt::AlignVCenter);
    layout->addWidget(second, 1);
    return row;
}

// The form inside the dialog. The text fields hold the typed currencies and amounts until saving,
// while accountId_ and date_ follow their pickers through signals.
class SameAccountFxDialog : public QWidget {
public:
    // The account list must not be empty, because its first entry becomes the initial choice.
    // accountId_ reads the member accounts_, not the moved-from parameter, which works because
    // accounts_ is declared, and so initialised, before it.
    SameAccountFxDialog(ProviderContainer& container, std::vector<AccountRecord> accounts, DateTime now,
                        const AppLocalizations& l10n)
        : container_(&container), accounts_(std::move(accounts)), accountId_(accounts_.front().id), date_(now) {
        setObjectName("SameAccountFxDialog");
        setMinimumWidth(440);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(l10n.fxWizardTitle(), this));

        account_ = new LabelledDropdown(l10n.activityAccount(), this);
        account_->setObjectName("fxAccount");
        std::vector<LabelledDropdown::Entry> entries;
        // Each entry shows name and currency but carries the account id, which is what the chosen
        // signal delivers later.
        for (const auto& a : accounts_)
            entries.emplace_back(QString::fromStdString(a.name) + QStringLiteral(" · ") + QString::fromStdString(a.currency),
                                 QString::fromStdString(a.id));
        account_->setEntries(entries, QString::fromStdString(accountId_));
        column->addWidget(account_);

        date_tile_ = new DateTile(l10n.commonDate(), fxDayOf(date_), this);
        date_tile_->setObjectName("fxDate");
        column->addWidget(date_tile_);

        fromCurrency_ = field(l10n.fxWizardFromCurrency(), "fxFromCurrency");
        fromCurrency_->setText(QString::fromStdString(account().currency));
        toCurrency_ = field(l10n.fxWizardToCurrency(), "fxToCurrency");
        // Input hints only steer on-screen keyboards and do not restrict what is typed, so the
        // text is still normalised and checked when it is used.
        for (FormTextField* f : {fromCurrency_, toCurrency_})
            f->input()->setInputMethodHints(Qt::ImhUppercaseOnly);
        auto* arrow = new QLabel(this);
        arrow->setPixmap(material_icons::icon(QStringLiteral("arrow_forward"), this).pixmap(20, 20));
        column->addWidget(fxPairRow(fromCurrency_, arrow, toCurrency_, this));

        fromAmount_ = field(l10n.fxWizardFromAmount(), "fxFromAmount");
        toAmount_ = field(l10n.fxWizardToAmount(), "fxToAmount");
        for (FormTextField* f : {fromAmount_, toAmount_}) {
            f->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            connect(f, &FormTextField::textEdited, this, [this] { showRate(); });
        }
        // The rate itself depends on the amounts alone, but its line also names both currencies
        // and so must follow their edits.
        for (FormTextField* f : {fromCurrency_, toCurrency_})
            connect(f, &FormTextField::textEdited, this, [this] { showRate(); });
        column->addWidget(fxPairRow(fromAmount_, nullptr, toAmount_, this));

        rate_ = plainTextLabel(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
        rate_->setObjectName("fxRateLine");
        column->addWidget(rate_);

        // Fills in cancel_ and save_, so it has to come before the connections to these buttons
        // below.
        addDialogSaveRow(column, DialogSaveRowPlace::belowFields, this, l10n.commonCancel(), l10n.commonSave(),
                         QStringLiteral("fx"), cancel_, save_);
        // With no amounts typed yet there is no rate, so this first call hides the empty line.
        showRate();

        connect(account_, &LabelledDropdown::chosen, this, [this](const QString& id) {
            if (id.isEmpty()) return;
            accountId_ = id.toStdString();
            // Choosing another account replaces whatever was typed as the from-currency with that
            // account's currency. The rate line is then refreshed explicitly, as it is otherwise
            // tied to user edits.
            fromCurrency_->setText(QString::fromStdString(account().currency));
            showRate();
        });
        connect(date_tile_, &DateTile::dateChosen, this,
                [this](const QDate& d) { date_ = DateTime::local(d.year(), d.month(), d.day()); });
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Submitting from a text field saves as well. This path does not go through the save
        // button, so save() has to guard against a second start itself.
        for (FormTextField* f : {fromCurrency_, toCurrency_, fromAmount_, toAmount_})
            connect(f, &FormTextField::submitted, this, [this] { save(); });
    }

    // The from-currency is already filled from the account, so typing starts at the to-currency.
    void focusFirst() { toCurrency_->input()->setFocus(Qt::OtherFocusReason); }

private:
    FormTextField* field(const QString& label, const char* name) {
        auto* f = new FormTextField(label, this);
        f->setObjectName(name);
        return f;
    }

    // Returns a reference into accounts_, which is not changed after construction. An id that
    // matches no account falls back to the first one.
    const AccountRecord& account() const {
        for (const auto& a : accounts_)
            if (a.id == accountId_) return a;
        return accounts_.front();
    }

    void showRate() {
        const auto rate = sameAccountFxRate(fromAmount_->text(), toAmount_->text());
        rate_->setText(rate ? sameAccountFxRateLine(fromCurrency_->text(), toCurrency_->text(), *rate) : QString());
        rate_->setVisible(rate.has_value());
    }

    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    void save() {
        // Stops a second click or submit from writing the exchange twice while the first write is
        // still running.
        if (saving_) return;
        const AppLocalizations& l10n = l10nOrEnglish(this);
        switch (checkSameAccountFx(fromCurrency_->text(), toCurrency_->text(), fromAmount_->text(), toAmount_->text())) {
        case SameAccountFxProblem::sameCurrency:
            AppSnackbar::show(this, l10n.fxWizardSameCurrency(), true);
            return;
        case SameAccountFxProblem::invalidNumber:
            AppSnackbar::show(this, l10n.commonInvalidNumber(), true);
            return;
        case SameAccountFxProblem::none:
            break;
        }
        // Set before the write starts, so both failure paths below can undo it through failed().
        // After a success nothing here resets it, as the dialog is about to close.
        setSaving(true);
        QFuture<void> written;
        try {
            // The QPointer turns null once the container is destroyed. Throwing sends this case
            // through the same error path as a write that fails to start.
            if (!container_) throw std::runtime_error("The application is closing");
            const AccountRecord& a = account();
            // The amounts can be dereferenced without a test because checkSameAccountFx has just
            // parsed the same texts and found both positive. The account's own currency is passed
            // beside the typed from-currency, as the user may have changed the latter.
            written = container_->read(activityRepositoryProvider)
                          ->createSameAccountFx(a.id, a.currency, date_, fxCurrencyCode(fromCurrency_->text()),
                                                *fxAmountOf(fromAmount_->text()), fxCurrencyCode(toCurrency_->text()),
                                                *fxAmountOf(toAmount_->text()));
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        // The catch above sees only errors thrown while starting the write; later ones arrive
        // through this callback.
        closeDialogWhenDone(written, this, [this](const std::exception_ptr& error) { failed(error); });
    }

    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        // Makes the form usable again with its input intact, so the user can correct it and retry.
        setSaving(false);
    }

    // A QPointer, because the container is not owned here and may go away while the dialog is
    // open.
    QPointer<ProviderContainer> container_;
    std::vector<AccountRecord> accounts_;
    std::string accountId_;
    DateTime date_;
    bool saving_ = false;
    LabelledDropdown* account_;
    DateTile* date_tile_;
    FormTextField* fromCurrency_;
    FormTextField* toCurrency_;
    FormTextField* fromAmount_;
    FormTextField* toAmount_;
    QLabel* rate_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

std::optional<Decimal> sameAccountFxRate(const QString& fromAmount, const QString& toAmount) {
    const auto from = fxAmountOf(fromAmount);
    const auto to = fxAmountOf(toAmount);
    // The from-amount is the divisor, so zero must be ruled out. The to-amount only has to be a
    // number here; the check before saving also demands that it is positive.
    if (!from || !to || from->sign() <= 0) return std::nullopt;
    // For 100 and 710 this gives 7.1, shown as "1 USD = 7.1 CNY" when those are the currencies.
    return ratioAt8(*to, *from);
}

QString sameAccountFxRateLine(const QString& fromCurrency, const QString& toCurrency, const Decimal& rate) {
    return QStringLiteral("1 ") + QString::fromStdString(fxCurrencyCode(fromCurrency)) + QStringLiteral(" = ") +
           QString::fromStdString(plainDecimal(rate)) + u' ' + QString::fromStdString(fxCurrencyCode(toCurrency));
}

SameAccountFxProblem checkSameAccountFx(const QString& fromCurrency, const QString& toCurrency,
                                        const QString& fromAmount, const QString& toAmount) {
    const std::string from = fxCurrencyCode(fromCurrency);
    const std::string to = fxCurrencyCode(toCurrency);
    // A missing currency is reported as the same problem as two equal ones. Currencies are judged
    // before amounts, so with both wrong the user hears about the currencies first.
    if (from.empty() || to.empty() || from == to) return SameAccountFxProblem::sameCurrency;
    const auto a = fxAmountOf(fromAmount);
    const auto b = fxAmountOf(toAmount);
    if (!a || !b || a->sign() <= 0 || b->sign() <= 0) return SameAccountFxProblem::invalidNumber;
    return SameAccountFxProblem::none;
}

QFuture<bool> showSameAccountFxDialog(QWidget* context, const std::vector<AccountRecord>& accounts) {
    ProviderContainer* container = ProviderScope::of(context);
    // The empty list has to be caught here, because the dialog's constructor takes the first
    // account without looking.
    if (!container || accounts.empty()) return readyFuture(false);
    const DateTime now = container->read(clockProvider)->now();
    auto* content = new SameAccountFxDialog(*container, accounts, now, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480});
    content->focusFirst();
    // The dialog may outlive the widget that opened it, so the handler checks this pointer before
    // showing a message there.
    QPointer<QWidget> place(context);
    QObject::connect(dialog, &AppDialog::closed, [place](const QVariant& result) {
        // Cancelling closes with false, and a result may also be invalid, so only a valid true
        // brings up the saved message.
        if (place && result.isValid() && result.toBool()) AppSnackbar::show(place, l10nOrEnglish(place).fxWizardSaved());
    });
    return dialogSavedResult(dialog);
}

}  // namespace qv
