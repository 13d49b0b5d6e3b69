/*
 * Plans which days of quotes to fetch. An asset is first put into a category from its quote and
 * activity dates, and the category then decides the window; exchange rates have a simpler rule of
 * their own. The planning code keeps no state and takes the current time as an argument, so equal
 * inputs give equal plans. Dates are reduced to whole days before days are added or taken away.
 */
#include "features/quotes/domain/sync_state.h"

namespace qv {

namespace {

// History shorter than this counts as short; a history backfill then fetches a little more.
constexpr int kShortHistoryDays = 358;
// Reaches 14 days beyond the short-history limit, so a history that starts a few days late because
// of missing quotes still passes the check next time.
constexpr int kHistoryWindowDays = 372;
constexpr int kBackfillCheckDays = 45;
// Seven days more than the check needs, which leaves room for days without quotes at the start.
constexpr int kBackfillReachDays = 52;
constexpr int kNewSymbolReachDays = 45;
constexpr int kRecentlyClosedDays = 30;
constexpr int kIncrementalOverlapDays = 5;
constexpr int kMinBackfillSpanDays = 5;
constexpr int kFxRecentDays = 10;
constexpr int kFxDefaultReachDays = 1825;

DateTime dayOf(const DateTime& value) {
    return DateTime::fromEpochDay(value.epochDay(), true);
}

DateTime addDays(const DateTime& value, int64_t days) {
    return DateTime::fromEpochDay(value.epochDay() + days, true);
}

std::optional<DateTime> addDays(const std::optional<DateTime>& value, int64_t days) {
    if (!value) return std::nullopt;
    return addDays(*value, days);
}

// An absent date means no bound, so the other one wins; the result is absent only when both are.
std::optional<DateTime> earlier(const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
    if (!a) return b;
    if (!b) return a;
    return a->isBefore(*b) ? a : b;
}

// Whole days from `from` to `to`, rounded toward zero.
int64_t daysBetween(const DateTime& from, const DateTime& to) {
    return to.difference(from) / kMicrosecondsPerDay;
}

bool withinRecentDays(const std::optional<DateTime>& date, const DateTime& today) {
    // The limit is inclusive: exactly 30 days ago still counts. A date after today gives a
    // negative span and counts too.
    return date && daysBetween(dayOf(*date), today) <= kRecentlyClosedDays;
}

}  // namespace

std::string_view syncModeName(SyncMode mode) {
    switch (mode) {
    case SyncMode::incremental:
        return "incremental";
    case SyncMode::backfillHistory:
        return "backfillHistory";
    }
    return "incremental";
}

std::string_view syncCategoryName(SyncCategory category) {
    switch (category) {
    case SyncCategory::active:
        return "active";
    case SyncCategory::needsBackfill:
        return "needsBackfill";
    case SyncCategory::needsHistoryBackfill:
        return "needsHistoryBackfill";
    case SyncCategory::newSymbol:
        return "newSymbol";
    case SyncCategory::recentlyClosed:
        return "recentlyClosed";
    case SyncCategory::closed:
        return "closed";
    }
    return "closed";
}

std::string_view syncSkipReasonName(SyncSkipReason reason) {
    switch (reason) {
    case SyncSkipReason::manualPricing:
        return "manualPricing";
    case SyncSkipReason::cashPlaceholder:
        return "cashPlaceholder";
    case SyncSkipReason::tooManyErrors:
        return "tooManyErrors";
    case SyncSkipReason::noQuoteWindow:
        return "noQuoteWindow";
    case SyncSkipReason::noDataForRange:
        return "noDataForRange";
    case SyncSkipReason::syncInProgress:
        return "syncInProgress";
    }
    return "noQuoteWindow";
}

// The order of the tests decides: an open asset with short history gets the history backfill even
// if its first activity would also ask for a backfill.
SyncCategory determineSyncCategory(const SyncPlanningInputs& in, const DateTime& now) {
    const DateTime today = dayOf(now);
    if (!in.firstQuoteDate) return SyncCategory::newSymbol;
    // With today 2026-06-15 the limit is 2025-06-22, so a first quote on 2025-06-23 or later is
    // short history.
    if (in.isOpen && in.firstQuoteDate->isAfter(addDays(today, -kShortHistoryDays)))
        return SyncCategory::needsHistoryBackfill;
    // Activity from 2025-03-01 wants quotes back to 2025-01-15; if they begin on 2025-01-16, a
    // backfill is due.
    if (in.firstActivityDate && addDays(*in.firstActivityDate, -kBackfillCheckDays).isBefore(*in.firstQuoteDate))
        return SyncCategory::needsBackfill;
    if (in.isOpen) return SyncCategory::active;
    if (withinRecentDays(in.positionClosedDate, today)) return SyncCategory::recentlyClosed;
    if (withinRecentDays(in.lastActivityDate, today)) return SyncCategory::recentlyClosed;
    return SyncCategory::closed;
}

std::optional<SyncWindow> calculateSyncWindow(SyncCategory category, const SyncPlanningInputs& in,
                                              const DateTime& now) {
    const DateTime today = dayOf(now);
    // For open assets the start is never later than 372 days ago, because earlier() picks the
    // older of the two dates. Others have no such bound.
    const std::optional<DateTime> floor =
        in.isOpen ? std::optional<DateTime>(addDays(today, -kHistoryWindowDays)) : std::nullopt;
    switch (category) {
    case SyncCategory::active:
    case SyncCategory::recentlyClosed: {
        DateTime start = in.lastQuoteDate       ? addDays(*in.lastQuoteDate, -kIncrementalOverlapDays)
                         : in.firstActivityDate ? addDays(*in.firstActivityDate, -kBackfillCheckDays)
                                                : addDays(today, -kBackfillCheckDays);
        // Keeps the start before the end when the last quote lies ahead: with today 06-15 and a
        // last quote on 06-20 the start would be 06-15, and becomes 06-10.
        if (!start.isBefore(today)) start = addDays(today, -kIncrementalOverlapDays);
        return SyncWindow{start, today};
    }
    case SyncCategory::needsBackfill: {
        const DateTime start = earlier(addDays(in.firstActivityDate, -kBackfillReachDays), floor).value_or(today);
        // Ends the day before the first stored quote, so the fetched days join the stored ones
        // without overlap.
        DateTime end = in.firstQuoteDate ? addDays(*in.firstQuoteDate, -1) : today;
        // Also repairs an end that lies before the start, which is possible when a caller passes a
        // category that does not match the dates.
        if (daysBetween(start, end) < kMinBackfillSpanDays) end = addDays(start, kMinBackfillSpanDays);
        return SyncWindow{start, end};
    }
    case SyncCategory::needsHistoryBackfill:
        return SyncWindow{addDays(today, -kHistoryWindowDays), today};
    case SyncCategory::newSymbol: {
        // A first activity 10 days ago gives a start 55 days back for a closed asset, but 372 days
        // back for an open one. With neither date the window is the last 45 days.
        const DateTime start = earlier(addDays(in.firstActivityDate, -kNewSymbolReachDays), floor)
                                   .value_or(addDays(today, -kNewSymbolReachDays));
        return SyncWindow{start, today};
    }
    case SyncCategory::closed:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SyncWindow> calculateIncrementalWindow(const SyncPlanningInputs& inputs, const DateTime& now) {
    // Both steps get the same time, so they agree on which day is today.
    return calculateSyncWindow(determineSyncCategory(inputs, now), inputs, now);
}

SyncWindow calculateFxIncrementalWindow(const std::optional<DateTime>& earliestActivity,
                                        const std::optional<DateTime>& lastQuoteDay, const DateTime& now) {
    const DateTime today = dayOf(now);
    // With today 06-15 a last quote on 06-05 is still recent and gives 05-31 to 06-15. One on
    // 06-04 is not, and the whole range below is fetched again.
    if (lastQuoteDay && !dayOf(*lastQuoteDay).isBefore(addDays(today, -kFxRecentDays)))
        return SyncWindow{addDays(*lastQuoteDay, -kIncrementalOverlapDays), today};
    // Starts 45 days before the first activity, or 1825 days back when there is none.
    const DateTime start =
        earliestActivity ? addDays(*earliestActivity, -kNewSymbolReachDays) : addDays(today, -kFxDefaultReachDays);
    return SyncWindow{start, today};
}

}  // namespace qv
