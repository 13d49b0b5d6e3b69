/*
 * Turns lists of quotes, exchange rates and activities into lookups by asset or currency pair and
 * day. Quotes become one sorted list with an index range per asset; a rate is found by planning
 * the pair, walking from currency to currency and multiplying the legs, with plans, walks and
 * daily results remembered behind one mutex. Split activities are filtered, clustered into events
 * and then tested against the closes around them, so the quotes have to be in place before the
 * adjusted splits are worked out. Those adjusted splits in turn feed a table of price factors,
 * built on the first request.
 */
#include "kernel/surfaces.h"
#include "kernel/surfaces_reuse.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/fx_surface_builder.h"
#include "kernel/kernel_decimal.h"

namespace qv {

namespace {

// Index of the first day > target in an ascending list.
std::size_t upperBound(const std::int32_t* begin, const std::int32_t* end, std::int64_t target) {
    // The result is also the number of days on or before the target, so the one before it is the
    // latest such day. For days 10, 12 and 15, target 12 gives 2 and target 9 gives 0, meaning
    // none.
    return static_cast<std::size_t>(
        std::upper_bound(begin, end, target,
                         [](std::int64_t t, std::int32_t d) { return t < static_cast<std::int64_t>(d); }) -
        begin);
}

}  // namespace

// ---- QuoteSurface -------------------------------------------------------------------------------

namespace {

// Builds a surface in slices; the synchronous and event-loop forms differ only in the scheduler.
QuoteSurface buildQuoteSurface(const ImmutableList<QuoteObservation>& observations, YieldingKernelScheduler* scheduler,
                               const KernelProgressCallback& onProgress);

}  // namespace

class QuoteSurfaceBuilder {
public:
    // Checks the order, sorts only if it must, then makes one pass that fills the days and closes
    // a range at each change of asset. A null scheduler means no checkpoints and no progress
    // reports.
    static QuoteSurface build(const ImmutableList<QuoteObservation>& observations, YieldingKernelScheduler* scheduler,
                              const KernelProgressCallback& onProgress) {
        const std::size_t n = observations.size();
        // Canonical observations are already sorted by asset and day with one per day; then the
        // surface shares their list. Anything else is put in that order first, later ones winning.
        auto inOrder = [](const QuoteObservation& a, const QuoteObservation& b) {
            // Strictly less: two observations of one asset on one day are not in order, so a
            // duplicate sends the whole list through the sort, where it is merged.
            if (a.assetId == b.assetId) return a.day < b.day;
            return compareUtf16(a.assetId, b.assetId) < 0;
        };
        bool canonical = true;
        if (n > 0 && observations.adjacent(0, n)) {
            // One buffer: walked by pointer, without the list's run bookkeeping per step.
            const QuoteObservation* items = &*observations.begin();
            for (std::size_t i = 1; canonical && i < n; ++i) canonical = inOrder(items[i - 1], items[i]);
        } else {
            // Here a trails b by one step. The break keeps the end iterator from being
            // dereferenced once b has passed the last observation.
            for (auto b = observations.begin(), a = b; canonical && b != observations.end(); a = b) {
                if (++b == observations.end()) break;
                canonical = inOrder(*a, *b);
            }
        }
        QuoteSurface surface;
        if (canonical) {
            surface.observations_ = observations;
        } else {
            // Positions are sorted instead of the observations themselves. The sort is stable, so
            // duplicates stay in input order and the last of them overwrites the others below. The
            // comparison has to agree with inOrder above.
            std::vector<std::uint32_t> order(n);
            std::iota(order.begin(), order.end(), 0u);
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                const QuoteObservation& a = observations[x];
                const QuoteObservation& b = observations[y];
                if (a.assetId != b.assetId) return compareUtf16(a.assetId, b.assetId) < 0;
                return a.day < b.day;
            });
            std::vector<QuoteObservation> sorted;
            sorted.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const QuoteObservation& o = observations[order[i]];
                // Duplicates are neighbours after the sort, so looking at the last one kept is
                // enough: closes of 100 and then 101 for one asset and day leave 101.
                if (!sorted.empty() && sorted.back().assetId == o.assetId && sorted.back().day == o.day) {
                    sorted.back() = o;  // later input wins
                } else {
                    sorted.push_back(o);
                }
            }
            surface.observations_ = std::move(sorted);
        }

        const ImmutableList<QuoteObservation>& list = surface.observations_;
        const std::size_t m = list.size();
        // Runs parallel to the observations: days_[i] is the day of observation i, so an index
        // found by searching the days can be used in either list.
        surface.days_.resize(m);
        std::size_t start = 0;
        bool adjacent = true;  // each asset's observations in one buffer
        // Used only when the list is not one buffer. It advances once per observation and lives
        // outside the slices, so it stays in step with i across their boundaries.
        auto at = list.begin();
        const bool oneBuffer = m > 0 && list.adjacent(0, m);
        const QuoteObservation* items = oneBuffer ? &*list.begin() : nullptr;
        for (std::size_t sliceStart = 0; sliceStart < m; sliceStart += kObservationSlice) {
            const std::size_t sliceEnd = std::min(m, sliceStart + kObservationSlice);
            for (std::size_t i = sliceStart; i < sliceEnd; ++i) {
                const QuoteObservation& o = oneBuffer ? items[i] : *at;
                const QuoteObservation* next = nullptr;
                if (oneBuffer) {
                    if (i + 1 < m) next = &items[i + 1];
                } else if (++at != list.end()) {
                    next = &*at;
                }
                surface.days_[i] = static_cast<std::int32_t>(o.day.epochDay());
                // The last observation of an asset closes its range, which is half open: three
                // observations of one asset and two of the next give 0 to 3 and 3 to 5. The sorted
                // order makes each asset one unbroken run, so it gets one range.
                if (next == nullptr || next->assetId != o.assetId) {
                    surface.ranges_.emplace(o.assetId, QuoteSurface::Range{static_cast<std::uint32_t>(start),
                                                                           static_cast<std::uint32_t>(i + 1)});
                    // A single range split between buffers is enough to have the surface built
                    // again from a flat copy at the end, because observationsOf hands out plain
                    // pointers over a range.
                    adjacent = adjacent && list.adjacent(start, i + 1);
                    start = i + 1;
                }
            }
            // The pause falls between slices, not between assets. The start of the open range is
            // kept outside the loop, so an asset may span several slices.
            if (scheduler != nullptr) {
                reportProgress(onProgress, KernelStage::surfaces, static_cast<int>(sliceEnd), static_cast<int>(m));
                scheduler->checkpoint();
            }
        }
        // An asset's observations are read as one array: a list of runs that splits one is put in one buffer.
        if (!adjacent) return build(ImmutableList<QuoteObservation>(list.toVector()), scheduler, onProgress);
        return surface;
    }
};

