#pragma once

#include "core/database/tables/activity_records.h"
#include "portfolio/data/health_issue.h"

#include <QFuture>

#include <functional>
#include <optional>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

class Clock;
struct NegativeCashInterval;
namespace db {
class AppDatabase;
}

// What the checks of the stored rows found, and what the negative-cash issues after them are written with.
struct StoredHealthChecks {
    DateTime checkedAt;  // local time at which the check started
    std::vector<HealthIssue> issues;
    std::unordered_map<std::string, std::string> accountNames;  // by account id
};

// The report: the issues of the stored rows, then one per negative-cash run, minus the ignored keys.
HealthReport healthReport(StoredHealthChecks stored, const std::vector<NegativeCashInterval>& negativeCash,
                          const std::set<std::string>& ignoredKeys);

// Looks over the whole database for data that makes portfolio figures wrong or incomplete, one issue per
// problem in the order the checks run, minus the issues whose keys the user ignored. Reads only.
class HealthService {
public:
    HealthService(db::AppDatabase& db, const Clock& clock);

    // Fails with a database error, or with any error of an account's meta JSON other than a format error
    // (a format error is an issue of its own).
    QFuture<HealthReport> check(std::string baseCurrency, std::set<std::string> ignoredKeys,
                                std::vector<NegativeCashInterval> negativeCash) const;

    // The checks that need only the stored rows, over `newestFirst`, the live activities in the order of
    // the activities stream. The rows are read on the database thread and checked on the calling thread,
    // which waits for them: call it on a worker. Fails as check() does. `wanted`, when given, is asked
    // before each read and between the activity checks: once it says no, the rest is left and nothing returned.
    std::optional<StoredHealthChecks> checkStoredRows(const std::string& baseCurrency,
                                                      const std::vector<ActivityRecord>& newestFirst,
                                                      const std::function<bool()>& wanted = {}) const;

private:
    db::AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv
