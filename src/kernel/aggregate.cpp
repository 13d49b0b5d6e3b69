#include "kernel/aggregate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/money/currency_rules.h"
#include "kernel/kernel_decimal.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

namespace {

Decimal normalized(const Decimal& value) {
    return normalizeKernelDecimal(value);
}

struct PricedPosition {
    std::optional<Decimal> price;
    std::optional<Decimal> marketValue;
    Decimal costBasis;
    bool costMissing = false;  // no rate into the base currency; costBasis holds 0
    std::optional<Decimal> previousPrice;

    std::optional<Decimal> dayChange() const {
        if (!price || !previousPrice) return std::nullopt;
        return normalized(*price - *previousPrice);
    }
    std::optional<Decimal> dayChangePct(const Decimal& quantity) const {
        const auto change = dayChange();
        if (!change || !previousPrice || previousPrice->sign() <= 0) return std::nullopt;
        const Decimal base = normalized(quantity * *previousPrice);
        if (base.sign() <= 0) return std::nullopt;
        return divideDecimal(*change * quantity, base);
    }
};

class SummaryBuilder {
public:
    explicit SummaryBuilder(const KernelResult& result)
        : result_(result), facts_(result.facts()), base_(facts_.policy.baseCurrency), asOf_(facts_.policy.asOf) {}

    PortfolioSummary build(const std::optional<std::set<std::string>>& accountIds) {
        PortfolioSummary summary;
        summary.baseCurrency = base_;
        summary.asOf = asOf_;
        std::vector<HoldingResult> longs;
        for (const auto& [id, account] : facts_.accounts) {
            if (account.isArchived || account.accountingIssue) continue;
            if (accountIds && !accountIds->count(id)) continue;
            if (account.kind == KernelAccountKind::creditCard) continue;
            if (account.currency != base_) summary.fxConverted = true;
            const ValuationSeries* series = result_.accountSeries().find(id);
            const DailyValuation* last = series && !series->points.empty() ? &series->points.back() : nullptr;
            if (last != nullptr && last->valueStatus == ValueStatus::unavailable) summary.fxMissing = true;

            AccountPortfolioResult out;
            out.accountId = id;
            out.name = account.name;
            out.currency = base_;
            Decimal marketSum;
            Decimal costSum;
            const AccountState* state = result_.accountStates().find(id);
            if (state != nullptr) {
                for (const PositionState& position : state->positions()) {
                    const Decimal quantity = position.quantity();
                    if (quantity.isZero()) continue;
                    const KernelAsset* asset = facts_.assets.find(position.assetId);
                    if (asset == nullptr || isCashPlaceholderSymbol(asset->symbol) || asset->isAlternative) continue;
                    const PricedPosition priced = price(*asset, position, quantity);
                    HoldingResult h;
                    h.accountId = id;
                    h.assetId = position.assetId;
                    h.symbol = asset->symbol;
                    h.name = asset->name;
                    h.currency = base_;
                    h.quantity = quantity;
                    h.costBasis = priced.costBasis;
                    h.costMissing = priced.costMissing;
                    h.realized = realizedFor(id, position.assetId);
                    h.income = position.incomeBase;
                    h.price = priced.price;
                    h.marketValue = priced.marketValue;
                    if (h.marketValue) h.unrealized = *h.marketValue - h.costBasis;
                    if (h.unrealized && h.costBasis.sign() > 0) h.unrealizedPct = ratioAt8(*h.unrealized, h.costBasis);
                    h.previousPrice = priced.previousPrice;
                    h.dayChange = priced.dayChange()
                                      ? std::optional<Decimal>(normalized(*priced.dayChange() * quantity))
                                      : std::nullopt;
                    h.dayChangePct = priced.dayChangePct(quantity);
                    marketSum += h.marketValue.value_or(Decimal());
                    costSum += h.costBasis;
                    if (h.unrealized) out.unrealized += *h.unrealized;
                    out.holdings.push_back(std::move(h));
                }
            }
            sortByValue(out.holdings.mutableVector());
            for (const HoldingResult& h : out.holdings) {
                if (h.quantity.sign() > 0) longs.push_back(h);
            }
            out.cash = last ? last->cashBalanceBase : Decimal();
            out.marketValue = last ? last->investmentMarketValueBase : marketSum;
            out.realized = state ? state->realizedBase : Decimal();
            out.income = state ? state->incomeBase : Decimal();
            summary.marketValue += out.marketValue;
            summary.cash += out.cash;
            summary.costBasis += costSum;
            summary.unrealized += out.unrealized;
            summary.realized += out.realized;
            summary.income += out.income;
            summary.accounts.push_back(std::move(out));
        }
        sortByValue(longs);
        for (HoldingResult& h : longs) {
            if (h.marketValue && summary.marketValue.sign() > 0)
                h.weight = ratioAt8(*h.marketValue, summary.marketValue);
        }
        summary.holdings = std::move(longs);
        return summary;
    }

private:
    // Largest value first, equal values in their order: the order is found on the keys and the
    // (large) holdings are moved once.
    static void sortByValue(std::vector<HoldingResult>& holdings) {
        static const Decimal zero;
        std::vector<std::size_t> order(holdings.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto valueOf = [&](std::size_t i) -> const Decimal& {
            return holdings[i].marketValue ? *holdings[i].marketValue : zero;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return valueOf(a) > valueOf(b); });
        std::vector<HoldingResult> sorted;
        sorted.reserve(holdings.size());
        for (std::size_t i : order) sorted.push_back(std::move(holdings[i]));
        holdings = std::move(sorted);
    }

