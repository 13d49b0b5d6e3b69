#pragma once

// An asset's annualised volatility of daily log price returns over the trailing year, kept steady
// within a day: a value is reused on the day it was made while the asset's quotes look the same.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/time/date_time.h"
#include "kernel/kernel_models.h"

namespace qv {

class SymbolVolatilityService {
public:
    using Clock = std::function<DateTime()>;

    explicit SymbolVolatilityService(Clock clock);

    // A fraction (0.25 is 25 % a year); absent with fewer than 3 quotes or less than 90 days of them.
    std::optional<double> volatilityFor(LocalDate asOf, const std::string& assetId,
                                        const std::vector<QuoteObservation>& observations);

    struct Sample {
        std::optional<double> volatility;
        std::string signature;
    };
    // The figure and the signature of the quotes it came from (count, first and last day, latest
    // creation time).
    static Sample analyze(LocalDate asOf, const std::vector<QuoteObservation>& observations);

private:
    struct Entry {
        std::string dayKey;
        std::string signature;
        std::optional<double> volatility;
    };
    Clock clock_;
    std::unordered_map<std::string, Entry> cache_;
};

}  // namespace qv
