/*
 * Builds the partial account rows for create, update and archive from plain values, without
 * touching the database. Create and update share putFormFields for the columns they treat alike,
 * then part ways over portfolio, platform, flags, tracking mode and metadata. A column left
 * unassigned is not present in the row, which differs from one set to null.
 */
#include "portfolio/ledger/account_input.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/text/strings.h"
#include "portfolio/domain/account_historical_pnl.h"

namespace qv {

std::optional<std::string> blankToNull(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

namespace {

// The columns create and update write alike.
void putFormFields(AccountRecordsCompanion& c, const AccountInput& in) {
    c.name = trim(in.name);
    c.type = std::string(storageValue(in.type));
    c.groupName = blankToNull(in.groupName);
    c.accountNumber = blankToNull(in.accountNumber);
    c.provider = blankToNull(in.provider);
    c.providerAccountId = blankToNull(in.providerAccountId);
    // Upper-cased but not trimmed: a padded code fails the table's length check instead of being guessed.
    c.currency = toUpperCase(in.currency);
    c.costBasisMethod = std::string(storageValue(in.costBasisMethod));
}

}  // namespace

AccountRecordsCompanion accountCreateRow(const AccountInput& in, const std::string& id,
                                         const std::optional<AccountRecord>& stored, const DateTime& now) {
    AccountRecordsCompanion c;
    c.id = id;
    putFormFields(c, in);
    // There is no earlier value to keep here, so absent and blank both end as null, unlike in an
    // update.
    c.portfolioId = blankToNull(in.portfolioId);
    c.platformId = blankToNull(in.platformId);
    c.isActive = true;
    c.isArchived = false;
    c.trackingMode = in.trackingMode.value_or("transactions");
    // Starts from no metadata even when a stored account was found, so its old metadata is not
    // carried over.
    c.metaJson = mergeAccountingMeta(std::nullopt, in.costBasisMethod, in.historicalLoss, in.historicalProfit);
    c.createdAt = stored ? stored->createdAt : now;
    c.updatedAt = now;
    // An explicit null rather than an unassigned column, because reviving a soft-deleted account
    // needs the mark cleared.
    c.deletedAt = std::nullopt;
    return c;
}

AccountRecordsCompanion accountUpdateRow(const AccountRecord& account, const AccountInput& in, const DateTime& now) {
    AccountRecordsCompanion c;
    c.id = account.id;
    putFormFields(c, in);
    // Presence is tested before blankness: with "p1" on the account, absent gives "p1", "  " gives
    // null and " p2 " gives "p2".
    c.portfolioId = in.portfolioId ? blankToNull(in.portfolioId) : account.portfolioId;
    c.platformId = in.platformId ? blankToNull(in.platformId) : account.platformId;
    c.isDefault = account.isDefault;
    c.isActive = account.isActive;
    c.isArchived = account.isArchived;
    if (in.trackingMode) c.trackingMode = *in.trackingMode;
    // Merges into the account's own metadata, so keys the form does not cover survive.
    c.metaJson = mergeAccountingMeta(account.metaJson, in.costBasisMethod, in.historicalLoss, in.historicalProfit);
    c.createdAt = account.createdAt;
    c.updatedAt = now;
    return c;
}

// Repeats the listed columns from the caller's copy and changes only the archived flag and the
// update time. Portfolio, platform, tracking mode and metadata stay unassigned, so the row says
// nothing about them.
AccountRecordsCompanion accountArchiveRow(const AccountRecord& account, bool archived, const DateTime& now) {
    AccountRecordsCompanion c;
    c.id = account.id;
    c.name = account.name;
    c.type = account.type;
    c.groupName = account.groupName;
    c.currency = account.currency;
    c.isDefault = account.isDefault;
    c.isActive = account.isActive;
    c.isArchived = archived;
    c.costBasisMethod = account.costBasisMethod;
    c.createdAt = account.createdAt;
    c.updatedAt = now;
    return c;
}

}  // namespace qv