    // A currency code's normal form and whether it counts in minor units, found once per code.
    struct CurrencyForm {
        std::string code;
        bool minor = false;
    };
    const CurrencyForm& formOf(std::string_view code) {
        auto it = currencies_.find(code);
        if (it == currencies_.end())
            it = currencies_.emplace(std::string(code), CurrencyForm{normalizeCurrencyCode(code), isMinorUnit(code)})
                     .first;
        return it->second;
    }
    Decimal majorUnits(const Decimal& amount, std::string_view currency) {
        return formOf(currency).minor ? toMajorUnits(amount, currency) : amount;
    }

    // Unchanged for equal codes or a zero amount (even without a rate), else at the day's rate.
    std::optional<Decimal> convert(const Decimal& amount, const std::string& from, const std::string& to,
                                   LocalDate day) const {
        if (from == to || amount.isZero()) return amount;
        return result_.surfaces().fx.convert(amount, from, to, day);
    }

    PricedPosition price(const KernelAsset& asset, const PositionState& position, const Decimal& quantity) {
        const ResolvedSurfaces& surfaces = result_.surfaces();
        const std::string& currency = formOf(position.currency).code;
        PricedPosition out;
        bool allKnown = true;
        for (const Lot& lot : position.lots) allKnown = allKnown && lot.bookCostBaseKnown;
        if (allKnown) {
            out.costBasis = position.bookCostBase();
        } else {
            const auto cost = convert(majorUnits(position.costBasis(), position.currency), currency, base_, asOf_);
            out.costBasis = cost.value_or(Decimal());
            out.costMissing = !cost;
        }
        const QuoteObservation* quote = surfaces.quotes.latestOnOrBefore(asset.id, asOf_);
        Decimal unit;
        if (quote == nullptr) {
            if (!isCashPlaceholderSymbol(asset.symbol)) return out;
            unit = Decimal(1);
        } else {
            unit = majorUnits(quote->close, quote->currency.view());
            const std::string& quoteCurrency = formOf(quote->currency.view()).code;
            if (quoteCurrency != currency) {
                auto converted = convert(unit, quoteCurrency, currency, asOf_);
                if (!converted) return out;
                unit = *converted;
            }
        }
        unit = unit * surfaces.splitPriceFactor(asset.id, asOf_) * asset.contractMultiplier();
        out.marketValue = convert(quantity * unit, currency, base_, asOf_);
        out.price = convert(unit, currency, base_, asOf_);
        if (quote != nullptr) {
            if (const QuoteObservation* previous = surfaces.quotes.previousBefore(asset.id, quote->day)) {
                const LocalDate day = previous->day;
                Decimal close = majorUnits(previous->close, previous->currency.view());
                const std::string& previousCurrency = formOf(previous->currency.view()).code;
                if (previousCurrency != currency)
                    close = convert(close, previousCurrency, currency, day).value_or(Decimal());
                if (close.sign() > 0) {
                    out.previousPrice =
                        convert(close * surfaces.splitPriceFactor(asset.id, day) * asset.contractMultiplier(), currency,
                                base_, day);
                }
            }
        }
        return out;
    }

