/*
 * Ties instrument types to their stored texts, reading absent or unmatched text as `equity`, and
 * picks out alternative assets.
 */
#include "core/domain/instrument_type.h"

#include "core/domain/enum_table.h"
#include "core/domain/one_of.h"

namespace qv {
namespace {

using IT = InstrumentType;

}  // namespace

QV_STORED_ENUM_TABLE(InstrumentType, QV_INSTRUMENT_TYPES, kInstrumentTypes, allInstrumentTypes, storageValue)

InstrumentType instrumentTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kInstrumentTypes, text).value_or(InstrumentType::equity);
}

bool isAlternativeAsset(InstrumentType type) {
    // A type not listed here, `privateEquity` included, counts as not alternative.
    return isOneOf(type, IT::property, IT::vehicle, IT::collectible, IT::preciousMetal, IT::liability);
}

}  // namespace qv
