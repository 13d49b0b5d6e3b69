/*
 * Holds the rules of the activity form apart from its widgets, so that they run on plain values. A
 * state starts in forNew or forEdit, is changed by the choose, pick and recalculate methods, and
 * ends as a save request. Before that, validateActivityForm checks the visible fields and
 * checkActivitySave the conditions that span several of them. Visibility is decided in one place,
 * activityFormShows, which both the row list and the validation ask. Numbers stay as typed text in
 * the state and are parsed anew wherever a rule needs them.
 */
#include "features/activities/presentation/activity_form_model.h"

#include "core/money/decimal_text.h"
#include "core/text/strings.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace {

// The lenient reading used for the form's number fields: "1,000" gives 1000, and unreadable text
// gives no value.
std::optional<Decimal> parsed(const std::string& text) { return tryParseDecimal(std::string_view(text)); }

// An absent number becomes empty text, which the validators treat as not filled in, rather than as
// 0.
std::string plainOrEmpty(const std::optional<Decimal>& value) { return value ? plainDecimal(*value) : std::string(); }

// Blank counts as absent, and outer spaces go, so that a group id stored as " mine " still equals
// "mine".
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    return trim(*text);
}

bool isTransfer(ActivityType type) { return type == ActivityType::transferIn || type == ActivityType::transferOut; }

bool carriesQuantity(ActivityType type) {
    return type == ActivityType::buy || type == ActivityType::sell || isTransfer(type);
}

}  // namespace

// Without accounts the account id and currency stay empty. The conversion to local time comes
// before the cut to midnight: 20:00 UTC on 1 June is 04:00 on 2 June in Shanghai, so the form
// shows the 2nd.
ActivityFormState ActivityFormState::forNew(const std::vector<AccountRecord>& accounts, const DateTime& today) {
    ActivityFormState s;
    s.date = today.toLocal().startOfDay();
    if (!accounts.empty()) {
        s.accountId = accounts.front().id;
        s.currency = accounts.front().currency;
    }
    return s;
}

ActivityFormState ActivityFormState::forEdit(const ActivityRecord& a) {
    ActivityFormState s;
    s.editing = a;
    s.type = activityTypeFromStorage(std::string_view(a.type));
    s.accountId = a.accountId;
    s.assetId = a.assetId;
    s.date = a.activityDate.toLocal().startOfDay();
    s.settlementDate = a.settlementDate;
    s.currency = a.currency;
    s.fxRate = a.fxRate;
    s.quantity = plainOrEmpty(a.quantity);
    s.unitPrice = plainOrEmpty(a.unitPrice);
    s.amount = plainOrEmpty(a.amount);
    s.fee = plainOrEmpty(a.fee);
    s.tax = plainOrEmpty(a.tax);
    // The mode is set before the factor because the next line reads it. A stored ratio of 0.25
    // lies below 1, so it becomes a consolidation with factor 4; an absent ratio falls to a plain
    // split.
    s.splitMode = a.splitRatio && *a.splitRatio < Decimal(1) ? SplitMode::consolidation : SplitMode::split;
    s.splitFactor = plainOrEmpty(splitFactorFromRatio(a.splitRatio, s.splitMode));
    s.notes = a.notes.value_or("");
    // A stored amount counts as typed. Otherwise the first recalculation would replace it with
    // quantity times price, even where the record holds a different figure.
    s.amountEdited = a.amount.has_value();
    s.charges = ActivityChargeLine::listFromMetadata(a.metadataJson);
    s.isExternal = a.isExternal.value_or(false);
    s.status = a.status.empty() ? "posted" : a.status;
    s.subtype = a.subtype ? activitySubtypeTryParse(std::string_view(*a.subtype)) : std::nullopt;
    s.typeOverride = a.activityTypeOverride;
    s.groupId = a.sourceGroupId;
    // Stays as loaded while groupId changes with picking and unlinking, so the pair search still
    // recognises members of the stored group.
    s.loadedGroupId = a.sourceGroupId;
    return s;
}

