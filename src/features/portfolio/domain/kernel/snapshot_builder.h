#pragma once

// End-of-day snapshots of a book. A builder remembers what the last snapshot of its account was
// built from, so that the next one shares every map and entry that did not change.

#include <memory>
#include <utility>
#include <vector>

#include "features/portfolio/domain/kernel/kernel_records.h"

namespace qv {

class BumpArena;

class SnapshotBuilder {
public:
    SnapshotBuilder() = default;
    // The maps and entries are made in the arena (one account's snapshots live and die together).
    explicit SnapshotBuilder(std::shared_ptr<BumpArena> arena) : arena_(std::move(arena)) {}

    DailyAccountSnapshot build(const AccountState& book, LocalDate date);

private:
    std::shared_ptr<BumpArena> arena_;
    // The handles keep the positions alive, so an address seen here is never reused.
    std::vector<std::shared_ptr<const PositionState>> seen_;
    std::shared_ptr<const PositionSnapshotMap> positions_;
    std::shared_ptr<const DailyAccountSnapshot::AmountMap> cash_;
    std::vector<std::pair<const std::string*, Decimal>> cashScratch_;  // reused from day to day
};

}  // namespace qv