namespace {
QuoteSurface buildQuoteSurface(const ImmutableList<QuoteObservation>& observations, YieldingKernelScheduler* scheduler,
                               const KernelProgressCallback& onProgress) {
    return QuoteSurfaceBuilder::build(observations, scheduler, onProgress);
}
}  // namespace

QuoteSurface QuoteSurface::fromObservations(const ImmutableList<QuoteObservation>& observations) {
    return buildQuoteSurface(observations, nullptr, {});
}

QuoteSurface QuoteSurface::fromObservationsAsync(const ImmutableList<QuoteObservation>& observations,
                                                 YieldingKernelScheduler& scheduler,
                                                 const KernelProgressCallback& onProgress) {
    return buildQuoteSurface(observations, &scheduler, onProgress);
}

// Null means the asset has no observations; a range that exists is never empty. The pointer leads
// into the surface's own table.
const QuoteSurface::Range* QuoteSurface::rangeOf(std::string_view assetId) const {
    auto it = ranges_.find(std::string(assetId));
    return it == ranges_.end() ? nullptr : &it->second;
}

const QuoteObservation* QuoteSurface::latestOnOrBefore(std::string_view assetId, LocalDate date) const {
    const Range* r = rangeOf(assetId);
    if (r == nullptr) return nullptr;
    // The search covers the asset's part only, so k counts from the start of its range. With range
    // 3 to 5 holding days 10 and 12, day 11 gives k = 1 and so observation 3; day 9 gives 0,
    // nothing early enough.
    const std::size_t k = upperBound(days_.data() + r->begin, days_.data() + r->end, date.epochDay());
    if (k == 0) return nullptr;
    return &observations_[r->begin + k - 1];
}

const QuoteObservation* QuoteSurface::previousBefore(std::string_view assetId, LocalDate date) const {
    // Stepping back one day leaves out an observation on the date itself, while still reaching
    // back as far as needed.
    return latestOnOrBefore(assetId, date.addDays(-1));
}

std::vector<std::pair<std::int64_t, Decimal>> QuoteSurface::positiveCloses(std::string_view assetId) const {
    std::vector<std::pair<std::int64_t, Decimal>> out;
    const Range* r = rangeOf(assetId);
    if (r == nullptr) return out;
    out.reserve(r->end - r->begin);
    // The range is in day order and the filter keeps that order, which quotesAppearSplitAdjusted
    // needs for its binary search.
    for (std::uint32_t i = r->begin; i < r->end; ++i) {
        if (observations_[i].close.sign() > 0) out.emplace_back(days_[i], observations_[i].close);
    }
    return out;
}

bool QuoteSurface::hasQuotes(std::string_view assetId) const {
    return rangeOf(assetId) != nullptr;
}

std::pair<const QuoteObservation*, const QuoteObservation*> QuoteSurface::observationsOf(
    std::string_view assetId) const {
    const Range* r = rangeOf(assetId);
    // Two null pointers stand for an asset without observations; otherwise the second pointer is
    // one past the last observation.
    if (r == nullptr) return {nullptr, nullptr};
    const QuoteObservation* first = &observations_[r->begin];  // the asset's observations lie side by side
    return {first, first + (r->end - r->begin)};
}

// ---- FxSurface ----------------------------------------------------------------------------------

// What a pair of code texts comes down to, worked out once per pair.
struct FxPairPlan {
    // With none the pair has no rate on any date; with constant the factor is the whole answer;
    // only path uses the two currency indexes and looks at the day.
    enum class Kind : std::uint8_t { none, constant, path };
    Kind kind = Kind::none;
    std::uint32_t from = 0;  // major currencies, for a path
    std::uint32_t to = 0;
    Decimal factor{1};  // minor-unit factors of both sides (the rate itself for a constant)
    // False when the factor is 1, so that a lookup can return the path's rate as it stands.
    bool scaled = false;
};

// Path results of one pair for 256 consecutive days: lookups of neighbouring days share a block.
struct FxPathBlock {
    static constexpr int kShift = 8;
    static constexpr std::int64_t kSize = std::int64_t{1} << kShift;
    std::array<std::optional<RateWithAge>, kSize> results;
    // Needed beside the results because an empty result is itself an answer, no rate, and must not
    // be taken for a day not looked up yet.
    std::array<bool, kSize> known{};
};

