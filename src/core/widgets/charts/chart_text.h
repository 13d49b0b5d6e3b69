#pragma once

#include <QFont>

#include <algorithm>

namespace qv {

// Scales a font whether it is sized in points or (as the kit's are) in pixels.
inline void scaleFont(QFont& font, double factor) {
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * factor + 0.5)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
}

}  // namespace qv
