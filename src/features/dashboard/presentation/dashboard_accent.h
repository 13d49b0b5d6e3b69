#pragma once

#include <QColor>

#include <optional>
#include <string>

class QWidget;

namespace qv {

// The colour of a stored accent text: "#RRGGBB" opaque, eight digits as 0xAARRGGBB; none (and text that is
// blank or not hexadecimal) for the theme's primary colour.
std::optional<QRgb> parseDashboardAccent(const std::optional<std::string>& accent);
QColor dashboardAccentColor(const QWidget* context, const std::optional<std::string>& accent);

}  // namespace qv
