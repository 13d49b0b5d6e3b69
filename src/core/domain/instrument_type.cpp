#include "core/domain/instrument_type.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

using IT = InstrumentType;

constexpr std::array<EnumEntry<IT>, 13> kInstrumentTypes{{
    {IT::equity, "equity", "equity"},
    {IT::etf, "etf", "etf"},
    {IT::fund, "fund", "fund"},
    {IT::bond, "bond", "bond"},
    {IT::crypto, "crypto", "crypto"},
    {IT::fx, "fx", "fx"},
    {IT::privateEquity, "privateEquity", "private_equity"},
    {IT::property, "property", "property"},
    {IT::vehicle, "vehicle", "vehicle"},
    {IT::collectible, "collectible", "collectible"},
    {IT::preciousMetal, "preciousMetal", "precious_metal"},
    {IT::liability, "liability", "liability"},
    {IT::other, "other", "other"},
}};

}  // namespace

QV_ENUM_TABLE(InstrumentType, kInstrumentTypes, allInstrumentTypes, storageValue)

InstrumentType instrumentTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kInstrumentTypes, text).value_or(InstrumentType::equity);
}

bool isAlternativeAsset(InstrumentType type) {
    switch (type) {
    case IT::property:
    case IT::vehicle:
    case IT::collectible:
    case IT::preciousMetal:
    case IT::liability:
        return true;
    default:
        return false;
    }
}

}  // namespace qv
