#pragma once

// The input of one kernel run from the ledger rows, and the facts without activities that the
// holdings service values.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/quote_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

// Policy, accounts, assets, activities, quotes, FX rates, include-valuation, seed states, start days.
using KernelRequest = KernelRunRequest;

KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const DateTime& now,
                                 const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                 const QuoteRows& quotes, const std::optional<std::string>& timezone = std::nullopt,
                                 InsertionOrderedMap<AccountState> seedStates = {},
                                 InsertionOrderedMap<LocalDate> startDates = {});

// The same request reading the shared quote rows where they lie instead of copying them.
KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const DateTime& now,
                                 const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                 std::shared_ptr<const QuoteRows> quotes,
                                 const std::optional<std::string>& timezone = std::nullopt,
                                 InsertionOrderedMap<AccountState> seedStates = {},
                                 InsertionOrderedMap<LocalDate> startDates = {});

// The same reading only the rows at `positions`, for quotes and FX rates alike.
KernelRequest buildKernelRequest(
    const std::vector<AccountRecord>& accounts, const std::vector<ActivityRecord>& activities, const DateTime& now,
    const std::vector<AssetRecord>& assets, const std::string& baseCurrency, std::shared_ptr<const QuoteRows> quotes,
    std::shared_ptr<const std::vector<std::size_t>> positions, const std::optional<std::string>& timezone,
    InsertionOrderedMap<AccountState> seedStates, InsertionOrderedMap<LocalDate> startDates);

// The same over the activities at `picked` alone, in that order, without copying them first.
KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const std::vector<std::size_t>& picked,
                                 const DateTime& now, const std::vector<AssetRecord>& assets,
                                 const std::string& baseCurrency, std::shared_ptr<const QuoteRows> quotes,
                                 std::shared_ptr<const std::vector<std::size_t>> positions,
                                 const std::optional<std::string>& timezone,
                                 InsertionOrderedMap<AccountState> seedStates,
                                 InsertionOrderedMap<LocalDate> startDates);

// Normalised facts of the accounts, assets, quotes and rates, with no activities.
CanonicalFacts buildKernelFacts(const std::vector<AccountRecord>& accounts, const DateTime& now,
                                const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                const QuoteRows& quotes, const std::optional<std::string>& timezone = std::nullopt);

// The canonical quotes the kernel makes of the quote rows for the assets of `facts` (under their
// policy): the very list a run over the same rows and assets holds in its facts. Up to `threads`
// threads read the rows.
ImmutableList<QuoteObservation> buildCanonicalQuotes(const CanonicalFacts& facts, const QuoteRows& quotes,
                                                     std::size_t threads = 1);

}  // namespace qv
