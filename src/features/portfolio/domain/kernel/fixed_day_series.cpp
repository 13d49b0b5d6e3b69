#include "features/portfolio/domain/kernel/fixed_day_series.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/money/decimal.h"

namespace qv {

namespace {

// A value as u × 10^-s with |u| <= INT64_MAX, and the most places it can be given without leaving
// 64 bits.
struct FixedDayCandidate {
    std::int64_t u = 0;
    std::int32_t scale = 0;
    std::int32_t widest = 0;
};

bool fixedDayCandidate(const Decimal& d, FixedDayCandidate& out) {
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

FixedDaySeries makeFixedDaySeries(std::int64_t firstDay, const std::vector<const Decimal*>& values) {
    FixedDaySeries out;
    out.firstDay = firstDay;
    const std::size_t n = values.size();
    out.values.assign(n, FixedDaySeries::kNotReady);
    out.states.assign(n, FixedDaySeries::absent);
    // Days come in runs of one value (a quote or a rate carried over days without one): each value
    // is looked at once per run, and the forms are counted by kind.
    struct Form {
        std::int32_t scale = 0;
        std::int32_t widest = 0;
        std::size_t days = 0;
    };
    std::vector<Form> forms;
    // The runs of one value, with the value's form: the second walk fills them.
    struct Run {
        std::size_t first = 0;
        std::size_t end = 0;
        bool usable = false;
        FixedDayCandidate candidate;
    };
    std::vector<Run> runs;
    const Decimal* last = nullptr;
    std::size_t lastForm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] == nullptr) continue;
        out.states[i] = FixedDaySeries::exact;
        if (values[i] != last || runs.back().end != i) {
            Run run{i, i, false, {}};
            if (values[i] != last) {
                last = values[i];
                run.usable = fixedDayCandidate(*values[i], run.candidate);
                if (run.usable) {
                    auto form = std::find_if(forms.begin(), forms.end(), [&](const Form& f) {
                        return f.scale == run.candidate.scale && f.widest == run.candidate.widest;
                    });
                    if (form == forms.end()) {
                        forms.push_back({run.candidate.scale, run.candidate.widest, 0});
                        form = forms.end() - 1;
                    }
                    lastForm = static_cast<std::size_t>(form - forms.begin());
                }
            } else {
                // The same value after a gap.
                run.usable = runs.back().usable;
                run.candidate = runs.back().candidate;
            }
            runs.push_back(run);
        }
        runs.back().end = i + 1;
        if (runs.back().usable) ++forms[lastForm].days;
    }
    // The scale at which most days fit (the smallest of equals): a day of a longer scale, or too
    // large for it, is left exact.
    std::size_t best = 0;
    std::int32_t bestScale = 0;
    for (const Form& at : forms) {
        std::size_t fits = 0;
        for (const Form& f : forms) fits += f.scale <= at.scale && at.scale <= f.widest ? f.days : 0;
        if (fits > best || (fits == best && at.scale < bestScale)) {
            best = fits;
            bestScale = at.scale;
        }
    }
    out.scale = bestScale;
    for (const Run& run : runs) {
        const FixedDayCandidate& c = run.candidate;
        if (!run.usable || c.scale > bestScale || bestScale > c.widest) continue;
        const std::int64_t value =
            c.u * static_cast<std::int64_t>(kernel_detail::kPow10[static_cast<std::size_t>(bestScale - c.scale)]);
        std::fill(out.values.begin() + static_cast<std::ptrdiff_t>(run.first),
                  out.values.begin() + static_cast<std::ptrdiff_t>(run.end), value);
        std::fill(out.states.begin() + static_cast<std::ptrdiff_t>(run.first),
                  out.states.begin() + static_cast<std::ptrdiff_t>(run.end), FixedDaySeries::ready);
    }
    return out;
}

}  // namespace qv
