#include "core/widgets/progress_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "core/widgets/theme.h"

namespace qv {

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), animation_(new QVariantAnimation(this)) {
    setObjectName("progressSpinner");
    setFixedSize(diameter_, diameter_);
    setAttribute(Qt::WA_TranslucentBackground);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1400);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        phase_ = v.toReal();
        update();
    });
}

QSize ProgressSpinner::sizeHint() const {
    return QSize(diameter_, diameter_);
}

bool ProgressSpinner::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    animation_->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    animation_->stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::of(this).colors;
    const qreal stroke = std::max(3.0, diameter_ / 10.0);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    p.setPen(QPen(withOpacity(s.primary, 0.12), stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(box);
    // The arc grows and shrinks while it turns, as the platform spinners do.
    const qreal sweep = 40 + 230 * (0.5 - 0.5 * std::cos(phase_ * 2 * M_PI));
    const qreal start = -phase_ * 720;
    p.setPen(QPen(s.primary, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
}

}  // namespace qv
