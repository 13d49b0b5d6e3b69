/*
 * Adds up the flows of two records and derives a valued day's two performance amounts by adding
 * the liability balance to its base totals.
 */
#include "kernel/kernel_records.h"

#include "kernel/kernel_decimal.h"

namespace qv {

DailyFlow DailyFlow::combine(const DailyFlow& other) const {
    DailyFlow out;
    out.inflow = inflowBase() + other.inflowBase();
    out.outflow = outflowBase() + other.outflowBase();
    out.source = qv::combine(source, other.source);
    return out;
}

Decimal DailyValuation::performanceValueBase() const {
    return normalizeKernelDecimal(totalValueBase + liabilityBalanceBase);
}

Decimal DailyValuation::performanceBookBasisBase() const {
    return normalizeKernelDecimal(bookBasisBase + liabilityBalanceBase);
}

// One default action, built on first use and shared by every caller, so the returned reference
// does not dangle.
const EventAction& EventAction::none() {
    static const EventAction action;
    return action;
}

}  // namespace qv
