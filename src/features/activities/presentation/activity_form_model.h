#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/domain/activity_type.h"
#include "portfolio/domain/activity_charge_line.h"
#include "portfolio/domain/split_ratio.h"
#include "portfolio/ledger/activity_save_row.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The rows of the activity form, top to bottom.
enum class ActivityFormField {
    account,
    type,
    subtype,
    status,
    typeOverride,
    date,
    settlementDate,
    asset,
    newAsset,
    quantityPrice,
    split,
    feeAmount,
    tax,
    charges,
    externalTransfer,
    pair,
    notes,
    save,
};

// The two experimental switches the form reads.
struct ActivityFormFlags {
    bool advanced = false;    // subtype, status, override, settlement date, tax, charges
    bool extraTypes = false;  // every type instead of the basic five
};

// What a field's check found; the view turns it into the catalog's text.
enum class ActivityFieldError { none, invalidNumber, required, assetRequired };

// What the checks after the field validators found.
enum class ActivitySaveBlock { none, assetRequired, ratioRequired, chargesMismatch };

// The opposite leg the counterpart dialog describes; it carries no asset.
struct CounterpartDraft {
    std::string accountId;
    ActivityType type{};
    std::optional<ActivitySubtype> subtype;
    DateTime date;
    std::string currency;
    std::optional<Decimal> amount;
    std::optional<Decimal> quantity;
    std::optional<std::string> notes;
};

// The values of the activity form, for a new activity or prefilled from an edited one; the page binds
// its widgets to these. Texts are the fields as typed.
struct ActivityFormState {
    std::optional<ActivityRecord> editing;
    ActivityType type = ActivityType::buy;
    std::string accountId;
    std::optional<std::string> assetId;
    DateTime date;  // local midnight
    std::optional<DateTime> settlementDate;
    std::string currency;
    std::optional<Decimal> fxRate;
    std::string quantity, unitPrice, amount, fee, tax, splitFactor, notes;
    SplitMode splitMode = SplitMode::split;
    bool amountEdited = false;
    std::vector<ActivityChargeLine> charges;
    bool isExternal = false;
    std::string status = "posted";
    std::optional<ActivitySubtype> subtype;
    std::optional<std::string> typeOverride;
    std::optional<std::string> groupId;
    std::optional<std::string> loadedGroupId;
    std::optional<ActivityRecord> pairOther;
    bool unlinkRequested = false;
    std::optional<CounterpartDraft> counterpart;

    bool isEditing() const { return editing.has_value(); }

    // A buy in the first account, dated `today` (its local midnight), posted, in the account's currency.
    static ActivityFormState forNew(const std::vector<AccountRecord>& accounts, const DateTime& today);
    // The stored values; a stored subtype the form cannot offer for the type is kept as it is, so a save
    // passes it through unchanged (a conversion leg stays a conversion leg).
    static ActivityFormState forEdit(const ActivityRecord& activity);

    // The account whose id is `accountId`, else the first one; nullptr for an empty list.
    const AccountRecord* account(const std::vector<AccountRecord>& accounts) const;
    // Back to the edited activity's own currency and rate when it is its account, else the account's
    // currency and no rate.
    void chooseAccount(const std::string& id, const std::vector<AccountRecord>& accounts);
    // Resumes the amount filling, drops an asset the type does not carry and a subtype it does not
    // allow, then fills the amount again.
    void chooseType(ActivityType next);
    // Writes the computed amount of a buy or sell unless the user typed one.
    void recalculateAmount();
    // Drops a pending pair and draft, and marks the loaded group to be dissolved on save.
    void unlinkPair();
    void pickPair(const ActivityRecord& other);
    void setCounterpart(CounterpartDraft draft);

    bool amountRequired() const;
    bool canPair() const;
    // The split ratio to store: the factor (above 1) as a split, or its reciprocal as a consolidation.
    std::optional<Decimal> splitRatioValue() const;
    // "yyyy-MM-dd".
    static std::string day(const DateTime& date);
};

