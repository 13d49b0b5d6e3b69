#include "features/portfolio/domain/kernel/fixed_day_series.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/money/decimal.h"

namespace qv {

namespace {

using Candidate = FixedDaySeriesBuilder::Candidate;

bool fixedDayCandidate(const Decimal& d, Candidate& out) {
    __int128 u;
    if (!d.unscaled128(u) || u > INT64_MAX || u < -INT64_MAX) return false;
    out.u = static_cast<std::int64_t>(u);
    out.scale = d.scale();
    const std::uint64_t m = out.u < 0 ? static_cast<std::uint64_t>(-out.u) : static_cast<std::uint64_t>(out.u);
    // The largest k with m × 10^k <= INT64_MAX, by comparison with the bounds of each k.
    static constexpr auto bounds = [] {
        std::array<std::uint64_t, 19> out{};
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<std::uint64_t>(INT64_MAX) / static_cast<std::uint64_t>(kernel_detail::kPow10[k]);
        return out;
    }();
    // m < 2^bits, so m × 10^k fits for every k <= (63 - bits) × log10(2) (1233 / 4096 lies just
    // below it): the walk starts there and takes a step or two.
    const int bits = m == 0 ? 0 : 64 - __builtin_clzll(m);
    std::int32_t extra = std::min<std::int32_t>(18, ((63 - bits) * 1233) >> 12);
    while (extra < 18 && m <= bounds[static_cast<std::size_t>(extra + 1)]) ++extra;
    out.widest = out.scale + extra;
    return true;
}

}  // namespace

FixedDaySeriesBuilder::FixedDaySeriesBuilder(std::int64_t firstDay, std::size_t days) {
    out_.firstDay = firstDay;
    out_.values.assign(days, FixedDaySeries::kNotReady);
    out_.states.assign(days, FixedDaySeries::absent);
}

void FixedDaySeriesBuilder::add(std::size_t first, std::size_t end, const Decimal& value) {
    if (first >= end) return;
    std::fill(out_.states.begin() + static_cast<std::ptrdiff_t>(first),
              out_.states.begin() + static_cast<std::ptrdiff_t>(end), FixedDaySeries::exact);
    Run run{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end), {}};
    if (!fixedDayCandidate(value, run.candidate)) return;
    // Runs mostly repeat the form of the one before.
    if (lastForm_ >= forms_.size() || forms_[lastForm_].scale != run.candidate.scale ||
        forms_[lastForm_].widest != run.candidate.widest) {
        auto form = std::find_if(forms_.begin(), forms_.end(), [&](const Form& f) {
            return f.scale == run.candidate.scale && f.widest == run.candidate.widest;
        });
        if (form == forms_.end()) {
            forms_.push_back({run.candidate.scale, run.candidate.widest, 0});
            form = forms_.end() - 1;
        }
        lastForm_ = static_cast<std::size_t>(form - forms_.begin());
    }
    forms_[lastForm_].days += end - first;
    runs_.push_back(run);
}

FixedDaySeries FixedDaySeriesBuilder::build() {
    // The scale at which most days fit (the smallest of equals): a day of a longer scale, or too
    // large for it, is left exact.
    std::size_t best = 0;
    std::int32_t bestScale = 0;
    for (const Form& at : forms_) {
        std::size_t fits = 0;
        for (const Form& f : forms_) fits += f.scale <= at.scale && at.scale <= f.widest ? f.days : 0;
        if (fits > best || (fits == best && at.scale < bestScale)) {
            best = fits;
            bestScale = at.scale;
        }
    }
    out_.scale = bestScale;
    std::int64_t* values = out_.values.data();
    std::uint8_t* states = out_.states.data();
    for (const Run& run : runs_) {
        const Candidate& c = run.candidate;
        if (c.scale > bestScale || bestScale > c.widest) continue;
        const std::int64_t value =
            c.u * static_cast<std::int64_t>(kernel_detail::kPow10[static_cast<std::size_t>(bestScale - c.scale)]);
        for (std::uint32_t i = run.first; i < run.end; ++i) {
            values[i] = value;
            states[i] = FixedDaySeries::ready;
        }
    }
    forms_.clear();
    runs_.clear();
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
