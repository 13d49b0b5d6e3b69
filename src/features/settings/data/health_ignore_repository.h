#pragma once

#include "core/database/tables/health_issue_ignore_records.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class Clock;
namespace db {
class AppDatabase;
}

// The data-health issues the user chose to ignore, shared by the health and the cash audit pages.
// A (kind, key) pair has at most one row; ignoring it again refreshes its time.
class HealthIgnoreRepository {
public:
    HealthIgnoreRepository(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock);

    // Newest first.
    QFuture<std::vector<HealthIssueIgnoreRecord>> getAll() const;
    QFuture<void> ignore(std::optional<std::string> accountId, std::string key, std::string kind,
                         std::optional<std::string> assetId = std::nullopt) const;
    QFuture<void> clear() const;

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<const Clock> clock_;
};

// Follows the live database.
extern const Provider<std::shared_ptr<HealthIgnoreRepository>> healthIgnoreRepositoryProvider;
// The keys of every ignored issue; the pages invalidate it after they ignore or clear.
extern const FutureProvider<std::set<std::string>> healthIgnoredKeysProvider;

}  // namespace qv
