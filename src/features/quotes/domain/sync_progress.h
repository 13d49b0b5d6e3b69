#pragma once

#include "core/time/date_time.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Stages of a quote sync run, in order.
enum class SyncPhase { probing, syncing, completed, failed };

std::string_view syncPhaseName(SyncPhase phase);

// One snapshot of a running (or finished) quote sync, replaced as a whole on every change.
struct QuoteSyncProgress {
    SyncPhase phase = SyncPhase::probing;
    DateTime startedAt;  // local; fixed for the run
    int total = 0;
    int completed = 0;
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    int quotesSynced = 0;
    std::optional<std::string> currentSymbol;
    std::optional<std::string> currentProvider;
    std::optional<DateTime> finishedAt;
    std::optional<std::string> error;

    // The fields to change; absent ones keep their value (so none of them can be reset to absent).
    struct Changes {
        std::optional<SyncPhase> phase;
        std::optional<int> total;
        std::optional<int> completed;
        std::optional<int> succeeded;
        std::optional<int> failed;
        std::optional<int> skipped;
        std::optional<int> quotesSynced;
        std::optional<std::string> currentSymbol;
        std::optional<std::string> currentProvider;
        std::optional<DateTime> finishedAt;
        std::optional<std::string> error;
    };
    QuoteSyncProgress copyWith(Changes changes) const;

    bool operator==(const QuoteSyncProgress&) const = default;
};

}  // namespace qv
