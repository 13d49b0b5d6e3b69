/*
 * Draws two looping progress indicators, a turning arc and a sliding bar that can also show a
 * fixed fraction. An animation is bound to `phase_`, and the paint code derives the whole picture
 * from that one number. Showing a widget starts its animation and hiding stops it, so nothing runs
 * off screen. The bar animates only while it is indeterminate.
 */
#include "core/widgets/progress_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/theme.h"

namespace qv {

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), animation_(progressAnimation(this, &phase_, 1400)) {
    setObjectName("progressSpinner");
    setFixedSize(diameter_, diameter_);
    setAttribute(Qt::WA_TranslucentBackground);
    // -1 loops until stopped.
    animation_->setLoopCount(-1);
}

QSize ProgressSpinner::sizeHint() const {
    return QSize(diameter_, diameter_);
}

void ProgressSpinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressSpinner::setStrokeWidth(qreal width) {
    stroke_ = width;
    update();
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
    const QColor color = color_.isValid() ? color_ : s.primary;
    // A width of zero or less selects the default, a tenth of the diameter but at least 3: 24
    // gives 3, 48 gives 4.8.
    const qreal stroke = stroke_ > 0 ? stroke_ : std::max(3.0, diameter_ / 10.0);
    // The pen straddles the outline, so the circle is inset to keep the stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    p.setPen(QPen(withOpacity(color, 0.12), stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(box);
    // The arc grows and shrinks while it turns, as the platform spinners do.
    const qreal sweep = 40 + 230 * (0.5 - 0.5 * std::cos(phase_ * 2 * M_PI));
    // Two full turns per unit of phase. At phase 0 and 1 both angle and sweep (40 degrees) match,
    // so the loop has no jump; at 0.5 the sweep peaks at 270.
    const qreal start = -phase_ * 720;
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // drawArc takes sixteenths of a degree and counts counterclockwise, so the negative values
    // turn the arc clockwise.
    p.drawArc(box, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
}

LinearProgress::LinearProgress(QWidget* parent) : QWidget(parent), animation_(progressAnimation(this, &phase_, 1600)) {
    setObjectName("linearProgress");
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    animation_->setLoopCount(-1);
}

QSize LinearProgress::sizeHint() const {
    return QSize(160, 4);
}

bool LinearProgress::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void LinearProgress::setValue(double fraction) {
    // Clamping keeps real fractions apart from the -1 that setIndeterminate stores.
    value_ = std::clamp(fraction, 0.0, 1.0);
    animation_->stop();
    update();
}

void LinearProgress::setIndeterminate() {
    value_ = -1;
    // A hidden bar is left stopped; showEvent starts it later.
    if (isVisible()) animation_->start();
    update();
}

void LinearProgress::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isIndeterminate()) animation_->start();
}

void LinearProgress::hideEvent(QHideEvent* event) {
    animation_->stop();
    QWidget::hideEvent(event);
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::of(this).colors;
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(s.primary, 0.14));
    p.drawRoundedRect(track, radius, radius);
    QRectF bar = track;
    if (isIndeterminate()) {
        // A segment of 40 % of the track slides from beyond the left edge to beyond the right one.
        // Offset so that a still frame (the first one included) shows the segment.
        const qreal w = track.width() * 0.4;
        const qreal t = std::fmod(phase_ + 0.45, 1.0);
        // On a track 200 wide the segment is 80; at phase 0, t = 0.45 puts x at -80 + 280 * 0.45 =
        // 46, well in view.
        const qreal x = -w + (track.width() + w) * t;
        bar = QRectF(x, track.top(), w, track.height()).intersected(track);
    } else {
        bar.setWidth(track.width() * value_);
    }
    // Nothing to fill at value 0, or when the segment lies wholly outside the track.
    if (bar.width() <= 0) return;
    p.setBrush(s.primary);
    p.drawRoundedRect(bar, radius, radius);
}

}  // namespace qv
