#pragma once

#include "portfolio/data/health_issue.h"

#include <QFuture>

#include <set>
#include <string>
#include <vector>

namespace qv {

class Clock;
struct NegativeCashInterval;
namespace db {
class AppDatabase;
}

// Looks over the whole database for data that makes portfolio figures wrong or incomplete, one issue per
// problem in the order the checks run, minus the issues whose keys the user ignored. Reads only.
class HealthService {
public:
    HealthService(db::AppDatabase& db, const Clock& clock);

    // Fails with a database error, or with any error of an account's meta JSON other than a format error
    // (a format error is an issue of its own).
    QFuture<HealthReport> check(std::string baseCurrency, std::set<std::string> ignoredKeys,
                                std::vector<NegativeCashInterval> negativeCash) const;

private:
    db::AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv
