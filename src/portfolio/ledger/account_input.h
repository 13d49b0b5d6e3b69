#pragma once

#include "core/database/tables/account_records.h"
#include "core/money/decimal.h"

#include <optional>
#include <string>

namespace qv {

enum class AccountType : std::uint8_t;
enum class CostBasisMethod : std::uint8_t;

// The fields of the account form, for create and update.
struct AccountInput {
    std::string name;
    AccountType type{};
    std::string currency;
    CostBasisMethod costBasisMethod{};
    std::optional<std::string> id;  // create only: absent makes a new id
    std::optional<std::string> groupName;
    std::optional<std::string> portfolioId;
    std::optional<std::string> platformId;
    std::optional<std::string> accountNumber;
    std::optional<std::string> provider;
    std::optional<std::string> providerAccountId;
    std::optional<std::string> trackingMode;  // create: absent is "transactions"; update: absent keeps it
    std::optional<Decimal> historicalProfit;
    std::optional<Decimal> historicalLoss;
};

// The partial row of a create. `stored` is the live account under the id, read before the transaction:
// its created_at is kept; a soft-deleted account is not found and so is revived.
AccountRecordsCompanion accountCreateRow(const AccountInput& input, const std::string& id,
                                         const std::optional<AccountRecord>& stored, const DateTime& now);
// The partial row of an update over the caller's copy of the account: an absent portfolio or platform
// keeps the account's, a blank one clears it.
AccountRecordsCompanion accountUpdateRow(const AccountRecord& account, const AccountInput& input, const DateTime& now);
// The partial row of an archive toggle.
AccountRecordsCompanion accountArchiveRow(const AccountRecord& account, bool archived, const DateTime& now);

// Null stays null; otherwise trimmed, and empty becomes null.
std::optional<std::string> blankToNull(const std::optional<std::string>& text);

}  // namespace qv