// The pointer leads into the caller's vector and is valid only as long as that vector is left
// unchanged.
const AccountRecord* ActivityFormState::account(const std::vector<AccountRecord>& accounts) const {
    for (const auto& a : accounts)
        if (a.id == accountId) return &a;
    return accounts.empty() ? nullptr : &accounts.front();
}

void ActivityFormState::chooseAccount(const std::string& id, const std::vector<AccountRecord>& accounts) {
    accountId = id;
    // The rate was stored with this account, so it returns only with it: moving from USD to EUR
    // drops a rate of 7.1, and moving back restores it.
    if (editing && editing->accountId == id) {
        currency = editing->currency;
        fxRate = editing->fxRate;
        return;
    }
    // With an empty account list the currency stays as it was, but the rate is still dropped. An
    // id that is not in the list takes the first account's currency.
    if (const AccountRecord* a = account(accounts)) currency = a->currency;
    fxRate.reset();
}

// The edited mark must fall before the last line, or recalculateAmount would return at once. With
// 10 at 2.5, a fee of 1 and a typed amount of 30, changing to a sell gives 24. For a type without
// a formula the previous amount text stays.
void ActivityFormState::chooseType(ActivityType next) {
    type = next;
    amountEdited = false;
    if (!supportsAsset(next)) assetId.reset();
    if (subtype && !isAllowedFor(*subtype, next)) subtype.reset();
    recalculateAmount();
}

void ActivityFormState::recalculateAmount() {
    if (amountEdited) return;
    // When nothing can be computed, for instance while the price is still empty, the present
    // amount is left alone instead of being blanked.
    if (auto computed = recalculatedActivityAmount(type, quantity, unitPrice, fee, tax)) amount = plainDecimal(*computed);
}

// The request is a separate flag because an empty groupId alone looks the same as an activity that
// never had a group. loadedGroupId is kept.
void ActivityFormState::unlinkPair() {
    pairOther.reset();
    groupId.reset();
    unlinkRequested = true;
}

// Takes over the other activity's group, which may be absent. A pick made after an unlink cancels
// that request.
void ActivityFormState::pickPair(const ActivityRecord& other) {
    pairOther = other;
    groupId = trimmedOrNone(other.sourceGroupId);
    unlinkRequested = false;
}

// A drafted leg and a picked existing one exclude each other here, so the pick is dropped.
void ActivityFormState::setCounterpart(CounterpartDraft draft) {
    counterpart = std::move(draft);
    pairOther.reset();
}

bool ActivityFormState::amountRequired() const { return activityAmountRequired(type, assetId.has_value(), subtype); }

// Conversions pair by subtype whatever their type, so an adjustment marked as a conversion leg
// qualifies as a transfer does.
bool ActivityFormState::canPair() const {
    return isTransfer(type) || subtype == ActivitySubtype::conversionOut || subtype == ActivitySubtype::conversionIn;
}

// A factor of 1 or less gives no ratio, because the direction lies in the mode and not in the
// number. Factor 4 gives 4 as a split and 0.25 as a consolidation.
std::optional<Decimal> ActivityFormState::splitRatioValue() const {
    auto factor = parsed(splitFactor);
    if (!factor || *factor <= Decimal(1)) return std::nullopt;
    return splitRatioFromFactor(splitMode, factor);
}

std::string ActivityFormState::day(const DateTime& date) { return date.dayKey(); }

