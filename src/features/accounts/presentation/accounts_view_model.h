#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/platform_records.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;
enum class AccountType : std::uint8_t;

// One line of the accounts list: a platform group's header, or an account with its platform.
struct AccountListEntry {
    bool header = false;
    std::optional<PlatformRecord> platform;  // absent: no platform (or one not in the list)
    std::optional<AccountRecord> account;    // set on account lines
};

using PlatformMap = std::map<std::string, PlatformRecord>;
PlatformMap platformMapOf(const std::vector<PlatformRecord>& platforms);

// The accounts ordered by their platform's name, then their own name, both lower-cased and compared by
// UTF-16 code units; accounts without a known platform come after every named one. With platforms in the
// list, a header opens the first group and every change of platform id; without any platform there
// are no headers.
std::vector<AccountListEntry> groupAccountsByPlatform(const std::vector<AccountRecord>& accounts,
                                                      const std::vector<PlatformRecord>& platforms);

// The second line of an account's row: platform, number, type, currency, cost basis (securities, crypto,
// other), group and "Archived", those that apply, joined by " · ".
QString accountSubtitle(const AppLocalizations& l10n, const AccountRecord& account,
                        const std::optional<PlatformRecord>& platform);

// The icon of an account type (a chart, a wallet, a card, a coin, a category).
QString accountTypeIcon(AccountType type);

// Whether an account of this type is priced by lots and so has a cost-basis method.
bool usesCostBasis(AccountType type);

// The entries of an account row's menu, in order.
enum class AccountAction { edit, toggleArchive, remove };

}  // namespace qv