    // Σ realizedBase of the disposals of the account and asset whose base amounts are both known.
    Decimal realizedFor(const std::string& accountId, const std::string& assetId) {
        // Keyed by both ids joined with a NUL, which no id holds.
        auto key = [](std::string_view account, std::string_view asset) {
            std::string k;
            k.reserve(account.size() + asset.size() + 1);
            k.append(account).push_back('\0');
            k.append(asset);
            return k;
        };
        if (!realized_) {
            realized_.emplace();
            for (const LotDisposal& d : result_.disposals()) {
                if (d.costBasisBaseKnown && d.proceedsBaseKnown)
                    (*realized_)[key(d.accountId.view(), d.assetId.view())] += d.realizedBase;
            }
        }
        auto it = realized_->find(key(accountId, assetId));
        return it == realized_->end() ? Decimal() : it->second;
    }

    const KernelResult& result_;
    const CanonicalFacts& facts_;
    const std::string& base_;
    LocalDate asOf_;
    std::optional<std::unordered_map<std::string, Decimal>> realized_;
    std::map<std::string, CurrencyForm, std::less<>> currencies_;
};

}  // namespace

Decimal ratioAt8(const Decimal& numerator, const Decimal& denominator) {
    if (denominator.isZero()) return Decimal();
    const Rational q = divide(numerator, denominator);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(8, RoundingMode::towardZero);
}

Decimal HoldingResult::averageCost() const {
    if (quantity.sign() <= 0) return Decimal();
    return ratioAt8(costBasis, quantity);
}

std::optional<Decimal> HoldingResult::knownAverageCost() const {
    if (costMissing) return std::nullopt;
    return averageCost();
}

std::optional<Decimal> PortfolioSummary::totalGainPct() const {
    if (costBasis.sign() <= 0) return std::nullopt;
    return ratioAt8(totalGain(), costBasis);
}

PortfolioSummary buildPortfolioSummary(const KernelResult& result,
                                       const std::optional<std::set<std::string>>& accountIds) {
    return SummaryBuilder(result).build(accountIds);
}

PerformanceMetrics buildPerformanceMetrics(const KernelResult& result, const std::optional<std::string>& accountId,
                                           const std::optional<std::set<std::string>>& accountIds,
                                           const DateTime& start, const DateTime& end,
                                           const std::function<void(const std::string&)>& log, MeasureProfile profile) {
    PerformanceOptions options;
    options.accountIds = accountIds;
    options.start = start;
    options.end = end;
    options.log = log;
    const auto measured =
        PortfolioKernel::performance(result, profile, accountId ? *accountId : std::string(kScopeId), options);
    const PerformanceResult& m = *measured;

    PerformanceMetrics out;
    out.twr = m.returns.twr;
    out.irr = m.returns.irr;
    out.annualizedTwr = m.returns.annualizedTwr;
    out.volatility = m.risk.volatility;
    if (m.risk.maxDrawdown) out.maxDrawdown = std::fabs(*m.risk.maxDrawdown);
    out.income = Attribution::value(m.attribution.income);
    if (m.start && m.end) out.days = m.end->epochDay() - m.start->epochDay();
    out.currency = m.currency;
    out.valueReturn = m.returns.valueReturn;
    out.bookBasisReturn = m.returns.bookBasisReturn;
    out.holdingsBased = m.holdingsBased;
    if (m.summary) {
        out.qualityStatus = std::string(memberName(m.summary->status));
        for (const QualityNote& note : m.summary->notes) out.qualityNotes.emplace_back(memberName(note.code));
    }
    out.profile = profile;
    out.points = m.points;

    const ValuationSeries* series = accountId ? result.accountSeries().find(*accountId) : &result.scopeSeries();
    if (series != nullptr) {
        const LocalDate from = KernelPolicy::businessDate(start);
        const LocalDate to = KernelPolicy::businessDate(end);
        for (const DailyValuation& point : series->points) {
            if (point.date >= from && point.date <= to && point.valueStatus != ValueStatus::complete) {
                out.hasIncompleteValuation = true;
                break;
            }
        }
    }
    return out;
}

legacy::ValuationSeries buildLegacyValuationSeries(const KernelResult&, const std::optional<std::string>&,
                                                   const ValuationSeries*, const DateTime&, const DateTime&) {
    return {};
}

}  // namespace qv
