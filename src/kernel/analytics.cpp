/*
 * Turns a finished KernelResult into figures for reports: allocation slices, net worth now and
 * over time, daily profit and loss, and income totals. Each build function reads the result and
 * returns a fresh value, so they can be called in any order. Allocation, net worth and its history
 * share a valuer that prices alternative holdings separately, because the account series lack
 * them; allocation also takes a prepared portfolio summary. Daily profit and loss walks the scope
 * series, while income comes straight from the ledger's events. Missing prices or exchange rates
 * do not stop a report: the amount is left out, counted as zero or shown as absent, depending on
 * the function.
 */
#include "kernel/analytics.h"

#include <algorithm>
#include <unordered_map>

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/aggregate.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

namespace {

Decimal N(const Decimal& value) {
    return normalizeKernelDecimal(value);
}

// Absent, empty and blank labels all become "unknown", so assets without a classification gather
// in one slice instead of several.
std::string label(const std::optional<std::string>& value) {
    if (!value) return "unknown";
    std::string trimmed = trim(*value);
    return trimmed.empty() ? "unknown" : trimmed;
}

// An account that was not found arrives as null and counts as no credit card, so callers can pass
// a lookup's outcome directly.
bool isCreditCard(const KernelAccount* account) {
    return account != nullptr && account->kind == KernelAccountKind::creditCard;
}

// Alternative holdings are not in the valuation series: they are the run's final positions priced
// on the asked day.
class AlternativeValuer {
public:
    // Groups the alternative positions by account once, so that later day-by-day calls need not
    // scan every position. The lists hold addresses of positions inside the result, which must
    // therefore outlive the valuer. An account without alternatives still gets an empty list.
    explicit AlternativeValuer(const KernelResult& result)
        : facts_(result.facts()), surfaces_(result.surfaces()), base_(facts_.policy.baseCurrency) {
        for (const auto& [accountId, state] : result.accountStates()) {
            std::vector<const PositionState*>& list = byAccount_[accountId];
            for (const PositionState& position : state.positions()) {
                const KernelAsset* asset = facts_.assets.find(position.assetId);
                if (asset != nullptr && asset->isAlternative) list.push_back(&position);
            }
        }
    }

    // Absent, rather than zero, when the asset is unknown or not alternative, when no quote exists
    // up to that day, or when a needed exchange rate is missing. Price goes from quote currency to
    // position currency, and the finished value from there to base.
    std::optional<Decimal> positionValue(const PositionState& position, LocalDate day) const {
        const KernelAsset* asset = facts_.assets.find(position.assetId);
        if (asset == nullptr || !asset->isAlternative) return std::nullopt;
        const QuoteObservation* quote = surfaces_.quotes.latestOnOrBefore(position.assetId, day);
        if (quote == nullptr) return std::nullopt;
        // The price is brought to major units before the currency codes are compared, because the
        // comparison uses normalised codes and would not notice a difference of unit.
        Decimal price = toMajorUnits(quote->close, quote->currency.view());
        const std::string quoteCurrency = normalizeCurrencyCode(quote->currency.view());
        const std::string positionCurrency = normalizeCurrencyCode(position.currency);
        if (quoteCurrency != positionCurrency) {
            const auto rate = surfaces_.fx.rate(quoteCurrency, positionCurrency, day);
            if (!rate) return std::nullopt;
            price = N(price * *rate);
        }
        // With quantity 3, price 10, split factor 2 and contract multiplier 1, the value is 60 in
        // the position's currency.
        Decimal value = position.quantity() * price * surfaces_.splitPriceFactor(position.assetId, day) *
                        asset->contractMultiplier();
        if (positionCurrency != base_) {
            const auto rate = surfaces_.fx.rate(positionCurrency, base_, day);
            if (!rate) return std::nullopt;
            value = value * *rate;
        }
        return N(value);
    }

