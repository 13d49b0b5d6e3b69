#pragma once

#include "core/database/tables/activity_records.h"
#include "portfolio/domain/activity_charge_line.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

enum class ActivityType : std::uint8_t;
enum class ActivitySubtype : std::uint8_t;

// What a caller of ActivityRepository::save passes; absent optionals were not given.
struct ActivitySaveRequest {
    std::string accountId;
    DateTime activityDate;
    std::optional<Decimal> amount;
    std::string currency;
    ActivityType type{};
    std::optional<std::string> id;
    std::optional<std::string> assetId;
    std::optional<ActivitySubtype> subtype;
    std::optional<std::string> status;
    std::optional<DateTime> settlementDate;
    std::optional<Decimal> quantity;
    std::optional<Decimal> unitPrice;
    std::optional<Decimal> fee;
    std::optional<Decimal> tax;
    std::optional<Decimal> splitRatio;
    std::optional<std::string> notes;
    std::optional<std::vector<ActivityChargeLine>> charges;
    std::optional<std::string> sourceGroupId;
    std::optional<std::string> sourceSystem;
    std::optional<std::string> sourceRecordId;
    std::optional<std::string> idempotencyKey;
    std::optional<bool> isExternal;
    std::optional<std::string> activityTypeOverride;
    std::optional<Decimal> fxRate;
    std::optional<bool> isUserModified;
    // Remove the stored value even though none is given (an absent value keeps it).
    bool clearSettlementDate = false;
    bool clearActivityTypeOverride = false;
    bool clearFxRate = false;
};

// The partial row a save writes. `stored` is the live row read before the transaction (absent for a new
// id and for a soft-deleted row): pairing, source keys, override, rate and external flag survive a save
// that does not give them, while amounts, asset, subtype and notes are always replaced.
ActivityRecordsCompanion activitySaveRow(const ActivitySaveRequest& request,
                                         const std::optional<ActivityRecord>& stored, const std::string& id,
                                         const DateTime& now);

// Rates of the two legs of a currency exchange inside one account (out leg, in leg); each converts
// its leg's amount into the account currency, or is 1 where the leg is already in it.
std::pair<Decimal, Decimal> sameAccountFxRates(const std::string& accountCurrency, const std::string& fromCurrency,
                                               const std::string& toCurrency, const Decimal& fromAmount,
                                               const Decimal& toAmount);

}  // namespace qv
