#pragma once

#include <QPushButton>

#include "core/widgets/kit_style.h"

namespace qv {

class ProgressSpinner;

// A kit button that, while busy, is disabled and shows a small spinner (18 px) in place of its label,
// keeping its size.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString& text, ButtonVariant variant = ButtonVariant::filled, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    // The label, also while the spinner hides it.
    QString label() const { return label_; }
    void setLabel(const QString& text);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ProgressSpinner* spinner_;
    QString label_;
    bool busy_ = false;
};

}  // namespace qv
