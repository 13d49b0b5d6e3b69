#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AccountRepository;
class PlatformRepository;
class PortfolioRepository;

// Each repository follows the live database: a swapped database gives new repositories.
extern const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;
// Live accounts without, and with, the archived ones.
extern const StreamProvider<std::vector<AccountRecord>> accountsProvider;
extern const StreamProvider<std::vector<AccountRecord>> allAccountsProvider;

extern const Provider<std::shared_ptr<PlatformRepository>> platformRepositoryProvider;
extern const StreamProvider<std::vector<PlatformRecord>> platformsProvider;

extern const Provider<std::shared_ptr<PortfolioRepository>> portfolioRepositoryProvider;
extern const StreamProvider<std::vector<PortfolioRecord>> portfoliosProvider;
extern const FutureProvider<PortfolioRecord> defaultPortfolioProvider;
// The portfolio the reports and the dashboard look at; null for all. Memory only.
extern const StateProvider<std::optional<std::string>> selectedPortfolioProvider;

}  // namespace qv
