/*
 * Stores contribution limits and works out how much of one the account's inflows have used. Writes
 * put the row change and its outbox event in one transaction, so neither is kept without the
 * other. Usage is not stored: each call reads the activities and exchange rates again, filters
 * them through the inflow rule and sums them in the limit's currency.
 */
#include "features/limits/data/contribution_limit_repository.h"

#include "core/database/tables/activity_records.h"
#include "core/fx/fx_service.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {

// Shared by the watched and the one-time list, so both hide soft-deleted limits and agree on the
// order.
constexpr const char* kLiveOrdered = "WHERE deleted_at IS NULL ORDER BY period_start DESC, name ASC";

// Decides by type whether an activity is an inflow. A deposit counts regardless of the external
// flag, a credit only when flagged external, and a missing flag reads as not external. Types not
// named here do not count.
bool counts(const ActivityRecord& a) {
    const bool external = a.isExternal.value_or(false);
    if (a.type == "deposit") return true;
    if (a.type == "credit") return external;
    if (a.type == "transfer_in") {
        // One leg of a linked transfer moves money between own accounts: only an external one is an inflow.
        const bool linked = a.sourceGroupId && !isBlank(*a.sourceGroupId);
        // A blank group id is no link, so a transfer_in with "  " counts even when it is not
        // external.
        return !linked || external;
    }
    return false;
}

}  // namespace

double ContributionLimitUsage::progress() const {
    // Also keeps the division below from meeting a zero limit. Otherwise 1000 of 5000 gives 0.2,
    // and 250 of 100 is capped at 1.
    if (limit.limitAmount.sign() <= 0) return 0.0;
    return std::clamp(Rational::quotient(used, limit.limitAmount).toDouble(), 0.0, 1.0);
}

ContributionLimitRepository::ContributionLimitRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), outbox_(db, clock) {}

db::WatchHandle ContributionLimitRepository::watchAll(
    std::function<void(const std::vector<ContributionLimitRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<ContributionLimitRecord>>(
        [](db::Executor& ex) { return ex.selectRows<ContributionLimitRecord>(kLiveOrdered); },
        {ContributionLimitRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

QFuture<std::vector<ContributionLimitRecord>> ContributionLimitRepository::getAll() const {
    return db_.run([](db::Executor& ex) { return ex.selectRows<ContributionLimitRecord>(kLiveOrdered); });
}

QFuture<void> ContributionLimitRepository::save(std::string accountId, std::string currency,
                                                std::optional<std::string> id, Decimal limitAmount, std::string name,
                                                DateTime periodEnd, DateTime periodStart) {
    return db_.run([=, this](db::Executor& ex) {
        const DateTime now = clock_.nowUtc();
        // The lookup does not filter on deleted_at, so saving over a soft-deleted limit still
        // finds its original creation time.
        const auto stored = id ? ex.selectOne<ContributionLimitRecord>("WHERE id = ?", {*id}) : std::nullopt;
        const std::string rowId = id ? *id : newUuidV4();
        ex.transaction([&] {
            ContributionLimitRecordsCompanion c;
            c.id = rowId;
            c.accountId = accountId;
            c.name = trim(name);
            c.periodStart = periodStart;
            c.periodEnd = periodEnd;
            c.limitAmount = limitAmount;
            c.currency = toUpperCase(currency);
            // The upsert writes the whole record, so a save clears notes the row had.
            c.notes = std::nullopt;
            c.createdAt = stored ? stored->createdAt : now;
            c.updatedAt = now;
            c.deletedAt = std::nullopt;
            ex.upsert(c);
            // The event is built from the row as stored, read back inside the same transaction.
            if (const auto row = ex.selectOne<ContributionLimitRecord>("WHERE id = ?", {rowId}))
                outbox_.recordContributionLimit(ex, *row);
        });
    });
}

QFuture<void> ContributionLimitRepository::remove(std::string id) {
    return db_.run([=, this](db::Executor& ex) {
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            ContributionLimitRecordsCompanion c;
            c.deletedAt = now;
            c.updatedAt = now;
            ex.update(c, "id = ?", {id});
            outbox_.recordDelete(ex, SyncEntity::contributionLimit, id);
        });
    });
}

QFuture<ContributionLimitUsage> ContributionLimitRepository::usage(ContributionLimitRecord limit) const {
    return db_.run([this, limit = std::move(limit)](db::Executor& ex) {
        // A calendar-year period ends at the local midnight of 31 December: an inflow later that day (from an
        // import or a mail) still belongs to the year, so the period covers whole local days.
        const DateTime from = limit.periodStart.toLocal().startOfDay();
        // The upper bound is exclusive: a period ending 31 December runs until local midnight of 1
        // January, so 23:59:59 on the 31st counts and 00:00 does not.
        const DateTime until = limit.periodEnd.toLocal().startOfDay().addCalendarDays(1);
        const auto activities = ex.selectRows<ActivityRecord>(
            "WHERE deleted_at IS NULL AND account_id = ? AND status = 'posted' AND activity_date >= ? AND "
            "activity_date < ? ORDER BY rowid",
            {limit.accountId, from.toUnixSeconds(), until.toUnixSeconds()});
        // Rates are loaded once, before the loop, so all activities of one call are converted from
        // the same set.
        const FxService fx(db_, FxService::loadRates(db_, ex));
        ContributionLimitUsage out;
        out.limit = limit;
        const std::string to = toUpperCase(limit.currency);
        for (const ActivityRecord& a : activities) {
            if (!counts(a)) continue;
            // Activities with no amount, zero or a negative amount add nothing and do not report
            // their currency either.
            if (!a.amount || a.amount->sign() <= 0) continue;
            const std::string currency = toUpperCase(a.currency);
            // Stays empty when no rate is found. With EUR to USD at 1.1, 100 EUR adds 110.
            std::optional<Decimal> converted;
            if (currency == to)
                converted = *a.amount;
            else if (const auto rate = fx.rate(currency, to, a.activityDate))
                converted = *a.amount * *rate;
            if (converted) {
                out.used += *converted;
            } else if (std::find(out.unconvertedCurrencies.begin(), out.unconvertedCurrencies.end(), currency) ==
                       out.unconvertedCurrencies.end()) {
                // An amount without a rate is left out of the sum, and its currency is listed once
                // however many activities use it.
                out.unconvertedCurrencies.push_back(currency);
            }
        }
        out.remaining = limit.limitAmount - out.used;
        return out;
    });
}

}  // namespace qv
