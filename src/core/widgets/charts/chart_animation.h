#pragma once

#include <QEasingCurve>

class QVariantAnimation;
class QWidget;

namespace qv {

// An animation of `*progress` from 0 to 1 over `ms` that repaints `chart` at each step; not started.
QVariantAnimation* progressAnimation(QWidget* chart, double* progress, int ms,
                                     QEasingCurve curve = QEasingCurve::Linear);

}  // namespace qv
