#pragma once

// What the shell needs of subsystems that join later (cloud session and sync, market data, the
// projection pipeline, the mailbox). Each provider gives the neutral answer until its subsystem
// overrides it: not signed in, nothing to sync, no unread mail.

#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv {

// The signed-in state and the sync key gate, as the shell reads them.
struct ShellSessionState {
    enum class Gate { loading, allowed, required, failed, error };
    bool signedIn = false;
    Gate gate = Gate::allowed;
    bool syncAvailable = false;
    // The gate's message (status failed) or the error's text (gate error); may be empty.
    std::string message;
    bool operator==(const ShellSessionState&) const = default;
};
extern const Provider<ShellSessionState> shellSessionProvider;
// The error the last sync attempt left, while sync is on; none otherwise.
extern const Provider<std::optional<std::string>> shellSyncErrorProvider;

// The unread count of the last mailbox poll; 0 when there is none.
extern const Provider<int> mailUnreadCountProvider;

// Watched for as long as the shell is shown, so that what it computes (the kernel result) stays
// alive and up to date even when no page shows it.
extern const Provider<int> projectionKeepAliveProvider;

// The start-up quote sync.
class StartupQuoteSync {
public:
    virtual ~StartupQuoteSync() = default;
    // At least one active asset is priced from the market (cash placeholders excepted).
    virtual QFuture<bool> hasMarketPricedAssets() = 0;
    virtual bool syncInProgress() = 0;
    // An incremental sync of all assets.
    virtual QFuture<void> sync() = 0;
};
extern const Provider<std::shared_ptr<StartupQuoteSync>> startupQuoteSyncProvider;
// Set once the start-up quote sync ran in this process.
extern const StateProvider<bool> startupQuoteSyncTriggeredProvider;

// The cloud sync scheduler and session, as the sync keeper drives them.
class SyncKeeperServices {
public:
    virtual ~SyncKeeperServices() = default;
    virtual QFuture<void> bootstrapIfNeeded() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void handleAppResumed() = 0;
    virtual void handleAppBackgrounded() = 0;
    virtual void ensureFresh() = 0;
};
extern const Provider<std::shared_ptr<SyncKeeperServices>> syncKeeperServicesProvider;

}  // namespace qv
