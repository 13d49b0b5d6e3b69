#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/platform_records.h"
#include "core/money/decimal.h"
#include "portfolio/ledger/account_input.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;

// The values of the account form, prefilled from an account or for a new one; the dialog binds its
// widgets to these and saves them as they are (hidden fields included).
struct AccountFormState {
    std::optional<AccountRecord> account;  // absent for a new account
    std::string name;
    std::string groupName;
    std::string accountNumber;
    std::string provider;
    std::string providerAccountId;
    std::string historicalProfit;
    std::string historicalLoss;
    AccountType type{};
    CostBasisMethod method{};
    std::string currency;
    std::string portfolioId;  // empty: none (the default portfolio)
    std::string trackingMode = "transactions";
    std::string platformId;  // empty: none

    bool isEditing() const { return account.has_value(); }

    // A new account: securities, weighted average, tracked by transactions, in the base currency
    // ("USD" while it is not known).
    static AccountFormState forNew(const std::optional<std::string>& baseCurrency);
    static AccountFormState forEdit(const AccountRecord& account);
};

// Blank (after trimming) gives nothing; otherwise the decimal the text reads as, or nothing.
std::optional<Decimal> parseOptionalAmount(const std::string& text);
// Profit minus loss; a blank or unreadable amount counts as zero.
Decimal historicalPnlTotal(const std::string& profit, const std::string& loss);

// The messages of the form's checks: empty when valid.
QString validateAccountName(const AppLocalizations& l10n, const QString& text);
QString validateHistoricalAmount(const AppLocalizations& l10n, const QString& text);

// The currencies offered: the usual eleven, then `current` when it is none of them.
std::vector<std::string> accountCurrencyChoices(const std::string& current);
// The platform entry to show: `platformId` when a listed platform has it, else none (empty).
std::string shownPlatformId(const std::string& platformId, const std::vector<PlatformRecord>& platforms);

// What a save writes: the texts as typed (the repository trims them), an empty portfolio or platform
// as "none" for a new account and as "clear it" for an edited one.
AccountInput accountInputOf(const AccountFormState& state);

}  // namespace qv
