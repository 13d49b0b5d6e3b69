#pragma once

// End-of-day snapshots of a book. A builder remembers what the last snapshot of its account was
// built from, so that the next one shares every map and entry that did not change.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/kernel_records.h"

namespace qv {

class SnapshotBuilder {
public:
    // The snapshots of one builder are carved from one arena (see SnapshotArena).
    SnapshotBuilder();

    DailyAccountSnapshot build(const AccountState& book, LocalDate date);
    // The same for a book whose cash and totals are normalised already, as the projection keeps its
    // books after every event: they are taken as they are.
    DailyAccountSnapshot buildNormalised(const AccountState& book, LocalDate date);

private:
    template <bool Normalised>
    DailyAccountSnapshot make(const AccountState& book, LocalDate date);
    // Brings slot i of the next map up to date with the book's position, starting the next map from
    // the last one on the first change.
    void updateEntry(const AccountState& book, std::size_t i, std::optional<PositionSnapshotMap>& next);

    // The handles keep the positions alive, so an address seen here is never reused.
    std::vector<std::shared_ptr<const PositionState>> seen_;
    // The same for the blocks of positions: a block seen unchanged is skipped whole, so a day costs
    // what changed, not a look at every position of the book.
    std::vector<std::shared_ptr<const void>> seenBlocks_;
    std::shared_ptr<const PositionSnapshotMap> positions_;
    std::shared_ptr<const DailyAccountSnapshot::AmountMap> cash_;
    std::vector<std::pair<const std::string*, Decimal>> cashScratch_;  // reused from day to day
    SnapshotAllocator<std::byte> arena_;
};

}  // namespace qv
