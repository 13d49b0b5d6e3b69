#pragma once

#include <QColor>

#include <optional>
#include <string>

class QPainterPath;
class QWidget;

namespace qv {

// The colour of a stored accent text: "#RRGGBB" opaque, eight digits as 0xAARRGGBB; none (and text that is
// blank or not hexadecimal) for the theme's primary colour.
std::optional<QRgb> parseDashboardAccent(const std::optional<std::string>& accent);
QColor dashboardAccentColor(const QWidget* context, const std::optional<std::string>& accent);

// A widget's card outline: its rect inset by half a pixel, so that a 1 px border stays sharp, rounded.
QPainterPath dashboardCardPath(const QWidget* w, double radius);
// Paints that card filled with `fill` and outlined 1 px in `border`, each left out when invalid.
void paintDashboardCard(QWidget* w, double radius, const QColor& fill, const QColor& border = {});

// The look of a card washed with the accent: alphas in the light and the dark theme.
struct DashboardWashedCard {
    double washLight;
    double washDark;
    double fadeStop;  // where the wash has faded to the fade alpha
    double fadeLight;
    double fadeDark;
    double borderAlpha;
};
// Paints the rounded (16) card: the surface, washed diagonally from the top left with the accent (the
// theme's primary when it is invalid), and a border in the accent (else the outline variant).
void paintDashboardWashedCard(QWidget* w, const QColor& accent, const DashboardWashedCard& look);

}  // namespace qv
