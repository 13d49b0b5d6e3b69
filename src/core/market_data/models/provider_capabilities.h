#pragma once

#include "core/market_data/models/instrument_id.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace qv {

// The exchanges a provider serves; absent means global.
struct Coverage {
    std::optional<std::set<std::string>> exchanges;  // upper-case MICs

    bool supports(const InstrumentId& instrument) const;
};

struct ProviderCapabilities {
    std::set<InstrumentKind> instrumentKinds;
    Coverage coverage{};
    bool supportsLatest = true;
    bool supportsHistorical = true;
    bool supportsSearch = false;
    bool supportsProfile = false;
    bool supportsDividends = false;  // shown only; no operation reads it

    bool supportsInstrument(const InstrumentId& instrument) const;
};

// A provider's request budget. Only minInterval is enforced (by the registry's limiter).
struct RateLimit {
    int requestsPerMinute = 0;
    int maxConcurrent = 0;
    std::chrono::milliseconds minInterval{0};
};

}  // namespace qv