// Visibility affects validation too: a field hidden here is skipped by validateActivityForm. The
// switch has no default, so compilers that warn about unhandled enumerators can point to a new
// field; the return after it serves values outside the enum.
bool activityFormShows(ActivityType type, bool canPair, ActivityFormFlags flags, ActivityFormField field) {
    const bool split = type == ActivityType::split;
    switch (field) {
    case ActivityFormField::subtype:
        // The advanced switch is not enough: a type without subtypes, such as a deposit, has
        // nothing to offer in this row.
        return flags.advanced && !activitySubtypesForType(type).empty();
    case ActivityFormField::status:
    case ActivityFormField::typeOverride:
    case ActivityFormField::settlementDate:
        return flags.advanced;
    case ActivityFormField::asset:
    case ActivityFormField::newAsset:
        return supportsAsset(type);
    case ActivityFormField::quantityPrice:
        return carriesQuantity(type);
    case ActivityFormField::split:
        return split;
    case ActivityFormField::feeAmount:
        return !split;
    case ActivityFormField::tax:
    case ActivityFormField::charges:
        return flags.advanced && !split;
    case ActivityFormField::externalTransfer:
        return isTransfer(type);
    case ActivityFormField::pair:
        return canPair;
    case ActivityFormField::account:
    case ActivityFormField::type:
    case ActivityFormField::date:
    case ActivityFormField::notes:
    case ActivityFormField::save:
        return true;
    }
    return false;
}

std::vector<ActivityFormField> activityFormFields(ActivityType type, bool canPair, ActivityFormFlags flags) {
    std::vector<ActivityFormField> out;
    // Walks the enum by number, so the enumerators must stay contiguous from 0 with save as the
    // last. Their order is also the order of the rows.
    for (int i = 0; i <= static_cast<int>(ActivityFormField::save); ++i) {
        const auto field = static_cast<ActivityFormField>(i);
        if (activityFormShows(type, canPair, flags, field)) out.push_back(field);
    }
    return out;
}

std::vector<ActivityType> activityFormTypes(ActivityType current, bool extraTypes) {
    std::vector<ActivityType> out;
    for (ActivityType t : allActivityTypes()) {
        // Unknown is not offered as a choice; it can enter the list only as the current type,
        // through the append below.
        if (t == ActivityType::unknown) continue;
        const bool basic = t == ActivityType::buy || t == ActivityType::sell || t == ActivityType::deposit ||
                           t == ActivityType::withdrawal || t == ActivityType::split;
        if (extraTypes || basic) out.push_back(t);
    }
    // Keeps the drop-down able to show what is set: editing a dividend with the extra types off
    // yields the basic five followed by dividend.
    if (std::find(out.begin(), out.end(), current) == out.end()) out.push_back(current);
    return out;
}

std::optional<Decimal> recalculatedActivityAmount(ActivityType type, const std::string& quantity,
                                                  const std::string& unitPrice, const std::string& fee,
                                                  const std::string& tax) {
    if (type != ActivityType::buy && type != ActivityType::sell) return std::nullopt;
    const auto q = parsed(quantity);
    const auto p = parsed(unitPrice);
    if (!q || !p) return std::nullopt;
    // A blank or unreadable fee or tax counts as 0, so the amount keeps following quantity and
    // price; validation reports the bad text separately. With 10 at 2.5, fee 1 and tax 0.5, a buy
    // gives 26.5 and a sell 23.5.
    const Decimal charges = parsed(fee).value_or(Decimal(0)) + parsed(tax).value_or(Decimal(0));
    return type == ActivityType::buy ? *q * *p + charges : *q * *p - charges;
}

bool activityAmountRequired(ActivityType type, bool hasAsset, std::optional<ActivitySubtype> subtype) {
    switch (type) {
    case ActivityType::dividend:
    case ActivityType::interest:
    case ActivityType::deposit:
    case ActivityType::withdrawal:
    case ActivityType::fee:
    case ActivityType::tax:
    case ActivityType::credit:
        return true;
    case ActivityType::transferIn:
    case ActivityType::transferOut:
        // A transfer that names an asset may go without an amount; one without an asset may not.
        return !hasAsset;
    case ActivityType::adjustment:
        // An absent subtype compares unequal to both values, so a plain adjustment needs no
        // amount.
        return subtype == ActivitySubtype::returnOfCapital || subtype == ActivitySubtype::notionalDistribution;
    case ActivityType::buy:
    case ActivityType::sell:
    case ActivityType::split:
    case ActivityType::unknown:
        return false;
    }
    return false;
}

