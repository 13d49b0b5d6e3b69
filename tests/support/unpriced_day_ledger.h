#pragma once

// One account that buys a new asset before its first quote, sells it two days later and only then sees
// it quoted, beside an old asset quoted every day. The value of 4 and 5 March leaves the new asset out
// (no quote on or before those days), so the changes into 4, 5 and 6 March are no P&L: they would read
// -cost, 0 and the proceeds. The changes into 2, 3, 7, 8 and 9 March are 10 each (the old asset).

#include <memory>

#include "support/kernel_ledger.h"

namespace qv::testing {

inline LocalDate unpricedLedgerDay(int dayOfMarch) {
    return LocalDate::fromYmd(2026, 3, dayOfMarch);
}

inline KernelLedger unpricedDayLedger() {
    KernelLedger l(unpricedLedgerDay(9));
    l.account("a").asset("OLD").asset("NEW");
    l.activity("d", "a", "deposit", unpricedLedgerDay(1), "10000");
    l.activity("bo", "a", "buy", unpricedLedgerDay(1), "1000", "OLD", "10", "100");
    l.activity("bn", "a", "buy", unpricedLedgerDay(4), "2590", "NEW", "10", "259");
    l.activity("sn", "a", "sell", unpricedLedgerDay(6), "2595", "NEW", "10", "259.5");
    // OLD gains 1 a day: 10 a day for the account.
    for (int d = 1; d <= 9; ++d) l.quote("OLD", unpricedLedgerDay(d), std::to_string(99 + d));
    l.quote("NEW", unpricedLedgerDay(8), "262");
    return l;
}

inline std::shared_ptr<const KernelResult> unpricedDayResult() {
    return std::make_shared<const KernelResult>(unpricedDayLedger().run());
}

}  // namespace qv::testing
