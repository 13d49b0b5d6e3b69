/*
 * Turns an account's dated holdings snapshots into base-currency values, daily flows and one
 * account snapshot per calendar day. valueAt prices one snapshot on a chosen day and gives no
 * value when a needed asset, quote or rate is missing. flows uses it to value the old and the new
 * holdings at the same day's prices, so that price movement between snapshots isn't taken for a
 * contribution. snapshots then walks the days, adds those flows to running totals and has
 * snapshotFor build each entry. flows and snapshots both need their points sorted by ascending
 * date.
 */
#include "portfolio/data/holdings_valuer.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/kernel_request_builder.h"

namespace qv {

namespace {

DateTime midnightOfDay(LocalDate day) {
    const CivilDate c = day.civil();
    return DateTime::local(static_cast<int>(c.year), c.month, c.day);
}

// An amount stated in a currency as stored, in the major unit of its normalised code.
Decimal inMajorUnit(const Decimal& amount, const std::string& storedCode) {
    // With a multiplier of 100, a stored 250 becomes 2.5; a multiplier of 1 skips the division.
    const std::int64_t multiplier = minorUnitMultiplier(storedCode);
    return multiplier == 1 ? amount : divideDecimal(amount, Decimal(multiplier));
}

// Case is ignored, and every kind other than "liability" is treated as cash.
bool isLiability(const SnapshotBalanceRecord& b) {
    return toLowerCase(b.kind) == "liability";
}

}  // namespace

// The day is the local one: at UTC+1, 23:30 UTC on 4 March belongs to 5 March.
LocalDate HoldingsValuer::calendarDay(const DateTime& t) {
    return LocalDate::fromEpochDay(epochDayFromCivil(t.toLocal().date()));
}

HoldingsValuer::HoldingsValuer(const CanonicalFacts& facts, const ResolvedSurfaces& surfaces)
    : facts_(facts), surfaces_(surfaces) {}

// The range leaves out `from` and includes `to`, because a quantity stated on a split's day is
// taken to reflect it already. With 10 units recorded on 1 March and a split of ratio 2 on 5
// March, the result is 10 for 4 March and 20 for 5 March.
Decimal HoldingsValuer::splitAdjusted(const Decimal& quantity, const std::string& assetId, LocalDate from,
                                      LocalDate to) const {
    Decimal q = quantity;
    for (const SplitEvent& s : surfaces_.recordedSplits) {
        if (s.assetId == assetId && s.date > from && s.date <= to) q = q * s.ratio;
    }
    return normalizeKernelDecimal(q);
}

// Prices and rates are those for `priceDay`, while quantities start from the snapshot's own day
// and are brought forward. A snapshot without rows is worth zero, which differs from having no
// value.
std::optional<Decimal> HoldingsValuer::valueAt(const HoldingsPoint& point, LocalDate priceDay) const {
    const std::string& base = facts_.policy.baseCurrency;
    Decimal total;
    for (const SnapshotBalanceRecord& b : point.balances) {
        const std::string code = normalizeCurrencyCode(b.currency);
        // The stored sign is dropped and the kind decides the direction, so a liability stored as
        // 5.5 or as -5.5 lowers the total by 5.5.
        const Decimal amount = inMajorUnit(b.amount.abs(), b.currency);
        Decimal value;
        if (code == base) {
            value = normalizeKernelDecimal(amount);
        } else {
            auto rate = surfaces_.fx.rate(code, base, priceDay);
            // One missing rate voids the whole result, so a partial sum can't pass for the
            // account's value.
            if (!rate) return std::nullopt;
            value = normalizeKernelDecimal(amount * *rate);
        }
        total += isLiability(b) ? -value : value;
    }
    const LocalDate quantityDay = calendarDay(point.date);
    for (const SnapshotPositionRecord& p : point.positions) {
        const KernelAsset* asset = facts_.assets.find(p.assetId);
        if (!asset) return std::nullopt;
        Decimal price;
        std::string priceCurrency;
        // A cash placeholder needs no quote: each unit counts as 1 in the asset's quote currency,
        // which may still need converting to the base currency.
        if (isCashPlaceholderSymbol(asset->symbol)) {
            price = Decimal(1);
            priceCurrency = asset->quoteCurrency;
        } else {
            const QuoteObservation* quote = surfaces_.quotes.latestOnOrBefore(p.assetId, priceDay);
            if (!quote) return std::nullopt;
            // The close is brought to the major unit first, since the rate below is looked up for
            // the normalised code.
            price = inMajorUnit(quote->close, quote->currency.str());
            priceCurrency = quote->currency.str();
        }
        const std::string code = normalizeCurrencyCode(priceCurrency);
        Decimal converted;
        if (code == base) {
            converted = normalizeKernelDecimal(price);
        } else {
            auto rate = surfaces_.fx.rate(code, base, priceDay);
            if (!rate) return std::nullopt;
            converted = normalizeKernelDecimal(price * *rate);
        }
        const Decimal quantity = splitAdjusted(p.quantity, p.assetId, quantityDay, priceDay);
        total +=
            quantity * converted * surfaces_.splitPriceFactor(p.assetId, priceDay) * asset->contractMultiplier();
    }
    return normalizeKernelDecimal(total);
}

// The first point has no predecessor and so yields no flow. If holdings go from 10 to 12 units at
// a price of 50 on the later day, with nothing else changed, that day gets an inflow of 100.
std::map<std::int64_t, DailyFlow> HoldingsValuer::flows(const std::vector<HoldingsPoint>& sorted) const {
    std::map<std::int64_t, DailyFlow> out;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const HoldingsPoint& prev = sorted[i - 1];
        const HoldingsPoint& cur = sorted[i];
        const LocalDate day = calendarDay(cur.date);
        const auto curValue = valueAt(cur, day);
        const auto prevValue = valueAt(prev, day);
        if (!curValue || !prevValue) {
            // An unknown flow leaves both amounts empty instead of zero, so it stays distinct from
            // a day on which nothing moved.
            out[day.epochDay()] = DailyFlow{std::nullopt, std::nullopt, FlowSource::unknown};
            continue;
        }
        const Decimal diff = normalizeKernelDecimal(*curValue - *prevValue);
        // Equal values add no entry; for instance, a snapshot that only repeats the earlier
        // holdings leaves no flow.
        if (diff.isZero()) continue;
        if (diff.sign() > 0) {
            out[day.epochDay()] = DailyFlow{diff, Decimal(), FlowSource::netContributionFallback};
        } else {
            // `diff` is negative here, so it is negated: both sides of a flow hold amounts that
            // are zero or more.
            out[day.epochDay()] = DailyFlow{Decimal(), -diff, FlowSource::netContributionFallback};
        }
    }
    return out;
}

