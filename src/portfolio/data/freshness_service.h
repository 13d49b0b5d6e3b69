#pragma once

#include "core/time/date_time.h"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
namespace db {
class AppDatabase;
}

// Whole calendar days from `date` (its local day and time) to `today` (a local midnight), rounded toward
// zero: a valuation stamped yesterday at 00:00 is 1 day old, one stamped yesterday at 15:00 is 0 days old,
// and a day that a clock change makes 23 or 25 hours long still counts as one. Negative in the future.
std::int64_t dataAgeInDays(const DateTime& date, const DateTime& today);

struct FreshnessEntry {
    std::string id;
    std::optional<DateTime> lastDate;  // the latest valuation date or quote day
    std::optional<std::int64_t> ageDays;
    bool stale = false;

    bool operator==(const FreshnessEntry&) const = default;
};

struct FreshnessReport {
    std::vector<FreshnessEntry> accounts;  // active accounts, oldest created first
    std::vector<FreshnessEntry> assets;    // active assets, by symbol

    const FreshnessEntry* account(const std::string& id) const;
    const FreshnessEntry* asset(const std::string& id) const;
};

// How old the newest data of every active account (its latest daily valuation, stale after 3 days) and
// every active asset (its latest quote, stale after 7 days) is. Reads only.
class FreshnessService {
public:
    static constexpr std::int64_t accountThresholdDays = 3;
    static constexpr std::int64_t assetThresholdDays = 7;

    FreshnessService(db::AppDatabase& db, const Clock& clock);

    QFuture<FreshnessReport> check() const;

private:
    db::AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv
