/*
 * Holds the colour values of the palette and the table that ties its id to its member name and
 * stored text. The two text functions read that table, while the registry pairs the id with a
 * light and a dark colour set. A further palette needs an entry in both arrays and their sizes
 * raised.
 */
#include "core/widgets/app_palette.h"

#include "core/domain/enum_table.h"

namespace qv {

namespace {

constexpr std::array<EnumEntry<AppPaletteId>, 1> kIds{{{AppPaletteId::iosSystem, "iosSystem", "ios_system"}}};
// Stops the build when the table's order check fails.
static_assert(enum_table::inDeclaredOrder(kIds));

// Values read 0xAARRGGBB, so 0xFF1C1C1E is opaque with red 28, green 28 and blue 30. Designated
// initialisers must keep the order in which the struct declares its fields.
constexpr AppPaletteColors kIosLight{
    .primary = 0xFF1C1C1E,
    .onPrimary = 0xFFFFFFFF,
    .primaryContainer = 0xFFE5E5EA,
    .onPrimaryContainer = 0xFF1C1C1E,
    .secondary = 0xFF8E8E93,
    .onSecondary = 0xFFFFFFFF,
    .secondaryContainer = 0xFFE5E5EA,
    .onSecondaryContainer = 0xFF1C1C1E,
    .tertiary = 0xFFFF9500,
    .onTertiary = 0xFFFFFFFF,
    .background = 0xFFF2F2F7,
    .surface = 0xFFFFFFFF,
    .onSurface = 0xFF000000,
    .outline = 0xFFC6C6C8,
    .outlineVariant = 0xFFD1D1D6,
    .error = 0xFFFF3B30,
    .onError = 0xFFFFFFFF,
};

constexpr AppPaletteColors kIosDark{
    .primary = 0xFFF2F2F7,
    .onPrimary = 0xFF000000,
    .primaryContainer = 0xFF2C2C2E,
    .onPrimaryContainer = 0xFFFFFFFF,
    .secondary = 0xFF8E8E93,
    .onSecondary = 0xFF000000,
    .secondaryContainer = 0xFF2C2C2E,
    .onSecondaryContainer = 0xFFFFFFFF,
    .tertiary = 0xFFFF9F0A,
    .onTertiary = 0xFF1C1C1E,
    .background = 0xFF000000,
    .surface = 0xFF1C1C1E,
    .onSurface = 0xFFFFFFFF,
    .outline = 0xFF38383A,
    .outlineVariant = 0xFF2C2C2E,
    .error = 0xFFFF453A,
    .onError = 0xFFFFFFFF,
};

}  // namespace

std::string_view storageValue(AppPaletteId id) {
    return enum_table::entry(kIds, id).stored;
}

std::string toString(AppPaletteId id) {
    return enum_table::textForm("AppPaletteId", enum_table::entry(kIds, id).member);
}

AppPaletteId appPaletteIdFromStorage(std::optional<std::string_view> text) {
    // One palette today: older stored names and anything unknown fall back to it.
    (void)text;
    return AppPaletteId::iosSystem;
}

// The array is built on the first call and lives until the program ends, so references into it
// stay valid.
const std::array<AppPalette, 1>& AppPaletteRegistry::all() {
    static const std::array<AppPalette, 1> palettes{{{AppPaletteId::iosSystem, kIosLight, kIosDark}}};
    return palettes;
}

const AppPalette& AppPaletteRegistry::byId(AppPaletteId id) {
    for (const AppPalette& palette : all())
        if (palette.id == id) return palette;
    // Reached only for an id without an entry; front() is valid because the array has one element.
    return all().front();
}

}  // namespace qv