// Readers take the mutex shared and writers take it alone, while the work of finding an answer is
// done with no lock held. Lookups keep pointers to entries after unlocking: this holds because an
// unordered_map does not move its elements when it grows and nothing here is erased.
struct FxSurface::Memo {
    std::shared_mutex mutex;
    // By pair and day block; blocks are never freed, so results keep their address.
    std::unordered_map<std::uint64_t, std::unordered_map<std::int64_t, std::unique_ptr<FxPathBlock>>> paths;
    // Counts the days filled in, over all pairs, not the blocks: two days in the same block add 2.
    std::size_t pathCount = 0;
    // The separator keeps pairs apart whose joined texts would be equal, such as "AB" with "C" and
    // "A" with "BC". Codes are not trimmed first, so spellings of one pair may each have an entry.
    std::unordered_map<std::string, FxPairPlan> pairs;  // "from" NUL "to", as asked
    std::unordered_map<std::uint64_t, std::optional<std::vector<std::uint32_t>>> walks;  // by pair
};

FxSurface::FxSurface() : memo_(std::make_shared<Memo>()) {}

std::size_t FxSurface::pathMemoSize() const {
    std::shared_lock lock(memo_->mutex);
    return memo_->pathCount;
}

FxSurface FxSurface::fromObservations(const ImmutableList<FxObservation>& observations) {
    return FxSurfaceBuilder::build(observations, nullptr, {});
}

FxSurface FxSurface::fromObservationsAsync(const ImmutableList<FxObservation>& observations,
                                           YieldingKernelScheduler& scheduler,
                                           const KernelProgressCallback& onProgress) {
    return FxSurfaceBuilder::build(observations, &scheduler, onProgress);
}

