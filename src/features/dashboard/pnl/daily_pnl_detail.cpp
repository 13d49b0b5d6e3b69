/*
 * Explains one day's P&L by comparing two neighbouring valued days of the selected accounts. The
 * day's total comes from the summed valuations, while the asset rows are rebuilt independently
 * from positions, quotes, splits and exchange rates. Each row is the change in an asset's unit
 * value times the quantity held, merged over accounts. Whatever the rows do not account for, such
 * as fees, interest or trades, becomes a residual row, so the rows must be complete before it is
 * computed.
 */
#include "features/dashboard/pnl/daily_pnl_detail.h"

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

// The two views borrow their text, so a position is usable only while the data it was read from is
// alive.
struct DayPosition {
    std::string_view assetId;
    std::string_view currency;
    Decimal quantity;
};

// The account's book at the end of the day: its last daily snapshot on or before the day, else its
// current book for every day when it has no snapshots.
std::vector<DayPosition> positionsAt(const KernelResult& result, const std::string& accountId, LocalDate day) {
    std::vector<DayPosition> out;
    if (const auto* snapshots = result.accountSnapshots().find(accountId); snapshots && !snapshots->empty()) {
        // Needs snapshots in ascending date order. With snapshots on the 27th, 28th and 30th,
        // asking for the 29th finds the 30th and steps back to the 28th.
        auto after = std::upper_bound(snapshots->begin(), snapshots->end(), day,
                                      [](LocalDate d, const DailyAccountSnapshot& s) { return d < s.date; });
        // A day before the first snapshot means an empty book; the current book is not used once
        // snapshots exist.
        if (after == snapshots->begin()) return out;
        const auto& positions = std::prev(after)->positions;
        if (!positions) return out;
        for (const PositionSnapshot& p : *positions) out.push_back({p.assetId, p.currency, p.quantity});
        return out;
    }
    if (const auto* state = result.accountStates().find(accountId)) {
        for (const PositionState& p : state->positions()) out.push_back({p.assetId, p.currency, p.aggregate().quantity});
    }
    return out;
}

// Equal currencies or a zero amount need no rate, so a zero P&L is still known when the rate is
// missing. Codes are compared as text and must already be normalized.
std::optional<Decimal> convertDisplay(const KernelResult& result, const Decimal& amount, std::string_view from,
                                      std::string_view to, LocalDate day) {
    if (from == to || amount.isZero()) return normalizeKernelDecimal(amount);
    auto converted = result.surfaces().fx.convert(amount, from, to, day);
    if (!converted) return std::nullopt;
    return normalizeKernelDecimal(*converted);
}

// Values one unit in two conversions, quote to position currency and then to display, both at the
// given day's rate. Because each day uses its own rate, currency moves are part of a contribution.
// A missing quote or rate gives no value.
std::optional<Decimal> unitValueInDisplay(const KernelResult& result, const KernelAsset& asset, LocalDate day,
                                          const std::string& display, const std::string& positionCurrency) {
    const ResolvedSurfaces& surfaces = result.surfaces();
    const QuoteObservation* quote = surfaces.quotes.latestOnOrBefore(asset.id, day);
    if (!quote) return std::nullopt;
    const std::string_view quoteCode = quote->currency;
    // Must use the raw quote code, because normalizing it loses the minor unit: 250 GBp becomes
    // 2.50 before the code is treated as GBP.
    Decimal price = toMajorUnits(quote->close, quoteCode);
    if (const std::string code = normalizeCurrencyCode(quoteCode); code != positionCurrency) {
        auto converted = surfaces.fx.convert(price, code, positionCurrency, day);
        if (!converted) return std::nullopt;
        price = *converted;
    }
    const Decimal value =
        normalizeKernelDecimal(price * surfaces.splitPriceFactor(asset.id, day) * asset.contractMultiplier());
    return convertDisplay(result, value, positionCurrency, display, day);
}

std::string contributionLabel(const KernelAsset& asset) {
    return isBlank(asset.name) ? asset.symbol : asset.name;
}

}  // namespace

// Magnitudes are added so that gains and losses do not cancel: −65, 60 and 30 give 155.
Decimal DailyPnlDayDetail::grossContribution() const {
    Decimal sum;
    for (const auto& row : contributions) sum = sum + row.amount.abs();
    return sum;
}

