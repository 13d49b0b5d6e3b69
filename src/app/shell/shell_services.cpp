/*
 * Supplies what the shell reads when no override is installed: plain empty values for data, and
 * null pointers for services, which the keepers check before use.
 */
#include "app/shell/shell_services.h"

namespace qv {

const Provider<ShellSessionState> shellSessionProvider{"shellSessionProvider",
                                                       [](Ref&) { return ShellSessionState{}; }};
const Provider<std::optional<std::string>> shellSyncErrorProvider{
    "shellSyncErrorProvider", [](Ref&) { return std::optional<std::string>(); }};
const Provider<int> mailUnreadCountProvider{"mailUnreadCountProvider", [](Ref&) { return 0; }};
const Provider<int> projectionKeepAliveProvider{"projectionKeepAliveProvider", [](Ref&) { return 0; }};
// Null makes QuoteStartupKeeper::run() return before it touches the triggered flag.
const Provider<std::shared_ptr<StartupQuoteSync>> startupQuoteSyncProvider{
    "startupQuoteSyncProvider", [](Ref&) { return std::shared_ptr<StartupQuoteSync>(); }};
const StateProvider<bool> startupQuoteSyncTriggeredProvider{"startupQuoteSyncTriggeredProvider",
                                                            [](Ref&) { return false; }};
// With null, SyncKeeper installs no event filter and takes no network subscription.
const Provider<std::shared_ptr<SyncKeeperServices>> syncKeeperServicesProvider{
    "syncKeeperServicesProvider", [](Ref&) { return std::shared_ptr<SyncKeeperServices>(); }};

}  // namespace qv
