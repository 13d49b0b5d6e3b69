#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The kind of an asset, stored in asset_records.instrument_type.
enum class InstrumentType : std::uint8_t {
    equity,
    etf,
    fund,
    bond,
    crypto,
    fx,
    privateEquity,
    property,
    vehicle,
    collectible,
    preciousMetal,
    liability,
    other,
};

const std::array<InstrumentType, 13>& allInstrumentTypes();

std::string_view storageValue(InstrumentType type);
std::string_view memberName(InstrumentType type);
std::string toString(InstrumentType type);  // "InstrumentType.privateEquity"

// Exact match on the stored string; anything else is `equity`.
InstrumentType instrumentTypeFromStorage(std::optional<std::string_view> text);

// Property, vehicles, collectibles, precious metals and liabilities.
bool isAlternativeAsset(InstrumentType type);

}  // namespace qv