// Blank text is settled before parsing, so an optional field left empty is no error. With
// `positive` set 0 is refused as well as -1; without it both pass.
ActivityFieldError validateActivityDecimal(const std::string& text, bool positive, bool required) {
    if (isBlank(text)) return required ? ActivityFieldError::required : ActivityFieldError::none;
    const auto value = parsed(text);
    if (!value) return ActivityFieldError::invalidNumber;
    if (positive && value->sign() <= 0) return ActivityFieldError::invalidNumber;
    return ActivityFieldError::none;
}

ActivityFieldError validateSplitFactor(const std::string& text) {
    const auto error = validateActivityDecimal(text, true, true);
    if (error != ActivityFieldError::none) return error;
    // The dereference relies on the check above, which has already returned for blank or
    // unreadable text. A factor of exactly 1 would change nothing and is refused.
    return *parsed(text) <= Decimal(1) ? ActivityFieldError::invalidNumber : ActivityFieldError::none;
}

ActivityFieldError validateActivityAsset(ActivityType type, const std::optional<std::string>& assetId) {
    const bool needsAsset = type == ActivityType::buy || type == ActivityType::sell || type == ActivityType::split;
    return needsAsset && !assetId ? ActivityFieldError::assetRequired : ActivityFieldError::none;
}

bool ActivityFieldErrors::ok() const {
    for (ActivityFieldError e : {asset, quantity, unitPrice, splitFactor, fee, amount, tax})
        if (e != ActivityFieldError::none) return false;
    return true;
}

// Hidden fields keep the default of no error, so leftover text in a row the user cannot see does
// not stop the save at this stage.
ActivityFieldErrors validateActivityForm(const ActivityFormState& s, ActivityFormFlags flags) {
    ActivityFieldErrors e;
    const bool pair = s.canPair();
    if (activityFormShows(s.type, pair, flags, ActivityFormField::asset)) e.asset = validateActivityAsset(s.type, s.assetId);
    if (activityFormShows(s.type, pair, flags, ActivityFormField::quantityPrice)) {
        // Transfers show quantity and price too but may leave them blank; once filled in, they
        // must be above 0.
        const bool required = s.type == ActivityType::buy || s.type == ActivityType::sell;
        e.quantity = validateActivityDecimal(s.quantity, true, required);
        e.unitPrice = validateActivityDecimal(s.unitPrice, true, required);
    }
    if (activityFormShows(s.type, pair, flags, ActivityFormField::split)) e.splitFactor = validateSplitFactor(s.splitFactor);
    if (activityFormShows(s.type, pair, flags, ActivityFormField::feeAmount)) {
        e.fee = validateActivityDecimal(s.fee, true);
        // The sign is not restricted here, unlike for the fee and the tax, so a negative amount or
        // 0 passes.
        e.amount = validateActivityDecimal(s.amount, false, s.amountRequired());
    }
    if (activityFormShows(s.type, pair, flags, ActivityFormField::tax)) e.tax = validateActivityDecimal(s.tax, true);
    return e;
}

// Works on the state alone, without the flags. The order decides which reason is reported when
// several apply: asset, then ratio, then charges.
ActivitySaveBlock checkActivitySave(const ActivityFormState& s) {
    if (validateActivityAsset(s.type, s.assetId) != ActivityFieldError::none) return ActivitySaveBlock::assetRequired;
    if (s.type == ActivityType::split && !s.splitRatioValue()) return ActivitySaveBlock::ratioRequired;
    if (!s.charges.empty()) {
        const bool split = s.type == ActivityType::split;
        // A split request carries neither fee nor tax, so both count as 0 here whatever the texts
        // hold.
        const Decimal fee = split ? Decimal(0) : parsed(s.fee).value_or(Decimal(0));
        const Decimal tax = split ? Decimal(0) : parsed(s.tax).value_or(Decimal(0));
        // Compared as decimals and not as text: charges of 2 and 3 match a fee typed as "5.00".
        // Fee and tax must each agree, so a surplus in one cannot cover a gap in the other.
        if (ActivityChargeLine::feeTotal(s.charges) != fee || ActivityChargeLine::taxTotal(s.charges) != tax)
            return ActivitySaveBlock::chargesMismatch;
    }
    return ActivitySaveBlock::none;
}

