#pragma once

// The projection's and valuation's output records, and the action of a compiled event. All are
// immutable once made.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/account_state.h"
#include "kernel/kernel_models.h"
#include "kernel/ordered_map.h"
#include "kernel/position_snapshot_map.h"

namespace qv {

struct PositionSnapshot {
    SharedText assetId;  // the position's own text
    std::string currency;
    Decimal quantity;
    Decimal costBasis;
    Decimal bookCostAccount;
    Decimal bookCostBase;
    bool bookCostKnown = true;

    bool operator==(const PositionSnapshot&) const = default;
};

// The end-of-day book of an account. The maps are shared: a day on which nothing changed shares
// the previous day's maps, and a position that did not change shares its entry.
struct DailyAccountSnapshot {
    using AmountMap = InsertionOrderedMap<Decimal>;
    using PositionMap = PositionSnapshotMap;

    LocalDate date;
    std::shared_ptr<const AmountMap> cash;
    std::shared_ptr<const AmountMap> liabilities;
    std::shared_ptr<const PositionMap> positions;
    Decimal netContribution;
    Decimal netContributionBase;
    Decimal realized;
    Decimal realizedBase;
    Decimal income;
    Decimal incomeBase;
    Decimal fees;
    Decimal taxes;
};

struct ProjectionBundle {
    InsertionOrderedMap<AccountState> accountStates;                          // at the as-of day
    InsertionOrderedMap<std::vector<DailyAccountSnapshot>> accountSnapshots;  // oldest first
    std::vector<LotDisposal> disposals;
    std::vector<ActivityIssue> issues;
    std::vector<KernelDiagnostic> diagnostics;
    // Per account: epoch day → book at the end of that day.
    InsertionOrderedMap<std::map<std::int64_t, AccountState>> keyframes;
};

// External flows of a valued day.
struct DailyFlow {
    std::optional<Decimal> inflow;
    std::optional<Decimal> outflow;
    FlowSource source = FlowSource::noFlow;

    Decimal inflowBase() const { return inflow ? *inflow : Decimal(); }
    Decimal outflowBase() const { return outflow ? *outflow : Decimal(); }
    // Sums both flows (absent counts as 0) and combines the sources; the result holds both amounts.
    DailyFlow combine(const DailyFlow& other) const;
    bool operator==(const DailyFlow&) const = default;
};

// One valued day of an account or of the whole portfolio ("@scope"). The points of a series share
// their scope's and currency's texts: a run keeps one point per account and day.
struct DailyValuation {
    SharedText scopeId;
    LocalDate date;
    SharedText accountCurrency;
    Decimal fxRateToBase;
    Decimal cashBalance;
    Decimal liabilityBalance;
    Decimal investmentMarketValue;
    Decimal totalValue;
    Decimal costBasis;
    Decimal bookBasis;
    Decimal netContribution;
    Decimal cashBalanceBase;
    Decimal liabilityBalanceBase;
    Decimal investmentMarketValueBase;
    Decimal totalValueBase;
    Decimal costBasisBase;
    Decimal bookBasisBase;
    Decimal netContributionBase;
    Decimal performanceEligibleValueBase;
    ValueStatus valueStatus = ValueStatus::complete;
    BasisStatus basisStatus = BasisStatus::complete;
    DailyFlow flow;

    // totalValueBase + liabilityBalanceBase, normalised at 12 places.
    Decimal performanceValueBase() const;
    // bookBasisBase + liabilityBalanceBase, normalised at 12 places.
    Decimal performanceBookBasisBase() const;
};

struct ValuationSeries {
    std::string scopeId;  // account id or "@scope"
    std::string currency;
    std::vector<DailyValuation> points;  // oldest first
    std::vector<KernelDiagnostic> diagnostics;
};

// The action of a compiled event.
struct EventAction {
    EventActionKind kind = EventActionKind::none;
    std::optional<SharedText> assetId;  // shared by the events of one asset
    std::optional<Decimal> storedQuantity;
    std::optional<Decimal> storedUnitPrice;
    std::optional<Decimal> ratio;  // the split ratio of a split action
    std::optional<SharedText> groupId;

    // The stored value, or 0 when absent.
    Decimal quantity() const { return storedQuantity ? *storedQuantity : Decimal(); }
    Decimal unitPrice() const { return storedUnitPrice ? *storedUnitPrice : Decimal(); }
    // The event has no action.
    static const EventAction& none();
    bool operator==(const EventAction&) const = default;
};

}  // namespace qv
