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
    const Decimal* last = nullptr;
    bool lastUsable = false;
    FixedDayCandidate lastCandidate;
    std::size_t lastForm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] == nullptr) continue;
        out.states[i] = FixedDaySeries::exact;
        if (values[i] != last) {
            last = values[i];
            lastUsable = fixedDayCandidate(*values[i], lastCandidate);
            if (lastUsable) {
                auto form = std::find_if(forms.begin(), forms.end(), [&](const Form& f) {
                    return f.scale == lastCandidate.scale && f.widest == lastCandidate.widest;
                });
                if (form == forms.end()) {
                    forms.push_back({lastCandidate.scale, lastCandidate.widest, 0});
                    form = forms.end() - 1;
                }
                lastForm = static_cast<std::size_t>(form - forms.begin());
            }
        }
        if (lastUsable) ++forms[lastForm].days;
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
    // The same runs again, each value's form worked out once more rather than kept for every day.
    last = nullptr;
    bool fits = false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] == nullptr) continue;
        if (values[i] != last) {
            last = values[i];
            FixedDayCandidate c;
            fits = fixedDayCandidate(*values[i], c) && c.scale <= bestScale && bestScale <= c.widest;
            if (fits)
                value = c.u *
                        static_cast<std::int64_t>(kernel_detail::kPow10[static_cast<std::size_t>(bestScale - c.scale)]);
        }
        if (!fits) continue;
        out.values[i] = value;
        out.states[i] = FixedDaySeries::ready;
    }
    return out;
}

}  // namespace qv