// One bad row rejects the whole list. No rows at all give an empty list, which differs from the
// absent result. Amounts go through the stricter Decimal::parse, which refuses the "1,000" that
// the form's number fields accept.
std::optional<std::vector<ActivityChargeLine>> chargeLinesOf(const std::vector<ChargeRowInput>& rows) {
    std::vector<ActivityChargeLine> out;
    for (const auto& row : rows) {
        const std::string label = trim(row.label);
        const auto amount = Decimal::parse(trim(row.amount));
        if (label.empty() || !amount || amount->isNegative()) return std::nullopt;
        out.push_back({row.category, label, *amount});
    }
    return out;
}

std::string chargeSummary(const std::vector<ActivityChargeLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += " · ";
        out += line.label + " " + plainDecimal(line.amount);
    }
    return out;
}

// Anything other than an incoming transfer proposes an incoming one, so an adjustment does as
// well.
ActivityType counterpartTypeFor(ActivityType type) {
    return type == ActivityType::transferIn ? ActivityType::transferOut : ActivityType::transferIn;
}

std::optional<ActivitySubtype> counterpartSubtypeFor(std::optional<ActivitySubtype> subtype) {
    if (subtype == ActivitySubtype::conversionOut) return ActivitySubtype::conversionIn;
    if (subtype == ActivitySubtype::conversionIn) return ActivitySubtype::conversionOut;
    return std::nullopt;
}

std::optional<CounterpartDraft> counterpartDraftOf(const std::string& accountId, ActivityType formType,
                                                   std::optional<ActivitySubtype> formSubtype, const DateTime& date,
                                                   const std::string& currency, const std::string& amount,
                                                   const std::string& quantity, const std::string& notes) {
    const auto a = parsed(amount);
    const auto q = parsed(quantity);
    // One usable value is enough, and the other is still copied as parsed: amount "0" with
    // quantity "5" gives a draft whose amount is 0. A negative quantity counts as given, a
    // negative amount does not.
    const bool noAmount = !a || a->sign() <= 0;
    const bool noQuantity = !q || q->isZero();
    if (noAmount && noQuantity) return std::nullopt;
    CounterpartDraft d;
    d.accountId = accountId;
    d.type = counterpartTypeFor(formType);
    d.subtype = counterpartSubtypeFor(formSubtype);
    d.date = date;
    d.currency = currency;
    d.amount = a;
    d.quantity = q;
    if (!isBlank(notes)) d.notes = trim(notes);
    return d;
}

