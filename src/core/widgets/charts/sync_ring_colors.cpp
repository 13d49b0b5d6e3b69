/*
 * Picks ring colours from the theme of the widget passed in, at each call, so a caller that asks
 * again while painting follows a theme change.
 */
#include "core/widgets/charts/sync_ring_colors.h"

#include "core/widgets/theme.h"

#include <QColor>

namespace qv {

QColor syncRingSuccessColor(const QWidget* context) {
    return Theme::of(context).brightness == Brightness::dark ? QColor::fromRgba(0xFF2E9E5B) : QColor::fromRgba(0xFF1E8449);
}

QColor syncRingSkippedColor(const QWidget* context) {
    return Theme::of(context).brightness == Brightness::dark ? QColor::fromRgba(0xFFA5D6A7) : QColor::fromRgba(0xFF81C784);
}

QColor syncRingTrackColor(const QWidget* context) {
    const auto& c = Theme::of(context).colors;
    // Themes without a valid highest container colour use the plain surface.
    return withOpacity(c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface, 0.7);
}

}  // namespace qv