DailyAccountSnapshot HoldingsValuer::snapshotFor(const HoldingsPoint& point, LocalDate day, const Decimal& net,
                                 const Decimal& netBase) const {
    auto cash = std::make_shared<DailyAccountSnapshot::AmountMap>();
    auto liabilities = std::make_shared<DailyAccountSnapshot::AmountMap>();
    for (const SnapshotBalanceRecord& b : point.balances) {
        const Decimal amount = normalizeKernelDecimal(inMajorUnit(b.amount.abs(), b.currency));
        // A zero balance must not create an entry for its currency.
        if (amount.isZero()) continue;
        const std::string code = normalizeCurrencyCode(b.currency);
        auto& bucket = isLiability(b) ? *liabilities : *cash;
        // Balances that share a normalised code are summed, which works because the amounts are
        // already in the major unit.
        const Decimal* had = bucket.find(code);
        bucket.put(code, had ? *had + amount : amount);
    }
    auto positions = std::make_shared<PositionSnapshotMap>();
    std::unordered_map<std::string, std::size_t> slotOf;
    const LocalDate quantityDay = calendarDay(point.date);
    for (const SnapshotPositionRecord& p : point.positions) {
        // A missing cost basis is stored as zero; the flag at the end of the entry tells it from a
        // real cost of zero.
        const Decimal cost = p.costBasis ? *p.costBasis : Decimal();
        auto entry = std::make_shared<PositionSnapshot>(
            PositionSnapshot{p.assetId, p.currency, splitAdjusted(p.quantity, p.assetId, quantityDay, day), cost,
                             cost, cost, p.costBasis.has_value()});
        // The size is read before the insertion, so new assets get slots 0, 1, 2 in the order they
        // first appear.
        auto [it, added] = slotOf.try_emplace(p.assetId, slotOf.size());
        positions->setSlot(it->second, std::move(entry));
    }
    DailyAccountSnapshot s;
    s.date = day;
    s.cash = std::move(cash);
    s.liabilities = std::move(liabilities);
    s.positions = std::move(positions);
    s.netContribution = net;
    s.netContributionBase = netBase;
    return s;
}

std::vector<DailyAccountSnapshot> HoldingsValuer::snapshots(const std::vector<HoldingsPoint>& sorted, LocalDate today,
                                            const std::map<std::int64_t, DailyFlow>& flows) const {
    std::vector<DailyAccountSnapshot> out;
    if (sorted.empty()) return out;
    Decimal net;
    Decimal netBase;
    std::size_t current = 0;
    // Runs from the first snapshot's day through `today` inclusive, so a first snapshot dated
    // after `today` gives an empty result.
    for (LocalDate day = calendarDay(sorted.front().date); day <= today; day = day.addDays(1)) {
        // A point dated exactly at this midnight already counts for the day. The loop may pass
        // several points at once and stops at the latest one due; a day without a new point keeps
        // the earlier holdings.
        const DateTime midnight = midnightOfDay(day);
        while (current + 1 < sorted.size() && !(midnight < sorted[current + 1].date)) ++current;
        // The totals carry over days without a flow: an inflow of 100 on 3 March and an outflow of
        // 30 on 5 March give 100, 100 and 70.
        if (auto f = flows.find(day.epochDay()); f != flows.end()) {
            const Decimal change = f->second.inflowBase() - f->second.outflowBase();
            net += change;
            netBase += change;
        }
        out.push_back(snapshotFor(sorted[current], day, net, netBase));
    }
    return out;
}

}  // namespace qv