// Filters by status, direction, group and distance in days, then sorts and cuts. The pointers lead
// into `all`, so records are copied only once they have made the final list.
std::vector<ActivityRecord> activityPairCandidates(const std::vector<ActivityRecord>& all, const ActivityFormState& s) {
    struct Candidate {
        std::int64_t distance;
        const ActivityRecord* record;
    };
    const std::string ownId = s.editing ? s.editing->id : std::string();
    std::vector<Candidate> kept;
    for (const auto& c : all) {
        if (s.editing && c.id == ownId) continue;
        if (c.status != "posted") continue;
        bool opposite = false;
        if (s.type == ActivityType::transferIn && c.type == "transfer_out") opposite = true;
        else if (s.type == ActivityType::transferOut && c.type == "transfer_in") opposite = true;
        else {
            // Reached when the transfer directions do not match. Conversion legs are recognised by
            // subtype alone, so a deposit marked as the incoming leg can match an adjustment
            // marked as the outgoing one.
            std::optional<ActivitySubtype> theirs;
            if (c.subtype) theirs = activitySubtypeTryParse(std::string_view(*c.subtype));
            opposite = (s.subtype == ActivitySubtype::conversionOut && theirs == ActivitySubtype::conversionIn) ||
                       (s.subtype == ActivitySubtype::conversionIn && theirs == ActivitySubtype::conversionOut);
        }
        if (!opposite) continue;
        const auto group = trimmedOrNone(c.sourceGroupId);
        // A candidate in a group is taken only if that group is the loaded or the chosen one. When
        // the form has neither, a grouped candidate drops out, since a value differs from an
        // absent one.
        if (group && group != s.loadedGroupId && group != s.groupId) continue;
        // The division cuts toward zero, so part days do not count: 7 days and 23 hours is 7 and
        // stays, 8 full days is out.
        const std::int64_t days =
            (c.activityDate.microsecondsSinceEpoch() - s.date.microsecondsSinceEpoch()) / kMicrosecondsPerDay;
        if (std::llabs(days) > 7) continue;
        kept.push_back({std::llabs(days), &c});
    }
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        // std::sort does not keep the order of equal elements; the id makes the result, and thus
        // the cut at 30, repeatable.
        return a.record->id < b.record->id;
    });
    std::vector<ActivityRecord> out;
    for (std::size_t i = 0; i < kept.size() && i < 30; ++i) out.push_back(*kept[i].record);
    return out;
}

std::string activityFormCurrency(const ActivityFormState& s, const AccountRecord& account) {
    return isBlank(s.currency) ? account.currency : toUpperCase(trim(s.currency));
}

// The account id comes from the argument and not from the state, so the caller has to pass the
// account the state means.
ActivitySaveRequest activitySaveRequestOf(const ActivityFormState& s, const AccountRecord& account) {
    const bool split = s.type == ActivityType::split;
    ActivitySaveRequest r;
    r.accountId = account.id;
    r.activityDate = s.date;
    r.currency = activityFormCurrency(s, account);
    r.type = s.type;
    if (s.editing) r.id = s.editing->id;
    if (supportsAsset(s.type)) r.assetId = s.assetId;
    // Texts left over from an earlier type are not written for a split; it carries the ratio in
    // their place.
    if (!split) {
        r.amount = parsed(s.amount);
        r.quantity = parsed(s.quantity);
        r.unitPrice = parsed(s.unitPrice);
        r.fee = parsed(s.fee);
        r.tax = parsed(s.tax);
    } else {
        r.splitRatio = s.splitRatioValue();
    }
    r.notes = s.notes;
    r.charges = s.charges;
    if (isTransfer(s.type)) r.isExternal = s.isExternal;
    r.status = s.status;
    // Written even if the subtype row is hidden, so a stored conversion leg survives an edit.
    r.subtype = s.subtype;
    r.activityTypeOverride = s.typeOverride;
    r.fxRate = s.fxRate;
    r.settlementDate = s.settlementDate;
    r.sourceGroupId = s.groupId;
    r.isUserModified = true;
    // The repository keeps a stored value that is not given; what the form removed must go.
    if (s.editing) {
        r.clearSettlementDate = !s.settlementDate;
        r.clearActivityTypeOverride = !s.typeOverride;
        r.clearFxRate = !s.fxRate;
    }
    return r;
}

// Sets no id, like the request of a new activity, and leaves asset, status and group at the
// request's defaults.
ActivitySaveRequest counterpartSaveRequestOf(const CounterpartDraft& d) {
    ActivitySaveRequest r;
    r.accountId = d.accountId;
    r.activityDate = d.date;
    r.amount = d.amount;
    r.currency = d.currency;
    r.type = d.type;
    r.quantity = d.quantity;
    r.notes = d.notes;
    r.subtype = d.subtype;
    r.isUserModified = true;
    return r;
}

}  // namespace qv
