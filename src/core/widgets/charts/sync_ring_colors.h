#pragma once

class QColor;
class QWidget;

namespace qv {

// Done items: a deeper green on light themes, a brighter one on dark.
QColor syncRingSuccessColor(const QWidget* context);
// Skipped items: a pale green beside the success colour.
QColor syncRingSkippedColor(const QWidget* context);
// The empty ring: the highest surface container (the surface without one) at 70%.
QColor syncRingTrackColor(const QWidget* context);

}  // namespace qv
