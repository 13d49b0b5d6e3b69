#pragma once

// The order in which events are compiled and applied.

#include <vector>

#include "features/portfolio/domain/kernel/compile.h"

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

}  // namespace qv
