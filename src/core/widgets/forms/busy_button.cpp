/*
 * Swaps a button's text for a centred spinner while it is busy; the label is kept apart in label_,
 * so the text can be emptied and put back later.
 */
#include "core/widgets/forms/busy_button.h"

#include "core/widgets/progress_spinner.h"

namespace qv {

BusyButton::BusyButton(const QString& text, ButtonVariant variant, QWidget* parent)
    : QPushButton(text, parent), spinner_(new ProgressSpinner(18, this)), label_(text) {
    setObjectName("BusyButton");
    setButtonVariant(this, variant);
    spinner_->hide();
}

void BusyButton::setLabel(const QString& text) {
    label_ = text;
    // While busy the new label is only stored; setBusy(false) shows it.
    if (!busy_) setText(text);
    updateGeometry();
}

void BusyButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    setEnabled(!busy);
    setText(busy ? QString() : label_);
    spinner_->setVisible(busy);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

QSize BusyButton::sizeHint() const {
    // As wide as with the label, so the button does not shrink while busy.
    QSize s = QPushButton::sizeHint();
    // The text is empty now, so the base hint misses the label: 60 px of label gives at least 60 +
    // 48 = 108.
    if (busy_) s.setWidth(std::max(s.width(), fontMetrics().horizontalAdvance(label_) + 2 * 24));
    return s;
}

void BusyButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

}  // namespace qv
