#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <initializer_list>
#include <optional>

#include "core/widgets/chart_colors.h"
#include "core/widgets/market_colors.h"

class QPalette;
class QWidget;

namespace qv {

struct AppPaletteColors;

// Every colour role the kit paints with. The palette fixes most of them; the rest are derived
// from the palette (see buildTheme).
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant, surfaceContainerHighest;
    QColor inverseSurface, onInverseSurface;
    QColor outline, outlineVariant;
    QColor shadow, scrim;
    QColor surfaceTint;  // transparent: raised surfaces get no tint
    // Text tones of the bright roles: the same hue, darkened (lightened in the dark theme) until small
    // text reads at 4.5:1 on every surface it sits on. The bright roles stay for fills and charts.
    QColor errorText, tertiaryText;
    // The resting edge of text fields: 3:1 against the page and the surfaces.
    QColor fieldOutline;
    // The keyboard focus ring (2 px) of every focusable kit control.
    QColor focusRing;

    friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// One look of the application: the colour scheme, the page background, the typed extensions
// (market and chart colours; absent in hand-made themes) and the one style sheet built from them.
struct Theme {
    Brightness brightness = Brightness::light;
    ColorScheme colors;
    QColor background;  // page and app bar background
    std::optional<MarketColors> marketColors;
    std::optional<ChartColors> chartColors;
    QString styleSheet;

    // The widget palette matching the scheme, for what the style sheet leaves to the style.
    QPalette palette() const;

    // The theme of the nearest ThemeScope at or above the widget; the light theme of the default
    // palette when there is none.
    static const Theme& of(const QWidget* context);
    static const Theme& fallback();
};

// The theme of a brightness from palette colours and a market colour convention, with its
// extensions and style sheet.
Theme buildTheme(Brightness brightness, const AppPaletteColors& colors, MarketColorConvention convention);

// Carries a theme for a widget and everything below it: applies its palette and style sheet to
// the host and is found from any descendant. UI thread only.
class ThemeScope : public QObject {
    Q_OBJECT
public:
    ThemeScope(QWidget* host, Theme theme);
    ~ThemeScope() override;

    const Theme& theme() const { return theme_; }
    // Applies a new theme; no-op when the style sheet and extensions are unchanged.
    void setTheme(Theme theme);

    static ThemeScope* find(const QWidget* widget);

signals:
    void themeChanged();

private:
    void apply();

    QWidget* host_;
    Theme theme_;
};

// WCAG contrast ratio of two opaque colours (1…21).
double contrastRatio(const QColor& a, const QColor& b);
// `color`, moved toward black or white (whichever the backgrounds are further from) until it reaches
// `ratio` against every one of `backgrounds`; unchanged when it already does.
QColor toneForContrast(const QColor& color, std::initializer_list<QColor> backgrounds, double ratio);
// A tone of `color` for text of 12 to 16 px in this theme (4.5:1 on page, surface and dialog).
QColor textTone(const Theme& theme, const QColor& color);

// Colour with its alpha scaled by `opacity` (0…1).
QColor withOpacity(const QColor& color, double opacity);
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

}  // namespace qv
