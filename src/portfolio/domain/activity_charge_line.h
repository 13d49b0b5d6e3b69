#pragma once

#include "core/money/decimal.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qv {

// One fee or tax line of an activity, kept in the "charges" list of its metadata_json. The activity's
// fee and tax columns hold the totals.
struct ActivityChargeLine {
    std::string category;  // "fee" or "tax"
    std::string label;
    Decimal amount;

    // Lines of the "charges" list; anything malformed is dropped, never an error.
    static std::vector<ActivityChargeLine> listFromMetadata(const std::optional<std::string>& metadataJson);
    // Absent for a value that is not an object, an unknown category, an empty label or a missing,
    // unparsable or negative amount.
    static std::optional<ActivityChargeLine> fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    // The new metadata_json: absent lines leave the text as it is; other keys of the object survive; an
    // object left empty becomes null.
    static std::optional<std::string> mergeMetadata(const std::optional<std::string>& existing,
                                                    const std::optional<std::vector<ActivityChargeLine>>& lines);

    static Decimal taxTotal(const std::vector<ActivityChargeLine>& lines);
    static Decimal feeTotal(const std::vector<ActivityChargeLine>& lines);

    bool isTax() const;

    bool operator==(const ActivityChargeLine&) const = default;
};

}  // namespace qv