    // 0 for an account without a book or not in the facts.
    Decimal accountValue(const std::string& accountId, LocalDate day) const {
        if (!facts_.accounts.contains(accountId)) return Decimal();
        auto it = byAccount_.find(accountId);
        if (it == byAccount_.end()) return Decimal();
        Decimal sum;
        // A position that cannot be priced adds 0, so the sum can be lower than the true holding
        // without any sign of it.
        for (const PositionState* position : it->second) sum += positionValue(*position, day).value_or(Decimal());
        return sum;
    }

    // Sums one asset over all accounts. An asset with no priceable position gets no entry, unlike
    // the zero that accountValue would give. Non-alternative positions drop out because
    // positionValue returns nothing for them.
    InsertionOrderedMap<Decimal> byAsset(const KernelResult& result, LocalDate day) const {
        InsertionOrderedMap<Decimal> out;
        for (const auto& [accountId, state] : result.accountStates()) {
            for (const PositionState& position : state.positions()) {
                const auto value = positionValue(position, day);
                if (!value) continue;
                if (Decimal* sum = out.find(position.assetId)) {
                    *sum += *value;
                } else {
                    out.put(position.assetId, *value);
                }
            }
        }
        return out;
    }

private:
    const CanonicalFacts& facts_;
    const ResolvedSurfaces& surfaces_;
    const std::string& base_;
    std::unordered_map<std::string, std::vector<const PositionState*>> byAccount_;
};

// The weight stays 0 here because the grand total is not known until all values are in;
// buildAllocation fills it in at the end.
void addTo(InsertionOrderedMap<AllocationSlice>& dimension, const std::string& key, const Decimal& value) {
    if (AllocationSlice* slice = dimension.find(key)) {
        slice->value += value;
    } else {
        dimension.put(key, AllocationSlice{value, Decimal()});
    }
}

}  // namespace

AllocationReport buildAllocation(const KernelResult& result, const PortfolioSummary& summary) {
    const CanonicalFacts& facts = result.facts();
    AllocationReport report;
    Decimal total;
    auto addLabels = [&](const KernelAsset& asset, const Decimal& value, const std::string& classLabel) {
        addTo(report.byClass, classLabel, value);
        addTo(report.bySector, label(asset.sector), value);
        addTo(report.byCountry, label(asset.country), value);
        addTo(report.byType, label(asset.kind), value);
        addTo(report.byRisk, label(asset.riskCategory), value);
        addTo(report.byCustom, label(asset.customGroup), value);
    };
    for (const HoldingResult& holding : summary.holdings) {
        // Unpriced holdings count as 0 and fall out with the next check, so they affect neither
        // the slices nor the total.
        const Decimal value = holding.marketValue.value_or(Decimal());
        if (value.sign() <= 0) continue;
        total += value;
        const KernelAsset* asset = facts.assets.find(holding.assetId);
        if (asset == nullptr || isCashPlaceholderSymbol(asset->symbol) || asset->isAlternative) continue;
        addLabels(*asset, value, label(asset->assetClass));
    }
    // Cash has no sector or country and joins the same "unknown" slice as unlabelled assets. A
    // zero or negative balance is left out of both slices and total.
    if (summary.cash.sign() > 0) {
        total += summary.cash;
        addTo(report.byClass, "cash", summary.cash);
        addTo(report.byType, "cash", summary.cash);
        addTo(report.bySector, "unknown", summary.cash);
        addTo(report.byCountry, "unknown", summary.cash);
        addTo(report.byRisk, "cash", summary.cash);
        addTo(report.byCustom, "cash", summary.cash);
    }
    const AlternativeValuer valuer(result);
    for (const auto& [assetId, value] : valuer.byAsset(result, facts.policy.asOf)) {
        const KernelAsset* asset = facts.assets.find(assetId);
        if (asset == nullptr) continue;
        total += value;
        // The class label is fixed to "alternative", whatever asset class the asset carries; the
        // other five dimensions use its own labels.
        addLabels(*asset, value, "alternative");
    }
    // Runs last, since weights need the complete total. Slices of 30 and 90 in a total of 120 get
    // 0.25 and 0.75; a total of zero or less gives weight 0 and avoids dividing by zero.
    for (auto* dimension :
         {&report.byClass, &report.bySector, &report.byCountry, &report.byType, &report.byRisk, &report.byCustom}) {
        for (auto& [key, slice] : *dimension)
            slice.weight = total.sign() > 0 ? ratioAt8(slice.value, total) : Decimal();
    }
    return report;
}

