/*
 * Builds the content of the modal prompt for the developer access code and turns the way it ends
 * into a future of bool. The confirm button and Return in the field both lead to submit(), which
 * checks the typed digits. A right code ends the surrounding AppDialog with true, while a wrong
 * one shows the error line and leaves the dialog open for another try. Cancel and Escape end it
 * with false. showDeveloperPinDialog() creates the content, hands it to the host dialog and passes
 * on that dialog's result.
 */
#include "features/settings/presentation/developer_pin_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/settings/domain/developer_access_code.h"
#include "l10n/generated/app_localizations.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace qv {

DeveloperPinDialog::DeveloperPinDialog(QWidget* parent) : QWidget(parent) {
    setObjectName("DeveloperPinDialog");
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    // The 320 is what remains for the content between the two side margins.
    // showDeveloperPinDialog() passes the same sum as maxWidth, so change both together.
    setFixedWidth(320 + 2 * spacing::xl);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.developerPinTitle(), this));
    column->addWidget(AppDialog::messageLabel(l10n.developerPinMessage(), this));

    auto* label = new QLabel(l10n.developerPinHint(), this);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textRole", "label");
    column->addWidget(label);
    field_ = new QLineEdit(this);
    field_->setObjectName("developerPinField");
    field_->setEchoMode(QLineEdit::Password);
    field_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Digits only, at most four: a pasted text keeps just its digits.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        QString digits;
        for (QChar c : text)
            if (c >= u'0' && c <= u'9' && digits.size() < 4) digits += c;
        // setText() emits textChanged again and re-enters this lambda; the comparison stops it
        // there, because filtered text filters to itself. "12a345" becomes "1234" in the first
        // pass, and the second finds nothing to change.
        if (digits != text) field_->setText(digits);
    });
    field_->setAccessibleName(l10n.developerPinHint());
    label->setBuddy(field_);
    column->addWidget(field_);
    error_ = plainTextLabel(QString(), TextStyle::bodySmall, TextColor::error, this);
    error_->setObjectName("developerPinError");
    error_->hide();
    column->addWidget(error_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
    cancel_->setObjectName("developerPinCancel");
    confirm_ = createButton(l10n.commonConfirm(), ButtonVariant::filled, {}, this);
    confirm_->setObjectName("developerPinConfirm");
    confirm_->setDefault(true);
    actions->addWidget(cancel_);
    actions->addWidget(confirm_);
    column->addSpacing(spacing::xs);
    column->addLayout(actions);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (auto* d = AppDialog::of(this)) d->done(false);
    });
    connect(confirm_, &QPushButton::clicked, this, &DeveloperPinDialog::submit);
    connect(field_, &QLineEdit::returnPressed, this, &DeveloperPinDialog::submit);
}

void DeveloperPinDialog::keyPressEvent(QKeyEvent* event) {
    // Escape cancels even though a click outside does not.
    if (event->key() == Qt::Key_Escape) {
        if (auto* d = AppDialog::of(this)) d->done(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeveloperPinDialog::submit() {
    // Length is not checked first, so an empty or short entry goes through the same comparison.
    if (isDeveloperAccessCode(field_->text().toStdString())) {
        if (auto* d = AppDialog::of(this)) d->done(true);
        return;
    }
    // The typed text stays; the error stays until the dialog closes.
    error_->setText(l10nOrEnglish(this).developerPinInvalid());
    error_->show();
}

QFuture<bool> showDeveloperPinDialog(QWidget* context) {
    auto* content = new DeveloperPinDialog(context);
    // The context was the parent just so that the constructor could look up its localization
    // through it; the content is detached before AppDialog::show() receives it.
    content->setParent(nullptr);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = false, .maxWidth = 320 + 2 * spacing::xl});
    dialog->setObjectName("DeveloperPinDialogHost");
    content->field()->setFocus(Qt::OtherFocusReason);
    return dialogSavedResult(dialog);
}

}  // namespace qv