std::optional<DailyPnlDayDetail> buildDailyPnlDayDetail(const DateTime& date, const DailyPnlCalendarRequest& request,
                                                        const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    const std::string base = normalizeCurrencyCode(facts.policy.baseCurrency);
    const std::string display = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : base;
    const LocalDate day = pnlLocalDay(date);

    const PnlAccountSelection accounts = selectPnlAccounts(facts, request.accountIds, false);
    const auto days = sumSelectedValuationsAround(result, accounts.selected, day);
    if (!days) return std::nullopt;
    const PnlDayTotals& c = days->current;
    const PnlDayTotals& p = days->previous;
    const Decimal pnl = dailyPnlOf(p, c);
    DailyPnlDayDetail out;
    out.displayCurrency = display;
    if (pnlDayKnown(p, c)) {
        out.percent = dailyPnlPercentOf(p, pnl);
        // The percentage comes from base amounts, so a missing display rate leaves only the P&L
        // absent.
        out.pnl = convertDisplay(result, pnl, base, display, c.date);
    } else {
        out.unpriced = true;
    }

    struct Accumulator {
        std::string label;
        Decimal amount;
    };
    std::vector<Accumulator> rows;
    // What one build learns of an asset once: whether it counts, its row, and its two days' unit values
    // in the position currency first seen (many accounts hold the same assets).
    using UnitValues = std::optional<std::pair<Decimal, Decimal>>;
    struct AssetMemo {
        bool counts = false;
        // One-based index into rows; zero means no row has been made yet.
        std::size_t row = 0;
        std::string currency;
        UnitValues values;
    };
    std::unordered_map<const KernelAsset*, AssetMemo> assets;
    std::unordered_map<std::string_view, std::string> codes;
    // A price move needs both ends, so one missing value discards the pair. The first is the
    // previous day's, the second the current day's.
    const auto unitValuesIn = [&](const KernelAsset& asset, const std::string& currency) -> UnitValues {
        auto u = unitValueInDisplay(result, asset, p.date, display, currency);
        if (!u) return std::nullopt;
        auto v = unitValueInDisplay(result, asset, c.date, display, currency);
        if (!v) return std::nullopt;
        return std::make_pair(std::move(*u), std::move(*v));
    };
    for (const auto& accountId : accounts.selected) {
        // Today's book drives the rows, so an asset sold out of an account gets no contribution
        // from it and its move falls to the residual.
        const auto today = positionsAt(result, accountId, c.date);
        if (today.empty()) continue;
        std::unordered_map<std::string_view, Decimal> yesterday;
        for (const auto& position : positionsAt(result, accountId, p.date))
            yesterday.emplace(position.assetId, position.quantity);
        for (const auto& position : today) {
            if (position.quantity.isZero()) continue;
            const KernelAsset* asset = facts.assets.find(position.assetId);
            if (!asset) continue;
            auto code = codes.find(position.currency);
            if (code == codes.end()) code = codes.emplace(position.currency, normalizeCurrencyCode(position.currency)).first;
            const std::string& currency = code->second;
            auto [memo, fresh] = assets.try_emplace(asset);
            if (fresh) {
                // Alternative assets and cash placeholders get no row; their effect stays in the
                // residual.
                memo->second.counts = !asset->isAlternative && !isCashPlaceholderSymbol(asset->symbol);
                if (memo->second.counts) {
                    memo->second.currency = currency;
                    memo->second.values = unitValuesIn(*asset, currency);
                }
            }
            AssetMemo& known = memo->second;
            if (!known.counts) continue;
            // The remembered values fit one position currency only; a holding of the same asset in
            // another currency is valued afresh.
            const UnitValues values = known.currency == currency ? known.values : unitValuesIn(*asset, currency);
            if (!values) continue;
            const auto held = yesterday.find(position.assetId);
            // Yesterday's quantity earned the move, so shares added today to an existing holding
            // are left to the residual. A new holding uses today's quantity: 20 units moving from
            // 47 to 50 give 60.
            const Decimal& q = held != yesterday.end() ? held->second : position.quantity;
            const Decimal contribution = normalizeKernelDecimal((values->second - values->first) * q);
            if (known.row == 0) {
                rows.push_back({contributionLabel(*asset), Decimal()});
                known.row = rows.size();
            }
            rows[known.row - 1].amount = rows[known.row - 1].amount + contribution;
        }
    }

    Decimal explained;
    for (auto& row : rows) {
        explained = explained + row.amount;
        out.contributions.push_back({std::move(row.label), row.amount, false});
    }
    // Without a known P&L there is nothing to subtract from, so the asset rows stand alone. The
    // test is strict: −14.99 − (−15) is exactly 0.01 and adds no row.
    if (out.pnl) {
        const Decimal residual = *out.pnl - explained;
        static const Decimal kCent("0.01");
        if (residual.abs() > kCent) out.contributions.push_back({"", residual, true});
    }
    // Stability keeps equal magnitudes in the order they were added, with the residual after any
    // asset it ties with.
    std::stable_sort(out.contributions.begin(), out.contributions.end(),
                     [](const DailyPnlContribution& a, const DailyPnlContribution& b) {
                         return a.amount.abs() > b.amount.abs();
                     });
    return out;
}

}  // namespace qv
