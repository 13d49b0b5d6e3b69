#pragma once

// Moves the dashboard workspace between this device's preferences and the synced backup document, and keeps
// the merge base (the workspace on which local and cloud last agreed). Also the notices the dashboard and
// its sync page show, and the pending-backup flag.

#include "core/async/stream.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_backup.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

class QObject;

namespace qv {

class AppPreferenceRepository;
class Clock;
class PreferencesService;

// The synced key-value store as the backup needs it (the app preference repository in the app).
class DashboardBackupTransport {
public:
    virtual ~DashboardBackupTransport() = default;
    virtual QFuture<std::optional<std::string>> read(const std::string& key) = 0;
    // The value and its change-log event in one transaction.
    virtual QFuture<void> set(const std::string& key, const std::string& value) = 0;
    // The key's current value at once, then again after every write to the store.
    virtual Stream<std::optional<std::string>> watch(const std::string& key) = 0;
};

std::shared_ptr<DashboardBackupTransport> appPreferenceBackupTransport(
    std::shared_ptr<AppPreferenceRepository> repository);
extern const Provider<std::shared_ptr<DashboardBackupTransport>> dashboardBackupTransportProvider;

struct DashboardSyncPreview {
    DashboardBackupStatus status = DashboardBackupStatus::missing;
    std::optional<DashboardBackup> backup;
    std::optional<DashboardMergePlan> plan;  // none without a readable backup, and for a newer one
    bool isNewerVersion = false;
    bool hasConflicts() const { return plan && plan->hasConflicts(); }
};

struct DashboardSyncResult {
    DashboardWorkspace workspace;  // the uploaded one
};

enum class DashboardSyncNoticeKind { merged, conflict, newerBackup, invalidBackup, restored };

struct DashboardSyncNotice {
    DashboardSyncNoticeKind kind = DashboardSyncNoticeKind::merged;
    std::optional<std::int64_t> revision;  // the backup's; none for an unreadable one and a manual restore
    bool operator==(const DashboardSyncNotice&) const = default;
};

struct DashboardAutoSyncResult {
    std::optional<DashboardWorkspace> workspace;  // now saved as local; the caller shows it
    std::optional<DashboardSyncNotice> notice;
    bool unchanged = false;
};

inline constexpr const char* kDashboardNewerBackupError = "The cloud backup was created by a newer app version.";
inline constexpr const char* kDashboardNoBackupError = "There is no cloud dashboard backup to restore.";

// Local changes the cloud lacks: never without a saved configuration; always without a readable merge base;
// otherwise when the workspace's content differs from the merge base's.
bool dashboardHasPendingBackupChanges(const PreferencesService& preferences, const DashboardWorkspace& workspace);

class DashboardSyncService {
public:
    DashboardSyncService(std::shared_ptr<PreferencesService> preferences,
                         std::shared_ptr<DashboardBackupTransport> transport, std::shared_ptr<const Clock> clock,
                         DashboardUuidSource uuid);
    ~DashboardSyncService();

    std::optional<DashboardWorkspace> mergeBase() const;
    bool hasSavedLocalConfig() const;
    bool hasPendingBackupChanges(const DashboardWorkspace& workspace) const;

    // While the count is above zero the keeper ignores every backup value.
    void beginManualOperation() { ++manualOperations_; }
    void endManualOperation() {
        if (manualOperations_ > 0) --manualOperations_;
    }
    int manualOperationCount() const { return manualOperations_; }

    QFuture<DashboardSyncPreview> preview();
    // Saves the uploaded workspace as local, writes the document, then makes it the merge base.
    QFuture<DashboardSyncResult> upload(const DashboardConflictChoices& choices, const DashboardWorkspace& local,
                                        const DashboardSyncPreview& preview);
    // The workspace now saved as local (the merge base becomes the backup's workspace). Throws the state errors.
    DashboardWorkspace restore(const DashboardConflictChoices& choices, bool overwrite,
                               const DashboardSyncPreview& preview);
    // An incoming backup value: merged or restored when safe, else a notice.
    DashboardAutoSyncResult handleAutoBackup(const DashboardWorkspace& shown,
                                             const std::optional<std::string>& value);

    DashboardBackupTransport& transport() const { return *transport_; }
    PreferencesService& preferences() const { return *preferences_; }

private:
    DashboardWorkspace preferencesLocalWorkspace() const;
    void saveLocal(const DashboardWorkspace& workspace);
    void saveBase(const DashboardWorkspace& workspace);
    DateTime now() const;

    std::shared_ptr<PreferencesService> preferences_;
    std::shared_ptr<DashboardBackupTransport> transport_;
    std::shared_ptr<const Clock> clock_;
    DashboardUuidSource uuid_;
    std::unique_ptr<QObject> context_;  // continuations of the transport's futures
    int manualOperations_ = 0;
};

extern const Provider<std::shared_ptr<DashboardSyncService>> dashboardSyncServiceProvider;

class DashboardSyncNoticeController : public Notifier<std::optional<DashboardSyncNotice>> {
public:
    std::optional<DashboardSyncNotice> build() override { return std::nullopt; }
    void set(DashboardSyncNotice notice) { setState(std::move(notice)); }
    void clear() { setState(std::nullopt); }
};
extern const NotifierProvider<DashboardSyncNoticeController> dashboardSyncNoticeProvider;

extern const Provider<bool> dashboardPendingBackupProvider;

}  // namespace qv
