#pragma once

#include <QColor>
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
    // Another colour than the primary one (an invalid colour restores it), and a thinner or thicker ring.
    void setColor(const QColor& color);
    void setStrokeWidth(qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QVariantAnimation* animation_;
    qreal phase_ = 0;
    QColor color_;
    qreal stroke_ = 0;  // 0: a tenth of the diameter, at least 3
};

// The kit's linear progress bar: a 4 px primary bar on a faint track, rounded. Indeterminate (a
// segment sliding along, animated only while shown) until a value is set; setValue(0…1) makes it
// determinate.
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QWidget* parent = nullptr);
    void setValue(double fraction);
    void setIndeterminate();
    bool isIndeterminate() const { return value_ < 0; }
    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* animation_;
    qreal phase_ = 0;
    double value_ = -1;
};

}  // namespace qv
