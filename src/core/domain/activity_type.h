#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The kind of a ledger activity, stored in activity_records.type.
#define QV_ACTIVITY_TYPES(X)       \
    X(buy, "buy")                  \
    X(sell, "sell")                \
    X(dividend, "dividend")        \
    X(interest, "interest")        \
    X(deposit, "deposit")          \
    X(withdrawal, "withdrawal")    \
    X(transferIn, "transfer_in")   \
    X(transferOut, "transfer_out") \
    X(fee, "fee")                  \
    X(tax, "tax")                  \
    X(split, "split")              \
    X(credit, "credit")            \
    X(adjustment, "adjustment")    \
    X(unknown, "unknown")
QV_STORED_ENUM(ActivityType, QV_ACTIVITY_TYPES, allActivityTypes, storageValue)

// An optional refinement of an activity, stored in activity_records.subtype (NULL when absent).
#define QV_ACTIVITY_SUBTYPES(X)                      \
    X(drip, "DRIP")                                  \
    X(stakingReward, "STAKING_REWARD")               \
    X(dividendInKind, "DIVIDEND_IN_KIND")            \
    X(bonus, "BONUS")                                \
    X(rebate, "REBATE")                              \
    X(refund, "REFUND")                              \
    X(reimbursement, "REIMBURSEMENT")                \
    X(optionExpiry, "OPTION_EXPIRY")                 \
    X(positionOpen, "POSITION_OPEN")                 \
    X(positionClose, "POSITION_CLOSE")               \
    X(returnOfCapital, "RETURN_OF_CAPITAL")          \
    X(notionalDistribution, "NOTIONAL_DISTRIBUTION") \
    X(conversionOut, "CONVERSION_OUT")               \
    X(conversionIn, "CONVERSION_IN")
QV_STORED_ENUM(ActivitySubtype, QV_ACTIVITY_SUBTYPES, allActivitySubtypes, storageValue)


// Exact match on the stored string; anything else (an absent text included) is `unknown`.
ActivityType activityTypeFromStorage(std::optional<std::string_view> text);

// True for the types whose activities carry an asset.
bool supportsAsset(ActivityType type);

// Lenient reader for stored and typed subtypes: trims, maps spaces and '-' to '_', upper-cases,
// then looks the key up among the stored strings and the broker aliases (BTO, STC, ...).
std::optional<ActivitySubtype> activitySubtypeTryParse(std::optional<std::string_view> text);

// Whether the subtype may refine an activity of the given type.
bool isAllowedFor(ActivitySubtype subtype, ActivityType type);

// The subtypes allowed for a type, in declared order; empty when the type allows none.
std::vector<ActivitySubtype> activitySubtypesForType(ActivityType type);

}  // namespace qv
