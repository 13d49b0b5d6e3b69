/*
 * Sums up a finished kernel result as a portfolio summary, as totals per account or as performance
 * figures. For the first two, the accounts to show are chosen, each is priced into its own slot,
 * possibly on several threads, and the slots are joined in account order by the calling thread, so
 * the outcome doesn't depend on which thread finished first. Pricing is done by a builder that
 * remembers assets, unit prices and currency codes and is never shared between threads. The
 * performance figures take another path: the portfolio kernel measures them and they are copied
 * into a flat record.
 */
#include "kernel/aggregate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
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

// Price and previous price are per unit, market value and cost for the whole position, all in the
// base currency. An empty value means unknown, which is not the same as zero.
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
    // A fraction, not a number of percent: price 11 after 10 with quantity 5 gives 5 / 50 = 0.1. A
    // short position has a negative base and so gets none, although its day change is known.
    std::optional<Decimal> dayChangePct(const Decimal& quantity) const {
        const auto change = dayChange();
        if (!change || !previousPrice || previousPrice->sign() <= 0) return std::nullopt;
        const Decimal base = normalized(quantity * *previousPrice);
        if (base.sign() <= 0) return std::nullopt;
        return divideDecimal(*change * quantity, base);
    }
};

// An account and an asset id, viewed in texts the result keeps.
struct SummaryIdPair {
    // The views own nothing, so the result must outlive any table keyed by them.
    std::string_view account;
    std::string_view asset;
    bool operator==(const SummaryIdPair&) const = default;
};
struct SummaryIdPairHash {
    std::size_t operator()(const SummaryIdPair& p) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(p.account);
        // Mixing shifted bits of the first hash into the second makes the order count, so a pair
        // and its swapped twin don't collide by design.
        return a ^ (std::hash<std::string_view>{}(p.asset) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
// Σ realizedBase of the disposals of an account and asset whose base amounts are both known.
using RealizedTable = std::unordered_map<SummaryIdPair, Decimal, SummaryIdPairHash>;

RealizedTable realizedTable(const KernelResult& result) {
    RealizedTable table;
    // Reserving for one entry per disposal is an upper bound, so the table never rehashes while it
    // fills.
    table.reserve(result.disposals().size());
    for (const LotDisposal& d : result.disposals()) {
        // A disposal with an unknown side is left out, since its gain in the base currency can't
        // be stated.
        if (d.costBasisBaseKnown && d.proceedsBaseKnown)
            table[SummaryIdPair{d.accountId.view(), d.assetId.view()}] += d.realizedBase;
    }
    return table;
}

Decimal realizedIn(const RealizedTable& table, std::string_view accountId, std::string_view assetId) {
    // No entry gives zero, so a holding never sold and one whose disposals all lack base amounts
    // look the same here.
    auto it = table.find(SummaryIdPair{accountId, assetId});
    return it == table.end() ? Decimal() : it->second;
}

// One account's part of the summary, before the totals and the realized amounts.
struct AccountPart {
    AccountPortfolioResult out;
    // Cost of the account's counted positions, including those without a price. It is kept beside
    // the result because only the portfolio total needs it.
    Decimal costSum;
};

// Prices the holdings of accounts. What it looks up is remembered per builder, so each thread has its own.
// Without holdings, an account gets the same totals but no list of them (nor their previous prices).
class SummaryBuilder {
public:
    explicit SummaryBuilder(const KernelResult& result, bool withHoldings = true)
        : result_(result),
          facts_(result.facts()),
          base_(facts_.policy.baseCurrency),
          asOf_(facts_.policy.asOf),
          withHoldings_(withHoldings) {}

    // Prices each open position of the account and adds it up. Cash and market value come from the
    // last valuation point if there is one, realized gain and income from the account state.
    AccountPart account(const std::string& id, const KernelAccount& account) {
        AccountPart part;
        AccountPortfolioResult& out = part.out;
        const ValuationSeries* series = result_.accountSeries().find(id);
        // Null when the account has no series or an empty one; both cases take the fallbacks at
        // the end.
        const DailyValuation* last = series && !series->points.empty() ? &series->points.back() : nullptr;
        out.accountId = id;
        out.name = account.name;
        out.currency = base_;
        Decimal marketSum;
        const AccountState* state = result_.accountStates().find(id);
        if (state != nullptr) {
            for (const PositionState& position : state->positions()) {
                const Decimal quantity = position.quantity();
                if (quantity.isZero()) continue;
                AssetMemo& memo = memoOf(position.assetId.view());
                // Positions without a known asset and those that are not holdings are passed over
                // before anything is summed, so they add neither cost nor value.
                if (memo.asset == nullptr || memo.skipped) continue;
                const KernelAsset* asset = memo.asset;
                const PricedPosition priced = price(memo, position, quantity);
                // The short path for totals. It must add up the same figures as the code below it,
                // or the two kinds of result would disagree.
                if (!withHoldings_) {
                    marketSum += priced.marketValue.value_or(Decimal());
                    part.costSum += priced.costBasis;
                    // A position without a price adds its cost to the sum but nothing to the
                    // unrealized gain; counting its value as zero would show the whole cost as a
                    // loss.
                    if (priced.marketValue) out.unrealized += *priced.marketValue - priced.costBasis;
                    continue;
                }
                HoldingResult h;
                h.accountId = id;
                h.assetId = position.assetId;
                h.symbol = asset->symbol;
                h.name = asset->name;
                h.currency = base_;
                h.quantity = quantity;
                h.costBasis = priced.costBasis;
                h.costMissing = priced.costMissing;
                h.income = position.incomeBase;
                h.price = priced.price;
                h.marketValue = priced.marketValue;
                if (h.marketValue) h.unrealized = *h.marketValue - h.costBasis;
                // A ratio needs a positive cost, so short and cost-free positions have none.
                if (h.unrealized && h.costBasis.sign() > 0) h.unrealizedPct = ratioAt8(*h.unrealized, h.costBasis);
                h.previousPrice = priced.previousPrice;
                // The change per unit times the signed quantity: a price that falls by 1 on a
                // quantity of -5 gives a gain of 5.
                h.dayChange = priced.dayChange() ? std::optional<Decimal>(normalized(*priced.dayChange() * quantity))
                                                 : std::nullopt;
                h.dayChangePct = priced.dayChangePct(quantity);
                marketSum += h.marketValue.value_or(Decimal());
                part.costSum += h.costBasis;
                if (h.unrealized) out.unrealized += *h.unrealized;
                out.holdings.push_back(std::move(h));
            }
        }
        sortByValue(out.holdings.mutableVector());
        out.cash = last ? last->cashBalanceBase : Decimal();
        // The valuation's figure takes precedence, so an account's market value need not equal the
        // sum of its listed holdings; that sum serves only when there is no valuation.
        out.marketValue = last ? last->investmentMarketValueBase : marketSum;
        out.realized = state ? state->realizedBase : Decimal();
        out.income = state ? state->incomeBase : Decimal();
        return part;
    }

    // Largest value first, equal values in their order: the order is found on the keys and the
    // (large) holdings are moved once.
    static void sortByValue(std::vector<HoldingResult>& holdings) {
        // A holding without a price sorts as zero, which places it after the positive values and
        // before the negative ones of short positions.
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
        // `order` contains each index once, so no holding is moved from twice.
        for (std::size_t i : order) sorted.push_back(std::move(holdings[i]));
        holdings = std::move(sorted);
    }

private:
    // A currency code's normal form and whether it counts in minor units, found once per code.
    struct CurrencyForm {
        std::string code;
        bool minor = false;
    };
    // The map can be searched with a view without building a string. Its nodes don't move when
    // others are added, so callers may hold on to a returned reference while they look up further
    // codes.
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
        // Codes are compared as exact text, which is why quote and position currencies go through
        // formOf before they get here.
        if (from == to || amount.isZero()) return amount;
        return result_.surfaces().fx.convert(amount, from, to, day);
    }

    // What an asset's price in one position currency is, the same for every account holding it: found
    // once per asset and currency rather than once per holding.
    struct UnitPrice {
        std::string currency;
        // Tells a usable unit price from none at all. `price` can still be empty when this is
        // true, if there is no rate into the base currency.
        bool priced = false;  // a unit price in the position currency is known
        // Price of one unit of quantity in the position's currency, with split factor and contract
        // multiplier already applied.
        Decimal unit;
        std::optional<Decimal> price;
        std::optional<Decimal> previousPrice;
    };
    struct AssetMemo {
        const KernelAsset* asset = nullptr;
        bool skipped = false;  // a cash placeholder or an alternative asset: not a holding
        std::vector<UnitPrice> prices;
    };
    // An unknown asset is remembered as null, so it isn't searched again. The returned reference
    // survives later insertions, as an unordered_map doesn't move its elements.
    AssetMemo& memoOf(std::string_view assetId) {
        auto it = assets_.find(assetId);
        if (it != assets_.end()) return it->second;
        AssetMemo memo;
        memo.asset = facts_.assets.find(assetId);
        if (memo.asset != nullptr)
            memo.skipped = isCashPlaceholderSymbol(memo.asset->symbol) || memo.asset->isAlternative;
        // The key views the position's shared id, which outlives the builder.
        return assets_.emplace(assetId, std::move(memo)).first->second;
    }
    // Needs a memo with a known asset, which account() checks first. The reference holds only
    // until another currency is added to the same memo, since the vector may then move; price()
    // copies what it needs before that.
    const UnitPrice& unitPriceOf(AssetMemo& memo, const std::string& currency) {
        for (const UnitPrice& p : memo.prices)
            if (p.currency == currency) return p;
        memo.prices.push_back(unitPrice(*memo.asset, currency));
        return memo.prices.back();
    }

    UnitPrice unitPrice(const KernelAsset& asset, const std::string& currency) {
        const ResolvedSurfaces& surfaces = result_.surfaces();
        UnitPrice out;
        out.currency = currency;
        // The newest quote up to the valuation day, so an older price is carried forward over days
        // without one.
        const QuoteObservation* quote = surfaces.quotes.latestOnOrBefore(asset.id, asOf_);
        Decimal unit;
        if (quote == nullptr) {
            if (!isCashPlaceholderSymbol(asset.symbol)) return out;
            unit = Decimal(1);
        } else {
            // Amounts quoted in minor units are brought to major units first, because the
            // normalized code used in the comparison and the conversion stands for the major unit.
            unit = majorUnits(quote->close, quote->currency.view());
            const std::string& quoteCurrency = formOf(quote->currency.view()).code;
            if (quoteCurrency != currency) {
                auto converted = convert(unit, quoteCurrency, currency, asOf_);
                // Without a rate the asset stays unpriced, so its market value is unknown rather
                // than zero.
                if (!converted) return out;
                unit = *converted;
            }
        }
        out.priced = true;
        // With a close of 5, a split factor of 1 and a multiplier of 100, one unit is worth 500.
        out.unit = unit * surfaces.splitPriceFactor(asset.id, asOf_) * asset.contractMultiplier();
        out.price = convert(out.unit, currency, base_, asOf_);
        if (quote != nullptr && withHoldings_) {
            // The search starts from the day of the quote in use, not from the valuation day, so
            // even a price carried forward is compared with its own predecessor and not with
            // itself.
            if (const QuoteObservation* previous = surfaces.quotes.previousBefore(asset.id, quote->day)) {
                const LocalDate day = previous->day;
                Decimal close = majorUnits(previous->close, previous->currency.view());
                const std::string& previousCurrency = formOf(previous->currency.view()).code;
                if (previousCurrency != currency)
                    close = convert(close, previousCurrency, currency, day).value_or(Decimal());
                // A failed conversion was turned into zero above, so this test drops it together
                // with closes that are not positive.
                if (close.sign() > 0) {
                    // The previous price is converted at its own day's rate, so the day change
                    // includes currency moves: an unchanged price of 10 with the rate going from
                    // 1.0 to 1.1 shows a change of 1.
                    out.previousPrice =
                        convert(close * surfaces.splitPriceFactor(asset.id, day) * asset.contractMultiplier(), currency,
                                base_, day);
                }
            }
        }
        return out;
    }

    PricedPosition price(AssetMemo& memo, const PositionState& position, const Decimal& quantity) {
        const std::string& currency = formOf(position.currency).code;
        PricedPosition out;
        // bookCostBase() summed in the same walk that checks every lot's is known.
        bool allKnown = true;
        Decimal bookCost;
        // One lot without a known base cost discards the partial sum, and the whole position's
        // cost is converted instead. A position without lots costs zero.
        for (const Lot& lot : position.lots) {
            if (!lot.bookCostBaseKnown) {
                allKnown = false;
                break;
            }
            bookCost += lot.bookCostBase;
        }
        if (allKnown) {
            out.costBasis = std::move(bookCost);
        } else {
            // This fallback uses the valuation day's rate, not those of the purchases. If there is
            // no rate, the cost is marked missing so that its zero isn't taken for a real cost.
            const auto cost = convert(majorUnits(position.costBasis(), position.currency), currency, base_, asOf_);
            out.costBasis = cost.value_or(Decimal());
            out.costMissing = !cost;
        }
        const UnitPrice& unit = unitPriceOf(memo, currency);
        // The cost stays valid without a price, so it is returned while the market value stays
        // empty.
        if (!unit.priced) return out;
        // The whole position is converted in one go, instead of multiplying the already converted
        // unit price by the quantity.
        out.marketValue = convert(quantity * unit.unit, currency, base_, asOf_);
        out.price = unit.price;
        out.previousPrice = unit.previousPrice;
        return out;
    }

    const KernelResult& result_;
    const CanonicalFacts& facts_;
    const std::string& base_;
    LocalDate asOf_;
    bool withHoldings_;
    std::unordered_map<std::string_view, AssetMemo> assets_;
    std::map<std::string, CurrencyForm, std::less<>> currencies_;
};

}  // namespace

