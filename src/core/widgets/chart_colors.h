#pragma once

#include <QColor>
#include <QList>

#include <optional>

#include "core/widgets/market_colors.h"

class QWidget;

namespace qv {

// The colours that charts hand to their series in turn (slices, allocation rows, tiles).
struct ChartColors {
    QList<QColor> series;

    static ChartColors forBrightness(Brightness brightness);
    // The colours of the theme that applies to the widget, or those of its brightness.
    static ChartColors of(const QWidget* context);
    // This value when `other` is absent or has another number of colours; else element-wise.
    ChartColors lerp(const std::optional<ChartColors>& other, double t) const;
    // The colour of series `index`, wrapping around.
    QColor at(qsizetype index) const;

    friend bool operator==(const ChartColors&, const ChartColors&) = default;
};

}  // namespace qv
