/*
 * Builds the provider overrides that feed the shell from the session, the key gate, the sync state
 * and the mail poll. The overrides that watch a provider are computed again when it changes, which
 * is how a sign-in or a gate result reaches the shell. The sync keeper is served differently: it
 * gets one lasting object that takes over each new scheduler and remembers whether sync had been
 * started, so a rebuilt scheduler carries on where the old one was.
 */
#include "app/cloud_session_overrides.h"

#include "app/shell/shell_services.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/session/cloud_config.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_key_gate.h"
#include "features/sync/session/sync_scheduler.h"
#include "core/database/tables/sync_state_records.h"
#include "features/sync/session/sync_status_providers.h"

#include <QFuture>

#include <functional>

namespace qv {
namespace {

ShellSessionState::Gate shellGateOf(SyncKeyGateStatus status) {
    switch (status) {
    case SyncKeyGateStatus::allowed:
        return ShellSessionState::Gate::allowed;
    case SyncKeyGateStatus::required:
        return ShellSessionState::Gate::required;
    case SyncKeyGateStatus::failed:
        return ShellSessionState::Gate::failed;
    }
    // Reached only by a value that matches no case; it counts as failed, so an unknown status
    // never opens the gate.
    return ShellSessionState::Gate::failed;
}

// Follows the scheduler and the session controller as their providers rebuild them (a database swap does),
// starting the new scheduler when sync was meant to run.
class CloudSyncKeeperServices final : public SyncKeeperServices {
public:
    CloudSyncKeeperServices(std::shared_ptr<SyncScheduler> scheduler, std::function<void()> ensureFresh,
                            std::function<QFuture<void>()> bootstrap)
        : scheduler_(std::move(scheduler)), ensureFresh_(std::move(ensureFresh)), bootstrap_(std::move(bootstrap)) {}
    QFuture<void> bootstrapIfNeeded() override { return bootstrap_(); }
    void start() override {
        wanted_ = true;
        scheduler_->start();
    }
    void stop() override {
        wanted_ = false;
        scheduler_->stop();
    }
    void handleAppResumed() override { scheduler_->handleAppResumed(); }
    void handleAppBackgrounded() override { scheduler_->handleAppBackgrounded(); }
    void ensureFresh() override { ensureFresh_(); }
    void replaceScheduler(std::shared_ptr<SyncScheduler> next) {
        // The same scheduler again is ignored, so it is not started a second time, and a null one
        // never replaces a working one.
        if (!next || next == scheduler_) return;
        scheduler_ = std::move(next);
        if (wanted_) scheduler_->start();
    }

private:
    std::shared_ptr<SyncScheduler> scheduler_;
    std::function<void()> ensureFresh_;
    std::function<QFuture<void>()> bootstrap_;
    // Records what the keeper last asked for, not what the scheduler is doing. A new scheduler
    // starts stopped, so its own state could not tell whether to start it.
    bool wanted_ = false;
};

}  // namespace

std::vector<ProviderOverride> cloudSessionOverrides(const CloudConfig& config) {
    std::vector<ProviderOverride> out;
    out.push_back(cloudConfigProvider.overrideWithValue(config));
    out.push_back(shellSessionProvider.overrideWith([](Ref& ref) {
        ShellSessionState state;
        // Signed out, the default state is returned before the gate is watched, so gate changes do
        // not touch a signed-out shell.
        if (!ref.watch(sessionUserIdProvider)) return state;
        state.signedIn = true;
        const auto& gate = ref.watch(syncKeyGateProvider);
        // A gate in error can still carry its earlier value. The error wins, so an old "allowed"
        // is not shown over a failed check.
        if (const auto* value = gate.valueOrNull(); value && !gate.isError()) {
            state.gate = shellGateOf(value->status);
            state.syncAvailable = value->syncAvailable;
            state.message = value->message.value_or("");
        } else if (gate.isError()) {
            state.gate = ShellSessionState::Gate::error;
            state.message = gate.errorText().toStdString();
        } else {
            state.gate = ShellSessionState::Gate::loading;
        }
        return state;
    }));
    out.push_back(shellSyncErrorProvider.overrideWith([](Ref& ref) -> std::optional<std::string> {
        const auto& state = ref.watch(syncStateProvider);
        const auto* row = state.isError() ? nullptr : state.valueOrNull();
        // An error stored while sync was on stays in the row after it is switched off; it is held
        // back here until sync is enabled again.
        if (!row || !*row || !(*row)->enabled) return std::nullopt;
        return (*row)->lastError;
    }));
    out.push_back(syncKeeperServicesProvider.overrideWith([](Ref& ref) -> std::shared_ptr<SyncKeeperServices> {
        // The scheduler is read and not watched: watching would rebuild the services and lose the
        // wanted flag. The callbacks keep a copy of ref and can run after the provider is gone,
        // hence their mounted checks.
        auto services = std::make_shared<CloudSyncKeeperServices>(ref.read(syncSchedulerProvider), [ref] {
            if (!ref.mounted()) return;
            if (auto session = ref.read(sessionControllerProvider.notifier()); session && session->mounted())
                session->ensureFresh();
        }, [ref]() -> QFuture<void> {
            // An empty device starts from the workspace's latest snapshot before its first run.
            if (!ref.mounted()) return QtFuture::makeReadyFuture();
            // The keeper only needs to know when this ends, so the result is dropped. A failure
            // skips the continuation and still reaches the returned future.
            return ref.read(syncSnapshotServiceProvider)
                ->bootstrapIfNeeded()
                .then([](const std::optional<SyncSnapshotResult>&) {});
        });
        // The listener holds the services weakly, so that it does not keep them alive by itself.
        std::weak_ptr<CloudSyncKeeperServices> weak = services;
        ref.listen(syncSchedulerProvider,
                   [weak](const auto&, const std::shared_ptr<SyncScheduler>& next) {
                       if (auto s = weak.lock()) s->replaceScheduler(next);
                   });
        return services;
    }));
    out.push_back(mailUnreadCountProvider.overrideWith([](Ref& ref) {
        return static_cast<int>(ref.watch(mailUnreadProvider).unreadCount());
    }));
    return out;
}

}  // namespace qv
