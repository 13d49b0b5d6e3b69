/*
 * Stacks a label, an input and an error line into one field, and checks a whole list of such
 * fields. Typing only emits textEdited; the validator runs when validate() is called, and its
 * message stays until the next validate() or setErrorText(). The suffix is a label laid over the
 * input, outside any layout, so placeSuffix() runs again when the input's size, the suffix, the
 * font or the style changes.
 */
#include "core/widgets/forms/form_text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/widgets/forms/field_parts.h"
#include "core/widgets/kit_style.h"

namespace qv {

FormTextField::FormTextField(const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName("FormTextField");
    auto* column = field_parts::column(this);

    label_ = field_parts::label(label, "formFieldLabel", this);
    label_->setVisible(!label.isEmpty());
    column->addWidget(label_);

    input_ = new QLineEdit(this);
    input_->setObjectName("formFieldInput");
    label_->setBuddy(input_);
    column->addWidget(input_);

    // The suffix sits inside the input, at its end; the text keeps clear of it.
    suffix_ = new QLabel(input_);
    suffix_->setObjectName("formFieldSuffix");
    suffix_->setTextFormat(Qt::PlainText);
    setTextStyle(suffix_, TextStyle::bodyMedium);
    setTextColor(suffix_, TextColor::onSurfaceVariant);
    // Clicks on the suffix fall through to the input beneath it.
    suffix_->setAttribute(Qt::WA_TransparentForMouseEvents);
    suffix_->hide();

    error_ = field_parts::errorLine("formFieldError", this);
    column->addWidget(error_);

    // QLineEdit does not emit textEdited for setText(), so a text set from code stays silent.
    connect(input_, &QLineEdit::textEdited, this, &FormTextField::textEdited);
    connect(input_, &QLineEdit::returnPressed, this, &FormTextField::submitted);
    setFocusProxy(input_);
    input_->installEventFilter(this);
}

bool FormTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::Resize) placeSuffix();
    return QWidget::eventFilter(watched, event);
}

void FormTextField::setLabel(const QString& label) {
    label_->setText(label);
    label_->setVisible(!label.isEmpty());
}

QString FormTextField::label() const {
    return label_->text();
}

void FormTextField::setHint(const QString& hint) {
    input_->setPlaceholderText(hint);
}

void FormTextField::setSuffix(const QString& suffix) {
    suffix_->setText(suffix);
    suffix_->setVisible(!suffix.isEmpty());
    placeSuffix();
}

QString FormTextField::suffix() const {
    return suffix_->text();
}

QString FormTextField::text() const {
    return input_->text();
}

void FormTextField::setText(const QString& text) {
    input_->setText(text);
}

bool FormTextField::validate() {
    // Without a validator the message is empty: the field counts as valid and an earlier error is
    // cleared.
    const QString message = validator_ ? validator_(input_->text()) : QString();
    setErrorText(message);
    return message.isEmpty();
}

QString FormTextField::errorText() const {
    // isHidden() tells only whether the line itself was hidden, so a message is also returned
    // while the window is not on screen.
    return error_->isHidden() ? QString() : error_->text();
}

void FormTextField::setErrorText(const QString& error) {
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    // The input shows the error state through its property, which the style sheet may read.
    input_->setProperty("hasError", !error.isEmpty());
    // A style sheet rule on a property is not evaluated again by itself when the property changes.
    repolish(input_);
}

void FormTextField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) placeSuffix();
}

void FormTextField::placeSuffix() {
    if (suffix_->isHidden()) {
        input_->setTextMargins(0, 0, 0, 0);
        return;
    }
    suffix_->adjustSize();
    const int width = suffix_->sizeHint().width();
    input_->setTextMargins(0, 0, width + spacing::sm, 0);
    // Placed on every resize of the input through its layout-less geometry.
    const QRect r = input_->rect();
    // For an input 200 wide and a suffix 30 wide, r.right() is 199, so the label starts at 167
    // less spacing::md. It takes the full height so that the text can be centred in it.
    suffix_->setGeometry(r.right() - width - spacing::md - 2, 0, width, r.height());
    suffix_->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    suffix_->raise();
}

bool validateFields(const std::vector<FormTextField*>& fields) {
    FormTextField* first = nullptr;
    for (FormTextField* field : fields) {
        if (!field) continue;
        // isVisibleTo() asks whether the field would show if its window did, so a form can be
        // checked before it is shown. A field that is its own window is always checked.
        if (field->window() != field && !field->isVisibleTo(field->window())) {
            // Hidden fields keep their values and are not checked.
            field->setErrorText({});
            continue;
        }
        // validate() stands first in the condition so that it still runs after an earlier field
        // has failed.
        if (!field->validate() && !first) first = field;
    }
    if (first) first->input()->setFocus(Qt::OtherFocusReason);
    // An empty list, or one with nothing but null or hidden fields, counts as valid.
    return first == nullptr;
}

}  // namespace qv