// Returns the exact quotient if there is one, else eight places cut off toward zero: 1 / 8 gives
// 0.125, 2 / 3 gives 0.66666666 and not ...67. A zero denominator gives zero, so callers for whom
// that would mislead test it beforehand.
Decimal ratioAt8(const Decimal& numerator, const Decimal& denominator) {
    if (denominator.isZero()) return Decimal();
    const Rational q = divide(numerator, denominator);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(8, RoundingMode::towardZero);
}

Decimal HoldingResult::averageCost() const {
    // Short and empty holdings give zero instead of a negative or undefined average.
    if (quantity.sign() <= 0) return Decimal();
    return ratioAt8(costBasis, quantity);
}

std::optional<Decimal> HoldingResult::knownAverageCost() const {
    if (costMissing) return std::nullopt;
    return averageCost();
}

std::optional<Decimal> PortfolioSummary::totalGainPct() const {
    // Without a positive cost there is nothing to relate the gain to, so the result is empty.
    if (costBasis.sign() <= 0) return std::nullopt;
    return ratioAt8(totalGain(), costBasis);
}

PortfolioSummary buildPortfolioSummary(const KernelResult& result,
                                       const std::optional<std::set<std::string>>& accountIds) {
    // Zero threads asks priceAccounts to pick the number from the size of the book.
    return buildPortfolioSummaryOnThreads(result, accountIds, 0);
}

