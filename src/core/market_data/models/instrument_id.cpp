#include "core/market_data/models/instrument_id.h"

namespace qv {

const char* instrumentKindName(InstrumentKind kind) {
    switch (kind) {
    case InstrumentKind::equity:
        return "equity";
    case InstrumentKind::crypto:
        return "crypto";
    case InstrumentKind::fx:
        return "fx";
    case InstrumentKind::metal:
        return "metal";
    case InstrumentKind::option:
        return "option";
    case InstrumentKind::bond:
        return "bond";
    }
    return "equity";
}

std::string InstrumentId::toString() const {
    return std::string("InstrumentId(InstrumentKind.") + instrumentKindName(kind) + ", " + symbol +
           ", mic: " + (mic ? *mic : std::string("null")) + ")";
}

}  // namespace qv
