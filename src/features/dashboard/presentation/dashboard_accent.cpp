/*
 * Turns stored accent texts into colours and paints the card backgrounds of dashboard widgets.
 * Both painters take their outline from dashboardCardPath, so fill and border share one shape. The
 * washed card also draws on the theme for its surface, its brightness and the colours used without
 * an accent.
 */
#include "features/dashboard/presentation/dashboard_accent.h"

#include "core/text/strings.h"
#include "core/widgets/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <charconv>

namespace qv {

std::optional<QRgb> parseDashboardAccent(const std::optional<std::string>& accent) {
    if (!accent) return std::nullopt;
    std::string text(trimView(*accent));
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') text.erase(0, 1);
    // Six digits carry no alpha, so an opaque one is put in front: "#2F80ED" becomes FF2F80ED.
    if (text.size() == 6) text = "FF" + text;
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error == std::errc::result_out_of_range) {
        // Only the low 32 bits count: read the last eight digits.
        const auto tail = text.substr(text.size() - 8);
        const auto [e2, err2] = std::from_chars(tail.data(), tail.data() + tail.size(), value, 16);
        if (err2 != std::errc() || e2 != tail.data() + tail.size()) return std::nullopt;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Longer values keep their last eight digits: 12FF2F80ED gives 0xFF2F80ED.
    return static_cast<QRgb>(value & 0xFFFFFFFFu);
}

QColor dashboardAccentColor(const QWidget* context, const std::optional<std::string>& accent) {
    // fromRgba keeps the alpha of the stored value, which the QColor constructor taking a QRgb
    // would ignore.
    if (const auto rgba = parseDashboardAccent(accent)) return QColor::fromRgba(*rgba);
    return context ? context->palette().color(QPalette::Highlight) : QColor(0x2F, 0x80, 0xED);
}

QPainterPath dashboardCardPath(const QWidget* w, double radius) {
    QPainterPath path;
    // For a widget 100 wide the outline runs from 0.5 to 99.5, so a 1 px pen covers exactly the
    // first and last pixel columns.
    path.addRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    return path;
}

void paintDashboardCard(QWidget* w, double radius, const QColor& fill, const QColor& border) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = dashboardCardPath(w, radius);
    if (fill.isValid()) p.fillPath(path, fill);
    if (!border.isValid()) return;
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

void paintDashboardWashedCard(QWidget* w, const QColor& accent, const DashboardWashedCard& look) {
    const auto& theme = Theme::of(w);
    const bool dark = theme.brightness == Brightness::dark;
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = dashboardCardPath(w, 16);
    // The wash is translucent, so the opaque look comes from the surface, which has to be painted
    // first.
    p.fillPath(path, theme.colors.surface);
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    QColor a = accent.isValid() ? accent : theme.colors.primary;
    a.setAlphaF(dark ? look.washDark : look.washLight);
    wash.setColorAt(0, a);
    a.setAlphaF(dark ? look.fadeDark : look.fadeLight);
    // The gradient holds its last colour beyond this stop, so the rest of the card keeps the fade
    // alpha. Each setAlphaF replaces the accent's own alpha.
    wash.setColorAt(look.fadeStop, a);
    p.fillPath(path, wash);
    QColor border = accent.isValid() ? accent : theme.colors.outlineVariant;
    border.setAlphaF(look.borderAlpha);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

}  // namespace qv