// Uses each account's latest valuation point plus its alternatives on the as-of day. Accounts
// without points get no line. Whichever branch is taken, assets minus liabilities changes by
// exactly the account's value.
NetWorthBreakdown buildNetWorth(const KernelResult& result, const std::optional<std::set<std::string>>& accountIds) {
    const CanonicalFacts& facts = result.facts();
    const AlternativeValuer valuer(result);
    NetWorthBreakdown out;
    for (const auto& [id, account] : facts.accounts) {
        if (accountIds && !accountIds->count(id)) continue;
        const ValuationSeries* series = result.accountSeries().find(id);
        if (series == nullptr || series->points.empty()) continue;
        const DailyValuation& last = series->points.back();
        const Decimal value = last.totalValueBase + valuer.accountValue(id, facts.policy.asOf);
        const Decimal liability = last.liabilityBalanceBase;
        const bool creditCard = account.kind == KernelAccountKind::creditCard;
        // The total is already net of the liability, so it is added back to get gross assets. A
        // value of 700 with a liability of 300 gives 1000 in assets and 300 in liabilities.
        if (liability.sign() > 0) {
            out.assets += value + liability;
            out.liabilities += liability;
        } else if (value.isNegative()) {
            out.liabilities -= value;
        } else {
            // A card in credit is money owed to the user, not a debt.
            out.assets += value;
        }
        out.lines.push_back({account.name, value, liability.sign() > 0 || creditCard || value.isNegative()});
    }
    // Sorting by magnitude places a debt of 500 ahead of an asset of 300; equal magnitudes keep
    // the order of the accounts.
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const NetWorthLine& a, const NetWorthLine& b) { return a.value.abs() > b.value.abs(); });
    return out;
}

NetWorthHistory buildNetWorthHistory(const KernelResult& result, std::optional<LocalDate> start,
                                     std::optional<LocalDate> end) {
    const CanonicalFacts& facts = result.facts();
    const AlternativeValuer valuer(result);
    NetWorthHistory history;
    history.currency = facts.policy.baseCurrency;

    // One reading position per account, pointing into the result's own data. It lets all series be
    // merged in a single pass over the scope's days, and relies on points being in ascending date
    // order.
    struct Cursor {
        const std::string* id;
        const KernelAccount* account;
        const std::vector<DailyValuation>* points;
        std::size_t next = 0;  // first point after the day
    };
    std::vector<Cursor> cursors;
    for (const auto& [id, account] : facts.accounts) {
        const ValuationSeries* series = result.accountSeries().find(id);
        if (series == nullptr || series->points.empty()) continue;
        cursors.push_back({&id, &account, &series->points});
    }
    for (const DailyValuation& scopePoint : result.scopeSeries().points) {
        const LocalDate day = scopePoint.date;
        if ((start && day < *start) || (end && day > *end)) continue;
        Decimal portfolio;
        Decimal alternatives;
        Decimal liabilities;
        for (Cursor& c : cursors) {
            // Days only grow, so each account's cursor only moves forward.
            while (c.next < c.points->size() && !((*c.points)[c.next].date > day)) ++c.next;
            // The account's series has not begun by this day, so nothing is counted, its
            // alternatives included. Otherwise the point before the cursor applies: with points on
            // days 1 and 4, day 3 uses day 1.
            if (c.next == 0) continue;
            const DailyValuation& p = (*c.points)[c.next - 1];
            if (isCreditCard(c.account)) {
                if (p.totalValueBase.isNegative()) {
                    liabilities -= p.totalValueBase;
                } else {
                    portfolio += p.totalValueBase;  // a card in credit is an asset, as in the figure now
                }
                continue;
            }
            // The liability is shown separately, so it is added back to the portfolio to keep that
            // figure gross.
            liabilities += p.liabilityBalanceBase;
            portfolio += p.totalValueBase + p.liabilityBalanceBase;
            alternatives += valuer.accountValue(*c.id, day);
        }
        history.points.push_back({day, N(portfolio), N(alternatives), N(liabilities), scopePoint.netContributionBase});
    }
    return history;
}