std::optional<std::uint32_t> FxSurface::currencyIndex(std::string_view code) const {
    // Matches the code exactly as stored; trimming and the step to the major currency are done by
    // planPair before it asks.
    auto it = currencyIndex_.find(std::string(code));
    if (it == currencyIndex_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FxSurface::neighbours(std::string_view currency) const {
    std::vector<std::string> out;
    if (auto c = currencyIndex(currency)) {
        for (std::uint32_t n : neighbours_[*c]) out.push_back(currencies_[n]);
    }
    return out;
}

// Answers only for a pair observed on that very day, with no nearest day, no chain through other
// currencies and no minor units, unlike rateWithAge.
std::optional<Decimal> FxSurface::storedRate(std::string_view from, std::string_view to, LocalDate date) const {
    auto f = currencyIndex(from);
    auto t = currencyIndex(to);
    if (!f || !t) return std::nullopt;
    auto it = rates_.find(pairKey(*f, *t));
    if (it == rates_.end()) return std::nullopt;
    const Series& s = it->second;
    auto pos = std::lower_bound(s.days.begin(), s.days.end(), static_cast<std::int32_t>(date.epochDay()));
    // The search stops at the first day not before the date, which may be a later one, so equality
    // has to be checked as well as the end.
    if (pos == s.days.end() || *pos != date.epochDay()) return std::nullopt;
    return s.rates[static_cast<std::size_t>(pos - s.days.begin())];
}

// Takes the nearest observation on either side of the day, so a later one can answer too. With
// days 10 and 20, day 15 is a tie and takes 10, day 16 takes 20 with age 4, and day 5 takes 10
// with age 5.
std::optional<RateWithAge> FxSurface::directRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const {
    auto it = rates_.find(pairKey(from, to));
    if (it == rates_.end() || it->second.days.empty()) return std::nullopt;
    const Series& s = it->second;
    const std::size_t after = upperBound(s.days.data(), s.days.data() + s.days.size(), day);
    const bool hasEarlier = after > 0;
    const bool hasLater = after < s.days.size();
    if (hasEarlier) {
        // An observation on the day itself is counted among the earlier ones and gives age 0,
        // which no later one can beat.
        const std::int64_t earlierAge = day - s.days[after - 1];
        if (hasLater) {
            const std::int64_t laterAge = s.days[after] - day;
            // A tie goes to the earlier observation.
            if (laterAge < earlierAge) return RateWithAge{laterAge, s.rates[after]};
        }
        return RateWithAge{earlierAge, s.rates[after - 1]};
    }
    // Reached only when all observations lie after the day. The series is not empty, so after is 0
    // and a valid index.
    return RateWithAge{s.days[after] - day, s.rates[after]};
}

// The caller must hold the mutex, at least shared. Null means the day has not been worked out; a
// pointer to an empty optional means it has, and there is no rate.
const std::optional<RateWithAge>* FxSurface::knownPath(const Memo& memo, std::uint32_t from, std::uint32_t to,
                                                       std::int64_t day) {
    const std::int64_t block = day >> FxPathBlock::kShift;  // floor, also before 1970
    // The slot always lies in 0 to 255: day 300 is block 1, slot 44, and day -1 is block -1, slot
    // 255.
    const auto slot = static_cast<std::size_t>(day - (block << FxPathBlock::kShift));
    auto p = memo.paths.find(pairKey(from, to));
    if (p == memo.paths.end()) return nullptr;
    auto b = p->second.find(block);
    if (b == p->second.end() || !b->second->known[slot]) return nullptr;
    return &b->second->results[slot];
}

// Looks under the shared lock, resolves without a lock, then stores under the exclusive one. The
// result is never null, and the pointer may be read after unlocking because a slot is written only
// once.
const std::optional<RateWithAge>* FxSurface::pathRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const {
    {
        std::shared_lock lock(memo_->mutex);
        if (const auto* known = knownPath(*memo_, from, to, day)) return known;
    }
    // No lock may be held here, since resolvePathRate takes the same mutex, which is not
    // recursive.
    std::optional<RateWithAge> result = resolvePathRate(from, to, day);
    const std::int64_t block = day >> FxPathBlock::kShift;
    const auto slot = static_cast<std::size_t>(day - (block << FxPathBlock::kShift));
    std::unique_lock lock(memo_->mutex);
    std::unique_ptr<FxPathBlock>& b = memo_->paths[pairKey(from, to)][block];
    if (!b) b = std::make_unique<FxPathBlock>();
    // Another thread may have stored this day in the meantime. Its result is kept, as pointers to
    // it may already be in use, and the count is not raised twice.
    if (!b->known[slot]) {
        b->results[slot] = std::move(result);
        b->known[slot] = true;
        ++memo_->pathCount;
    }
    return &b->results[slot];
}

std::optional<RateWithAge> FxSurface::resolvePathRate(std::uint32_t from, std::uint32_t to, std::int64_t day) const {
    if (from == to) return RateWithAge{0, Decimal(1)};
    // The walk does not depend on the day (see pathWalk): it is found once per pair, and a day only
    // multiplies the rates along it, in its order, as the walk itself did. Entries are never removed,
    // so the walk stays where it is.
    const std::optional<std::vector<std::uint32_t>>* walk = nullptr;
    {
        std::shared_lock lock(memo_->mutex);
        auto it = memo_->walks.find(pairKey(from, to));
        if (it != memo_->walks.end()) walk = &it->second;
    }
    if (walk == nullptr) {
        std::optional<std::vector<std::uint32_t>> found = pathWalk(from, to);
        std::unique_lock lock(memo_->mutex);
        // If another thread has added the walk first, try_emplace keeps that one. Both come from
        // the same search over the same data, so they are equal.
        walk = &memo_->walks.try_emplace(pairKey(from, to), std::move(found)).first->second;
    }
    // An absent walk is remembered as well, so two currencies with no connection are searched for
    // only once.
    if (!*walk) return std::nullopt;
    const std::vector<std::uint32_t>& currencies = **walk;
    Decimal rate(1);
    std::int64_t age = 0;
    // Each neighbouring pair in the walk is one leg, and the age is that of the leg farthest from
    // the day: rates 0.9 with age 1 and 0.8 with age 3 give 0.72 with age 3.
    for (std::size_t i = 1; i < currencies.size(); ++i) {
        std::optional<RateWithAge> direct = directRate(currencies[i - 1], currencies[i], day);
        if (!direct) return std::nullopt;  // a walk takes only legs with rates
        rate = normalizeKernelDecimal(rate * direct->rate);
        age = std::max(age, direct->age);
    }
    return RateWithAge{age, std::move(rate)};
}

// Plans the pair once per spelling, then answers from the plan: no rate, a fixed factor, or the
// path's rate for the day times the factor. It may be called from several threads, since all it
// changes sits behind the mutex.
std::optional<RateWithAge> FxSurface::rateWithAge(std::string_view fromCode, std::string_view toCode,
                                                  LocalDate date) const {
    std::string key;
    key.reserve(fromCode.size() + toCode.size() + 1);
    key.append(fromCode).push_back('\0');
    key.append(toCode);
    const FxPairPlan* plan = nullptr;
    const std::optional<RateWithAge>* known = nullptr;
    {
        // One lock for both memos on the usual path.
        std::shared_lock lock(memo_->mutex);
        auto it = memo_->pairs.find(key);
        if (it != memo_->pairs.end()) {
            plan = &it->second;
            // Looked up while the lock is still held, as knownPath requires.
            if (plan->kind == FxPairPlan::Kind::path) known = knownPath(*memo_, plan->from, plan->to, date.epochDay());
        }
    }
    if (plan == nullptr) {
        FxPairPlan made = planPair(fromCode, toCode);
        std::unique_lock lock(memo_->mutex);
        // The plan was made without the lock, so another thread may have stored one already; that
        // one is then used, and it is equal.
        plan = &memo_->pairs.try_emplace(std::move(key), std::move(made)).first->second;
    }
    switch (plan->kind) {
    case FxPairPlan::Kind::none:
        return std::nullopt;
    case FxPairPlan::Kind::constant:
        // Age 0, because the factor follows from the two codes alone and no observation is
        // involved.
        return RateWithAge{0, plan->factor};
    case FxPairPlan::Kind::path:
        break;
    }
    // The pointer known is null when the plan is new or the day has not been asked for; pathRate
    // then resolves and stores the day.
    const std::optional<RateWithAge>& path = known ? *known : *pathRate(plan->from, plan->to, date.epochDay());
    if (!path) return std::nullopt;
    // A path rate is already normalised; the minor-unit factors are exact, so scaling by their
    // product is the same as by each in turn.
    if (!plan->scaled) return path;
    return RateWithAge{path->age, normalizeKernelDecimal(plan->factor * path->rate)};
}

// Gives the rates of a run of days as a list of values and, per day, an index into it, so that
// days resting on the same observations share a value. Days without a rate keep kNone. It reads
// and adds pair plans in the memo, but neither reads nor fills the results by day.
FxDayRates FxSurface::ratesOver(std::string_view fromCode, std::string_view toCode, std::int64_t firstDay,
                                 std::size_t days) const {
    FxDayRates out;
    out.firstDay = firstDay;
    out.index.assign(days, FxDayRates::kNone);
    if (days == 0) return out;
    std::string key;
    key.reserve(fromCode.size() + toCode.size() + 1);
    key.append(fromCode).push_back('\0');
    key.append(toCode);
    FxPairPlan plan;
    bool planned = false;
    {
        std::shared_lock lock(memo_->mutex);
        auto it = memo_->pairs.find(key);
        if (it != memo_->pairs.end()) {
            // A copy, so nothing below depends on the memo or its lock.
            plan = it->second;
            planned = true;
        }
    }
    if (!planned) {
        plan = planPair(fromCode, toCode);
        std::unique_lock lock(memo_->mutex);
        memo_->pairs.try_emplace(std::move(key), plan);
    }
    if (plan.kind == FxPairPlan::Kind::none) return out;
    if (plan.kind == FxPairPlan::Kind::constant) {
        out.values.push_back(plan.factor);
        // All days point at the single value, at index 0.
        std::fill(out.index.begin(), out.index.end(), 0u);
        return out;
    }
    const std::optional<std::vector<const Series*>> legs = pathLegs(plan.from, plan.to);
    // With no route between the currencies the index still holds kNone for each day, which is the
    // answer.
    if (!legs) return out;
    // Each leg's observation of the day is the nearest one, a tie going to the earlier: as the days
    // ascend, a cursor per leg walks its observations. A day whose legs take the observations of the
    // day before has its rate.
    const std::size_t n = legs->size();
    std::vector<std::size_t> after(n, 0);  // the first observation after the day
    // SIZE_MAX is no valid index, so on the first day each leg counts as having taken a new
    // observation.
    std::vector<std::size_t> taken(n, SIZE_MAX);
    for (std::size_t l = 0; l < n; ++l) {
        const Series& s = *(*legs)[l];
        // One binary search places the cursor for the first day. From there it only moves forward,
        // so the whole run passes over a leg's observations at most once.
        after[l] = upperBound(s.days.data(), s.days.data() + s.days.size(), firstDay);
    }
    for (std::size_t i = 0; i < days; ++i) {
        const std::int64_t day = firstDay + static_cast<std::int64_t>(i);
        // True on the first day even when there are no legs, so a value exists before an index is
        // taken from the size of the list.
        bool moved = out.values.empty();
        for (std::size_t l = 0; l < n; ++l) {
            const Series& s = *(*legs)[l];
            const std::size_t count = s.days.size();
            std::size_t a = after[l];
            while (a < count && s.days[a] <= day) ++a;
            after[l] = a;
            // Applies the rule of directRate: with observations on days 10 and 20, days up to 15
            // take the first and day 16 the second. With none on or before the day, a is 0 and the
            // first one is taken; past the end, the last one is.
            std::size_t k = a;
            if (a > 0) {
                k = a - 1;
                if (a < count && s.days[a] - day < day - s.days[a - 1]) k = a;
            }
            if (k != taken[l]) {
                taken[l] = k;
                moved = true;
            }
        }
        // One leg taking a new observation is enough for a new value. It is appended even if it
        // equals an earlier one, so values are not necessarily distinct.
        if (moved) {
            // As the walk through the currencies multiplies its legs, and as a lookup scales the result.
            // 1 × the first leg, normalised, is that leg normalised.
            Decimal rate = n == 0 ? Decimal(1) : normalizeKernelDecimal((*legs)[0]->rates[taken[0]]);
            // The legs are multiplied in the same order as in resolvePathRate, with the scale last
            // as in rateWithAge, so that both ways of asking agree on a day's rate.
            for (std::size_t l = 1; l < n; ++l) rate = multiplyNormalized(rate, (*legs)[l]->rates[taken[l]]);
            if (plan.scaled) rate = multiplyNormalized(plan.factor, rate);
            out.values.push_back(std::move(rate));
        }
        out.index[i] = static_cast<std::uint32_t>(out.values.size() - 1);
    }
    return out;
}

std::optional<std::vector<const FxSurface::Series*>> FxSurface::pathLegs(std::uint32_t from, std::uint32_t to) const {
    const std::optional<std::vector<std::uint32_t>> walk = pathWalk(from, to);
    if (!walk) return std::nullopt;
    std::vector<const Series*> legs;
    // The lookup with at cannot fail, because pathWalk steps only over pairs that have a series
    // with observations. The pointers lead into rates_, so they are good only while the surface
    // stands unchanged.
    for (std::size_t i = 1; i < walk->size(); ++i) legs.push_back(&rates_.at(pairKey((*walk)[i - 1], (*walk)[i])));
    return legs;
}

// Returns the currencies passed through, both ends included, with the fewest legs possible; a
// currency to itself gives just that one. Among routes of equal length, the order of the
// neighbours decides.
std::optional<std::vector<std::uint32_t>> FxSurface::pathWalk(std::uint32_t from, std::uint32_t to) const {
    std::vector<std::uint32_t> walk{from};
    if (from == to) return walk;
    // Breadth first, in the order of each currency's neighbours, taking only the legs with a rate;
    // the target is the answer as soon as it is reached. Whether a leg has a rate does not depend on
    // the day (a stored pair has observations, and the nearest one answers any day), so every day
    // takes this walk.
    std::vector<std::uint32_t> queue;
    queue.reserve(currencies_.size());
    std::vector<std::uint32_t> parent(currencies_.size(), UINT32_MAX);
    std::vector<char> visited(currencies_.size(), 0);
    queue.push_back(from);
    visited[from] = 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t currency = queue[head];
        for (std::uint32_t n : neighbours_[currency]) {
            if (visited[n]) continue;
            auto it = rates_.find(pairKey(currency, n));
            if (it == rates_.end() || it->second.days.empty()) continue;
            // Marked when queued, not when taken from the queue, so a currency enters once and
            // keeps the parent that reached it first, which is what makes the route shortest.
            visited[n] = 1;
            parent[n] = currency;
            if (n == to) {
                walk.clear();
                // The parents lead backwards from the target: for A to B to C this collects C and
                // B, adds A, and the reversal puts them in walking order.
                for (std::uint32_t c = to; c != from; c = parent[c]) walk.push_back(c);
                walk.push_back(from);
                std::reverse(walk.begin(), walk.end());
                return walk;
            }
            queue.push_back(n);
        }
    }
    return std::nullopt;
}

// Reduces both codes to their major currencies and a factor, leaving only the daily rate to be
// looked up. It needs no date, which is why its result can be kept for good. Blank codes leave the
// kind at none.
FxPairPlan FxSurface::planPair(std::string_view fromCode, std::string_view toCode) const {
    FxPairPlan plan;
    const std::string_view from = trimView(fromCode);
    const std::string_view to = trimView(toCode);
    if (from.empty() || to.empty()) return plan;
    // Tested before the currencies are looked up, so a code without any observations still
    // converts to itself, at the default factor of 1.
    if (from == to) {
        plan.kind = FxPairPlan::Kind::constant;
        return plan;
    }
    const std::string fromMajor = normalizeCurrencyCode(from);
    const std::string toMajor = normalizeCurrencyCode(to);
    // A price in pence converts to pounds with 0.01; an amount in pounds to pence with 100.
    const Decimal fromFactor = isMinorUnit(from)
                                   ? divideDecimal(Decimal(1), Decimal(minorUnitMultiplier(from)), kInverseRateScale)
                                   : Decimal(1);
    const Decimal toFactor = isMinorUnit(to) ? Decimal(minorUnitMultiplier(to)) : Decimal(1);
    // The two factors can cancel out: between two minor units of 100 each, 0.01 × 100 is 1, and a
    // path with that factor needs no scaling.
    plan.factor = fromFactor * toFactor;
    // Units of the same major currency differ only by the factor, so no observations are needed.
    if (fromMajor == toMajor) {
        plan.kind = FxPairPlan::Kind::constant;
        return plan;
    }
    auto f = currencyIndex(fromMajor);
    auto t = currencyIndex(toMajor);
    // A currency that appears in no observation leaves the kind at none, although the factor has
    // been set by now.
    if (!f || !t) return plan;
    plan.kind = FxPairPlan::Kind::path;
    plan.from = *f;
    plan.to = *t;
    plan.scaled = plan.factor != Decimal(1);
    return plan;
}

std::optional<Decimal> FxSurface::rate(std::string_view from, std::string_view to, LocalDate date) const {
    auto r = rateWithAge(from, to, date);
    if (!r) return std::nullopt;
    return r->rate;
}

std::optional<Decimal> FxSurface::convert(const Decimal& amount, std::string_view from, std::string_view to,
                                          LocalDate date) const {
    // Compares the texts as given and skips the lookup, so any code converts to itself, even a
    // blank one, for which rate finds nothing. Texts that differ only in surrounding blanks take
    // the longer way and meet a factor of 1.
    if (from == to) return normalizeKernelDecimal(amount);
    auto r = rate(from, to, date);
    if (!r) return std::nullopt;
    return normalizeKernelDecimal(amount * *r);
}

// ---- Splits -------------------------------------------------------------------------------------

int SplitRow::rank() const {
    // The higher rank wins within a cluster in groupSplits: 3 for user changes, missing sources,
    // MANUAL and CSV, 2 for other named sources, 1 for GENERATED. The user's mark is tested first,
    // so an edited generated row ranks 3.
    if (isUserModified) return 3;
    if (!sourceSystem || isBlank(*sourceSystem)) return 3;
    const std::string source = toUpperCase(trimView(*sourceSystem));
    if (source == "MANUAL" || source == "CSV") return 3;
    if (source == "GENERATED") return 1;
    return 2;
}

std::vector<SplitRow> splitRowsFromActivities(const ImmutableList<CanonicalActivity>& activities) {
    std::vector<SplitRow> rows;
    const Decimal one(1);
    for (const CanonicalActivity& a : activities) {
        if (a.type != ActivityType::split || !a.assetId || isBlank(*a.assetId)) continue;
        Decimal ratio;
        // A split ratio that is set is final, even if zero or negative: the row is then dropped
        // below, and neither amount nor quantity is tried. The quantity serves only when there is
        // no ratio and no positive amount.
        if (a.splitRatio) {
            ratio = *a.splitRatio;
        } else if (a.amount && a.amount->sign() > 0) {
            ratio = *a.amount;
        } else {
            ratio = a.quantity;
        }
        // A ratio of 1 changes nothing, and one of zero or less cannot scale a price.
        if (ratio.sign() <= 0 || ratio == one) continue;
        rows.push_back(SplitRow{a.id, *a.assetId, a.date, ratio, a.isUserModified, a.sourceSystem, a.updatedAt});
    }
    return rows;
}

// Reduces several records of the same split to one event: the rows of each asset are put in date
// order, runs of neighbouring days form a cluster, and the best row of each supplies date and
// ratio.
std::vector<SplitEvent> groupSplits(const std::vector<SplitRow>& rows) {
    std::vector<std::string> assetOrder;
    std::unordered_map<std::string, std::vector<const SplitRow*>> byAsset;
    for (const SplitRow& row : rows) {
        auto [it, inserted] = byAsset.try_emplace(row.assetId);
        if (inserted) assetOrder.push_back(row.assetId);
        // The groups point into the caller's rows, which must stay as they are until the function
        // returns.
        it->second.push_back(&row);
    }
    // Decides by higher rank, then later update, then smaller activity id. Rows equal in all three
    // are not better than each other, so the earlier one stays the winner.
    auto better = [](const SplitRow* a, const SplitRow* b) {
        const int ra = a->rank();
        const int rb = b->rank();
        if (ra != rb) return ra > rb;
        if (a->updatedAt.microsecondsSinceEpoch() != b->updatedAt.microsecondsSinceEpoch()) {
            return a->updatedAt.microsecondsSinceEpoch() > b->updatedAt.microsecondsSinceEpoch();
        }
        return compareUtf16(a->activityId, b->activityId) < 0;
    };
    std::vector<SplitEvent> events;
    for (const std::string& assetId : assetOrder) {
        std::vector<const SplitRow*>& group = byAsset[assetId];
        std::stable_sort(group.begin(), group.end(),
                         [](const SplitRow* a, const SplitRow* b) { return a->date < b->date; });
        std::size_t i = 0;
        while (i < group.size()) {
            const SplitRow* winner = group[i];
            LocalDate last = group[i]->date;
            std::size_t j = i + 1;
            // Whole calendar days, so a daylight-saving change cannot split a cluster.
            while (j < group.size() && group[j]->date.epochDay() - last.epochDay() <= 1) {
                // The gap is measured from the latest row, not the first, so clusters can chain:
                // days 10, 11 and 12 form one, and day 14 starts another.
                last = group[j]->date;
                if (better(group[j], winner)) winner = group[j];
                ++j;
            }
            // The date comes from the winner too: a generated row on day 10 and a manual one on
            // day 11 give a single event on day 11.
            events.push_back(SplitEvent{assetId, winner->date, winner->ratio});
            i = j;
        }
    }
    // Events were collected asset by asset; this puts them in order of date across all assets,
    // with the asset id deciding within a day.
    std::stable_sort(events.begin(), events.end(), [](const SplitEvent& a, const SplitEvent& b) {
        if (a.date != b.date) return a.date < b.date;
        return compareUtf16(a.assetId, b.assetId) < 0;
    });
    return events;
}

// The difference is measured against b, but never against less than 1, which rules out division by
// zero: 2 against 4 gives 0.5, and 1 against 0.5 also gives 0.5.
Decimal relativeDistance(const Decimal& a, const Decimal& b) {
    const Decimal magnitude = absDecimalValue(b);
    const Decimal one(1);
    return divideDecimal(absDecimalValue(a - b), magnitude > one ? magnitude : one);
}

namespace {

// Asks whether the price step across the split is nearer to no step than to the ratio. For a ratio
// of 4, closes of 100 and 25 give a step of 4 and so false; 100 and 99 give about 1.01 and so
// true. A tie, or a missing close on either side, gives false.
bool appearsAdjusted(const Decimal* before, const Decimal* after, const Decimal& ratio) {
    if (before == nullptr || after == nullptr) return false;
    if (before->sign() <= 0 || after->sign() <= 0) return false;
    const Decimal jump = divideDecimal(*before, *after);
    return relativeDistance(jump, Decimal(1)) < relativeDistance(jump, ratio);
}

bool validSplitRatio(const Decimal& ratio) {
    // With a ratio of 1 the two distances compared in appearsAdjusted would be the same, so the
    // test could say nothing.
    return ratio.sign() > 0 && ratio != Decimal(1);
}

}  // namespace

// The closes must be positive and in ascending order of day, as positiveCloses returns them. A
// close on the split date counts as after the split.
bool quotesAppearSplitAdjusted(const std::vector<std::pair<std::int64_t, Decimal>>& positiveCloses, LocalDate splitDate,
                               const Decimal& ratio) {
    if (!validSplitRatio(ratio)) return false;
    const std::int64_t d = splitDate.epochDay();
    auto firstOnOrAfter =
        std::lower_bound(positiveCloses.begin(), positiveCloses.end(), d,
                         [](const std::pair<std::int64_t, Decimal>& e, std::int64_t day) { return e.first < day; });
    const Decimal* before = firstOnOrAfter == positiveCloses.begin() ? nullptr : &std::prev(firstOnOrAfter)->second;
    const Decimal* after = firstOnOrAfter == positiveCloses.end() ? nullptr : &firstOnOrAfter->second;
    return appearsAdjusted(before, after, ratio);
}

namespace {

// The same test read straight from the surface, without copying the asset's history.
bool surfaceAppearsSplitAdjusted(const QuoteSurface& quotes, const SplitEvent& split) {
    if (!validSplitRatio(split.ratio)) return false;
    auto [begin, end] = quotes.observationsOf(split.assetId);
    if (begin == nullptr) return false;
    const std::int64_t d = split.date.epochDay();
    // The first observation on or after the split date. It may be the end pointer, in which case
    // the later loop finds nothing and the answer is false.
    const QuoteObservation* pivot = std::lower_bound(
        begin, end, d, [](const QuoteObservation& o, std::int64_t day) { return o.day.epochDay() < day; });
    const Decimal* before = nullptr;
    // Steps back before reading, since the pivot itself belongs to the later side. Closes of zero
    // or less are passed over, however far back that leads.
    for (const QuoteObservation* p = pivot; p != begin;) {
        --p;
        if (p->close.sign() > 0) {
            before = &p->close;
            break;
        }
    }
    const Decimal* after = nullptr;
    for (const QuoteObservation* p = pivot; p != end; ++p) {
        if (p->close.sign() > 0) {
            after = &p->close;
            break;
        }
    }
    return appearsAdjusted(before, after, split.ratio);
}

std::vector<SplitEvent> recordedSplitsOf(const SurfacesInput& input) {
    std::vector<SplitRow> rows = splitRowsFromActivities(input.activities);
    // Rows after the as-of date go before the grouping, not after it. Otherwise a row dated the
    // next day could win a cluster and move the split past the as-of date.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const SplitRow& r) { return r.date > input.asOf; }),
               rows.end());
    return groupSplits(rows);
}

void resolveSplits(const SurfacesInput& input, ResolvedSurfaces& out) {
    out.recordedSplits = recordedSplitsOf(input);
    // Reads out.quotes, so the caller must have set the quotes before this is called.
    out.adjustedSplits = adjustedSplitsOf(out.quotes, out.recordedSplits);
}

// Quotes come first, then rates, then splits, each into the same result. The quote and rate builds
// are given the scheduler and the callback; the splits are done in one go after the last
// checkpoint.
ResolvedSurfaces resolve(const SurfacesInput& input, YieldingKernelScheduler& scheduler,
                         const KernelProgressCallback& onProgress) {
    ResolvedSurfaces out;
    scheduler.checkpoint();
    out.quotes = QuoteSurface::fromObservationsAsync(input.quotes, scheduler, onProgress);
    out.fx = FxSurface::fromObservationsAsync(input.fxRates, scheduler, onProgress);
    scheduler.checkpoint();
    resolveSplits(input, out);
    return out;
}

}  // namespace

