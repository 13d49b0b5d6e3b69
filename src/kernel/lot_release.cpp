/*
 * Takes a quantity out of a position's lots and reports the removed slices with their costs. Both
 * the long and the short release check the request against the holding, cap it, and then choose
 * lots: under wac in proportion to their size, ordinary lots before those kept apart, and
 * otherwise one after another in release order. Long lots taken whole are only marked during the
 * walk and dropped together afterwards, so that indices into the list stay valid. Slices of a
 * short are negative, and its totals flip their sign.
 */
#include "kernel/lot_release.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "kernel/kernel_decimal.h"

namespace qv {

namespace {

const Decimal& dust() {
    return dustThreshold();
}

// The sequence decides between lots acquired at the same time, so the order does not depend on
// their place in the list.
bool fifoBefore(const Lot& a, const Lot& b) {
    if (a.acquiredAt != b.acquiredAt) return a.acquiredAt < b.acquiredAt;
    return a.sequence < b.sequence;
}

// Slices `lot` by fraction f: each amount's part is rounded and the lot keeps the rounded rest.
RemovedLot cut(Lot& lot, const Decimal& f) {
    // The rest is found by subtraction and not by a second multiplication, so that part and rest
    // do not round apart: 100 cut by 0.25 gives 25 and leaves 75.
    auto take = [&](Decimal& value) {
        const Decimal part = multiplyNormalized(value, f);
        value = normalizeKernelDecimal(value - part);
        return part;
    };
    RemovedLot slice;
    slice.quantity = take(lot.quantity);
    slice.cost = take(lot.cost);
    slice.bookCostAccount = take(lot.bookCostAccount);
    slice.bookCostBase = take(lot.bookCostBase);
    // Fee and tax shrink along with the lot, but the slice does not carry the parts taken.
    take(lot.fee);
    take(lot.tax);
    slice.splitRatio = lot.splitRatio;
    slice.acquiredAt = lot.acquiredAt;
    slice.bookCostBaseKnown = lot.bookCostBaseKnown;
    return slice;
}

// What cut(lot, 1) takes, read without changing the lot. A whole cut leaves the lot's quantity
// below dust (|q - q rounded| is below it), so the lot is dropped right after: making it the list's
// own for the cut would copy a shared lot only to drop it.
RemovedLot wholeOf(const Lot& lot) {
    // The fields must match those that cut() fills, or a lot taken whole would be reported
    // differently from a lot cut in part.
    RemovedLot slice;
    slice.quantity = normalizeKernelDecimal(lot.quantity);
    slice.cost = normalizeKernelDecimal(lot.cost);
    slice.bookCostAccount = normalizeKernelDecimal(lot.bookCostAccount);
    slice.bookCostBase = normalizeKernelDecimal(lot.bookCostBase);
    slice.splitRatio = lot.splitRatio;
    slice.acquiredAt = lot.acquiredAt;
    slice.bookCostBaseKnown = lot.bookCostBaseKnown;
    return slice;
}

// Takes up to q effective units of the long lot at i as sliceLongLot does; a lot taken whole is
// marked in `whole` instead of being changed, for dropClosed.
std::optional<RemovedLot> sliceLong(LotList& lots, std::size_t i, const Decimal& q, std::vector<char>& whole) {
    if (q.sign() <= 0) return std::nullopt;
    // The const access reads the lot without making a shared one the list's own; only the partial
    // cut below needs write access.
    const Lot& lot = std::as_const(lots)[i];
    const Decimal effective = lot.effectiveQuantity();
    if (effective.sign() <= 0) return std::nullopt;
    if (q >= effective) {
        // The marks are allocated at the first lot taken whole. An empty vector thus tells
        // dropClosed that there are none.
        if (whole.empty()) whole.resize(lots.size(), 0);
        whole[i] = 1;
        return wholeOf(lot);
    }
    // The fraction is of effective units but applies to every stored amount: 30 out of 120
    // effective units cuts quantity and costs by 0.25.
    return cut(lots[i], divideDecimal(q, effective));
}

// removeClosedLots, with the lots marked as taken whole dropped too.
void dropClosed(PositionState& position, const std::vector<char>& whole) {
    if (whole.empty()) {
        position.removeClosedLots();
        return;
    }
    std::size_t index = 0;
    // A marked lot still has its full quantity, so the dust test alone would keep it. The index
    // moves on for every lot because the mark is read before the || can stop, which keeps marks
    // and lots in step. The marks fit only while no lot has been added or removed since they were
    // set.
    position.lots.removeIf([&](const Lot& lot) { return whole[index++] != 0 || withinDust(lot.quantity); });
}

// The lots' indices in release order under the method; none when the list is in that order already
// (lots are mostly added in it), which a stable sort would keep as it is.
std::optional<std::vector<std::size_t>> releaseOrder(CostBasisMethod method, const LotList& lots) {
    std::vector<Decimal> unitCosts;
    if (method == CostBasisMethod::hifo) {
        // releasesBefore under hifo divides twice per comparison: each lot's unit cost once instead.
        unitCosts.reserve(lots.size());
        for (const Lot& lot : lots) unitCosts.push_back(lot.costPerEffectiveUnit());
    }
    auto before = [&](std::size_t a, std::size_t b) {
        // The unit costs are filled only for hifo, so an empty vector means another method. The
        // hifo comparison below must agree with releasesBefore().
        if (unitCosts.empty()) return releasesBefore(method, lots[a], lots[b]);
        if (unitCosts[a] != unitCosts[b]) return unitCosts[a] > unitCosts[b];
        return fifoBefore(lots[a], lots[b]);
    };
    bool sorted = true;
    // The list is in order when no lot goes before its left neighbour, so one pass over adjacent
    // pairs is enough.
    for (std::size_t i = 1; i < lots.size() && sorted; ++i) sorted = !before(i, i - 1);
    if (sorted) return std::nullopt;
    std::vector<std::size_t> order(lots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only the indices are sorted; the lots keep their places, and the marks in `whole` still
    // refer to list positions.
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}

bool onSplitDate(const Lot& lot, const SplitDates& dates) {
    return dates.count(lot.acquiredAt) > 0;
}

// Such a lot stays out of the wac pool and keeps its own cost, and a release reaches it only after
// the pooled lots are used up.
bool keptApart(const Lot& lot, const SplitDates& dates) {
    return lot.transferred || !lot.bookCostBaseKnown || onSplitDate(lot, dates);
}

// Adds the slices onto totals that must still be at their starting values. One slice with an
// unknown base book cost makes the whole result unknown. The quantity is left to the caller.
void finish(ReleaseResult& result) {
    for (const RemovedLot& slice : result.removed) {
        result.cost += slice.cost;
        result.bookCostAccount += slice.bookCostAccount;
        result.bookCostBase += slice.bookCostBase;
        result.bookCostBaseKnown = result.bookCostBaseKnown && slice.bookCostBaseKnown;
    }
}

// Takes from a group of lots (indices into the list) in proportion to their capacities; returns
// what was taken. slice(lots, i, q) takes q from the lot at i. Only the lots given a share are changed (a slice of nothing leaves a lot as it is).
template <typename Capacity, typename Slice>
Decimal takeProportionally(LotList& lots, const std::vector<std::size_t>& group, const Decimal& remaining,
                           Capacity capacityOf, Slice slice, std::vector<RemovedLot>& removed) {
    if (atMostDust(remaining) || group.empty()) return Decimal();
    // Capacities are read through a const reference, so looking at a shared lot does not copy it.
    const LotList& held = lots;
    if (group.size() == 1) {
        // A lone lot's share is what is taken (see proportionalReleaseTargets): a pooled position
        // is mostly one lot.
        const Decimal capacity = capacityOf(held[group[0]]);
        if (atMostDust(capacity)) return Decimal();
        const Decimal taken = std::min(remaining, capacity);
        if (auto s = slice(lots, group[0], taken)) removed.push_back(std::move(*s));
        return taken;
    }
    std::vector<Decimal> capacities;
    capacities.reserve(group.size());
    Decimal total;
    for (std::size_t i : group) {
        capacities.push_back(capacityOf(held[i]));
        total += capacities.back();
    }
    if (atMostDust(total)) return Decimal();
    const Decimal taken = std::min(remaining, total);
    // Capacities of 30 and 10 with 20 to take give targets of 15 and 5.
    const std::vector<Decimal> targets = proportionalReleaseTargets(capacities, taken);
    for (std::size_t k = 0; k < group.size(); ++k) {
        if (targets[k].sign() <= 0) continue;
        if (auto s = slice(lots, group[k], targets[k])) removed.push_back(std::move(*s));
    }
    return taken;
}

}  // namespace

// Says whether `a` is released strictly before `b`. Lifo mirrors fifo in both date and sequence;
// hifo takes the higher cost per effective unit first and settles ties by fifo. Every other
// method, wac included, uses fifo.
bool releasesBefore(CostBasisMethod method, const Lot& a, const Lot& b) {
    switch (method) {
    case CostBasisMethod::lifo:
        if (a.acquiredAt != b.acquiredAt) return a.acquiredAt > b.acquiredAt;
        return a.sequence > b.sequence;
    case CostBasisMethod::hifo: {
        const Decimal ca = a.costPerEffectiveUnit();
        const Decimal cb = b.costPerEffectiveUnit();
        if (ca != cb) return ca > cb;
        return fifoBefore(a, b);
    }
    default:
        return fifoBefore(a, b);
    }
}

// Unlike sliceLong, this changes the lot even when all of it is taken and leaves the emptied lot
// for the caller to remove. With 40 effective units, q = 10 cuts by 0.25 and q = 50 cuts by 1.
std::optional<RemovedLot> sliceLongLot(Lot& lot, const Decimal& q) {
    if (q.sign() <= 0) return std::nullopt;
    const Decimal effective = lot.effectiveQuantity();
    if (effective.sign() <= 0) return std::nullopt;
    return cut(lot, q >= effective ? Decimal(1) : divideDecimal(q, effective));
}

// Here q is a positive size while the lot's quantity is negative. With -50 effective units and q =
// 20 the fraction is 0.4: the slice holds -20 and the lot keeps -30. A lot that is not short
// beyond dust gives nothing.
std::optional<RemovedLot> consumeShortLot(Lot& lot, const Decimal& q) {
    const Decimal effective = lot.effectiveQuantity();
    if (!belowMinusDust(effective) || q.sign() <= 0) return std::nullopt;
    const Decimal size = -effective;
    const Decimal wanted = std::min(q, size);
    return cut(lot, wanted >= size ? Decimal(1) : divideDecimal(wanted, size));
}

// Splits `target`, capped at the total, over the capacities in proportion and returns one target
// per entry, 0 for those skipped. Capacities 30, 60 and 10 with a target of 50 give 15, 30 and 5.
// A total of no more than dust gives only zeros.
std::vector<Decimal> proportionalReleaseTargets(const std::vector<Decimal>& capacities, const Decimal& target) {
    std::vector<Decimal> targets(capacities.size());
    const Decimal total = std::accumulate(capacities.begin(), capacities.end(), Decimal());
    if (atMostDust(total)) return targets;
    const Decimal wanted = std::min(target, total);
    Decimal allocated;
    for (std::size_t i = 0; i < capacities.size(); ++i) {
        const Decimal& capacity = capacities[i];
        if (atMostDust(capacity)) continue;
        const Decimal rest = wanted - allocated;
        if (atMostDust(rest)) break;
        // The last entry takes what is left instead of its own quotient, which absorbs the
        // rounding of the earlier shares.
        Decimal share = i + 1 == capacities.size() ? rest : divideDecimal(capacity * wanted, total);
        if (share > capacity) share = capacity;
        if (share.sign() < 0) share = Decimal();
        targets[i] = share;
        allocated += share;
    }
    const Decimal left = wanted - allocated;
    if (aboveDust(left)) {
        // Something can be left when the last entry was skipped as dust or a share was capped. It
        // goes to a single entry, the last one with room, and no further than that room.
        for (std::size_t i = capacities.size(); i-- > 0;) {
            const Decimal room = capacities[i] - targets[i];
            if (aboveDust(room)) {
                targets[i] += std::min(room, left);
                break;
            }
        }
    }
    return targets;
}

// Replaces the lots that are not kept apart by one lot holding their summed amounts, which gives
// them a common average cost. The new lot goes to the end of the list, so indices taken before
// this call no longer hold.
void poolWacPosition(PositionState& position, const SplitDates& excludedSplitDates) {
    const LotList& lots = position.lots;
    std::vector<std::size_t> pool;
    for (std::size_t i = 0; i < lots.size(); ++i) {
        if (!keptApart(lots[i], excludedSplitDates)) pool.push_back(i);
    }
    // A single lot is already its own average and stays untouched with all its fields.
    if (pool.size() <= 1) return;
    std::stable_sort(pool.begin(), pool.end(),
                     [&](std::size_t a, std::size_t b) { return fifoBefore(lots[a], lots[b]); });
    // This reference points into the list, so everything needed from it is copied before removeIf
    // runs below.
    const Lot& earliest = lots[pool.front()];
    Lot pooled;
    pooled.id = earliest.id;
    // The quantities are summed in effective units, with the splits already applied; any other
    // ratio would count them twice.
    pooled.splitRatio = Decimal(1);
    pooled.acquiredAt = earliest.acquiredAt;
    pooled.acquisitionFxToAccount = earliest.acquisitionFxToAccount;
    pooled.acquisitionFxToBase = earliest.acquisitionFxToBase;
    pooled.currency = position.currency;
    pooled.sequence = earliest.sequence;
    for (std::size_t i : pool) {
        const Lot& lot = lots[i];
        pooled.quantity += lot.effectiveQuantity();
        pooled.cost += lot.cost;
        pooled.bookCostAccount += lot.bookCostAccount;
        pooled.bookCostBase += lot.bookCostBase;
        pooled.fee += lot.fee;
        pooled.tax += lot.tax;
        // The earliest lot by date need not have the lowest sequence, so the minimum is taken over
        // the whole pool.
        pooled.sequence = std::min(pooled.sequence, lot.sequence);
    }
    pooled.originalQuantity = pooled.quantity;
    std::vector<bool> inPool(lots.size(), false);
    for (std::size_t i : pool) inPool[i] = true;
    std::size_t index = 0;
    position.lots.removeIf([&](const Lot&) { return inPool[index++]; });
    pooled.normalize();
    position.lots.push_back(std::move(pooled));
    position.normalize();
}

std::optional<ReleaseResult> releaseLong(bool mergeRemoved, CostBasisMethod method, PositionState& position,
                                         const Decimal& q, const SplitDates& excludedSplitDates) {
    return releaseLongHolding(mergeRemoved, method, position, position.quantity(), q, excludedSplitDates);
}

// The checks rest on `holding` as passed and not on the lots, so it has to match
// position.quantity(). Nothing is returned, and the position is left unchanged, when there is no
// long holding, q is not positive, or q exceeds the holding by more than dust.
std::optional<ReleaseResult> releaseLongHolding(bool mergeRemoved, CostBasisMethod method, PositionState& position,
                                                const Decimal& holding, const Decimal& q,
                                                const SplitDates& excludedSplitDates) {
    if (holding.sign() <= 0 || q.sign() <= 0 || q > holding + dust()) return std::nullopt;
    // An excess within dust is cut back to the holding: the whole position is released, not more.
    const Decimal target = q > holding ? holding : q;
    ReleaseResult result;
    if (method == CostBasisMethod::wac) {
        // Pooling rebuilds the list, so it has to come before the indices below are collected.
        poolWacPosition(position, excludedSplitDates);
        const LotList& lots = position.lots;
        std::vector<std::size_t> pooled;
        std::vector<std::size_t> separate;
        for (std::size_t i = 0; i < lots.size(); ++i) {
            (keptApart(lots[i], excludedSplitDates) ? separate : pooled).push_back(i);
        }
        auto capacity = [](const Lot& lot) { return lot.effectiveQuantity(); };
        // Both calls below share these marks, which works because neither removes a lot from the
        // list.
        std::vector<char> whole;
        auto slice = [&](LotList& list, std::size_t i, const Decimal& q) { return sliceLong(list, i, q, whole); };
        Decimal remaining = target;
        remaining -= takeProportionally(position.lots, pooled, remaining, capacity, slice, result.removed);
        // Lots kept apart supply only what the pool could not: with 60 pooled, 40 apart and a
        // target of 80, the pool gives 60 and these give 20.
        remaining -= takeProportionally(position.lots, separate, remaining, capacity, slice, result.removed);
        dropClosed(position, whole);
        if (mergeRemoved && result.removed.size() > 1) {
            RemovedLot merged;
            merged.quantity = Decimal();
            merged.acquiredAt = result.removed.front().acquiredAt;
            for (const RemovedLot& slice : result.removed) {
                // Slices may have different split ratios, so they are added in effective units.
                // The merged slice takes the earliest acquisition date, and its base book cost is
                // known only if that of every slice is.
                merged.quantity += slice.effectiveQuantity();
                merged.cost += slice.cost;
                merged.bookCostAccount += slice.bookCostAccount;
                merged.bookCostBase += slice.bookCostBase;
                merged.acquiredAt = std::min(merged.acquiredAt, slice.acquiredAt);
                merged.bookCostBaseKnown = merged.bookCostBaseKnown && slice.bookCostBaseKnown;
            }
            result.removed = {merged};
            result.quantity = merged.quantity;
        } else {
            result.quantity = target;
        }
    } else {
        const LotList& lots = position.lots;
        // The order is fixed before any lot is cut. Lots of 30 and 50 with a target of 40 under
        // fifo give all of the first and 10 of the second, a cut by 0.2.
        const std::optional<std::vector<std::size_t>> order = releaseOrder(method, lots);
        std::vector<char> whole;
        Decimal remaining = target;
        for (std::size_t k = 0; k < lots.size(); ++k) {
            if (atMostDust(remaining)) break;
            const std::size_t i = order ? (*order)[k] : k;
            const Decimal effective = lots[i].effectiveQuantity();
            if (atMostDust(effective)) continue;
            const Decimal taken = std::min(remaining, effective);
            if (auto slice = sliceLong(position.lots, i, taken, whole)) result.removed.push_back(std::move(*slice));
            remaining -= taken;
        }
        dropClosed(position, whole);
        // Counts what the lots really gave, since a rest within dust ends the walk early.
        result.quantity = target - remaining;
    }
    finish(result);
    return result;
}

// Closes up to q units of a short position, with q given as a positive size. Nothing is returned
// when the position is not short beyond dust, q is not positive, or q exceeds the short size by
// more than dust.
std::optional<ReleaseResult> releaseShort(CostBasisMethod method, PositionState& position, const Decimal& q,
                                          const SplitDates& excludedSplitDates) {
    const Decimal size = -position.quantity();
    if (atMostDust(size) || q.sign() <= 0 || q > size + dust()) return std::nullopt;
    const Decimal target = q > size ? size : q;
    ReleaseResult result;
    // Turns a short lot's size positive; a long lot comes out negative and is skipped by the dust
    // test in the ordered walk.
    auto shortSize = [](const Lot& lot) { return -lot.effectiveQuantity(); };
    const LotList& lots = position.lots;
    if (method == CostBasisMethod::wac) {
        std::vector<std::size_t> others;
        std::vector<std::size_t> separate;
        for (std::size_t i = 0; i < lots.size(); ++i) {
            // Long lots must be left out here, because their negative sizes would lower the total
            // that the shares are computed from.
            if (!belowMinusDust(lots[i].effectiveQuantity())) continue;
            (keptApart(lots[i], excludedSplitDates) ? separate : others).push_back(i);
        }
        auto consume = [](LotList& list, std::size_t i, const Decimal& q) { return consumeShortLot(list[i], q); };
        Decimal remaining = target;
        remaining -= takeProportionally(position.lots, others, remaining, shortSize, consume, result.removed);
        remaining -= takeProportionally(position.lots, separate, remaining, shortSize, consume, result.removed);
        position.removeClosedLots();
    } else {
        const std::optional<std::vector<std::size_t>> order = releaseOrder(method, lots);
        Decimal remaining = target;
        for (std::size_t k = 0; k < lots.size(); ++k) {
            if (atMostDust(remaining)) break;
            const std::size_t i = order ? (*order)[k] : k;
            const Decimal available = shortSize(lots[i]);
            if (atMostDust(available)) continue;
            const Decimal taken = std::min(remaining, available);
            if (auto slice = consumeShortLot(position.lots[i], taken)) result.removed.push_back(std::move(*slice));
            remaining -= taken;
        }
    }
    if (result.removed.empty()) return std::nullopt;
    for (const RemovedLot& slice : result.removed) {
        // The slices hold negative quantities, so subtracting them gives a positive closed size: a
        // slice of -20 adds 20. The costs change sign in the same way, while the slices in
        // `removed` keep theirs.
        result.quantity -= slice.effectiveQuantity();
        result.cost -= slice.cost;
        result.bookCostAccount -= slice.bookCostAccount;
        result.bookCostBase -= slice.bookCostBase;
        result.bookCostBaseKnown = result.bookCostBaseKnown && slice.bookCostBaseKnown;
    }
    return result;
}

}  // namespace qv
