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

static_assert(enum_table::inDeclaredOrder(kInstrumentTypes));

}  // namespace

const std::array<InstrumentType, 13>& allInstrumentTypes() {
    static const std::array<InstrumentType, 13> all = [] {
        std::array<InstrumentType, 13> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kInstrumentTypes[i].value;
        return out;
    }();
    return all;
}

std::string_view storageValue(InstrumentType type) {
    return enum_table::entry(kInstrumentTypes, type).stored;
}
std::string_view memberName(InstrumentType type) {
    return enum_table::entry(kInstrumentTypes, type).member;
}
std::string toString(InstrumentType type) {
    return enum_table::textForm("InstrumentType", memberName(type));
}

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
