#pragma once

#include "kernel/kernel_models.h"

namespace qv {

// Which assets may be held short, and which need an explicit opening or closing mark to do so.
struct ShortabilityPolicy {
    // Equities, ETFs and investments: a sell that opens or enlarges a short needs positionOpen, a buy
    // that reduces one needs positionClose.
    static bool requiresExplicitShortIntent(const KernelAsset& asset);
    // Options (by kind or by an option type), equities, ETFs and investments may have negative lots.
    static bool allowsNegativeLots(const KernelAsset& asset);
};

}  // namespace qv
