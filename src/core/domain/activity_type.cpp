#include "core/domain/activity_type.h"

#include "core/domain/enum_table.h"
#include "core/text/strings.h"

namespace qv {
namespace {

using AT = ActivityType;
using AS = ActivitySubtype;

constexpr std::array<EnumEntry<AT>, 14> kActivityTypes{{
    {AT::buy, "buy", "buy"},
    {AT::sell, "sell", "sell"},
    {AT::dividend, "dividend", "dividend"},
    {AT::interest, "interest", "interest"},
    {AT::deposit, "deposit", "deposit"},
    {AT::withdrawal, "withdrawal", "withdrawal"},
    {AT::transferIn, "transferIn", "transfer_in"},
    {AT::transferOut, "transferOut", "transfer_out"},
    {AT::fee, "fee", "fee"},
    {AT::tax, "tax", "tax"},
    {AT::split, "split", "split"},
    {AT::credit, "credit", "credit"},
    {AT::adjustment, "adjustment", "adjustment"},
    {AT::unknown, "unknown", "unknown"},
}};

constexpr std::array<EnumEntry<AS>, 14> kSubtypes{{
    {AS::drip, "drip", "DRIP"},
    {AS::stakingReward, "stakingReward", "STAKING_REWARD"},
    {AS::dividendInKind, "dividendInKind", "DIVIDEND_IN_KIND"},
    {AS::bonus, "bonus", "BONUS"},
    {AS::rebate, "rebate", "REBATE"},
    {AS::refund, "refund", "REFUND"},
    {AS::reimbursement, "reimbursement", "REIMBURSEMENT"},
    {AS::optionExpiry, "optionExpiry", "OPTION_EXPIRY"},
    {AS::positionOpen, "positionOpen", "POSITION_OPEN"},
    {AS::positionClose, "positionClose", "POSITION_CLOSE"},
    {AS::returnOfCapital, "returnOfCapital", "RETURN_OF_CAPITAL"},
    {AS::notionalDistribution, "notionalDistribution", "NOTIONAL_DISTRIBUTION"},
    {AS::conversionOut, "conversionOut", "CONVERSION_OUT"},
    {AS::conversionIn, "conversionIn", "CONVERSION_IN"},
}};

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

QV_ENUM_TABLE(ActivityType, kActivityTypes, allActivityTypes, storageValue)

ActivityType activityTypeFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kActivityTypes, text).value_or(ActivityType::unknown);
}

bool supportsAsset(ActivityType type) {
    switch (type) {
    case AT::buy:
    case AT::sell:
    case AT::split:
    case AT::dividend:
    case AT::interest:
    case AT::transferIn:
    case AT::transferOut:
        return true;
    default:
        return false;
    }
}

QV_ENUM_TABLE(ActivitySubtype, kSubtypes, allActivitySubtypes, storageValue)

std::optional<ActivitySubtype> activitySubtypeTryParse(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string key = toUpperCase(trimView(*text));
    if (key.empty()) return std::nullopt;
    for (char& c : key)
        if (c == ' ' || c == '-') c = '_';
    if (auto found = enum_table::find(kSubtypes, std::string_view(key))) return found;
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
