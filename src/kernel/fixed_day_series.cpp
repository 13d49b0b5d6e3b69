#include "kernel/fixed_day_series.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/money/decimal.h"

namespace qv {

namespace {

// The largest magnitude m with m × 10^k <= INT64_MAX, by k.
constexpr auto kFitBounds = [] {
    std::array<std::uint64_t, 19> out{};
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::uint64_t>(INT64_MAX) / static_cast<std::uint64_t>(kernel_detail::kPow10[k]);
    return out;
}();

// The most places u × 10^-scale takes with its unscaled integer within 64 bits (|u| <= INT64_MAX).
std::int32_t widestScale(std::int64_t u, std::int32_t scale) {
    const std::uint64_t m = u < 0 ? static_cast<std::uint64_t>(-u) : static_cast<std::uint64_t>(u);
    // The largest k with m × 10^k <= INT64_MAX, by comparison with the bounds of each k.
    const auto& bounds = kFitBounds;
    // m < 2^bits, so m × 10^k fits for every k <= (63 - bits) × log10(2) (1233 / 4096 lies just
    // below it): the walk starts there and takes a step or two.
    const int bits = m == 0 ? 0 : 64 - __builtin_clzll(m);
    std::int32_t extra = std::min<std::int32_t>(18, ((63 - bits) * 1233) >> 12);
    while (extra < 18 && m <= bounds[static_cast<std::size_t>(extra + 1)]) ++extra;
    return scale + extra;
}

}  // namespace

FixedDaySeriesBuilder::FixedDaySeriesBuilder(std::int64_t firstDay, std::size_t days) {
    out_.firstDay = firstDay;
    out_.values.assign(days, FixedDaySeries::kNotReady);
    out_.states.assign(days, FixedDaySeries::absent);
}

void FixedDaySeriesBuilder::grow(std::size_t runs) {
    const std::size_t capacity = std::max({runs, capacity_ * 2, std::size_t{16}});
    std::unique_ptr<Run[]> grown(new Run[capacity]);
    std::copy(runs_.get(), runs_.get() + used_, grown.get());
    runs_ = std::move(grown);
    capacity_ = capacity;
}

// The scale at which most days fit (the smallest of equals), among the scales of the values.
std::int32_t FixedDaySeriesBuilder::bestScale(std::vector<std::int32_t>& widest) const {
    std::int32_t most = std::numeric_limits<std::int32_t>::min();
    for (std::size_t r = 0; r < used_; ++r) {
        const Run& run = runs_[r];
        if (run.usable) most = std::max(most, run.scale);
    }
    if (most == std::numeric_limits<std::int32_t>::min()) return 0;
    // When every value fits the longest scale (closes of up to so many places mostly do), that scale
    // holds every day, and any shorter one misses the days of the longest.
    bool allFit = true;
    for (std::size_t r = 0; r < used_; ++r) {
        const Run& run = runs_[r];
        if (!run.usable) continue;
        const std::int32_t extra = most - run.scale;
        const std::uint64_t m = run.u < 0 ? static_cast<std::uint64_t>(-run.u) : static_cast<std::uint64_t>(run.u);
        if (extra > 18 || m > kFitBounds[static_cast<std::size_t>(extra)]) {
            allFit = false;
            break;
        }
    }
    if (allFit) return most;
    widest.resize(used_);
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    for (std::size_t i = 0; i < used_; ++i) {
        if (!runs_[i].usable) continue;
        widest[i] = widestScale(runs_[i].u, runs_[i].scale);
        low = std::min(low, runs_[i].scale);
        high = std::max(high, widest[i]);
    }
    if (low > high) return 0;
    std::size_t best = 0;
    std::int32_t bestScale = 0;
    constexpr std::int64_t kCountedScales = 256;
    if (static_cast<std::int64_t>(high) - low < kCountedScales) {
        // The days that fit each scale, as running sums of the days that begin and stop fitting there.
        const auto width = static_cast<std::size_t>(high - low) + 2;
        std::vector<std::int64_t> delta(width, 0);
        std::vector<char> isScale(width, 0);
        for (std::size_t r = 0; r < used_; ++r) {
            const Run& run = runs_[r];
            if (!run.usable) continue;
            const auto from = static_cast<std::size_t>(run.scale - low);
            const auto to = static_cast<std::size_t>(widest[r] - low) + 1;
            delta[from] += run.end - run.first;
            delta[to] -= run.end - run.first;
            isScale[from] = 1;
        }
        std::int64_t fits = 0;
        for (std::size_t i = 0; i + 1 < width; ++i) {
            fits += delta[i];
            // Ascending, so the first of equals is the smallest.
            if (isScale[i] && static_cast<std::size_t>(fits) > best) {
                best = static_cast<std::size_t>(fits);
                bestScale = low + static_cast<std::int32_t>(i);
            }
        }
        return bestScale;
    }
    // Scales far apart: each value's scale is tried against every value.
    std::vector<std::int32_t> scales;
    for (std::size_t r = 0; r < used_; ++r) {
        const Run& run = runs_[r];
        if (run.usable) scales.push_back(run.scale);
    }
    std::sort(scales.begin(), scales.end());
    scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
    for (const std::int32_t at : scales) {
        std::size_t fits = 0;
        for (std::size_t r = 0; r < used_; ++r) {
            const Run& run = runs_[r];
            if (run.usable && run.scale <= at && at <= widest[r]) fits += run.end - run.first;
        }
        if (fits > best) {
            best = fits;
            bestScale = at;
        }
    }
    return bestScale;
}

FixedDaySeries FixedDaySeriesBuilder::build() {
    // A day of a longer scale than the series', or too large for it, is left exact.
    std::vector<std::int32_t> widest;
    const std::int32_t scale = bestScale(widest);
    const bool allFit = widest.empty();  // every usable run fits the series' scale
    out_.scale = scale;
    std::int64_t* values = out_.values.data();
    std::uint8_t* states = out_.states.data();
    // In locals, which the stores to the days cannot alias. No ready value is INT64_MIN.
    bool nonNegative = true;
    std::int64_t maxReady = std::numeric_limits<std::int64_t>::min();
    for (std::size_t r = 0; r < used_; ++r) {
        const Run& run = runs_[r];
        if (!run.usable || (!allFit && (run.scale > scale || scale > widest[r]))) {
            for (std::uint32_t i = run.first; i < run.end; ++i) states[i] = FixedDaySeries::exact;
            continue;
        }
        const std::int64_t value =
            run.u * static_cast<std::int64_t>(kernel_detail::kPow10[static_cast<std::size_t>(scale - run.scale)]);
        nonNegative = nonNegative && value >= 0;
        maxReady = std::max(maxReady, value);
        for (std::uint32_t i = run.first; i < run.end; ++i) {
            values[i] = value;
            states[i] = FixedDaySeries::ready;
        }
    }
    out_.nonNegative = nonNegative;
    out_.maxReady = maxReady == std::numeric_limits<std::int64_t>::min() ? 0 : maxReady;
    used_ = 0;
    return std::move(out_);
}

FixedDaySeries makeFixedDaySeries(std::int64_t firstDay, const std::vector<const Decimal*>& values) {
    const std::size_t n = values.size();
    FixedDaySeriesBuilder builder(firstDay, n);
    // Days come in runs of one value (a quote or a rate carried over days without one).
    for (std::size_t i = 0; i < n;) {
        const Decimal* value = values[i];
        std::size_t end = i + 1;
        while (end < n && values[end] == value) ++end;
        if (value != nullptr) builder.add(i, end, *value);
        i = end;
    }
    return builder.build();
}

}  // namespace qv