ResolvedSurfaces resolveSurfaces(const SurfacesInput& input) {
    // Runs the same steps as the asynchronous form, with a scheduler of its own and an empty
    // progress callback.
    YieldingKernelScheduler synchronous;
    return resolve(input, synchronous, {});
}

ResolvedSurfaces resolveSurfacesAsync(const SurfacesInput& input, const KernelProgressCallback& onProgress,
                                      YieldingKernelScheduler& scheduler) {
    return resolve(input, scheduler, onProgress);
}

// Leaves the quotes and the adjusted splits empty, as the test for adjustment needs closes. The
// caller has to supply both before it relies on price factors.
ResolvedSurfaces resolveSurfacesWithoutQuotes(const SurfacesInput& input) {
    ResolvedSurfaces out;
    out.fx = FxSurface::fromObservations(input.fxRates);
    out.recordedSplits = recordedSplitsOf(input);
    return out;
}

std::vector<SplitEvent> adjustedSplitsOf(const QuoteSurface& quotes, const std::vector<SplitEvent>& recordedSplits) {
    std::vector<SplitEvent> adjusted;
    for (const SplitEvent& split : recordedSplits) {
        // Accepted splits keep the order of the recorded ones, so a list from groupSplits stays
        // sorted by date.
        if (surfaceAppearsSplitAdjusted(quotes, split)) adjusted.push_back(split);
    }
    return adjusted;
}

