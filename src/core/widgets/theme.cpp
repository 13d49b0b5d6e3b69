/*
 * Turns palette colours into a complete theme and attaches it to a widget subtree. buildTheme
 * derives the colour scheme, adds the market and chart colours and generates the style sheet. A
 * ThemeScope records itself in a dynamic property of its host, and Theme::of walks up the parents
 * to find the nearest one, or else uses the shared fallback. The contrast helpers supply the
 * derived text and outline tones and can also be used for other colours.
 */
#include "core/widgets/theme.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <cmath>

#include "core/widgets/app_palette.h"
#include "core/widgets/focus_ring.h"
#include "core/widgets/dropdown_wheel_guard.h"
#include "core/widgets/kit_style_engine.h"
#include "core/widgets/kit_style_sheet.h"

namespace qv {

namespace {

constexpr const char* kScopeProperty = "qv.themeScope";
constexpr double kTextContrast = 4.5;
constexpr double kControlContrast = 3.0;

// Undoes the sRGB transfer curve, since luminance has to be summed from linear light: 0.5 becomes
// about 0.21.
double channel(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored.
double luminance(const QColor& color) {
    const QColor c = color.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor c(QRgb rgba) {
    return QColor::fromRgba(rgba);
}

ColorScheme schemeFrom(Brightness brightness, const AppPaletteColors& p) {
    const bool dark = brightness == Brightness::dark;
    ColorScheme s;
    s.brightness = brightness;
    s.primary = c(p.primary);
    s.onPrimary = c(p.onPrimary);
    s.primaryContainer = c(p.primaryContainer);
    s.onPrimaryContainer = c(p.onPrimaryContainer);
    s.secondary = c(p.secondary);
    s.onSecondary = c(p.onSecondary);
    s.secondaryContainer = c(p.secondaryContainer);
    s.onSecondaryContainer = c(p.onSecondaryContainer);
    s.tertiary = c(p.tertiary);
    s.onTertiary = c(p.onTertiary);
    s.surface = c(p.surface);
    s.onSurface = c(p.onSurface);
    s.outline = c(p.outline);
    s.outlineVariant = c(p.outlineVariant);
    s.error = c(p.error);
    s.onError = c(p.onError);
    // Roles the palette leaves open, derived from its own colours so that any palette stays coherent.
    s.onSurfaceVariant = lerpColor(s.onSurface, s.surface, dark ? 0.36 : 0.42);
    // Theme::palette also uses this role for buttons, so they share the primary container colour.
    s.surfaceContainerHighest = c(p.primaryContainer);
    s.errorContainer = lerpColor(s.surface, s.error, dark ? 0.30 : 0.14);
    s.onErrorContainer =
        dark ? lerpColor(s.error, QColor(Qt::white), 0.65) : lerpColor(s.error, QColor(Qt::black), 0.45);
    s.inverseSurface = lerpColor(s.onSurface, s.surface, 0.11);
    s.onInverseSurface = s.surface;
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    s.surfaceTint = QColor(0, 0, 0, 0);
    // Small text sits on the page, on surfaces and, in the dark theme, on raised dialog surfaces.
    const QColor page = c(p.background);
    // Dark dialogs are painted in the container colour, so the tones below have to hold against it
    // too; in the light theme this merely repeats the surface.
    const QColor raised = dark ? s.primaryContainer : s.surface;
    s.errorText = toneForContrast(s.error, {page, s.surface, raised}, kTextContrast);
    s.tertiaryText = toneForContrast(s.tertiary, {page, s.surface, raised}, kTextContrast);
    s.fieldOutline = toneForContrast(s.secondary, {page, s.surface, raised}, kControlContrast);
    s.focusRing = s.primary;
    return s;
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Tries the colour itself first, then mixes it toward black or white in steps of one hundredth.
// Mid grey (128) on white reaches about 3.95, so a ratio of 4.5 darkens it by a few steps. If no
// step suffices, the result is plain black or white, which may still miss the ratio when the
// backgrounds differ widely.
QColor toneForContrast(const QColor& color, std::initializer_list<QColor> backgrounds, double ratio) {
    auto worst = [&](const QColor& c) {
        // 21 is the ratio of black to white and the largest possible, so it never hides a real
        // one.
        double r = 21;
        for (const QColor& b : backgrounds) r = std::min(r, contrastRatio(c, b));
        return r;
    };
    if (backgrounds.size() == 0 || worst(color) >= ratio) return color;
    double mean = 0;
    for (const QColor& b : backgrounds) mean += luminance(b);
    mean /= double(backgrounds.size());
    // Near a luminance of 0.18 black and white contrast equally: 0.23 / 0.05 and 1.05 / 0.23 are
    // both about 4.6. Brighter backgrounds therefore call for black.
    const QColor target = mean > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // The smallest step toward the target that reaches the ratio keeps as much of the hue as possible.
    for (int step = 1; step <= 100; ++step) {
        const QColor c = lerpColor(color, target, step / 100.0);
        if (worst(c) >= ratio) return c;
    }
    return target;
}

QColor textTone(const Theme& theme, const QColor& color) {
    const ColorScheme& s = theme.colors;
    const QColor raised = theme.brightness == Brightness::dark ? s.primaryContainer : s.surface;
    return toneForContrast(color, {theme.background, s.surface, raised}, kTextContrast);
}

QColor withOpacity(const QColor& color, double opacity) {
    QColor out = color;
    // Scales the alpha the colour already has: 0.5 at an opacity of 0.38 becomes 0.19.
    out.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return out;
}

QString cssColor(const QColor& color) {
    // All four numbers are integers from 0 to 255, alpha included, so half transparent is written
    // as 128.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPalette Theme::palette() const {
    const ColorScheme& s = colors;
    QPalette p;
    // Active and Inactive get the same colours, so a window looks the same without focus; Disabled
    // fades the text and the highlight.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? withOpacity(s.onSurface, 0.38) : s.onSurface;
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, s.surface);
        p.setColor(group, QPalette::AlternateBase, lerpColor(s.surface, background, 0.5));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::Button, s.surfaceContainerHighest);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, s.onError);
        p.setColor(group, QPalette::Highlight, disabled ? withOpacity(s.primary, 0.38) : s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Light, s.surface);
        p.setColor(group, QPalette::Midlight, s.outlineVariant);
        p.setColor(group, QPalette::Mid, s.outline);
        p.setColor(group, QPalette::Dark, s.secondary);
        p.setColor(group, QPalette::Shadow, s.shadow);
    }
    return p;
}

// Built on first use and kept until the program ends, so references to it stay valid.
const Theme& Theme::fallback() {
    static const Theme theme = buildTheme(Brightness::light, AppPaletteRegistry::byId(AppPaletteId::iosSystem).light,
                                          MarketColorConvention::greenUpRedDown);
    return theme;
}

// The reference points into the scope found, so it shows another theme after setTheme and must not
// outlive that scope.
const Theme& Theme::of(const QWidget* context) {
    if (const ThemeScope* scope = ThemeScope::find(context)) return scope->theme();
    return fallback();
}

Theme buildTheme(Brightness brightness, const AppPaletteColors& colors, MarketColorConvention convention) {
    Theme theme;
    theme.brightness = brightness;
    theme.colors = schemeFrom(brightness, colors);
    theme.background = QColor::fromRgba(colors.background);
    theme.marketColors = MarketColors::forConvention(convention, brightness);
    theme.chartColors = ChartColors::forBrightness(brightness);
    // Comes last because the sheet is generated from the theme as filled in so far.
    theme.styleSheet = kitStyleSheet(theme);
    return theme;
}

ThemeScope::ThemeScope(QWidget* host, Theme theme) : QObject(host), host_(host), theme_(std::move(theme)) {
    KitStyleEngine::install();
    FocusRing::install();
    dropdown_wheel_guard::install();
    // Has to precede apply(): setting the style sheet sends style changes to the descendants, and
    // those that look up their theme then must already find this scope.
    host_->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    apply();
}

ThemeScope::~ThemeScope() {
    // A later scope on the same host has overwritten the property and must keep it. Clearing it
    // lets lookups continue to the parents.
    if (host_ && host_->property(kScopeProperty).value<QObject*>() == this) host_->setProperty(kScopeProperty, {});
}

void ThemeScope::setTheme(Theme theme) {
    // Setting a style sheet restyles the whole subtree, so an equal theme stops here and emits
    // nothing.
    if (theme.styleSheet == theme_.styleSheet && theme.marketColors == theme_.marketColors &&
        theme.chartColors == theme_.chartColors && theme.colors == theme_.colors)
        return;
    theme_ = std::move(theme);
    apply();
    // Emitted after storing and applying, so slots that read theme() get the new one.
    emit themeChanged();
}

void ThemeScope::apply() {
    host_->setPalette(theme_.palette());
    host_->setStyleSheet(theme_.styleSheet);
}

// Starts at the widget itself, so a host finds its own scope and an inner scope wins over an outer
// one. Null gives nullptr. Dialogs with a parent are covered too, as parentWidget() crosses window
// borders.
ThemeScope* ThemeScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid())
            if (auto* scope = qobject_cast<ThemeScope*>(v.value<QObject*>())) return scope;
    }
    return nullptr;
}

}  // namespace qv
