#pragma once

#include "core/money/decimal.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The charge lines of many activities added up, for the charges card and its clipboard copy.
struct ChargesSummary {
    Decimal fees;
    Decimal taxes;
    // Label → sum of its lines (fee and tax together), largest sum first.
    std::vector<std::pair<std::string, Decimal>> byLabel;
    int lineCount = 0;

    static ChargesSummary fromMetadata(const std::vector<std::optional<std::string>>& metadataTexts);

    Decimal total() const { return fees + taxes; }
    // "category,label,amount" lines, each ending with a line feed.
    std::string toCsv() const;

    bool operator==(const ChargesSummary&) const = default;
};

}  // namespace qv
