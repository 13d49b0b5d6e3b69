/*
 * Puts up a small form with a quantity and an average cost and turns the typed texts into a write
 * of today's holdings snapshot. The opening function hosts the form in a dialog and maps the
 * dialog's result to a bool. The Save button and a submit from either field share one path: parse
 * the texts, mark the form as saving, start the write and let closeDialogWhenSaved follow its
 * future. On failure the form shows the error and leaves the saving state, so the user can try
 * again.
 */
#include "features/portfolio/presentation/holding_quick_edit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "features/portfolio/presentation/holding_quick_edit.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"

namespace qv {
namespace {

class HoldingQuickEditContent : public QWidget {
public:
    HoldingQuickEditContent(std::string accountId, std::string assetId, std::string quoteCurrency,
                            const Decimal& quantity, const Decimal& averageCost, ProviderContainer* container,
                            QWidget* context)
        : accountId_(std::move(accountId)), assetId_(std::move(assetId)), currency_(std::move(quoteCurrency)),
          container_(container) {
        setObjectName("HoldingQuickEditDialog");
        const AppLocalizations& l10n = l10nOrEnglish(context);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(AppDialog::titleLabel(l10n.holdingsEditEntry(), this));
        quantity_ = new FormTextField(l10n.holdingsQuantity(), this);
        quantity_->setObjectName("quickEditQuantity");
        // An untouched prefill is read back by parseHoldingQuickEdit on save, so it must stay text
        // which that parser accepts; added letters would make it fail.
        quantity_->setText(QString::fromStdString(plainDecimal(quantity)));
        quantity_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(quantity_);
        // The label shows the same currency_ that save() passes on for a new position row, so the
        // figure is stored in the currency the user read.
        cost_ = new FormTextField(l10n.portfolioAverageCost() + QStringLiteral(" · ") + QString::fromStdString(currency_),
                                  this);
        cost_->setObjectName("quickEditAverageCost");
        cost_->setText(QString::fromStdString(plainDecimal(averageCost)));
        cost_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(cost_);
        auto* hint = new QLabel(l10n.holdingsInlineEditHint(), this);
        setTextStyle(hint, TextStyle::bodySmall);
        setTextColor(hint, TextColor::onSurfaceVariant);
        column->addWidget(hint);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel_->setObjectName("quickEditCancel");
        save_ = new BusyButton(l10n.commonSave(), ButtonVariant::filled, this);
        save_->setObjectName("quickEditSave");
        save_->setDefault(true);
        actions->addWidget(cancel_);
        actions->addWidget(save_);
        column->addLayout(actions);
        // The dialog is looked up at click time because this widget is built before its dialog
        // exists.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // A submit reaches save() without going through the button, so save() has to check saving_
        // itself.
        connect(quantity_, &FormTextField::submitted, this, [this] { save(); });
        connect(cost_, &FormTextField::submitted, this, [this] { save(); });
    }

    FormTextField* quantityField() const { return quantity_; }

private:
    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    void save() {
        if (saving_ || !container_) return;
        // Parsing comes before any state change, so a rejected text leaves nothing to undo. For
        // example " 1,000 " gives 1000, while a quantity of "-1" gives no edit.
        const auto edit = parseHoldingQuickEdit(accountId_, assetId_, currency_, quantity_->text().toStdString(),
                                                cost_->text().toStdString());
        if (!edit) return;  // nothing happens on invalid input; the dialog stays editable
        setSaving(true);
        // The first callback captures the local edit by reference, so it has to run before save()
        // returns. The future overload of saveHoldingQuickEdit takes its own copy of the edit.
        closeDialogWhenSaved(
            this,
            [&] {
                auto database = container_->read(appDatabaseProvider);
                auto clock = container_->read(clockProvider);
                return saveHoldingQuickEdit(*database, *clock, *edit);
            },
            [this](const std::exception_ptr& error) { failed(error); });
    }

    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, exceptionText(error), true);
        setSaving(false);
    }

    std::string accountId_, assetId_, currency_;
    // Borrowed from the surrounding scope and may be null, in which case save() does nothing.
    ProviderContainer* container_;
    FormTextField* quantity_;
    FormTextField* cost_;
    QPushButton* cancel_;
    BusyButton* save_;
    bool saving_ = false;
};

}  // namespace

QFuture<bool> showHoldingQuickEdit(QWidget* context, const std::string& accountId, const std::string& assetId,
                                   const Decimal& averageCost, const std::string& quoteCurrency,
                                   const Decimal& quantity) {
    // The constructor takes quantity before average cost, the reverse of this function. Both are
    // Decimal, so a swap would compile unnoticed.
    auto* content = new HoldingQuickEditContent(accountId, assetId, quoteCurrency, quantity, averageCost,
                                                ProviderScope::of(context), context);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420});
    content->quantityField()->input()->setFocus(Qt::OtherFocusReason);
    // An invalid result counts as not saved, just like the false that Cancel sets.
    return continueOn(dialog->result(), context, [](const QVariant& v) { return v.isValid() && v.toBool(); });
}

}  // namespace qv
