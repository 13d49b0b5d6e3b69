#pragma once

// Invalidation markers as the pipeline reads them, the kinds of work a run can do, and the plan that
// the planner makes of the markers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/local_date.h"
#include "kernel/ordered_map.h"

namespace qv {

// One pending row of projection_state_records.
struct ProjectionMarker {
    std::string scope;
    LocalDate dirtyFrom;
    std::int64_t version = 0;

    bool isAll() const { return scope == "@all"; }
    // The text after the first ":" of an "a:", "q:" or "fx:" scope; absent otherwise.
    std::optional<std::string> assetId() const;
    // scope + "@" + day + "#" + version.
    std::string toString() const;

    bool operator==(const ProjectionMarker&) const = default;
};

enum class ProjectionWork : std::uint8_t { none, factsOnly, revalue, refoldAccounts, full };

// The bare member name ("refoldAccounts").
std::string_view memberName(ProjectionWork work);
// "ProjectionWork.refoldAccounts".
std::string toString(ProjectionWork work);

struct MarkerProjectionPlan {
    ProjectionWork work = ProjectionWork::none;
    std::string reason;
    std::vector<std::string> accounts;          // without repeats, in the order they were met
    InsertionOrderedMap<LocalDate> startDates;  // account id → first day to recompute
    std::vector<std::string> assets;            // assets whose quotes changed, without repeats
    std::optional<LocalDate> from;              // the earliest changed quote day

    static MarkerProjectionPlan of(ProjectionWork work, std::string reason) {
        MarkerProjectionPlan p;
        p.work = work;
        p.reason = std::move(reason);
        return p;
    }
};

// The day from which a change means "from the beginning".
inline constexpr LocalDate kProjectionEpoch = LocalDate::fromEpochDay(0);

}  // namespace qv
