#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/portfolio_kernel.h"
#include "portfolio/data/holdings_service.h"

namespace qv {

// Values the holdings snapshots of an account day by day, from the prices and rates of the surfaces.
class HoldingsValuer {
public:
    // The local calendar day of a time.
    static LocalDate calendarDay(const DateTime& t);

    HoldingsValuer(const CanonicalFacts& facts, const ResolvedSurfaces& surfaces);

    // The split-adjusted quantity of an asset carried from one day to another.
    Decimal splitAdjusted(const Decimal& quantity, const std::string& assetId, LocalDate from, LocalDate to) const;

    // The base-currency value of a snapshot's holdings on a price day; nothing when a price or rate is missing.
    std::optional<Decimal> valueAt(const HoldingsPoint& point, LocalDate priceDay) const;

    // Epoch day → the flow that a change of value between two snapshots stands for.
    std::map<std::int64_t, DailyFlow> flows(const std::vector<HoldingsPoint>& sorted) const;

    DailyAccountSnapshot snapshotFor(const HoldingsPoint& point, LocalDate day, const Decimal& net,
                                     const Decimal& netBase) const;

    // One snapshot per calendar day from the first point's day to today.
    std::vector<DailyAccountSnapshot> snapshots(const std::vector<HoldingsPoint>& sorted, LocalDate today,
                                                const std::map<std::int64_t, DailyFlow>& flows) const;

private:
    const CanonicalFacts& facts_;
    const ResolvedSurfaces& surfaces_;
};

}  // namespace qv
