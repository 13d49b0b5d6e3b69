#pragma once

#include "core/time/date_time.h"

#include <optional>
#include <string_view>

namespace qv {

// How far back a sync run reaches; one mode applies to every asset of the run.
enum class SyncMode { incremental, backfillHistory };

enum class SyncCategory { active, needsBackfill, needsHistoryBackfill, newSymbol, recentlyClosed, closed };

// Why an asset was not fetched in a run; reports store the member's name.
enum class SyncSkipReason {
    manualPricing,
    cashPlaceholder,
    tooManyErrors,
    noQuoteWindow,
    noDataForRange,
    syncInProgress
};

std::string_view syncModeName(SyncMode mode);
std::string_view syncCategoryName(SyncCategory category);
std::string_view syncSkipReasonName(SyncSkipReason reason);

// What the planner knows of one asset. Quote dates are those of the source being planned.
struct SyncPlanningInputs {
    bool isOpen = true;
    std::optional<DateTime> positionClosedDate;
    std::optional<DateTime> firstActivityDate;
    std::optional<DateTime> lastActivityDate;
    std::optional<DateTime> firstQuoteDate;
    std::optional<DateTime> lastQuoteDate;
};

// The first and the last day to ask the market-data client for.
struct SyncWindow {
    DateTime start;
    DateTime end;
    bool operator==(const SyncWindow&) const = default;
};

// `now` is the caller's today; nothing here reads a clock. Days are UTC midnights of a value's own
// calendar date.
SyncCategory determineSyncCategory(const SyncPlanningInputs& inputs, const DateTime& now);
// None for a closed asset.
std::optional<SyncWindow> calculateSyncWindow(SyncCategory category, const SyncPlanningInputs& inputs,
                                              const DateTime& now);
std::optional<SyncWindow> calculateIncrementalWindow(const SyncPlanningInputs& inputs, const DateTime& now);
// For currency pairs: a short catch-up while the stored rates are recent, else a reach back before the
// ledger's first activity (or five years).
SyncWindow calculateFxIncrementalWindow(const std::optional<DateTime>& earliestActivity,
                                        const std::optional<DateTime>& lastQuoteDay, const DateTime& now);

}  // namespace qv
