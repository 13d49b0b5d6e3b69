#pragma once

// Taking a quantity out of a position under the account's cost-basis method, for long and short
// positions: lot orders, slicing, proportional sharing and the weighted-average pool.

#include <optional>
#include <set>
#include <vector>

#include "core/domain/cost_basis_method.h"
#include "kernel/account_state.h"

namespace qv {

// The slice of one lot that a release took out. Amounts are negative for a slice of a short lot.
struct RemovedLot {
    Decimal quantity;  // in the lot's acquisition-date units
    Decimal splitRatio{1};
    Decimal cost;
    Decimal bookCostAccount;
    Decimal bookCostBase;
    LocalDate acquiredAt;
    bool bookCostBaseKnown = true;

    Decimal effectiveQuantity() const { return quantity * splitRatio; }
    bool operator==(const RemovedLot&) const = default;
};

struct ReleaseResult {
    std::vector<RemovedLot> removed;  // in the order taken
    Decimal quantity;                 // effective quantity released, never negative
    Decimal cost;                     // totals of the slices, positive also for a short release
    Decimal bookCostAccount;
    Decimal bookCostBase;
    bool bookCostBaseKnown = true;
};

// Dates of recorded splits of the asset: lots opened on them stay out of the weighted-average pool.
using SplitDates = std::set<LocalDate>;

// Whether lot a is released before lot b under the method (fifo, lifo, hifo; wac uses fifo).
bool releasesBefore(CostBasisMethod method, const Lot& a, const Lot& b);

// Takes q effective units out of a long lot; none when q or the lot is not above zero.
std::optional<RemovedLot> sliceLongLot(Lot& lot, const Decimal& q);
// Takes up to q effective units out of a short lot; none when the lot is not short or q ≤ 0.
std::optional<RemovedLot> consumeShortLot(Lot& lot, const Decimal& q);

// Shares a target among items in proportion to their capacities, exactly and never beyond one.
std::vector<Decimal> proportionalReleaseTargets(const std::vector<Decimal>& capacities, const Decimal& target);

// Merges the pool-eligible lots (not transferred, base cost known, not opened on a split date) into
// one lot carrying the earliest lot's identity.
void poolWacPosition(PositionState& position, const SplitDates& excludedSplitDates = {});

// Releases q effective units of a long position; none when the position is not long or q is not
// within dust of the holding. mergeRemoved folds the slices into one (transfers out).
std::optional<ReleaseResult> releaseLong(bool mergeRemoved, CostBasisMethod method, PositionState& position,
                                         const Decimal& q, const SplitDates& excludedSplitDates = {});
// The same for a caller that has the position's quantity() already: it sums every lot.
std::optional<ReleaseResult> releaseLongHolding(bool mergeRemoved, CostBasisMethod method, PositionState& position,
                                                const Decimal& holding, const Decimal& q,
                                                const SplitDates& excludedSplitDates = {});
// Releases q effective units of a short position (covering or transferring it).
std::optional<ReleaseResult> releaseShort(CostBasisMethod method, PositionState& position, const Decimal& q,
                                          const SplitDates& excludedSplitDates = {});

}  // namespace qv
