#include "kernel/fx_surface_builder.h"

#include <algorithm>
#include <vector>

#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"

namespace qv {
namespace {

// 1 / rate at the inverse rates' scale, as divideDecimal gives it, for a rate whose unscaled integer u
// fits 64 bits: 1 / (u × 10^-s) is 10^(s+18) / u at 18 places, cut when the quotient does not end and
// rounded half away from zero when it does (u has no prime factors but 2 and 5). One 128-bit division
// in place of an exact quotient.
Decimal inverseRate(const Decimal& rate) {
    __int128 u = 0;
    const std::int32_t shift = rate.scale() + kInverseRateScale;
    if (rate.unscaled128(u) && u > 0 && u <= UINT64_MAX && shift >= 0 &&
        shift < static_cast<std::int32_t>(kernel_detail::kPow10.size())) {
        const auto d = static_cast<unsigned __int128>(u);
        const unsigned __int128 n = kernel_detail::kPow10[static_cast<std::size_t>(shift)];
        unsigned __int128 q = n / d;
        const unsigned __int128 r = n - q * d;
        auto m = static_cast<std::uint64_t>(u);
        m >>= __builtin_ctzll(m);
        while (m % 5 == 0) m /= 5;
        if (m == 1 && 2 * r >= d) ++q;  // r < d <= 2^64, so 2r fits
        return Decimal::fromUnscaled128(static_cast<__int128>(q), kInverseRateScale);
    }
    return divideDecimal(Decimal(1), rate, kInverseRateScale);
}

}  // namespace

FxSurface FxSurfaceBuilder::build(const ImmutableList<FxObservation>& observations,
                                  YieldingKernelScheduler* scheduler, const KernelProgressCallback& onProgress) {
    FxSurface s;
    const std::size_t n = observations.size();
    const int total = static_cast<int>(2 * n);
    // A cell is an observation's day and its position, the inverses' with the top bit set, so
    // that ordering the cells puts each day's observations first and both kinds in input order.
    struct Cell {
        std::int32_t day;
        std::uint32_t ref;
        bool operator<(const Cell& o) const { return day != o.day ? day < o.day : ref < o.ref; }
    };
    constexpr std::uint32_t kInverse = 0x80000000u;
    struct Bucket {
        std::uint64_t key;
        std::uint32_t reverse = 0;
        std::uint32_t observed = 0;
        std::vector<Cell> cells;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::uint64_t, std::uint32_t> bucketOf;
    auto bucketFor = [&](std::uint64_t key) {
        auto [it, inserted] = bucketOf.try_emplace(key, static_cast<std::uint32_t>(buckets.size()));
        if (inserted) buckets.push_back(Bucket{key, 0, 0, {}});
        return it->second;
    };
    auto intern = [&](const std::string& code) {
        auto [it, inserted] = s.currencyIndex_.try_emplace(code, static_cast<std::uint32_t>(s.currencies_.size()));
        if (inserted) s.currencies_.push_back(code);
        return it->second;
    };
    auto usable = [](const FxObservation& o) { return o.from != o.to && o.rate.sign() > 0; };
    // The buckets of an observation's pair and of the opposite one. Rates come in runs of one
    // pair: the last pair's buckets are kept at hand.
    const FxObservation* last = nullptr;
    std::pair<std::uint32_t, std::uint32_t> lastBuckets;
    auto bucketsOf = [&](const FxObservation& o) {
        if (last == nullptr || last->from != o.from || last->to != o.to) {
            const std::uint32_t from = intern(o.from);
            const std::uint32_t to = intern(o.to);
            lastBuckets.first = bucketFor(FxSurface::pairKey(from, to));
            lastBuckets.second = bucketFor(FxSurface::pairKey(to, from));
            buckets[lastBuckets.first].reverse = lastBuckets.second;
            buckets[lastBuckets.second].reverse = lastBuckets.first;
        }
        last = &o;
        return lastBuckets;
    };

    // Pass 1 finds the pairs and counts their observations, pass 2 lays out the cells.
    auto at = observations.begin();
    for (std::size_t start = 0; start < n; start += kObservationSlice) {
        const std::size_t end = std::min(n, start + kObservationSlice);
        for (std::size_t i = start; i < end; ++i, ++at) {
            if (usable(*at)) ++buckets[bucketsOf(*at).first].observed;
        }
        if (scheduler != nullptr) {
            reportProgress(onProgress, KernelStage::surfaces, static_cast<int>(end), total);
            scheduler->checkpoint();
        }
    }
    for (Bucket& bucket : buckets) bucket.cells.reserve(bucket.observed + buckets[bucket.reverse].observed);
    last = nullptr;
    at = observations.begin();
    for (std::size_t start = 0; start < n; start += kObservationSlice) {
        const std::size_t end = std::min(n, start + kObservationSlice);
        for (std::size_t i = start; i < end; ++i, ++at) {
            const FxObservation& o = *at;
            if (!usable(o)) continue;
            const auto [forward, backward] = bucketsOf(o);
            const auto day = static_cast<std::int32_t>(o.day.epochDay());
            buckets[forward].cells.push_back(Cell{day, static_cast<std::uint32_t>(i)});
            buckets[backward].cells.push_back(Cell{day, static_cast<std::uint32_t>(i) | kInverse});
        }
        if (scheduler != nullptr) {
            reportProgress(onProgress, KernelStage::surfaces, static_cast<int>(n + end), total);
            scheduler->checkpoint();
        }
    }

    const Decimal one(1);
    std::vector<std::vector<std::uint32_t>> neighbours(s.currencies_.size());
    s.rates_.reserve(buckets.size());
    for (Bucket& bucket : buckets) {
        std::vector<Cell>& cells = bucket.cells;
        if (!std::is_sorted(cells.begin(), cells.end())) std::sort(cells.begin(), cells.end());
        std::size_t days = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) days += i == 0 || cells[i].day != cells[i - 1].day;
        FxSurface::Series series;
        series.days.reserve(days);
        series.rates.reserve(days);
        for (std::size_t i = 0; i < cells.size();) {
            std::size_t j = i + 1;
            while (j < cells.size() && cells[j].day == cells[i].day) ++j;
            series.days.push_back(cells[i].day);
            if ((cells[i].ref & kInverse) == 0) {
                std::size_t lastObserved = i;
                while (lastObserved + 1 < j && (cells[lastObserved + 1].ref & kInverse) == 0) ++lastObserved;
                series.rates.push_back(observations[cells[lastObserved].ref].rate);
            } else {
                series.rates.push_back(inverseRate(observations[cells[i].ref & ~kInverse].rate));
            }
            i = j;
        }
        cells = {};
        neighbours[static_cast<std::size_t>(bucket.key >> 32)].push_back(
            static_cast<std::uint32_t>(bucket.key & 0xffffffffu));
        s.rates_.emplace(bucket.key, std::move(series));
    }
    s.neighbours_.resize(s.currencies_.size());
    for (std::size_t c = 0; c < neighbours.size(); ++c) {
        std::vector<std::uint32_t>& list = neighbours[c];
        std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareUtf16(s.currencies_[a], s.currencies_[b]) < 0;
        });
        s.neighbours_[c] = std::move(list);
    }
    return s;
}

}  // namespace qv
