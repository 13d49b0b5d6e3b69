#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The kind of an asset, stored in asset_records.instrument_type.
#define QV_INSTRUMENT_TYPES(X)         \
    X(equity, "equity")                \
    X(etf, "etf")                      \
    X(fund, "fund")                    \
    X(bond, "bond")                    \
    X(crypto, "crypto")                \
    X(fx, "fx")                        \
    X(privateEquity, "private_equity") \
    X(property, "property")            \
    X(vehicle, "vehicle")              \
    X(collectible, "collectible")      \
    X(preciousMetal, "precious_metal") \
    X(liability, "liability")          \
    X(other, "other")
QV_STORED_ENUM(InstrumentType, QV_INSTRUMENT_TYPES, allInstrumentTypes, storageValue)

// Exact match on the stored string; anything else is `equity`.
InstrumentType instrumentTypeFromStorage(std::optional<std::string_view> text);

// Property, vehicles, collectibles, precious metals and liabilities.
bool isAlternativeAsset(InstrumentType type);

}  // namespace qv
