/*
 * Maps activity types and subtypes to their stored texts and back, and decides which subtype may
 * refine which type. Types are read by exact match, while subtypes are normalised first, then
 * sought among the stored strings and last among the aliases. `activitySubtypesForType` filters
 * the subtype table through `isAllowedFor`, so the pairing rules live in one switch.
 */
#include "core/domain/activity_type.h"

#include "core/domain/enum_table.h"
#include "core/domain/one_of.h"
#include "core/text/strings.h"

namespace qv {
namespace {

using AT = ActivityType;
using AS = ActivitySubtype;

// Broker spellings of opening and closing trades, beside the 14 stored strings.
constexpr std::array<EnumEntry<AS>, 9> kSubtypeAliases{{
    {AS::positionOpen, "positionOpen", "BTO"},
    {AS::positionOpen, "positionOpen", "BUY_TO_OPEN"},
    {AS::positionOpen, "positionOpen", "STO"},
    {AS::positionOpen, "positionOpen", "SELL_TO_OPEN"},
    {AS::positionOpen, "positionOpen", "SELL_SHORT"},
    {AS::positionClose, "positionClose", "BTC"},
    {AS::positionClose, "positionClose", "BUY_TO_COVER"},
    {AS::positionClose, "positionClose", "STC"},
    {AS::positionClose, "positionClose", "SELL_TO_CLOSE"},
}};

}  // namespace

QV_STORED_ENUM_TABLE(ActivityType, QV_ACTIVITY_TYPES, kActivityTypes, allActivityTypes, storageValue)

ActivityType activityTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kActivityTypes, text).value_or(ActivityType::unknown);
}

bool supportsAsset(ActivityType type) {
    return isOneOf(type, AT::buy, AT::sell, AT::split, AT::dividend, AT::interest, AT::transferIn, AT::transferOut);
}

QV_STORED_ENUM_TABLE(ActivitySubtype, QV_ACTIVITY_SUBTYPES, kSubtypes, allActivitySubtypes, storageValue)

std::optional<ActivitySubtype> activitySubtypeTryParse(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // Stored subtypes and aliases are upper case, so " sell-to-open " becomes "SELL-TO-OPEN" here
    // and "SELL_TO_OPEN" below, which the alias table maps to `positionOpen`.
    std::string key = toUpperCase(trimView(*text));
    if (key.empty()) return std::nullopt;
    // Trimming has already run, so outer blanks do not turn into underscores that would spoil the
    // match.
    for (char& c : key)
        if (c == ' ' || c == '-') c = '_';
    if (auto found = enum_table::find(kSubtypes, std::string_view(key))) return found;
    // Aliases need their own table because the stored one must hold one entry per member, in
    // declared order.
    return enum_table::find(kSubtypeAliases, std::string_view(key));
}

bool isAllowedFor(ActivitySubtype subtype, ActivityType type) {
    switch (type) {
    case AT::dividend:
        return subtype == AS::drip || subtype == AS::dividendInKind || subtype == AS::returnOfCapital;
    case AT::interest:
        return subtype == AS::stakingReward;
    case AT::credit:
        return subtype == AS::bonus || subtype == AS::rebate || subtype == AS::refund || subtype == AS::reimbursement;
    case AT::adjustment:
        return subtype == AS::optionExpiry || subtype == AS::returnOfCapital || subtype == AS::notionalDistribution ||
               subtype == AS::conversionOut || subtype == AS::conversionIn;
    case AT::buy:
    case AT::sell:
        return subtype == AS::positionOpen || subtype == AS::positionClose;
    // A type without a case above allows no subtype.
    default:
        return false;
    }
}

std::vector<ActivitySubtype> activitySubtypesForType(ActivityType type) {
    std::vector<ActivitySubtype> out;
    for (const auto& entry : kSubtypes)
        if (isAllowedFor(entry.value, type)) out.push_back(entry.value);
    return out;
}

}  // namespace qv
