/*
 * Turns an instrument and its kind into log text; toString builds on instrumentKindName, whose
 * table must list the names in the order of the enum's members.
 */
#include "core/market_data/models/instrument_id.h"

#include "core/text/enum_lookup.h"

namespace qv {

const char* instrumentKindName(InstrumentKind kind) {
    static constexpr std::array<const char*, 6> kNames{"equity", "crypto", "fx", "metal", "option", "bond"};
    return lookupByEnum(kNames, kind, "equity");
}

std::string InstrumentId::toString() const {
    return std::string("InstrumentId(InstrumentKind.") + instrumentKindName(kind) + ", " + symbol +
           ", mic: " + (mic ? *mic : std::string("null")) + ")";
}

}  // namespace qv
