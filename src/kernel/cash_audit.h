#pragma once

// Bookkeeping checks of an account's cash: the runs of days on which it went negative, with the
// activities that may have caused each run, and a running cash ledger that shows where the balance
// first dropped below zero.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_records.h"
#include "kernel/shared_parts_map.h"

namespace qv {

// One run of consecutive valuation points with negative cash.
struct NegativeCashInterval {
    std::string accountId;
    std::string currency;  // the account currency
    LocalDate start;       // the first negative day
    Decimal lastBalance;
    Decimal worstBalance;
    LocalDate worstDay;                            // the first day the worst balance was reached
    std::optional<LocalDate> previousPositiveDay;  // absent when the series starts negative
    std::vector<KernelActivity> suspects;          // at most 5, latest first

    // "negative_cash|" + account id + "|" + yyyy-MM-dd of the start: the stored form of an ignored run.
    std::string ignoreKey() const;

    bool operator==(const NegativeCashInterval&) const = default;
};

struct CashLedgerRow {
    KernelActivity activity;
    Decimal balance;  // after the activity
    bool isFirstNegative = false;
};

struct CanonicalFacts;

// The cash the kernel books for an activity, in its currency: buys take their amount, sells bring
// theirs (amount is the final cash, charges included), a security transfer takes only its fee.
// A sale whose charges are above its value, with an amount matching the shortfall, takes the
// amount; interest on a credit card is owed, not earned. Absent when the kernel books no cash for it
// (no amount, a split, an in-kind income, ...).
std::optional<Decimal> bookedCash(const KernelActivity& activity, bool creditCard = false,
                                  const Decimal& contractMultiplier = Decimal(1));

// Runs of every account series, except those in `excluded`, the most recent start first.
std::vector<NegativeCashInterval> detectNegativeCash(const SharedPartsMap<ValuationSeries>& accountSeries,
                                                     const std::vector<KernelActivity>& activities,
                                                     const std::set<std::string>& excluded);

// The runs alone, with no suspects, in detectNegativeCash's order.
std::vector<NegativeCashInterval> negativeCashRuns(const SharedPartsMap<ValuationSeries>& accountSeries,
                                                   const std::set<std::string>& excluded);

// What the choice of a run's suspects reads of an activity: views into the caller's own row.
struct CashAuditActivity {
    std::size_t index = 0;  // the activity's place in the caller's list
    std::string_view type;
    const std::optional<std::string>* typeOverride = nullptr;
    std::string_view currency;
    DateTime date;
};

// The activity times, in microseconds since the epoch, [first, second), outside which no activity can
// be a suspect of a run that starts on `start` nor end the search for them.
std::pair<std::int64_t, std::int64_t> suspectSpan(LocalDate start);

// The suspects of `run` among `candidates`, the activities of its account (at least those in its
// suspectSpan) in the caller's order: the `index` of each, latest first, as detectNegativeCash picks them.
std::vector<std::size_t> chooseSuspects(std::vector<CashAuditActivity> candidates, const NegativeCashInterval& run);

// The account's activities in the currency that move cash, oldest first, with the running balance
// that ends at `endingBalance`. With the run's facts, the account kind and the assets' contract
// multipliers are taken into account as the kernel does.
std::vector<CashLedgerRow> buildCashLedger(const std::vector<KernelActivity>& activities, std::string_view currency,
                                           const Decimal& endingBalance, const CanonicalFacts* facts = nullptr);

}  // namespace qv
