#pragma once

// Ledger rows to kernel inputs: one pure pass per kind of row, nothing filtered (which rows arrive is
// the caller's choice), except that exchange rates come only from the quotes of "fx" assets whose
// symbol names a pair.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/quote_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "kernel/kernel_models.h"

namespace qv {

std::vector<KernelAccount> mapKernelAccounts(const std::vector<AccountRecord>& rows);
std::vector<KernelAsset> mapKernelAssets(const std::vector<AssetRecord>& rows);
std::vector<KernelActivity> mapKernelActivities(const std::vector<ActivityRecord>& rows);
// The same over the rows at the given positions alone, in their order.
std::vector<KernelActivity> mapKernelActivities(const std::vector<ActivityRecord>& rows,
                                                const std::vector<std::size_t>& positions);
std::vector<KernelQuote> mapKernelQuotes(const QuoteRows& rows);
std::vector<KernelFxRate> mapKernelFxRates(const std::vector<AssetRecord>& assets, const QuoteRows& quotes);
// The same over the rows at the given positions alone, in their order.
std::vector<KernelFxRate> mapKernelFxRates(const std::vector<AssetRecord>& assets, const QuoteRows& quotes,
                                           const std::vector<std::size_t>& positions);
// As-of is the local calendar day of `now`; the zone is "UTC" when not given.
KernelPolicy mapKernelPolicy(const DateTime& now, const std::string& baseCurrency,
                             const std::optional<std::string>& timezone = std::nullopt);

// The account's cost-basis method and, when its accounting settings are not supported (or its meta
// text cannot be read), the text saying why.
std::pair<std::optional<std::string>, CostBasisMethod> accountingOf(const AccountRecord& row);

}  // namespace qv
