/*
 * Finds how old the newest valuation of each active account and the newest quote of each active
 * asset are, and flags those past their limit. A check takes today from the clock once, then reads
 * the newest dates with one grouped query per kind and looks each id up in the result. An id
 * without a date still gets an entry, marked stale.
 */
#include "portfolio/data/freshness_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/value_codec.h"
#include "core/time/clock.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

using LatestDates = std::unordered_map<std::string, DateTime>;

// The latest date per id, from "SELECT id, max(date) ... GROUP BY id".
LatestDates latestDates(db::Executor& ex, std::string_view sql) {
    LatestDates out;
    for (const auto& row : ex.select(sql)) {
        // An id with only null dates stays out of the map, so entry treats it as having no data.
        if (row.at(1).isNull()) continue;
        out.emplace(row.at(0).toText(), db::codec::fromSql(db::codec::Tag<DateTime>{}, row.at(1)));
    }
    return out;
}

FreshnessEntry entry(const std::string& id, const LatestDates& latest, std::int64_t threshold, const DateTime& today) {
    const auto it = latest.find(id);
    if (it == latest.end()) return {id, std::nullopt, std::nullopt, true};
    const std::int64_t age = dataAgeInDays(it->second, today);
    // The limit itself is still fresh: with a threshold of 3, age 3 passes and 4 is stale.
    return {id, it->second, age, age > threshold};
}

// The result points into the vector, so it is valid only while the report lives unchanged.
const FreshnessEntry* findEntry(const std::vector<FreshnessEntry>& entries, const std::string& id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const FreshnessEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

std::int64_t dataAgeInDays(const DateTime& date, const DateTime& today) {
    const DateTime local = date.toLocal();
    // Yesterday at 15:00 gives 1, then 0 below. Without the days > 0 test, today at 18:00 would
    // become -1.
    const std::int64_t days = today.toLocal().epochDay() - local.epochDay();
    // A part of a day is not a day: only the days that have fully passed since the date count.
    if (days > 0 && local > local.startOfDay()) return days - 1;
    return days;
}

const FreshnessEntry* FreshnessReport::account(const std::string& id) const {
    return findEntry(accounts, id);
}

const FreshnessEntry* FreshnessReport::asset(const std::string& id) const {
    return findEntry(assets, id);
}

FreshnessService::FreshnessService(db::AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

QFuture<FreshnessReport> FreshnessService::check() const {
    const DateTime today = clock_.now().toLocal().startOfDay();
    // The lambda reaches db_ through this, so the service must stay alive until the work has run.
    return db_.run([this, today](db::Executor& ex) {
        const LatestDates valued =
            latestDates(ex, "SELECT account_id, max(date) FROM daily_account_valuation_records GROUP BY account_id");
        const LatestDates quoted =
            latestDates(ex, "SELECT asset_id, max(day) FROM quote_records WHERE deleted_at IS NULL GROUP BY asset_id");
        FreshnessReport report;
        for (const auto& account : db::AccountDao(db_).getAll(ex)) {
            if (!account.isActive || account.isArchived) continue;
            report.accounts.push_back(entry(account.id, valued, accountThresholdDays, today));
        }
        for (const auto& asset : db::AssetDao(db_).getAll(ex)) {
            if (!asset.isActive) continue;
            report.assets.push_back(entry(asset.id, quoted, assetThresholdDays, today));
        }
        return report;
    });
}

}  // namespace qv
