/*
 * Carries the dashboard workspace between local preferences and the backup document, using a
 * stored merge base to tell local changes from cloud changes. A manual sync starts with preview(),
 * whose result is passed to upload() or restore(); incoming values go through handleAutoBackup()
 * instead. These paths share two stored texts, the local workspace and the merge base. After a
 * restore or an automatic merge the base is the backup's own workspace, not the merged one, so
 * local additions still count as pending.
 */
#include "features/dashboard/application/dashboard_sync_service.h"

#include "core/ids/uuid.h"
#include "core/preferences/preferences_service.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/settings/data/app_preference_repository.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"

#include <QObject>

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {

// Adapter that forwards to the preference repository. It shares ownership, so the repository lives
// at least as long as the transport.
class AppPreferenceBackupTransport final : public DashboardBackupTransport {
public:
    explicit AppPreferenceBackupTransport(std::shared_ptr<AppPreferenceRepository> repository)
        : repository_(std::move(repository)) {}
    QFuture<std::optional<std::string>> read(const std::string& key) override { return repository_->read(key); }
    QFuture<void> set(const std::string& key, const std::string& value) override {
        return repository_->set(key, value);
    }
    Stream<std::optional<std::string>> watch(const std::string& key) override { return repository_->watch(key); }

private:
    std::shared_ptr<AppPreferenceRepository> repository_;
};

// An unreadable base gives the same empty result as a missing one, so callers handle both as "no
// base".
std::optional<DashboardWorkspace> storedMergeBase(const PreferencesService& preferences) {
    return DashboardWorkspace::tryParse(preferences.dashboardMergeBaseJson());
}

// Tests for presence, not for validity: text that cannot be parsed still counts as a saved
// configuration, while blank text does not.
bool storedLocalConfigExists(const PreferencesService& preferences) {
    const auto& text = preferences.dashboardWorkspaceJson();
    return text && !isBlank(*text);
}

}  // namespace

std::shared_ptr<DashboardBackupTransport> appPreferenceBackupTransport(
    std::shared_ptr<AppPreferenceRepository> repository) {
    return std::make_shared<AppPreferenceBackupTransport>(std::move(repository));
}

const Provider<std::shared_ptr<DashboardBackupTransport>> dashboardBackupTransportProvider{
    "dashboardBackupTransportProvider",
    [](Ref& ref) { return appPreferenceBackupTransport(ref.watch(appPreferenceRepositoryProvider)); }};

bool dashboardHasPendingBackupChanges(const PreferencesService& preferences, const DashboardWorkspace& workspace) {
    if (!storedLocalConfigExists(preferences)) return false;
    const auto base = storedMergeBase(preferences);
    // Without a base nothing shows that the cloud ever held this content, so it counts as pending.
    if (!base) return true;
    return !workspace.hasSameContentAs(*base);
}

DashboardSyncService::DashboardSyncService(std::shared_ptr<PreferencesService> preferences,
                                           std::shared_ptr<DashboardBackupTransport> transport,
                                           std::shared_ptr<const Clock> clock, DashboardUuidSource uuid)
    : preferences_(std::move(preferences)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      uuid_(std::move(uuid)),
      context_(std::make_unique<QObject>()) {}

DashboardSyncService::~DashboardSyncService() = default;

DateTime DashboardSyncService::now() const {
    return clock_ ? clock_->nowUtc() : systemClock().nowUtc();
}

std::optional<DashboardWorkspace> DashboardSyncService::mergeBase() const {
    return storedMergeBase(*preferences_);
}

bool DashboardSyncService::hasSavedLocalConfig() const {
    return storedLocalConfigExists(*preferences_);
}

bool DashboardSyncService::hasPendingBackupChanges(const DashboardWorkspace& workspace) const {
    return dashboardHasPendingBackupChanges(*preferences_, workspace);
}

// Falls back to defaults built from the custom navigation tabs when the stored text is missing or
// cannot be parsed, so callers always get a workspace.
DashboardWorkspace DashboardSyncService::preferencesLocalWorkspace() const {
    if (auto parsed = DashboardWorkspace::tryParse(preferences_->dashboardWorkspaceJson())) return *parsed;
    return DashboardWorkspace::defaults(preferences_->navCustomTabsJson(), now());
}

void DashboardSyncService::saveLocal(const DashboardWorkspace& workspace) {
    preferences_->setDashboardWorkspaceJson(workspace.encode());
}

void DashboardSyncService::saveBase(const DashboardWorkspace& workspace) {
    preferences_->setDashboardMergeBaseJson(workspace.encode());
}

// Only reads; neither the local text nor the merge base is changed. It stops early for a missing
// or invalid backup, leaving just the status, and for a newer version, leaving the backup without
// a plan.
QFuture<DashboardSyncPreview> DashboardSyncService::preview() {
    return continueOn(transport_->read(kDashboardBackupKey), context_.get(),
                      [this](const std::optional<std::string>& value) {
                          DashboardSyncPreview out;
                          auto parsed = parseDashboardBackup(value);
                          out.status = parsed.status;
                          if (parsed.status != DashboardBackupStatus::parsed) return out;
                          out.backup = std::move(parsed.backup);
                          if (!out.backup->isForThisVersion()) {
                              out.isNewerVersion = true;
                              return out;
                          }
                          // Without a saved configuration the backup stands in for the local side,
                          // so generated defaults are not weighed against it as if the user had
                          // made them.
                          const auto local =
                              hasSavedLocalConfig() ? preferencesLocalWorkspace() : out.backup->workspace;
                          out.plan = DashboardMergePlan::build(mergeBase(), local, out.backup->workspace);
                          return out;
                      });
}

QFuture<DashboardSyncResult> DashboardSyncService::upload(const DashboardConflictChoices& choices,
                                                          const DashboardWorkspace& local,
                                                          const DashboardSyncPreview& preview) {
    if (preview.isNewerVersion) return failedFuture<DashboardSyncResult>(
        std::make_exception_ptr(std::logic_error(kDashboardNewerBackupError)));
    // Failures while resolving, encoding or saving reach the caller through the returned future,
    // like a failed transport write, instead of as a thrown exception.
    try {
        const auto stamp = now();
        // With a plan, the content comes from the plan and the choices, and local then adds only
        // its revision below. Without one, local is uploaded as it is.
        const auto content = preview.plan ? preview.plan->resolve(choices, stamp) : local;
        const std::int64_t previous = preview.backup ? preview.backup->revision : 0;
        const auto base = mergeBase();
        // One above the highest revision known from any side, so the upload ranks as newer than
        // all of them. Example: local 5, backup 7 and base 6 give 8; with no backup and no base,
        // local 5 gives 6.
        const auto revision = 1 + std::max({local.revision, previous, base ? base->revision : 0});
        const auto uploaded = content.copyWith(stamp, revision);

        DashboardBackup document;
        document.version = kDashboardBackupVersion;
        document.revision = revision;
        document.deviceId = uuid_ ? uuid_() : newUuidV4();
        document.exportedAt = stamp;
        // The revision of the backup seen in the preview, or 0 when there was none.
        document.baseRevision = previous;
        document.workspace = uploaded;

        saveLocal(uploaded);
        // The base moves only after the write has succeeded. If the write fails, local already
        // holds the new revision but the old base remains, so content that differs from it still
        // shows as pending.
        return continueOn(transport_->set(kDashboardBackupKey, document.encode()), context_.get(),
                          [this, uploaded] {
                              saveBase(uploaded);
                              return DashboardSyncResult{uploaded};
                          });
    } catch (...) {
        return failedFuture<DashboardSyncResult>(std::current_exception());
    }
}

// Throws directly, unlike upload(), and does so before anything is saved. The backup is taken
// whole when overwrite is set or no plan exists; otherwise the plan is resolved with the user's
// choices.
DashboardWorkspace DashboardSyncService::restore(const DashboardConflictChoices& choices, bool overwrite,
                                                 const DashboardSyncPreview& preview) {
    if (!preview.backup) throw std::logic_error(kDashboardNoBackupError);
    if (preview.isNewerVersion) throw std::logic_error(kDashboardNewerBackupError);
    const auto& remote = preview.backup->workspace;
    DashboardWorkspace next = remote;
    if (!overwrite && preview.plan) next = preview.plan->resolve(choices, now());
    saveLocal(next);
    // The base is what the cloud holds, not the resolved result. Saving next here would hide the
    // kept local changes from the pending check.
    saveBase(remote);
    return next;
}

// Sets out.workspace only after both the local text and the merge base were written. The keeper
// relies on this to decide whether it has a base to put back. The notice and unchanged outcomes
// write nothing.
DashboardAutoSyncResult DashboardSyncService::handleAutoBackup(const DashboardWorkspace& shown,
                                                               const std::optional<std::string>& value) {
    DashboardAutoSyncResult out;
    auto parsed = parseDashboardBackup(value);
    if (parsed.status == DashboardBackupStatus::missing) {
        out.unchanged = true;
        return out;
    }
    if (parsed.status == DashboardBackupStatus::invalid) {
        out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::invalidBackup, std::nullopt};
        return out;
    }
    const auto& backup = *parsed.backup;
    // Checked before any comparison with the base, so content from another version is never
    // merged; only its revision is passed on in the notice.
    if (!backup.isForThisVersion()) {
        out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::newerBackup, backup.revision};
        return out;
    }
    const auto base = mergeBase();
    // Example: with base revision 8, a backup at 8 with the same content is already merged, while
    // different content at 8 is a conflict. A backup at 9 goes on to the merge below.
    if (base && base->revision >= backup.revision) {
        // Two uploads from one base carry equal revisions with different content: the one that lost must
        // not take the other for already merged.
        if (backup.workspace.hasSameContentAs(*base)) {
            out.unchanged = true;
        } else {
            out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::conflict, backup.revision};
        }
        return out;
    }
    if (hasSavedLocalConfig()) {
        // Merges into the workspace the caller passed rather than the stored text, so the caller
        // can compare that same snapshot with what is shown afterwards.
        const auto plan = DashboardMergePlan::build(base, shown, backup.workspace);
        if (plan.hasConflicts()) {
            out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::conflict, backup.revision};
            return out;
        }
        // Empty choices are enough because plans with conflicts have already returned.
        auto merged = plan.resolve({}, now());
        saveLocal(merged);
        saveBase(backup.workspace);
        out.workspace = std::move(merged);
        out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::merged, backup.revision};
        return out;
    }
    // With no saved configuration there is nothing local to keep. Local and base get the same
    // workspace, so nothing is pending afterwards.
    saveLocal(backup.workspace);
    saveBase(backup.workspace);
    out.workspace = backup.workspace;
    out.notice = DashboardSyncNotice{DashboardSyncNoticeKind::restored, backup.revision};
    return out;
}

const Provider<std::shared_ptr<DashboardSyncService>> dashboardSyncServiceProvider{
    "dashboardSyncServiceProvider", [](Ref& ref) {
        return std::make_shared<DashboardSyncService>(ref.watch(preferencesServiceProvider),
                                                      ref.watch(dashboardBackupTransportProvider),
                                                      ref.read(clockProvider), ref.read(dashboardUuidSourceProvider));
    }};

const NotifierProvider<DashboardSyncNoticeController> dashboardSyncNoticeProvider{"dashboardSyncNoticeProvider"};

// Compares the workspace held in the provider state, not the stored text, with the merge base; the
// stored text only decides whether a configuration exists.
const Provider<bool> dashboardPendingBackupProvider{"dashboardPendingBackupProvider", [](Ref& ref) {
                                                        auto preferences = ref.watch(preferencesServiceProvider);
                                                        const auto state = ref.watch(dashboardWorkspaceProvider);
                                                        return dashboardHasPendingBackupChanges(*preferences,
                                                                                                state.workspace);
                                                    }};

}  // namespace qv
