#pragma once

// Refold planning: from what changed (the pending markers) and what is cached, which accounts a run
// refolds and from which day, closed over the transfer groups and the keyframe seeds it replays from;
// then what such a refold reads of the ledger. Pure functions; no input is changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/local_date.h"
#include "kernel/ordered_map.h"
#include "portfolio/application/projection_markers.h"

namespace qv {

struct ActivityRecord;
struct AssetRecord;
class QuoteRows;

// Transfer and exchange legs on their earliest possible kernel day: the earlier of the day the machine
// shows and the day the configured zone shows, so a refold that takes a leg in never starts too late.
std::vector<TransferLeg> transferLegs(const std::vector<ActivityRecord>& activities, const std::string& timezone);

// Only a plan made purely of quote markers asks whether the cache can be revalued; the answer decodes
// the cached snapshots, so it is not asked otherwise.
bool revalueMatters(bool hasCache, const std::vector<ProjectionMarker>& markers);

// The ledger's transfer legs, asked for at most once and only by a plan that refolds (finding them
// walks every activity).
using TransferLegsSource = std::function<std::vector<TransferLeg>()>;

struct RefoldPlan {
    MarkerProjectionPlan plan;
    std::shared_ptr<const std::vector<TransferLeg>> legs;  // set when the plan refolds
};

// The plan of a run: the least work that covers the markers given the cache, a refold closed over the
// transfer groups of its accounts. `inputs.transferLegs` is not read: the legs come from `findLegs`.
RefoldPlan planRun(const ProjectionPlanInputs& inputs, const TransferLegsSource& findLegs);

// The plan again after a revaluation could not be made: the markers' work without revaluing, a
// revaluation still asked for becoming a full run. `legs` are those found before, if any.
RefoldPlan planWithoutRevalue(const std::vector<std::string>& accountIds, const HoldersByAsset& holders,
                              const std::vector<ProjectionMarker>& markers,
                              std::shared_ptr<const std::vector<TransferLeg>> legs, const TransferLegsSource& findLegs);

// The plan as the kernel replays it: each account from the day after its seed's day, from the
// beginning without a seed.
using SeedDayOfAccount = std::function<std::optional<LocalDate>(const std::string& accountId)>;
MarkerProjectionPlan replayedPlan(const MarkerProjectionPlan& plan, const SeedDayOfAccount& seedDay);

// Takes into `plan` what closing its replayed days over the transfer groups added: an account, or an
// earlier day of one. Whether anything was.
bool takeClosure(MarkerProjectionPlan& plan, const MarkerProjectionPlan& replayed, const MarkerProjectionPlan& closed);

// The day of the keyframe an account's refold starts from, the last one before `before`; none when it
// has none.
using SeedDayOf = std::function<std::optional<LocalDate>(const std::string& accountId, LocalDate before)>;

struct SeedRounds {
    MarkerProjectionPlan plan;                             // grown until its replayed days are closed
    std::vector<std::pair<std::string, LocalDate>> asked;  // per account, the day its seed lies before
    std::vector<bool> dated;                               // whether a seed day was found for each asked
};

// Each refolded account replays from the day after its seed, which may lie before its start day. A
// transfer leg it replays needs the other leg's account in the same run, replayed from that leg's day
// at the latest (the kernel pairs legs within one request), so the plan is closed over the groups at
// the replayed days, and seeds are asked for again until nothing changes. A seed is asked for once
// per account and day.
SeedRounds seedRounds(MarkerProjectionPlan plan, const std::vector<std::string>& accountIds,
                      const std::vector<TransferLeg>& legs, const SeedDayOf& dayOf);

// ---- what a refold reads ----

// The assets whose quotes a run of some accounts reads: those their activities name (every position
// they ever hold, a seed's included, comes from one) and the FX pairs. A refold takes its facts from
// the whole ledger, so the other assets' quotes would only be normalised and resolved for nothing.
std::unordered_set<std::string_view> assetsValuing(const std::vector<ActivityRecord>& activities,
                                                   const std::vector<std::size_t>& picked,
                                                   const std::vector<AssetRecord>& assets);

// The positions of the rows a refold of some accounts reads: those of the given assets and, when the
// refold replays from a day (`fromMicros`), only what it can ask for from there on. It reads an asset's
// price on those days and, on the first of them, the last valid price before: older rows would only
// be normalised. The cut keeps a margin for the kernel's time zone, and an asset keeps its rows from
// two days before its last valid row ahead of the cut. Splits before the replayed days do not change
// a price factor on them, so whether the older closes reflect those splits does not matter.
std::shared_ptr<const std::vector<std::size_t>> rowsRead(const QuoteRows& rows,
                                                         const std::unordered_set<std::string_view>& assetIds,
                                                         std::optional<std::int64_t> fromMicros);

// The first instant a refold whose accounts all start from a seed reads rows for: its earliest
// replayed day, less three days for the time zones. None when an account replays from its beginning.
std::optional<std::int64_t> replayedFrom(const std::unordered_set<std::string>& run,
                                         const InsertionOrderedMap<LocalDate>& starts);

// The picked activities a refold whose accounts all replay from seeds reads, `fromMicros` being its
// first instant (replayedFrom). What lies before it only built the books the seeds hold, and is not
// replayed, valued or counted in flows; it is left out, but for what reaches the replayed days:
// every member of a transfer group with a member from there on, conversions and splits (they pair
// and adjust across days), and types the kernel does not take alone. Kept as well, per refolded
// account, is its latest earlier activity that makes an event: a book starts at its replayed day
// only when its first event lies before it, as in a full run.
std::vector<std::size_t> replayedActivities(const std::vector<ActivityRecord>& all,
                                            const std::vector<std::size_t>& picked, const std::vector<char>& inRun,
                                            std::int64_t fromMicros);

}  // namespace qv
