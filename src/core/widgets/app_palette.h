#pragma once

#include <QRgb>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The colour palettes the user can pick; today one.
enum class AppPaletteId { iosSystem };

std::string_view storageValue(AppPaletteId id);  // "ios_system"
std::string toString(AppPaletteId id);           // "AppPaletteId.iosSystem"
// Every stored text (the older "graphite_blue", unknown texts, none) reads as iosSystem.
AppPaletteId appPaletteIdFromStorage(std::optional<std::string_view> text);

// The seventeen colour roles of one brightness, as ARGB.
struct AppPaletteColors {
    QRgb primary;
    QRgb onPrimary;
    QRgb primaryContainer;
    QRgb onPrimaryContainer;
    QRgb secondary;
    QRgb onSecondary;
    QRgb secondaryContainer;
    QRgb onSecondaryContainer;
    QRgb tertiary;
    QRgb onTertiary;
    QRgb background;
    QRgb surface;
    QRgb onSurface;
    QRgb outline;
    QRgb outlineVariant;
    QRgb error;
    QRgb onError;

    friend bool operator==(const AppPaletteColors&, const AppPaletteColors&) = default;
};

struct AppPalette {
    AppPaletteId id;
    AppPaletteColors light;
    AppPaletteColors dark;
};

class AppPaletteRegistry {
public:
    static const std::array<AppPalette, 1>& all();
    // Always found: every id has a palette.
    static const AppPalette& byId(AppPaletteId id);
};

}  // namespace qv