std::vector<DailyPnlPoint> buildDailyPnl(const KernelResult& result, std::optional<LocalDate> start,
                                         std::optional<LocalDate> end) {
    const auto& points = result.scopeSeries().points;
    std::vector<DailyPnlPoint> out;
    auto gross = [](const DailyValuation& x) { return N(x.totalValueBase + x.liabilityBalanceBase); };
    // Starts at the second point because each day needs a predecessor; a series of none or one
    // yields an empty list. The window is tested afterwards, so the first day inside it is still
    // measured against the point before it.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const DailyValuation& p = points[i];
        if ((start && p.date < *start) || (end && p.date > *end)) continue;
        const DailyValuation& before = points[i - 1];
        // The day keeps its entry but has no figure, since a change between incomplete valuations
        // would mislead.
        if (p.valueStatus != ValueStatus::complete || before.valueStatus != ValueStatus::complete) {
            out.push_back({p.date, std::nullopt});
            continue;
        }
        // Money moved in or out is not profit. Going from 1000 to 1050 with an inflow of 100 and
        // an outflow of 20 gives a loss of 30.
        out.push_back({p.date, N(gross(p) - gross(before) - p.flow.inflowBase() + p.flow.outflowBase())});
    }
    return out;
}

IncomeSummary buildIncomeSummary(const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    const ResolvedSurfaces& surfaces = result.surfaces();
    const std::string& base = facts.policy.baseCurrency;
    const std::int64_t asOfYear = facts.policy.asOf.year();
    IncomeSummary out;
    std::optional<std::int64_t> firstMonth;
    // Currency, then day. The optional also remembers that a rate was missing, so a failed lookup
    // is not repeated.
    std::map<std::string, std::unordered_map<std::int64_t, std::optional<Decimal>>> rates;
    for (const EconomicEvent& e : result.ledger().events) {
        const Decimal amount = e.attributed.income.value_or(Decimal());
        if (amount.sign() <= 0) continue;
        if (isCreditCard(facts.accounts.find(e.accountId))) continue;
        const std::string currency = normalizeCurrencyCode(e.currency);
        Decimal inBase = amount;
        if (currency != base) {
            // Income days repeat per currency; each rate is looked up once.
            auto [it, inserted] = rates[currency].try_emplace(e.date.epochDay());
            if (inserted) it->second = surfaces.fx.rate(currency, base, e.date);
            // Without a rate the event is dropped from all figures, byCurrency included.
            if (!it->second) continue;
            inBase = N(amount * *it->second);
        }
        out.total += inBase;
        const std::int64_t month = monthKey(e.date);
        out.byMonth[month] += inBase;
        if (e.type == ActivityType::dividend) out.dividends += inBase;
        const std::int64_t year = e.date.year();
        if (asOfYear == year) out.yearToDate += inBase;
        if (asOfYear == year + 1) out.lastYear += inBase;
        if (asOfYear == year + 2) out.twoYearsAgo += inBase;
        // Kept in the original currency, so these sums cannot be added to each other or compared
        // with the total.
        out.byCurrency[currency] += amount;
        if (!firstMonth || month < *firstMonth) firstMonth = month;
    }
    // Both end months count: a first month five before the as-of month gives 6. The lower bound of
    // 1 covers income dated after the as-of month and keeps the divisor above zero.
    const std::int64_t months =
        firstMonth ? std::clamp<std::int64_t>(monthKey(facts.policy.asOf) - *firstMonth + 1, 1, 1200) : 1;
    out.monthlyAverage = divideDecimal(out.total, Decimal(months));
    // Income of 150 this year against 100 last year gives 0.5. Without income last year, growth is
    // not set, which also avoids dividing by zero.
    if (out.lastYear.sign() > 0) out.yoyGrowth = divideDecimal(out.yearToDate - out.lastYear, out.lastYear).toDouble();
    return out;
}

}  // namespace qv
