#pragma once

// The dashboard backup document (stored in the synced key-value table) and the three-way merge of the
// local workspace, the backup's workspace and the merge base, by unit: each tab's portrait caption,
// portrait layout, landscape caption and landscape layout. Pure: values in, values out.

#include "features/dashboard/domain/dashboard_workspace.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kDashboardBackupKey = "dashboard.backup.v1";
inline constexpr const char* kDashboardBackupSchema = "dashboard.backup";
inline constexpr std::int64_t kDashboardBackupVersion = 3;

struct DashboardBackup {
    std::int64_t version = kDashboardBackupVersion;
    std::int64_t revision = 0;
    std::string deviceId;  // names the upload; nothing depends on it
    DateTime exportedAt;
    std::int64_t baseRevision = 0;
    DashboardWorkspace workspace;

    DashboardJson toJson() const;
    std::string encode() const;
    // Written by this version of the system: the document's and the workspace's versions are at most 3.
    bool isForThisVersion() const;
};

enum class DashboardBackupStatus { missing, invalid, parsed };

struct DashboardBackupParseResult {
    DashboardBackupStatus status = DashboardBackupStatus::missing;
    std::optional<DashboardBackup> backup;  // present exactly when parsed
};

// Never throws.
DashboardBackupParseResult parseDashboardBackup(const std::optional<std::string>& text);

enum class DashboardMergeUnit { portraitMeta, portrait, landscapeMeta, landscape };
inline constexpr DashboardMergeUnit kDashboardMergeUnits[] = {DashboardMergeUnit::portraitMeta,
                                                              DashboardMergeUnit::portrait,
                                                              DashboardMergeUnit::landscapeMeta,
                                                              DashboardMergeUnit::landscape};
const char* dashboardMergeUnitName(DashboardMergeUnit unit);

struct DashboardConflict {
    std::string tabId;
    DashboardMergeUnit unit = DashboardMergeUnit::portraitMeta;
    // Tab id, "/", unit name: "custom1/portrait".
    std::string key() const;
    bool operator==(const DashboardConflict&) const = default;
};

enum class DashboardConflictChoice { local, remote };
using DashboardConflictChoices = std::map<std::string, DashboardConflictChoice>;

// The JSON object of one unit of a tab; the empty object without a tab.
DashboardJson dashboardUnitJson(const DashboardTab* tab, DashboardMergeUnit unit);

class DashboardMergePlan {
public:
    static DashboardMergePlan build(const std::optional<DashboardWorkspace>& base, const DashboardWorkspace& local,
                                    const DashboardWorkspace& remote);

    // The merged workspace: unchanged units from local, one-sided changes from their side, conflicts by the
    // choice under their key (local without one); revision the largest of the three plus 1, stamped now.
    DashboardWorkspace resolve(const DashboardConflictChoices& choices, const DateTime& now) const;

    const DashboardWorkspace& local() const { return local_; }
    const DashboardWorkspace& remote() const { return remote_; }
    const std::optional<DashboardWorkspace>& base() const { return base_; }
    const std::vector<DashboardConflict>& conflicts() const { return conflicts_; }
    bool hasConflicts() const { return !conflicts_.empty(); }

private:
    struct Unit {
        bool localChanged = false;
        bool remoteChanged = false;
        bool localEqualsRemote = false;
    };
    struct TabUnits {
        std::string id;
        Unit units[4];
    };

    DashboardWorkspace local_;
    DashboardWorkspace remote_;
    std::optional<DashboardWorkspace> base_;
    std::vector<DashboardConflict> conflicts_;
    std::vector<TabUnits> tabs_;
};

}  // namespace qv
