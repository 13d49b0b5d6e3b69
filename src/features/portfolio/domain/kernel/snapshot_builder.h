#pragma once

// End-of-day snapshots of a book. A builder remembers what the last snapshot of its account was
// built from, so that the next one shares every map and entry that did not change.

#include <memory>
#include <vector>

#include "features/portfolio/domain/kernel/kernel_records.h"

namespace qv {

class SnapshotBuilder {
public:
    DailyAccountSnapshot build(const AccountState& book, LocalDate date);

private:
    // The handles keep the positions alive, so an address seen here is never reused.
    std::vector<std::shared_ptr<const PositionState>> seen_;
    std::shared_ptr<const PositionSnapshotMap> positions_;
    std::shared_ptr<const DailyAccountSnapshot::AmountMap> cash_;
    std::vector<std::pair<const std::string*, Decimal>> cashScratch_;  // reused from day to day
};

}  // namespace qv
