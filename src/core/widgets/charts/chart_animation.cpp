/*
 * Ties a running animation to a caller's progress variable and a repaint of the chart that owns
 * it.
 */
#include "core/widgets/charts/chart_animation.h"

#include <QVariantAnimation>
#include <QWidget>

namespace qv {

QVariantAnimation* progressAnimation(QWidget* chart, double* progress, int ms, QEasingCurve curve) {
    auto* animation = new QVariantAnimation(chart);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The lambda writes through a raw pointer, so progress must live as long as chart, as its own
    // member does.
    QObject::connect(animation, &QVariantAnimation::valueChanged, chart, [chart, progress](const QVariant& v) {
        *progress = v.toDouble();
        chart->update();
    });
    return animation;
}

}  // namespace qv
