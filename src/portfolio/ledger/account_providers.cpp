/*
 * Builds the account, platform and portfolio repositories on the watched app database and derives
 * the list streams from them. The repository providers watch appDatabaseProvider and the streams
 * watch their repository provider, so a changed database passes down through the repository to the
 * lists. The default portfolio comes once from ensureDefault as a future, while the selected
 * portfolio is plain state that touches no database.
 */
#include "portfolio/ledger/account_providers.h"

#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/platform_repository.h"
#include "portfolio/ledger/portfolio_repository.h"
#include "portfolio/ledger/repository_providers.h"

namespace qv {

namespace {

// A repository that keeps its database alive.
template <class Repo>
std::shared_ptr<Repo> over(const std::shared_ptr<db::AppDatabase>& database) {
    // AccountRepository stores its database and clock as plain references, so both must outlive
    // it.
    return sharedRepository<Repo>(database, systemClock());
}

// Both account lists come from here and differ only in the archived flag.
Stream<std::vector<AccountRecord>> accountStream(Ref& ref, bool includeArchived) {
    auto repo = ref.watch(accountRepositoryProvider);
    // The lambda holds its own copy of repo, so the repository lives as long as the stream keeps
    // the lambda.
    return queryStream<std::vector<AccountRecord>>([repo, includeArchived](auto onData, auto onError) {
        return repo->watchAll(includeArchived, onData, onError);
    });
}

}  // namespace

const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider{
    "accountRepositoryProvider", [](Ref& ref) { return over<AccountRepository>(ref.watch(appDatabaseProvider)); }};

const StreamProvider<std::vector<AccountRecord>> accountsProvider{"accountsProvider",
                                                                  [](Ref& ref) { return accountStream(ref, false); }};

const StreamProvider<std::vector<AccountRecord>> allAccountsProvider{"allAccountsProvider",
                                                                     [](Ref& ref) { return accountStream(ref, true); }};

const Provider<std::shared_ptr<PlatformRepository>> platformRepositoryProvider{
    "platformRepositoryProvider", [](Ref& ref) { return over<PlatformRepository>(ref.watch(appDatabaseProvider)); }};

const StreamProvider<std::vector<PlatformRecord>> platformsProvider{
    "platformsProvider",
    [](Ref& ref) { return watchAllStream<std::vector<PlatformRecord>>(ref, platformRepositoryProvider); }};

const Provider<std::shared_ptr<PortfolioRepository>> portfolioRepositoryProvider{
    "portfolioRepositoryProvider", [](Ref& ref) { return over<PortfolioRepository>(ref.watch(appDatabaseProvider)); }};

const StreamProvider<std::vector<PortfolioRecord>> portfoliosProvider{
    "portfoliosProvider",
    [](Ref& ref) { return watchAllStream<std::vector<PortfolioRecord>>(ref, portfolioRepositoryProvider); }};

// The repository is watched, so a new one makes ensureDefault run again on the new database.
const FutureProvider<PortfolioRecord> defaultPortfolioProvider{
    "defaultPortfolioProvider", [](Ref& ref) { return ref.watch(portfolioRepositoryProvider)->ensureDefault(); }};

const StateProvider<std::optional<std::string>> selectedPortfolioProvider{
    "selectedPortfolioProvider", [](Ref&) { return std::optional<std::string>(); }};

}  // namespace qv
