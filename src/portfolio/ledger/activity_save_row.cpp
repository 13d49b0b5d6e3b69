/*
 * Builds the row a save writes by laying the request over the stored row, and works out the two
 * rates of an exchange inside one account. It touches neither database nor clock: the stored row,
 * the id and the time are passed in, so the same input gives the same row. Some fields come from
 * the request alone and become null when absent, some fall back to the stored row, and some are
 * worked out from both.
 */
#include "portfolio/ledger/activity_save_row.h"

#include "core/domain/activity_type.h"
#include "core/text/strings.h"

namespace qv {

namespace {

// The trimmed argument when it is not blank, else what is stored: a blank text never clears these.
std::optional<std::string> keptText(const std::optional<std::string>& given, const std::optional<std::string>& stored) {
    if (given && !isBlank(*given)) return trim(*given);
    return stored;
}

// T must be named by the caller because it appears only in the return type. A field that is null
// in the stored row stays null.
template <class T, class F>
std::optional<T> storedValue(const std::optional<ActivityRecord>& stored, F field) {
    if (!stored) return std::nullopt;
    return field(*stored);
}

// Exact when the quotient ends, else truncated to 18 places.
Decimal quotient18(const Decimal& dividend, const Decimal& divisor) {
    // The divisor must not be zero; both uses below check its sign first.
    const Rational q = divide(dividend, divisor);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(18, RoundingMode::towardZero);
}

}  // namespace

ActivityRecordsCompanion activitySaveRow(const ActivitySaveRequest& r, const std::optional<ActivityRecord>& stored,
                                         const std::string& id, const DateTime& now) {
    using OptText = std::optional<std::string>;
    ActivityRecordsCompanion c;
    c.id = id;
    c.accountId = r.accountId;
    c.assetId = r.assetId;
    c.type = std::string(storageValue(r.type));
    c.subtype = r.subtype ? OptText(std::string(storageValue(*r.subtype))) : OptText();
    // Left unset when not given, so a new row takes the column default.
    if (r.status) c.status = *r.status;
    c.activityDate = r.activityDate;
    // The order of the tests sets the priority: a given date beats the clear flag, and the flag
    // beats the stored date.
    c.settlementDate = r.settlementDate        ? r.settlementDate
                       : r.clearSettlementDate ? std::optional<DateTime>()
                                               : storedValue<DateTime>(stored, [](const auto& s) { return s.settlementDate; });
    c.quantity = r.quantity;
    c.unitPrice = r.unitPrice;
    c.amount = r.amount;
    c.fee = r.fee;
    c.tax = r.tax;
    c.splitRatio = r.splitRatio;
    c.currency = toUpperCase(r.currency);
    c.notes = r.notes && !isBlank(*r.notes) ? OptText(trim(*r.notes)) : OptText();
    const auto storedText = [&](OptText ActivityRecord::*field) { return stored ? (*stored).*field : OptText(); };
    c.sourceGroupId = keptText(r.sourceGroupId, storedText(&ActivityRecord::sourceGroupId));
    c.sourceSystem = keptText(r.sourceSystem, storedText(&ActivityRecord::sourceSystem));
    c.sourceRecordId = keptText(r.sourceRecordId, storedText(&ActivityRecord::sourceRecordId));
    c.idempotencyKey = keptText(r.idempotencyKey, storedText(&ActivityRecord::idempotencyKey));
    // The clear flag only empties the fallback, so a given text still wins over it.
    c.activityTypeOverride = keptText(r.activityTypeOverride, r.clearActivityTypeOverride
                                                                  ? OptText()
                                                                  : storedText(&ActivityRecord::activityTypeOverride));
    // Tests whether a value was given, not whether it is true: a given false replaces a stored
    // true.
    c.isExternal = r.isExternal ? r.isExternal : storedValue<bool>(stored, [](const auto& s) { return s.isExternal; });
    c.fxRate = r.fxRate        ? r.fxRate
               : r.clearFxRate ? std::optional<Decimal>()
                               : storedValue<Decimal>(stored, [](const auto& s) { return s.fxRate; });
    // "posted" repeats the column default that applies when status is left unset, so the two must
    // stay the same.
    const std::string effectiveStatus = r.status ? *r.status : stored ? stored->status : std::string("posted");
    // A save can keep a stored flag or drop it but not raise it: stored true with "draft" gives
    // false, and a new row gets false.
    c.needsReview = effectiveStatus == "posted" && stored && stored->needsReview;
    c.isUserModified = r.isUserModified ? *r.isUserModified : stored && stored->isUserModified;
    c.metadataJson = ActivityChargeLine::mergeMetadata(stored ? stored->metadataJson : OptText(), r.charges);
    c.createdAt = stored ? stored->createdAt : now;
    c.updatedAt = now;
    // Saving under the id of a soft-deleted row makes it live again; stored is absent then, so
    // createdAt starts anew as well.
    c.deletedAt = std::nullopt;
    return c;
}

std::pair<Decimal, Decimal> sameAccountFxRates(const std::string& accountCurrency, const std::string& fromCurrency,
                                               const std::string& toCurrency, const Decimal& fromAmount,
                                               const Decimal& toAmount) {
    const std::string a = toUpperCase(trim(accountCurrency));
    const std::string f = toUpperCase(trim(fromCurrency));
    const std::string t = toUpperCase(trim(toCurrency));
    // Units received per unit paid, 14 / 100 = 0.14. It stays empty when the paid amount is not
    // positive, and both rates are then 1.
    std::optional<Decimal> q;
    if (fromAmount.sign() > 0) q = quotient18(toAmount, fromAmount);
    Decimal outRate(1);
    Decimal inRate(1);
    if (!a.empty() && a != f && q) outRate = *q;
    // The quotient is zero when the received amount is zero, so its sign is checked before it
    // becomes the divisor. For 0.14 this gives 7.142857142857142857.
    if (!a.empty() && a != t && q && q->sign() > 0) inRate = quotient18(Decimal(1), *q);
    return {outRate, inRate};
}

}  // namespace qv
