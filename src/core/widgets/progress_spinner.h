#pragma once

#include <QWidget>

class QVariantAnimation;

namespace qv {

// An indeterminate circular progress indicator in the primary colour; it animates only while shown.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 36, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QVariantAnimation* animation_;
    qreal phase_ = 0;
};

}  // namespace qv
