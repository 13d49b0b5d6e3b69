/*
 * Condenses an asset's quotes into one annualised volatility figure that stays put during a day.
 * analyze holds no state: it keeps one quote per calendar day, describes that set in a signature,
 * then takes the log return between each kept day and the one before. volatilityFor runs analyze
 * on every call and only then consults cache_, so the cache steadies the figure rather than saving
 * the work.
 */
#include "kernel/valuation/symbol_volatility.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/ids/sync_ids.h"
#include "core/text/number_text.h"
#include "kernel/log_volatility.h"

namespace qv {

namespace {

constexpr std::int64_t kWindowDays = 365;
constexpr double kDaysPerYear = 365;

std::string utcIso(std::int64_t epochDay) {
    return DateTime::fromEpochDay(epochDay, true).toIso8601String();
}

// Of two quotes of one day, the one from the more trusted source, then the later made.
bool replaces(const QuoteObservation& candidate, const QuoteObservation& kept) {
    // The smaller priority number wins. At equal priority a quote without a creation time never
    // displaces the kept one, and on equal times the first seen stays.
    if (candidate.priority != kept.priority) return candidate.priority < kept.priority;
    if (!candidate.createdAt) return false;
    return !kept.createdAt || *candidate.createdAt > *kept.createdAt;
}

}  // namespace

SymbolVolatilityService::SymbolVolatilityService(Clock clock) : clock_(std::move(clock)) {}

SymbolVolatilityService::Sample SymbolVolatilityService::analyze(LocalDate asOf,
                                                                 const std::vector<QuoteObservation>& observations) {
    // Kernel days are calendar days, so a day's UTC midnight is its epoch day.
    const std::int64_t end = asOf.epochDay();
    // Both ends count: for 2024-06-30 the window opens on 2023-07-01.
    const std::int64_t start = end - kWindowDays;
    // Ordered by day, so returns run forward in time whatever the input order. The pointers refer
    // into observations and last only for this call.
    std::map<std::int64_t, const QuoteObservation*> byDay;
    for (const QuoteObservation& q : observations) {
        const std::int64_t day = q.day.epochDay();
        if (q.close.sign() <= 0 || day < start || day > end) continue;
        auto [it, inserted] = byDay.try_emplace(day, &q);
        if (!inserted && replaces(q, *it->second)) it->second = &q;
    }
    Sample sample;
    if (byDay.empty()) {
        sample.signature = "empty";
        return sample;
    }
    std::optional<DateTime> latest;
    for (const auto& [day, q] : byDay) {
        if (q->createdAt && (!latest || *q->createdAt > *latest)) latest = q->createdAt;
    }
    // Closes are not part of the signature. It is set before the length check so that a history
    // too short for a figure still has one.
    sample.signature = intText(byDay.size()) + ":" + utcIso(byDay.begin()->first) + ":" +
                       utcIso(byDay.rbegin()->first) + ":" + (latest ? latest->toUtc().toIso8601String() : "-");
    if (byDay.size() < 3 || byDay.rbegin()->first - byDay.begin()->first <= 89) return sample;

    std::vector<double> logs;
    std::int64_t days = 0;
    const QuoteObservation* prev = nullptr;
    std::int64_t prevDay = 0;
    for (const auto& [day, q] : byDay) {
        if (prev != nullptr) {
            const double earlier = prev->close.toDouble();
            const double later = q->close.toDouble();
            // A tiny positive Decimal can turn into 0 as a double, which would break the division
            // or the logarithm.
            if (earlier > 0 && later > 0) {
                const double l = std::log(later / earlier);
                if (std::isfinite(l)) {
                    logs.push_back(l);
                    // Counted only with its return, so a skipped pair adds neither.
                    days += day - prevDay;
                }
            }
        }
        prev = q;
        prevDay = day;
    }
    sample.volatility = annualizedLogVolatility(logs, days, kDaysPerYear);
    return sample;
}

std::optional<double> SymbolVolatilityService::volatilityFor(LocalDate asOf, const std::string& assetId,
                                                             const std::vector<QuoteObservation>& observations) {
    const std::string today = SyncIds::dayKey(clock_());
    Sample sample = analyze(asOf, observations);
    auto it = cache_.find(assetId);
    // The day comes from the clock, not from asOf, so another asOf with the same signature gets
    // the stored figure.
    if (it != cache_.end() && it->second.dayKey == today && it->second.signature == sample.signature) {
        return it->second.volatility;
    }
    // One entry per asset, overwritten when day or signature changes; an absent figure is stored
    // too.
    cache_.insert_or_assign(assetId, Entry{today, sample.signature, sample.volatility});
    return sample.volatility;
}

}  // namespace qv
