#pragma once

#include "core/money/decimal.h"

#include <optional>

namespace qv {

// How the activity form reads a split factor: `split` takes it as new units per old unit,
// `consolidation` as old units per new unit.
enum class SplitMode {
    split,
    consolidation,
};

// The stored ratio (new units per old unit) of a factor; absent for no factor or one not above 0.
std::optional<Decimal> splitRatioFromFactor(SplitMode mode, const std::optional<Decimal>& factor);
// The factor to show for a stored ratio; absent for no ratio, one not above 0, or exactly 1.
std::optional<Decimal> splitFactorFromRatio(const std::optional<Decimal>& ratio, SplitMode mode);
// A ratio below 1 reads as a consolidation.
SplitMode splitModeForRatio(const Decimal& ratio);

}  // namespace qv
