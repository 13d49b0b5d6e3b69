/*
 * Turns a book into a dated snapshot, keeping from one call to the next the handles it last saw,
 * so that unchanged parts are shared rather than copied. Blocks of positions are compared by
 * address first, then single positions, then their lots and sums; only a real difference starts a
 * new position map. Cash is gathered into a scratch list and compared with the last map. The loops
 * cover only the book's present slots, so a builder must follow one book whose slots are not taken
 * away: entries past the count stay in the map.
 */
#include "kernel/snapshot_builder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "kernel/kernel_decimal.h"

namespace qv {

namespace {

const std::shared_ptr<const DailyAccountSnapshot::AmountMap>& emptyAmounts() {
    static const auto none = std::make_shared<const DailyAccountSnapshot::AmountMap>();
    return none;
}

// Whether the entry is that of the position with these sums.
bool sameEntry(const PositionSnapshot& entry, const PositionState& position, const PositionAggregate& a, bool known) {
    return entry.quantity == a.quantity && entry.costBasis == a.costBasis &&
           entry.bookCostAccount == a.bookCostAccount && entry.bookCostBase == a.bookCostBase &&
           entry.bookCostKnown == known && entry.assetId == position.assetId && entry.currency == position.currency;
}

SnapshotAllocator<std::byte> freshArena() {
    SnapshotArena* arena = SnapshotArena::make();
    SnapshotAllocator<std::byte> alloc(arena);
    // The release must come after the allocator has taken its own hold, or the arena would be left
    // without a holder in between.
    arena->release();  // the allocator holds it now
    return alloc;
}

}  // namespace

SnapshotBuilder::SnapshotBuilder() : arena_(freshArena()) {}

void SnapshotBuilder::updateEntry(const AccountState& book, std::size_t i, std::optional<PositionSnapshotMap>& next) {
    static const PositionSnapshotMap noPositions;
    static const PositionSnapshotMap::Entry noEntry;
    const PositionState& position = book.positionAt(i);
    if (seen_[i].get() == &position) return;
    // A position changed in its income alone holds the very lots it held: its entry stands.
    const PositionState* was = seen_[i].get();
    // The old position is reached through seen_[i], so the lots are compared before that handle is
    // replaced below, which may free it. Equal counts keep index k valid in both lists.
    bool sameLots = was != nullptr && was->lots.size() == position.lots.size();
    for (std::size_t k = 0; sameLots && k < position.lots.size(); ++k)
        sameLots = position.lots.sharesLot(k, was->lots, k);
    seen_[i] = book.sharedPositionAt(i);
    if (sameLots) return;
    // Slots changed earlier in this build live in next, so it is read in preference to the last
    // map. A slot past the end of the map counts as having no entry.
    const PositionSnapshotMap& current = next ? *next : (positions_ ? *positions_ : noPositions);
    const PositionSnapshotMap::Entry& old = i < current.slotCount() ? current.slot(i) : noEntry;
    const PositionAggregate a = position.aggregate();
    const bool flat = a.quantity.isZero();
    // A flat position without an entry needs nothing. One that still has an entry goes on, and its
    // slot is set to an empty entry below.
    if (flat && !old) return;
    bool known = true;
    if (!flat) {
        for (const Lot& lot : position.lots) known = known && lot.bookCostBaseKnown;
        // A position changed in its lots or income alone keeps its entry.
        if (old && sameEntry(*old, position, a, known)) return;
    }
    if (!next) {
        if (positions_) {
            next.emplace(*positions_, arena_.arena());
        } else {
            next.emplace(PositionSnapshotMap(), arena_.arena());
        }
    }
    PositionSnapshotMap::Entry entry;
    if (!flat) {
        entry = std::allocate_shared<const PositionSnapshot>(
            arena_, PositionSnapshot{position.assetId, position.currency, a.quantity, a.costBasis, a.bookCostAccount,
                                     a.bookCostBase, known});
    }
    next->setSlot(i, std::move(entry));
}

DailyAccountSnapshot SnapshotBuilder::build(const AccountState& book, LocalDate date) {
    return make<false>(book, date);
}

DailyAccountSnapshot SnapshotBuilder::buildNormalised(const AccountState& book, LocalDate date) {
    return make<true>(book, date);
}

template <bool Normalised>
DailyAccountSnapshot SnapshotBuilder::make(const AccountState& book, LocalDate date) {
    auto normal = [](const Decimal& value) -> Decimal {
        if constexpr (Normalised) {
            return value;
        } else {
            return normalizeKernelDecimal(value);
        }
    };
    DailyAccountSnapshot s;
    s.date = date;
    // Cash: reuse the last map when the amounts are the same.
    std::vector<std::pair<const std::string*, Decimal>>& cash = cashScratch_;
    cash.clear();
    for (const CashBucket& bucket : book.cash()) {
        // Zero balances are left out. The pointer refers to the bucket's own text, so the scratch
        // list is good only while this book stands unchanged, and it is cleared on the next build.
        if (!bucket.amount.isZero()) cash.emplace_back(&bucket.currency, normal(bucket.amount));
    }
    // The size test keeps cash[i] in range. The comparison goes position by position, so equal
    // amounts met in another order count as a change.
    bool sameCash = cash_ && cash_->size() == cash.size();
    if (sameCash) {
        std::size_t i = 0;
        for (const auto& [currency, amount] : *cash_) {
            if (amount != cash[i].second || currency != *cash[i].first) {
                sameCash = false;
                break;
            }
            ++i;
        }
    }
    if (!sameCash) {
        auto map = std::allocate_shared<DailyAccountSnapshot::AmountMap>(arena_);
        map->reserve(cash.size());
        // A book holds one bucket per currency.
        for (auto& [currency, amount] : cash) map->putAbsent(*currency, std::move(amount));
        cash_ = std::move(map);
    }
    s.cash = cash_;
    s.liabilities = emptyAmounts();
    // Positions: rebuild only the entries whose position object changed.
    std::optional<PositionSnapshotMap> next;
    const std::size_t count = book.positionCount();
    // The lists only grow. New slots hold null handles, which match no position, so a position
    // seen for the first time is always examined.
    if (seen_.size() < count) seen_.resize(count);
    const std::size_t blocks = book.positionBlockCount();
    if (seenBlocks_.size() < blocks) seenBlocks_.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (seenBlocks_[b].get() == book.positionBlockAt(b)) continue;
        seenBlocks_[b] = book.sharedPositionBlockAt(b);
        const std::size_t first = b * AccountState::positionBlockSize();
        // The last block may be partly filled: were blocks 4 long, 10 positions would give block 2
        // the slots 8 and 9 only.
        const std::size_t last = std::min(count, first + AccountState::positionBlockSize());
        for (std::size_t i = first; i < last; ++i) {
            if (seen_[i].get() != &book.positionAt(i)) updateEntry(book, i, next);
        }
    }
    // The first build makes a map even for an empty book, so a snapshot's positions are never
    // null. Later builds without a change hand out the last map again.
    if (next || !positions_) {
        positions_ = std::allocate_shared<const PositionSnapshotMap>(
            arena_, next ? std::move(*next) : PositionSnapshotMap(PositionSnapshotMap(), arena_.arena()));
    }
    s.positions = positions_;
    s.netContribution = normal(book.netContribution);
    s.netContributionBase = normal(book.netContributionBase);
    s.realized = normal(book.realized);
    s.realizedBase = normal(book.realizedBase);
    s.income = normal(book.income);
    s.incomeBase = normal(book.incomeBase);
    s.fees = normal(book.fees);
    s.taxes = normal(book.taxes);
    return s;
}

}  // namespace qv