// The rows shown for a type, a subtype and the two switches, top to bottom.
std::vector<ActivityFormField> activityFormFields(ActivityType type, bool canPair, ActivityFormFlags flags);
bool activityFormShows(ActivityType type, bool canPair, ActivityFormFlags flags, ActivityFormField field);
// The types the drop-down offers; the current one is appended when it is not among them.
std::vector<ActivityType> activityFormTypes(ActivityType current, bool extraTypes);

// Buy: q × p + fee + tax; sell: q × p − fee − tax; absent for other types or a missing q or p.
std::optional<Decimal> recalculatedActivityAmount(ActivityType type, const std::string& quantity,
                                                  const std::string& unitPrice, const std::string& fee,
                                                  const std::string& tax);
bool activityAmountRequired(ActivityType type, bool hasAsset, std::optional<ActivitySubtype> subtype);

ActivityFieldError validateActivityDecimal(const std::string& text, bool positive = false, bool required = false);
ActivityFieldError validateSplitFactor(const std::string& text);
ActivityFieldError validateActivityAsset(ActivityType type, const std::optional<std::string>& assetId);

// The field checks of the form as the save runs them: each shown, checked text field with its error.
struct ActivityFieldErrors {
    ActivityFieldError asset = ActivityFieldError::none;
    ActivityFieldError quantity = ActivityFieldError::none;
    ActivityFieldError unitPrice = ActivityFieldError::none;
    ActivityFieldError splitFactor = ActivityFieldError::none;
    ActivityFieldError fee = ActivityFieldError::none;
    ActivityFieldError amount = ActivityFieldError::none;
    ActivityFieldError tax = ActivityFieldError::none;
    bool ok() const;
};
ActivityFieldErrors validateActivityForm(const ActivityFormState& state, ActivityFormFlags flags);
// The checks after the field validators, in order; the first failure.
ActivitySaveBlock checkActivitySave(const ActivityFormState& state);

// One row of the charges editor as typed.
struct ChargeRowInput {
    std::string category = "fee";
    std::string label;
    std::string amount;
};
// The lines the editor closes with, in row order; absent (the dialog stays open) when a label is blank
// or an amount is not a plain number (no thousands separator) or below 0.
std::optional<std::vector<ActivityChargeLine>> chargeLinesOf(const std::vector<ChargeRowInput>& rows);
// Each line as its label and amount, joined by " · ".
std::string chargeSummary(const std::vector<ActivityChargeLine>& lines);

// The counterpart dialog's proposal: the other transfer direction and the mirrored conversion subtype.
ActivityType counterpartTypeFor(ActivityType type);
std::optional<ActivitySubtype> counterpartSubtypeFor(std::optional<ActivitySubtype> subtype);
// The draft the counterpart dialog returns, or absent when neither a positive amount nor a non-zero
// quantity was given.
std::optional<CounterpartDraft> counterpartDraftOf(const std::string& accountId, ActivityType formType,
                                                   std::optional<ActivitySubtype> formSubtype, const DateTime& date,
                                                   const std::string& currency, const std::string& amount,
                                                   const std::string& quantity, const std::string& notes);

// Posted opposite legs within 7 days, nearest first (ties by id), at most 30.
std::vector<ActivityRecord> activityPairCandidates(const std::vector<ActivityRecord>& all,
                                                   const ActivityFormState& state);

// The currency a save writes: the form's in upper case, else the account's.
std::string activityFormCurrency(const ActivityFormState& state, const AccountRecord& account);
// The activity's own write. An edited activity whose settlement date, override or rate the form
// removed asks the repository to clear them (an absent value would keep the stored one).
ActivitySaveRequest activitySaveRequestOf(const ActivityFormState& state, const AccountRecord& account);
ActivitySaveRequest counterpartSaveRequestOf(const CounterpartDraft& draft);

}  // namespace qv
