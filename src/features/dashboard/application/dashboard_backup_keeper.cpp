/*
 * Listens to the synced backup key and hands new values to the sync service, then puts the outcome
 * on screen through the workspace controller and the notice provider. The service merges into a
 * snapshot of the shown workspace and saves before it returns, so the result is applied only if
 * that snapshot is still current. Otherwise the old merge base goes back and the merge runs again
 * with a fresh snapshot.
 */
#include "features/dashboard/application/dashboard_backup_keeper.h"

#include "core/preferences/preferences_service.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"

#include <QLoggingCategory>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(dashboardBackupLog, "quenvale.dashboard")
}  // namespace

namespace {

// A commit that lands while the service writes must not be overwritten by the merged workspace.
constexpr int kKeeperAttempts = 3;

bool sameShownWorkspace(const DashboardWorkspace& a, const DashboardWorkspace& b) {
    return a.revision == b.revision && a.updatedAt == b.updatedAt;
}

void restoreMergeBase(PreferencesService& preferences, const std::optional<std::string>& text) {
    if (preferences.dashboardMergeBaseJson() == text) return;
    if (text)
        preferences.setDashboardMergeBaseJson(*text);
    else
        preferences.clearDashboardMergeBase();
}

}  // namespace

// Shared, so that a callback in progress keeps it in memory after the keeper is gone; alive then
// tells that callback to stop. The container is only referenced and must outlive its use here.
struct DashboardBackupKeeper::State {
    explicit State(ProviderContainer& c) : container(c) {}
    ProviderContainer& container;
    bool alive = true;
    bool seenAny = false;
    std::optional<std::string> last;

    void process(const std::optional<std::string>& value) {
        auto service = container.read(dashboardSyncServiceProvider);
        // Returns before seenAny and last change, so a value ignored here still counts as new if
        // it arrives again later.
        if (service->manualOperationCount() > 0) return;
        if (seenAny && last == value) return;
        if (!seenAny && !value) {
            // The first value equals "none processed yet": nothing to do.
            seenAny = true;
            return;
        }
        seenAny = true;
        // Recorded before the merge, so a value whose merge fails is not tried again when the same
        // text is repeated.
        last = value;
        try {
            for (int attempt = 0; attempt < kKeeperAttempts; ++attempt) {
                auto controller = container.read(dashboardWorkspaceProvider.notifier());
                const auto shown = controller->workspace();
                const auto baseBefore = service->preferences().dashboardMergeBaseJson();
                auto result = service->handleAutoBackup(shown, value);
                if (!alive) return;  // what the service saved stays saved
                controller = container.read(dashboardWorkspaceProvider.notifier());
                // Example: shown had revision 7 and the controller now holds 8. Had the base
                // stayed at the backup's workspace, the next attempt would find the backup already
                // merged and report it unchanged.
                if (result.workspace && !sameShownWorkspace(controller->workspace(), shown)) {
                    // The user changed the dashboard meanwhile; that commit saved the local text. Put the
                    // merge base back and merge again into what is shown now.
                    restoreMergeBase(service->preferences(), baseBefore);
                    continue;
                }
                if (result.workspace) controller->replaceFromSync(std::move(*result.workspace));
                if (result.notice) container.read(dashboardSyncNoticeProvider.notifier())->set(*result.notice);
                return;
            }
            qCDebug(dashboardBackupLog).noquote() << "Dashboard backup auto-merge failed: the dashboard kept changing while merging";
        } catch (const std::exception& e) {
            qCDebug(dashboardBackupLog).noquote() << "Dashboard backup auto-merge failed: " << e.what();
        } catch (...) {
            qCDebug(dashboardBackupLog).noquote() << "Dashboard backup auto-merge failed: unknown error";
        }
    }
};

DashboardBackupKeeper::DashboardBackupKeeper(ProviderContainer& container)
    : state_(std::make_shared<State>(container)) {
    auto transport = container.read(dashboardBackupTransportProvider);
    std::weak_ptr<State> weak = state_;
    subscription_ = transport->watch(kDashboardBackupKey).listen([weak](const std::optional<std::string>& value) {
        if (auto state = weak.lock(); state && state->alive) state->process(value);
    });
}

DashboardBackupKeeper::~DashboardBackupKeeper() {
    // Set before cancelling, so a process() call still on the stack returns before it touches the
    // controllers.
    state_->alive = false;
    subscription_.cancel();
}

}  // namespace qv