namespace {

using ChosenAccount = const std::pair<std::string, KernelAccount>*;

// The accounts a summary shows, in account order, and how many positions they hold.
std::vector<ChosenAccount> summaryAccounts(const KernelResult& result,
                                           const std::optional<std::set<std::string>>& accountIds,
                                           std::size_t& positions) {
    // The pointers lead into the facts of the result, so it must outlive the list.
    std::vector<ChosenAccount> chosen;
    positions = 0;
    for (const auto& entry : result.facts().accounts) {
        const KernelAccount& account = entry.second;
        // Naming an account in accountIds doesn't bring it back if it is archived, has an
        // accounting issue or is a credit card.
        if (account.isArchived || account.accountingIssue) continue;
        // No set means all accounts, while an empty set selects none.
        if (accountIds && !accountIds->count(entry.first)) continue;
        if (account.kind == KernelAccountKind::creditCard) continue;
        chosen.push_back(&entry);
        if (const AccountState* state = result.accountStates().find(entry.first)) positions += state->positionCount();
    }
    return chosen;
}

// Each chosen account's part, in their order, while `meanwhile` runs on this thread.
std::vector<AccountPart> priceAccounts(const KernelResult& result, const std::vector<ChosenAccount>& chosen,
                                       std::size_t positions, std::size_t threadCount, bool withHoldings,
                                       const std::function<void()>& meanwhile) {
    // The slots exist before any thread starts and are never resized, so each thread can write the
    // ones it draws without a lock.
    std::vector<AccountPart> parts(chosen.size());
    // Accounts are priced on their own, so a large book spreads them over threads, each with its own
    // lookups, while this thread does the rest; the parts are then joined in account order, as one
    // thread would have.
    constexpr std::size_t kPositionsPerThread = 2000;
    // A requested count is limited only by the number of accounts. Otherwise 5000 positions ask
    // for 5000 / 2000 + 1 = 3 threads, capped by the hardware and by 8. The outer maximum covers
    // an empty choice and a hardware count of 0, which the standard allows.
    const std::size_t threads = std::max<std::size_t>(
        1, std::min(chosen.size(),
                    threadCount > 0 ? threadCount
                                    : std::min({positions / kPositionsPerThread + 1,
                                                static_cast<std::size_t>(std::thread::hardware_concurrency()),
                                                std::size_t{8}})));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        SummaryBuilder builder(result, withHoldings);
        // Each fetch_add hands out an index once, so a thread that gets small accounts simply
        // draws more of them.
        for (std::size_t i = next.fetch_add(1); i < chosen.size(); i = next.fetch_add(1))
            parts[i] = builder.account(chosen[i]->first, chosen[i]->second);
    };
    if (threads <= 1) {
        work();
        meanwhile();
        return parts;
    }
    // The split table fills on first use; fill it before it is shared.
    result.surfaces().splitPriceFactor(std::string_view(), LocalDate());
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> helpers;
    // With the space reserved, adding a thread can't fail on reallocation while others are
    // running; unwinding past a running std::thread would end the program.
    helpers.reserve(threads);
    // An exception that escapes a thread ends the program, so it is kept in the thread's own slot
    // and rethrown after the join.
    auto guarded = [&](std::size_t t) {
        try {
            work();
        } catch (...) {
            failures[t] = std::current_exception();
            // Moves the counter past the end, so the other threads finish their current account
            // and draw no more.
            next.store(chosen.size());
        }
    };
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            helpers.emplace_back(guarded, t);
        } catch (const std::system_error&) {
            break;  // fewer threads: those running take the rest
        }
    }
    // If not even one thread could be started, the calling thread does all the pricing itself.
    if (helpers.empty()) guarded(0);
    try {
        meanwhile();
    } catch (...) {
        // The helpers use local variables of this function, so they must be stopped and joined
        // before the exception leaves it.
        next.store(chosen.size());
        for (std::thread& t : helpers) t.join();
        throw;
    }
    for (std::thread& t : helpers) t.join();
    // Read after the joins, when no thread writes any more. The first failure in slot order is
    // thrown, and the incomplete parts are discarded with it.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return parts;
}

}  // namespace

