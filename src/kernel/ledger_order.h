#pragma once

// The order in which events are compiled and applied.

#include <cstdint>
#include <vector>

#include "kernel/compile.h"

namespace qv {

// The out leg of a transfer or conversion pair, and its in leg.
bool isOutLeg(const EconomicEvent& e);
bool isInLeg(const EconomicEvent& e);

// Date, timestamp, then sequence (unique, so the order is total). Then, of the two legs of one pair
// that fall on the same day, an out leg that sorted after its in leg moves to just before it: the
// in leg receives the lots that the out leg releases. Legs on different days keep their dates.
//
// The pair rule is a step after the sort, not part of the comparison: as a comparison it would not
// be a strict weak order once another event sits between the two legs.
void sortInLedgerOrder(std::vector<EconomicEvent>& events);

// Whether `a` comes before `b` by date, timestamp and sequence.
bool beforeInLedger(const EconomicEvent& a, const EconomicEvent& b);
// The pair rule alone, for events already sorted: `paired` holds, ascending, the positions of every
// event with a pair id, so that the other events are not read. Returns, when any event moved, the
// position each event came from; else nothing.
std::vector<std::size_t> placeLateOutLegs(std::vector<EconomicEvent>& events, const std::vector<std::uint32_t>& paired);

}  // namespace qv
