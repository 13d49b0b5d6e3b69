#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The kind of a ledger activity, stored in activity_records.type.
enum class ActivityType : std::uint8_t {
    buy,
    sell,
    dividend,
    interest,
    deposit,
    withdrawal,
    transferIn,
    transferOut,
    fee,
    tax,
    split,
    credit,
    adjustment,
    unknown,
};

// An optional refinement of an activity, stored in activity_records.subtype (NULL when absent).
enum class ActivitySubtype : std::uint8_t {
    drip,
    stakingReward,
    dividendInKind,
    bonus,
    rebate,
    refund,
    reimbursement,
    optionExpiry,
    positionOpen,
    positionClose,
    returnOfCapital,
    notionalDistribution,
    conversionOut,
    conversionIn,
};

// Every member in declared order.
const std::array<ActivityType, 14>& allActivityTypes();
const std::array<ActivitySubtype, 14>& allActivitySubtypes();

std::string_view storageValue(ActivityType type);
std::string_view memberName(ActivityType type);
std::string toString(ActivityType type);  // "ActivityType.transferIn"

// Exact match on the stored string; anything else (an absent text included) is `unknown`.
ActivityType activityTypeFromStorage(std::optional<std::string_view> text);

// True for the types whose activities carry an asset.
bool supportsAsset(ActivityType type);

std::string_view storageValue(ActivitySubtype subtype);  // upper snake case, e.g. "DRIP"
std::string_view memberName(ActivitySubtype subtype);
std::string toString(ActivitySubtype subtype);  // "ActivitySubtype.drip"

// Lenient reader for stored and typed subtypes: trims, maps spaces and '-' to '_', upper-cases,
// then looks the key up among the stored strings and the broker aliases (BTO, STC, ...).
std::optional<ActivitySubtype> activitySubtypeTryParse(std::optional<std::string_view> text);

// Whether the subtype may refine an activity of the given type.
bool isAllowedFor(ActivitySubtype subtype, ActivityType type);

// The subtypes allowed for a type, in declared order; empty when the type allows none.
std::vector<ActivitySubtype> activitySubtypesForType(ActivityType type);

}  // namespace qv