PortfolioSummary buildPortfolioSummaryOnThreads(const KernelResult& result,
                                                const std::optional<std::set<std::string>>& accountIds,
                                                std::size_t threadCount) {
    const CanonicalFacts& facts = result.facts();
    const std::string& base = facts.policy.baseCurrency;
    PortfolioSummary summary;
    summary.baseCurrency = base;
    summary.asOf = facts.policy.asOf;
    std::size_t positions = 0;
    const std::vector<ChosenAccount> chosen = summaryAccounts(result, accountIds, positions);
    RealizedTable realized;
    // The realized table is filled on this thread while the helpers write just the parts, so the
    // two don't touch the same data. Both are complete when the call returns.
    std::vector<AccountPart> parts =
        priceAccounts(result, chosen, positions, threadCount, true, [&] { realized = realizedTable(result); });

    std::vector<HoldingResult> longs;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const auto& [id, account] = *chosen[i];
        if (account.currency != base) summary.fxConverted = true;
        // Only the latest valuation point is asked, so an earlier gap doesn't raise the flag.
        const ValuationSeries* series = result.accountSeries().find(id);
        if (series && !series->points.empty() && series->points.back().valueStatus == ValueStatus::unavailable)
            summary.fxMissing = true;
        AccountPortfolioResult& out = parts[i].out;
        for (HoldingResult& h : out.holdings.mutableVector()) {
            // Set before the copy below, so the account's holding and the portfolio's carry the
            // same amount.
            h.realized = realizedIn(realized, id, h.assetId);
            // Short positions stay in their account's list and in the totals but not in the
            // portfolio's list. It is a copy because the account keeps its own.
            if (h.quantity.sign() > 0) longs.push_back(h);
        }
        summary.marketValue += out.marketValue;
        summary.cash += out.cash;
        summary.costBasis += parts[i].costSum;
        summary.unrealized += out.unrealized;
        summary.realized += out.realized;
        summary.income += out.income;
        // `out` is emptied by the move, so all reads of it must come before this line.
        summary.accounts.push_back(std::move(out));
    }
    SummaryBuilder::sortByValue(longs);
    for (HoldingResult& h : longs) {
        // Weights wait for the full total: 250 out of 1000 gives 0.25. Cash is not in the total,
        // and the holdings listed under the accounts get no weight.
        if (h.marketValue && summary.marketValue.sign() > 0) h.weight = ratioAt8(*h.marketValue, summary.marketValue);
    }
    summary.holdings = std::move(longs);
    return summary;
}