// Takes quotes and rates from the earlier result and reads neither from the input, so it fits only
// when both are unchanged. Splits are worked out afresh, since activities and the as-of date may
// differ.
ResolvedSurfaces resolveSurfacesReusing(const SurfacesInput& input, const ResolvedSurfaces& earlier) {
    ResolvedSurfaces out;
    out.quotes = earlier.quotes;
    out.fx = earlier.fx;
    resolveSplits(input, out);
    return out;
}

// Takes only the rates from the earlier result. The quotes are built again, and the split test
// with them, because new closes can change which splits appear adjusted.
ResolvedSurfaces resolveSurfacesReusingRates(const SurfacesInput& input, const ResolvedSurfaces& earlier) {
    ResolvedSurfaces out;
    out.quotes = QuoteSurface::fromObservations(input.quotes);
    out.fx = earlier.fx;
    resolveSplits(input, out);
    return out;
}

// Returns the product of the ratios of the asset's adjusted splits dated after the given day. With
// a ratio of 2 on day 10 and 3 on day 20, day 5 gives 6, day 10 gives 3 and day 20 gives 1.
Decimal ResolvedSurfaces::splitPriceFactor(std::string_view assetId, LocalDate date) const {
    // The table is built once, on the first call, so adjustedSplits must be final by then: a later
    // change to the list would not show in the factors.
    if (!splitFactors_) {
        auto table = std::make_shared<std::unordered_map<std::string, SplitFactors>>();
        std::unordered_map<std::string, std::vector<const SplitEvent*>> byAsset;
        for (const SplitEvent& s : adjustedSplits) byAsset[s.assetId].push_back(&s);
        for (auto& [id, splits] : byAsset) {
            std::stable_sort(splits.begin(), splits.end(),
                             [](const SplitEvent* a, const SplitEvent* b) { return a->date < b->date; });
            SplitFactors f;
            f.days.resize(splits.size());
            f.factors.resize(splits.size());
            Decimal product(1);
            // Runs from the last split to the first, so that each factor covers its own split and
            // all later ones: ratios 2 and 3 are stored as 6 and 3.
            for (std::size_t i = splits.size(); i-- > 0;) {
                product = product * splits[i]->ratio;
                f.days[i] = splits[i]->date.epochDay();
                f.factors[i] = product;
            }
            table->emplace(id, std::move(f));
        }
        splitFactors_ = std::move(table);
    }
    auto it = splitFactors_->find(std::string(assetId));
    if (it == splitFactors_->end()) return Decimal(1);
    const SplitFactors& f = it->second;
    // Finds the first split strictly after the date, so a price on the split date itself no longer
    // carries that split. Past the last split nothing remains to apply, and the factor is 1.
    auto pos = std::upper_bound(f.days.begin(), f.days.end(), date.epochDay());
    if (pos == f.days.end()) return Decimal(1);
    return f.factors[static_cast<std::size_t>(pos - f.days.begin())];
}

}  // namespace qv
