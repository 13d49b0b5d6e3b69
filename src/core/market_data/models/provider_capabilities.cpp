/*
 * Decides whether a provider serves an instrument: its kind must be listed and its exchange
 * covered, though the exchange matters only for some kinds.
 */
#include "core/market_data/models/provider_capabilities.h"

#include "core/text/strings.h"

namespace qv {

bool Coverage::supports(const InstrumentId& instrument) const {
    if (!exchanges) return true;
    if (instrument.kind == InstrumentKind::fx || instrument.kind == InstrumentKind::crypto) return true;
    // An unknown exchange is no ground for refusal.
    if (!instrument.mic) return true;
    return exchanges->count(toUpperCase(*instrument.mic)) > 0;
}

bool ProviderCapabilities::supportsInstrument(const InstrumentId& instrument) const {
    return instrumentKinds.count(instrument.kind) > 0 && coverage.supports(instrument);
}

}  // namespace qv
