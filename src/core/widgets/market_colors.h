#pragma once

#include <QColor>

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace qv {

enum class Brightness { light, dark };

// Which colour a gain takes.
enum class MarketColorConvention { greenUpRedDown, redUpGreenDown };

std::string_view storageValue(MarketColorConvention convention);  // "green_up_red_down"
std::string toString(MarketColorConvention convention);           // "MarketColorConvention.redUpGreenDown"
// The member stored under exactly this text; greenUpRedDown otherwise.
MarketColorConvention marketColorConventionFromStorage(std::optional<std::string_view> text);

// The colours of gains, losses and no change; every gain and loss display takes them from here.
struct MarketColors {
    QColor up;
    QColor down;
    QColor neutral;

    static MarketColors forConvention(MarketColorConvention convention, Brightness brightness);
    // The colours of the theme that applies to the widget; green-up for its brightness when the
    // theme carries none.
    static MarketColors of(const QWidget* context);
    // This value when `other` is absent, else each colour interpolated linearly.
    MarketColors lerp(const std::optional<MarketColors>& other, double t) const;

    friend bool operator==(const MarketColors&, const MarketColors&) = default;
};

// Interpolates each ARGB channel linearly.
QColor lerpColor(const QColor& a, const QColor& b, double t);

}  // namespace qv