std::vector<AccountPortfolioResult> buildAccountTotals(const KernelResult& result, std::size_t threadCount) {
    std::size_t positions = 0;
    const std::vector<ChosenAccount> chosen = summaryAccounts(result, std::nullopt, positions);
    // No holdings are listed, so there is no realized table to build and nothing to do meanwhile.
    std::vector<AccountPart> parts = priceAccounts(result, chosen, positions, threadCount, false, [] {});
    std::vector<AccountPortfolioResult> accounts;
    accounts.reserve(parts.size());
    for (AccountPart& part : parts) accounts.push_back(std::move(part.out));
    return accounts;
}

// Without an account id the figures are those of the whole scope.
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
    // The drawdown is passed on as a magnitude, so -0.25 becomes 0.25.
    if (m.risk.maxDrawdown) out.maxDrawdown = std::fabs(*m.risk.maxDrawdown);
    out.income = Attribution::value(m.attribution.income);
    // Counts the days between the two dates, not both ends: the 1st to the 31st gives 30.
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

    // Null for an account without a series; the flag for incomplete valuations then keeps its
    // default.
    const ValuationSeries* series = accountId ? result.accountSeries().find(*accountId) : &result.scopeSeries();
    if (series != nullptr) {
        const LocalDate from = KernelPolicy::businessDate(start);
        const LocalDate to = KernelPolicy::businessDate(end);
        for (const DailyValuation& point : series->points) {
            // Both end days count, and a single point that isn't complete is enough to set the
            // flag.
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
