/*
 * Supplies the gain, loss and neutral colours and the chart series palette for a widget. Both `of`
 * methods find the theme through the widget and take the set it carries, or else build a default
 * from its brightness. Both `lerp` methods blend through lerpColor, which works channel by
 * channel. A small table ties the conventions to their stored text and member name.
 */
#include "core/widgets/market_colors.h"

#include "core/domain/enum_table.h"
#include "core/widgets/chart_colors.h"
#include "core/widgets/theme.h"

#include <array>
#include <cmath>

namespace qv {

namespace {

// Changing a stored text makes choices saved under the old one read back as greenUpRedDown.
constexpr std::array<EnumEntry<MarketColorConvention>, 2> kConventions{{
    {MarketColorConvention::greenUpRedDown, "greenUpRedDown", "green_up_red_down"},
    {MarketColorConvention::redUpGreenDown, "redUpGreenDown", "red_up_green_down"},
}};
static_assert(enum_table::inDeclaredOrder(kConventions));

constexpr QRgb kRedLight = 0xFFFF3B30;
constexpr QRgb kRedDark = 0xFFFF453A;
constexpr QRgb kGreenLight = 0xFF34C759;
constexpr QRgb kGreenDark = 0xFF30D158;
constexpr QRgb kNeutral = 0xFF8E8E93;

// Rounds to the nearest integer, then clamps because `t` may lie outside 0 to 1: from 200 to 250
// at 1.5 gives 275, cut to 255.
int lerpChannel(int a, int b, double t) {
    return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

}  // namespace

std::string_view storageValue(MarketColorConvention convention) {
    return enum_table::entry(kConventions, convention).stored;
}

std::string toString(MarketColorConvention convention) {
    return enum_table::textForm("MarketColorConvention", enum_table::entry(kConventions, convention).member);
}

MarketColorConvention marketColorConventionFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kConventions, text).value_or(MarketColorConvention::greenUpRedDown);
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

// Only up and down swap; the neutral grey is the same in both conventions and brightnesses.
// redUpGreenDown in dark gives up = kRedDark and down = kGreenDark.
MarketColors MarketColors::forConvention(MarketColorConvention convention, Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    const QColor red = QColor::fromRgba(dark ? kRedDark : kRedLight);
    const QColor green = QColor::fromRgba(dark ? kGreenDark : kGreenLight);
    const bool greenUp = convention == MarketColorConvention::greenUpRedDown;
    return MarketColors{greenUp ? green : red, greenUp ? red : green, QColor::fromRgba(kNeutral)};
}

MarketColors MarketColors::of(const QWidget* context) {
    const Theme& theme = Theme::of(context);
    if (theme.marketColors) return *theme.marketColors;
    return forConvention(MarketColorConvention::greenUpRedDown, theme.brightness);
}

MarketColors MarketColors::lerp(const std::optional<MarketColors>& other, double t) const {
    if (!other) return *this;
    return MarketColors{lerpColor(up, other->up, t), lerpColor(down, other->down, t),
                        lerpColor(neutral, other->neutral, t)};
}

ChartColors ChartColors::forBrightness(Brightness brightness) {
    if (brightness == Brightness::dark) {
        return ChartColors{{QColor::fromRgba(0xFFF2F2F7), QColor::fromRgba(0xFF0A84FF), QColor::fromRgba(0xFF5E5CE6),
                            QColor::fromRgba(0xFFFF9F0A), QColor::fromRgba(0xFF64D2FF), QColor::fromRgba(0xFF8E8E93)}};
    }
    // Has as many entries as the dark list, which `lerp` needs to blend the two.
    return ChartColors{{QColor::fromRgba(0xFF1C1C1E), QColor::fromRgba(0xFF007AFF), QColor::fromRgba(0xFF5856D6),
                        QColor::fromRgba(0xFFFF9500), QColor::fromRgba(0xFF30B0C7), QColor::fromRgba(0xFF8E8E93)}};
}

ChartColors ChartColors::of(const QWidget* context) {
    const Theme& theme = Theme::of(context);
    if (theme.chartColors) return *theme.chartColors;
    return forBrightness(theme.brightness);
}

ChartColors ChartColors::lerp(const std::optional<ChartColors>& other, double t) const {
    // Palettes of different lengths cannot be paired by index, so this one stays unchanged even at
    // t = 1.
    if (!other || other->series.size() != series.size()) return *this;
    ChartColors out;
    out.series.reserve(series.size());
    for (qsizetype i = 0; i < series.size(); ++i) out.series.append(lerpColor(series[i], other->series[i], t));
    return out;
}

QColor ChartColors::at(qsizetype index) const {
    if (series.isEmpty()) return QColor::fromRgba(kNeutral);
    const qsizetype n = series.size();
    // Wraps both ways: with 6 colours, 7 gives 1 and -1 gives 5. Adding `n` is needed because %
    // keeps the sign of a negative index.
    return series[((index % n) + n) % n];
}

}  // namespace qv
