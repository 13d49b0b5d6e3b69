/*
 * Shows a modal PIN prompt and delivers the answer through a future. showPinDialog creates the
 * dialog, takes its future and hands the widget to the overlay host, which shows it. The buttons,
 * the Enter key and `reject` lead to `submit` or `cancel`, and both end in `finish`, which reports
 * the result and removes the dialog. The `done` flag is shared by `finish` and the destructor, so
 * the future completes exactly once.
 */
#include "core/widgets/pin_dialog.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"

#include <QApplication>
#include <QFutureInterface>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {

struct PinDialog::State {
    QFutureInterface<std::optional<QString>> promise;
    bool done = false;
};

void configurePinField(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(6);
    // Accepting 0 to 6 digits rather than exactly 6 matters: QLineEdit emits returnPressed only
    // for acceptable input, so a short PIN can still reach `submit` and get its length error.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), field));
    field->setAlignment(Qt::AlignCenter);
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setStyleSheet("lineedit-password-character: 8226; font-size: 20px; letter-spacing: 6px;");
    field->setMinimumHeight(44);
}

PinDialog::PinDialog(const QString& title, bool confirm, QWidget* parent)
    : ModalBarrier(parent), confirmMode_(confirm), state_(std::make_shared<State>()) {
    setObjectName("PinDialog");
    setKitRole(this, "dialogBarrier");
    setAttribute(Qt::WA_StyledBackground);
    // Marks the future as running, so code waiting on it blocks until a result arrives instead of
    // finding it idle.
    state_->promise.reportStarted();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* card = new QWidget;
    card->setObjectName("pinDialogCard");
    setKitRole(card, "dialog");
    card->setAttribute(Qt::WA_StyledBackground);
    setCard(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(spacing::md);
    title_ = new QLabel(title);
    // Keeps markup in the title from being rendered.
    title_->setTextFormat(Qt::PlainText);
    setKitRole(title_, "dialogTitle");
    column->addWidget(title_);

    auto* content = new QWidget;
    content->setFixedWidth(320);
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(spacing::sm);
    // Labels and buttons stay without text here; `retranslate` fills them on show, once the dialog
    // sits in a widget tree where the localizations can be found.
    pinLabel_ = new QLabel;
    setTextStyle(pinLabel_, TextStyle::labelLarge);
    fields->addWidget(pinLabel_);
    pin_ = new QLineEdit;
    pin_->setObjectName("pinField");
    configurePinField(pin_);
    fields->addWidget(pin_);
    // Without confirm mode `confirm_` and `confirmLabel_` stay null, so later code checks them or
    // `confirmMode_` before use.
    if (confirmMode_) {
        confirmLabel_ = new QLabel;
        setTextStyle(confirmLabel_, TextStyle::labelLarge);
        fields->addWidget(confirmLabel_);
        confirm_ = new QLineEdit;
        confirm_->setObjectName("pinConfirmField");
        configurePinField(confirm_);
        fields->addWidget(confirm_);
    }
    error_ = new QLabel;
    error_->setObjectName("pinDialogError");
    error_->setWordWrap(true);
    setTextStyle(error_, TextStyle::bodySmall);
    setTextColor(error_, TextColor::error);
    error_->hide();
    fields->addWidget(error_);
    column->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancelButton_ = new QPushButton;
    cancelButton_->setObjectName("pinDialogCancel");
    setButtonVariant(cancelButton_, ButtonVariant::text);
    confirmButton_ = new QPushButton;
    confirmButton_->setObjectName("pinDialogConfirm");
    setButtonVariant(confirmButton_, ButtonVariant::filled);
    actions->addWidget(cancelButton_);
    actions->addWidget(confirmButton_);
    column->addLayout(actions);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(cancelButton_, &QPushButton::clicked, this, &PinDialog::cancel);
    connect(confirmButton_, &QPushButton::clicked, this, &PinDialog::submit);
    // The first field moves on to the second in confirm mode and submits otherwise.
    connect(pin_, &QLineEdit::returnPressed, this, [this] {
        if (confirmMode_)
            confirm_->setFocus();
        else
            submit();
    });
    if (confirm_) connect(confirm_, &QLineEdit::returnPressed, this, &PinDialog::submit);
}

// A dialog destroyed unanswered, for example together with its window, still yields an empty
// result, so nobody waits forever.
PinDialog::~PinDialog() {
    if (!state_->done) {
        state_->done = true;
        state_->promise.reportResult(std::optional<QString>());
        state_->promise.reportFinished();
    }
}

QFuture<std::optional<QString>> PinDialog::result() const {
    return state_->promise.future();
}

QString PinDialog::errorText() const {
    // isHidden() reflects the explicit hide() or show() on the label, so this also works while the
    // dialog itself is not on screen.
    return error_->isHidden() ? QString() : error_->text();
}

void PinDialog::keyPressEvent(QKeyEvent* event) {
    // The fields answer Enter themselves (next field or submit).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = QApplication::focusWidget();
    // QLineEdit passes Enter on to its parent after emitting returnPressed, so the key arrives
    // here as well; returning keeps the base class from handling it again. Both fields are tested
    // because focus may already have moved from the first to the second. The null test on `focus`
    // keeps it from equalling a null `confirm_`.
    if (enter && focus && (focus == pin_ || focus == confirm_)) return;
    ModalBarrier::keyPressEvent(event);
}

void PinDialog::showEvent(QShowEvent* event) {
    retranslate();
    ModalBarrier::showEvent(event);
    // Focus is set from the event loop, after the show has finished. With `pin_` as context the
    // call is dropped if the field is deleted first.
    QTimer::singleShot(0, pin_, [field = pin_] { field->setFocus(Qt::OtherFocusReason); });
}

void PinDialog::retranslate() {
    if (!l10n::LocalizationsScope::find(this)) return;
    const auto& t = AppLocalizations::of(this);
    pinLabel_->setText(t.pinEnterTitle());
    if (confirmLabel_) confirmLabel_->setText(t.pinConfirmTitle());
    cancelButton_->setText(t.commonCancel());
    confirmButton_->setText(t.commonConfirm());
}

// Accepts six characters, repeated identically in confirm mode. Otherwise the dialog stays open
// with an error: "12345" gives the length message, while "123456" against "123457" gives the
// mismatch one, the only failure left at full length.
void PinDialog::submit() {
    const QString first = pin_->text();
    if (first.size() == 6 && (!confirmMode_ || confirm_->text() == first)) {
        finish(first);
        return;
    }
    if (l10n::LocalizationsScope::find(this)) {
        const auto& t = AppLocalizations::of(this);
        error_->setText(first.size() == 6 ? t.pinMismatch() : t.pinLength());
    } else {
        error_->setText(first.size() == 6 ? "PINs do not match." : "The PIN must be 6 digits.");
    }
    error_->show();
}

void PinDialog::cancel() {
    finish(std::nullopt);
}

void PinDialog::finish(std::optional<QString> pin) {
    // Makes a second answer, such as a cancel after a submit, do nothing.
    if (state_->done) return;
    state_->done = true;
    state_->promise.reportResult(std::move(pin));
    state_->promise.reportFinished();
    // The host must drop its entry as well as the widget; a dialog shown outside an overlay
    // deletes itself. Both paths defer deletion, since this runs inside the dialog's own signal
    // handlers.
    if (auto* host = OverlayHost::of(this); host && host->contains(this))
        host->remove(this);
    else
        deleteLater();
}

QFuture<std::optional<QString>> showPinDialog(QWidget* context, const QString& title, bool confirm) {
    auto* dialog = new PinDialog(title, confirm);
    auto future = dialog->result();
    // `context` must not be null, as `ensure` returns no host then. The placement fills the whole
    // area, so the barrier covers everything beneath.
    OverlayHost::ensure(context)->insert(dialog, [](const QRect& area, const QWidget&) { return area; });
    return future;
}

}  // namespace qv
