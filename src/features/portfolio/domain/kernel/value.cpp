/*
 * Turns the end-of-day snapshots of each account into daily valuations and sums these into one
 * portfolio series in the base currency. Valuer does a run in a fixed order: two passes over the
 * ledger's events collect the external flows per account and day, then the snapshots are valued
 * day by day, then ScopeDay adds up the finished points by date. A missing rate or quote does not
 * stop a run: the amount is left out, a diagnostic is raised and the status of the day drops. Sums
 * stay exact while they grow and are normalized when a point is written. The synchronous and the
 * checkpointed entry points share all of this code, while aggregateSeries uses just the summing
 * half.
 */
#include "features/portfolio/domain/kernel/value.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/money/currency_rules.h"
#include "features/portfolio/domain/kernel/kernel_decimal.h"
#include "features/portfolio/domain/kernel/surfaces.h"
#include "features/portfolio/domain/kernel/text_map.h"

namespace qv {

namespace {

constexpr std::size_t kFlowSlice = 200;
constexpr std::size_t kSnapshotSlice = 20;
constexpr std::size_t kScopeSlice = 50;
// The comparison is strict: a quote exactly 7 days old raises no message, one of 8 days does.
constexpr std::int64_t kStaleQuoteDays = 7;

Decimal N(const Decimal& value) {
    return normalizeKernelDecimal(value);
}

// A minor-unit amount (pence, cents) in its major unit.
Decimal toMajor(const Decimal& amount, std::string_view currency) {
    // The currency has to be the raw code, before normalizeCurrencyCode, since the raw code
    // decides whether to scale. With a multiplier of 100, an amount of 250 becomes 2.5; a
    // major-unit amount comes back unchanged.
    if (!isMinorUnit(currency)) return amount;
    return divideDecimal(amount, Decimal(minorUnitMultiplier(currency)), kInverseRateScale);
}

int severity(ValueStatus status) {
    switch (status) {
    case ValueStatus::complete:
        return 0;
    case ValueStatus::partialUnpriced:
        return 1;
    case ValueStatus::unavailable:
        return 2;
    }
    // A value outside the enumerators ranks with the worst status, so it can't pass as a complete
    // day.
    return 2;
}

// On a tie the first argument stays. Folding statuses with this can lower a day's standing but not
// raise it again.
ValueStatus worse(ValueStatus a, ValueStatus b) {
    return severity(b) > severity(a) ? b : a;
}

// The types that bring value in. flowOf books a flow of any other type as an outflow, so a new
// inbound type has to be added here.
bool flowsIn(ActivityType type) {
    return type == ActivityType::deposit || type == ActivityType::transferIn || type == ActivityType::credit;
}

// Account id → epoch day → flow.
using FlowTable = TextMap<std::unordered_map<std::int64_t, DailyFlow>>;

void addFlow(FlowTable& table, const std::string& accountId, std::int64_t day, const DailyFlow& flow) {
    auto& days = table[accountId];
    // try_emplace leaves an existing entry alone, so a second flow on the same day is merged into
    // the first and doesn't replace it.
    auto [it, inserted] = days.try_emplace(day, flow);
    if (!inserted) it->second = it->second.combine(flow);
}

// Good for one run: run() moves the collected diagnostics out at its end. The object holds
// references into the request, the scheduler and the callback, so all of them must outlive it.
class Valuer {
public:
    // The four pointers of the request are dereferenced unchecked and must be set. The async form
    // switches holdings-tracked accounts off whatever the request says.
    Valuer(const ValueRequest& request, YieldingKernelScheduler& scheduler, const KernelProgressCallback& onProgress,
           bool asyncForm)
        : facts_(*request.facts),
          ledger_(*request.ledger),
          bundle_(*request.bundle),
          surfaces_(*request.surfaces),
          includeHoldings_(request.includeHoldings && !asyncForm),
          scheduler_(scheduler),
          onProgress_(onProgress),
          base_(facts_.policy.baseCurrency) {
        // The index stores pointers into the ledger's own list, which must not change during the
        // run.
        for (const TransferPair& pair : ledger_.transferPairs) pairs_.emplace(pair.key, &pair);
    }

    // Flows come first because valueDay needs the flow of its date at hand. They are collected
    // twice, since a transfer between two accounts is a flow for each account but none for the
    // portfolio.
    ValueBundle run() {
        FlowTable accountFlows;
        FlowTable portfolioFlows;
        buildFlows(false, accountFlows);
        buildFlows(true, portfolioFlows);
        ValueBundle out;
        const int n = static_cast<int>(facts_.accounts.size());
        int i = 0;
        for (const auto& [id, account] : facts_.accounts) {
            // Reported before the skip checks, so skipped accounts count as well: three accounts
            // give 0, 1, 2 of 3, and the call after the loop gives 3 of 3.
            reportProgress(onProgress_, KernelStage::value, i++, n);
            // A skipped account gets no entry in accountSeries at all, whereas a valued account
            // without snapshots gets a series with no points.
            if (account.isArchived || account.accountingIssue) continue;
            if (account.trackingMode == KernelTrackingMode::holdings && !includeHoldings_) continue;
            ValuationSeries series;
            series.scopeId = id;
            series.currency = account.currency;
            if (const auto* snapshots = bundle_.accountSnapshots.find(id)) {
                const auto* flows = findIn(accountFlows, id);
                series.points.reserve(snapshots->size());
                for (std::size_t s = 0; s < snapshots->size(); ++s) {
                    // Falls before the snapshots with index 19, 39 and so on. The test on s
                    // matters only if the slice were set to 1.
                    if (s >= 1 && (s + 1) % kSnapshotSlice == 0) scheduler_.checkpoint();
                    const DailyAccountSnapshot& snapshot = (*snapshots)[s];
                    // Stays a default flow when the account has none on the snapshot's date.
                    DailyFlow flow;
                    if (flows != nullptr) {
                        auto f = flows->find(snapshot.date.epochDay());
                        if (f != flows->end()) flow = f->second;
                    }
                    series.points.push_back(valueDay(account, flow, snapshot));
                }
            }
            out.accountSeries.put(id, std::move(series));
        }
        reportProgress(onProgress_, KernelStage::value, n, n);
        // Must come before the move below: aggregateScope copies the diagnostics gathered so far
        // into the scope series, and after the move there would be none to copy.
        out.scope = aggregateScope(out.accountSeries, flatten(portfolioFlows));
        out.diagnostics = std::move(diagnostics_);
        return out;
    }

private:
    // ---- flows ----

    void buildFlows(bool portfolioLevel, FlowTable& target) {
        const auto& events = ledger_.events;
        for (std::size_t i = 0; i < events.size(); ++i) {
            flowOf(events[i], portfolioLevel, target);
            // The last event gets a checkpoint too, but no second one if it also ends a slice: 450
            // events pause after 200, 400 and 450, and 400 events after 200 and 400.
            if ((i + 1) % kFlowSlice == 0 || i + 1 == events.size()) scheduler_.checkpoint();
        }
    }

    // Decides whether an event crosses the boundary of the account or portfolio, values it in the
    // base currency and adds it to its account and day. The early returns are ordered: the unknown
    // boundary is handled before the portfolio test, so it marks the day at both levels.
    void flowOf(const EconomicEvent& e, bool portfolioLevel, FlowTable& target) {
        const EventFlow& f = e.flow;
        if (e.ignored || f.boundary == FlowBoundary::none) return;
        if (e.pairId) {
            // The map's values are pointers themselves, hence the double indirection. A pair id
            // that isn't in the index leaves the event to be treated like an unpaired one.
            const TransferPair* const* pair = findIn(pairs_, *e.pairId);
            if (pair != nullptr && (*pair)->sameAccountExchange) return;
        }
        const std::int64_t day = e.date.epochDay();
        if (f.boundary == FlowBoundary::unknown) {
            // Empty amounts say that the size is not known, which is different from a flow of
            // zero.
            addFlow(target, e.accountId, day,
                    DailyFlow{std::nullopt, std::nullopt, FlowSource::unknownBoundaryTransfer});
            return;
        }
        // The account pass keeps these transfers, because value does enter or leave the single
        // account.
        if (portfolioLevel && f.boundary == FlowBoundary::internalTransfer) return;
        Decimal value;
        FlowSource source = FlowSource::noFlow;
        switch (f.valueKind) {
        case FlowValueKind::cash: {
            // A missing cash amount counts as zero.
            const Decimal amount = f.cashAmount.value_or(Decimal());
            if (e.currency == base_) {
                value = N(amount);
                source = FlowSource::cashAmount;
            } else if (auto rate = surfaces_.fx.rate(e.currency, base_, e.date)) {
                value = N(amount * *rate);
                source = FlowSource::cashAmount;
            } else {
                diagnostics_.push_back(
                    KernelDiagnostic::make(DiagnosticCode::missingFx, DiagnosticSeverity::warning,
                                           "活动 " + e.activityId + " 缺少现金流折算汇率，收益计算将不可用",
                                           {.activityId = e.activityId, .accountId = e.accountId, .date = e.date}));
                // The value is dropped rather than booked unconverted; the check after the switch
                // records the day with empty amounts.
                source = FlowSource::unknown;
            }
            break;
        }
        case FlowValueKind::securityAtMarket:
            source = securityFlow(e, value);
            break;
        case FlowValueKind::none:
            break;
        }
        if (source == FlowSource::unknown) {
            addFlow(target, e.accountId, day, DailyFlow{std::nullopt, std::nullopt, source});
            return;
        }
        // The side that isn't used gets an explicit zero: an outgoing transfer worth 500 is stored
        // as inflow 0 and outflow 500.
        if (flowsIn(e.type)) {
            addFlow(target, e.accountId, day, DailyFlow{value, Decimal(), source});
        } else {
            addFlow(target, e.accountId, day, DailyFlow{Decimal(), value, source});
        }
    }

    // Values a security movement at the market price of its day and falls back to the book basis
    // when that yields zero. The result says which way was taken, and value is meaningful unless
    // it is unknown.
    FlowSource securityFlow(const EconomicEvent& e, Decimal& value) {
        const EventFlow& f = e.flow;
        FlowSource source = FlowSource::noFlow;
        const KernelAsset* asset = f.assetId ? facts_.assets.find(*f.assetId) : nullptr;
        const QuoteObservation* quote = asset ? surfaces_.quotes.latestOnOrBefore(asset->id, e.date) : nullptr;
        if (asset != nullptr && quote != nullptr) {
            const std::string assetCurrency = normalizeCurrencyCode(asset->quoteCurrency);
            // The price is scaled to its major unit before it is multiplied. A close of 250 in a
            // minor unit with multiplier 100, for 10 units with both factors at 1, gives 2.5 × 10
            // = 25. A missing quantity counts as zero.
            Decimal v = toMajor(quote->close, quote->currency.view()) * f.quantity.value_or(Decimal()) *
                        surfaces_.splitPriceFactor(asset->id, e.date) * asset->contractMultiplier();
            const std::string quoteCurrency = normalizeCurrencyCode(quote->currency.view());
            if (quoteCurrency != assetCurrency) {
                auto converted = surfaces_.fx.convert(v, quoteCurrency, assetCurrency, e.date);
                // Without a rate the market value becomes zero, which lets the check further down
                // try the book basis.
                v = converted ? *converted : Decimal();
            }
            if (auto inBase = convert(v, assetCurrency, base_, e.date)) {
                value = *inBase;
                source = FlowSource::securityAtMarket;
            } else {
                value = Decimal();
                source = FlowSource::unknown;
            }
        }
        // Zero stands for every way the market value can fail above: no asset, no quote, no
        // quantity or no rate. The book basis is held in the event's currency, so it is converted
        // from there and not from the asset's.
        if (value.isZero() && f.bookBasis) {
            if (auto fallback = convert(*f.bookBasis, e.currency, base_, e.date)) {
                value = *fallback;
                source = FlowSource::costBasisFallback;
            }
        }
        // Neither price nor basis was usable, so the flow is passed on as unknown; left at noFlow
        // it would be booked as a known zero.
        return source == FlowSource::noFlow ? FlowSource::unknown : source;
    }

    // Equal codes need no rate, so an amount in the target currency gets through even when the
    // rate table is empty. An empty result means that there is no rate for the day.
    std::optional<Decimal> convert(const Decimal& amount, const std::string& from, const std::string& to,
                                   LocalDate day) const {
        if (from == to) return N(amount);
        return surfaces_.fx.convert(amount, from, to, day);
    }

    // Drops the account level: flows of different accounts on one epoch day are merged into a
    // single portfolio flow.
    static std::map<std::int64_t, DailyFlow> flatten(const FlowTable& table) {
        std::map<std::int64_t, DailyFlow> out;
        for (const auto& [account, days] : table) {
            for (const auto& [day, flow] : days) {
                auto [it, inserted] = out.try_emplace(day, flow);
                if (!inserted) it->second = it->second.combine(flow);
            }
        }
        return out;
    }

    // ---- one account day ----

    void warn(DiagnosticCode code, std::string message, const KernelAccount& account, LocalDate day,
              const std::optional<std::string>& assetId = std::nullopt,
              DiagnosticSeverity level = DiagnosticSeverity::warning) {
        diagnostics_.push_back(KernelDiagnostic::make(code, level, std::move(message),
                                                      {.accountId = account.id, .assetId = assetId, .date = day}));
    }

    // Values one account on one day. Everything is summed in the account currency first, and the
    // base figures are derived from those sums at the end. Gaps lower status for market values and
    // basis for costs, so a day can be fully priced and still have an incomplete basis.
    DailyValuation valueDay(const KernelAccount& account, const DailyFlow& flow, const DailyAccountSnapshot& s) {
        const LocalDate day = s.date;
        const std::string dayKey = day.dayKey();
        const std::string& currency = account.currency;
        const std::string prefix = "账户 " + account.id + " 在 " + dayKey + " 缺少";
        ValueStatus status = ValueStatus::complete;
        // An account without positions has no cost to know, so its basis doesn't count as
        // complete.
        BasisStatus basis = s.positions->empty() ? BasisStatus::notApplicable : BasisStatus::complete;
        Decimal cash;
        Decimal liabilities;
        Decimal positions;
        Decimal cost;
        Decimal eligible;

        // Cash and liabilities in the account currency; a currency without a rate is left out.
        auto addBalances = [&](const DailyAccountSnapshot::AmountMap& balances, Decimal& sum, const char* what,
                               bool skipZero) {
            for (const auto& [code, amount] : balances) {
                // Set for liabilities: a debt of zero in a currency without a rate then neither
                // warns nor makes the day unavailable. Cash is passed through without this
                // exemption.
                if (skipZero && amount.isZero()) continue;
                // Scaling uses the raw code and the rate lookup the normalized one. Once the
                // normalized code equals the account currency, the scaled balance is added without
                // a rate.
                const Decimal balance = toMajor(amount, code);
                const std::string canonical = normalizeCurrencyCode(code);
                if (code == currency || canonical == currency) {
                    sum += balance;
                } else if (auto rate = surfaces_.fx.rate(canonical, currency, day)) {
                    sum += N(balance * *rate);
                } else {
                    warn(DiagnosticCode::missingFx, prefix + what + code + "→" + currency + " 汇率", account, day);
                    status = ValueStatus::unavailable;
                }
            }
        };
        addBalances(*s.cash, cash, "现金 ", false);
        addBalances(*s.liabilities, liabilities, "负债 ", true);

        for (const PositionSnapshot& p : *s.positions) {
            // Recomputed for each position from the current status, so that an unpriced position
            // can't lift a day that is already unavailable back to partialUnpriced.
            const ValueStatus fallback =
                status == ValueStatus::unavailable ? ValueStatus::unavailable : ValueStatus::partialUnpriced;
            const KernelAsset* asset = facts_.assets.find(p.assetId);
            if (asset == nullptr) {
                warn(DiagnosticCode::orphanAsset, "持仓引用了未知资产 " + p.assetId, account, day, p.assetId);
                status = fallback;
                continue;
            }
            // Left out without a message or a change of status, so the missing quote of such an
            // asset doesn't mark the day.
            if (asset->isAlternative) continue;
            const std::string positionCurrency = normalizeCurrencyCode(p.currency);
            // These positions are cash held as a security: quantity times multiplier goes into the
            // cash sum, and the continue below keeps them away from quotes, cost and basis.
            if (isCashPlaceholderSymbol(asset->symbol)) {
                const Decimal amount = p.quantity * asset->contractMultiplier();
                if (positionCurrency == currency) {
                    cash += amount;
                } else if (auto converted = surfaces_.fx.convert(amount, positionCurrency, currency, day)) {
                    cash += *converted;
                } else {
                    warn(DiagnosticCode::missingFx, prefix + "现金 " + p.currency + "→" + currency + " 汇率", account,
                         day, p.assetId);
                    status = ValueStatus::unavailable;
                }
                continue;
            }
            const QuoteObservation* quote = surfaces_.quotes.latestOnOrBefore(p.assetId, day);
            if (quote == nullptr) {
                warn(DiagnosticCode::missingQuote,
                     "账户 " + account.id + " 的 " + asset->symbol + " 在 " + dayKey + " 缺少报价", account, day,
                     p.assetId);
                status = fallback;
                continue;
            }
            // Whole days are calendar days: a day across a clock change is still one day.
            const std::int64_t age = day.epochDay() - quote->day.epochDay();
            // An old quote is still used and the status stays as it is; the message is
            // informational. A quote from epoch day 100 used on day 108 has an age of 8 and is
            // reported.
            if (age > kStaleQuoteDays) {
                warn(DiagnosticCode::staleQuote,
                     "账户 " + account.id + " 的 " + asset->symbol + " 使用 " + quote->day.dayKey() + " 的报价 （已 " +
                         std::to_string(age) + " 天）",
                     account, day, p.assetId, DiagnosticSeverity::info);
            }
            // From here the price goes in two steps, from the quote's currency to the position's
            // and, once multiplied out, to the account's. A rate missing in either step leaves out
            // the whole position, including its cost.
            Decimal price = toMajor(quote->close, quote->currency.view());
            const std::string quoteCurrency = normalizeCurrencyCode(quote->currency.view());
            if (quoteCurrency != positionCurrency) {
                auto converted = surfaces_.fx.convert(price, quoteCurrency, positionCurrency, day);
                if (!converted) {
                    warn(DiagnosticCode::missingFx, prefix + " " + quote->currency.str() + "→" + p.currency + " 汇率",
                         account, day, p.assetId);
                    status = ValueStatus::unavailable;
                    continue;
                }
                price = *converted;
            }
            Decimal value =
                p.quantity * price * surfaces_.splitPriceFactor(p.assetId, day) * asset->contractMultiplier();
            if (positionCurrency != currency) {
                auto converted = surfaces_.fx.convert(value, positionCurrency, currency, day);
                if (!converted) {
                    warn(DiagnosticCode::missingFx, prefix + " " + p.currency + "→" + currency + " 汇率", account, day,
                         p.assetId);
                    status = ValueStatus::unavailable;
                    continue;
                }
                value = *converted;
            }
            // Added before the cost is looked at, so a cost that is unknown or can't be converted
            // doesn't take the market value away.
            positions += value;
            if (!p.bookCostKnown) {
                // The basis is only downgraded here; the recorded cost still goes through the
                // conversion below.
                basis = combine(basis, BasisStatus::partialUnknown);
                warn(DiagnosticCode::basisUnknown,
                     "账户 " + account.id + " 的 " + asset->symbol + " 在 " + dayKey +
                         " 缺少 book basis，book basis 收益不可用",
                     account, day, p.assetId);
            }
            // The cost may be held in a minor unit, so it is scaled by the position's raw code
            // before the normalized one is used for the rate.
            Decimal positionCost = toMajor(p.costBasis, p.currency);
            if (positionCurrency != currency) {
                auto converted = surfaces_.fx.convert(positionCost, positionCurrency, currency, day);
                if (!converted) {
                    basis = combine(basis, BasisStatus::unknown);
                    warn(DiagnosticCode::missingFx, prefix + "成本折算 " + p.currency + "→" + currency, account, day,
                         p.assetId);
                    continue;
                }
                positionCost = *converted;
            }
            cost += positionCost;
            if (basis == BasisStatus::complete) eligible += value;
        }

        Decimal rate(1);
        if (currency != base_) {
            if (auto r = surfaces_.fx.rate(currency, base_, day)) {
                rate = *r;
            } else {
                warn(DiagnosticCode::missingFx, prefix + " " + currency + "→" + base_ + " 汇率", account, day);
                status = ValueStatus::unavailable;
                // A zero rate makes the converted base figures zero while those in the account
                // currency stay usable. The unavailable status tells such zeros from real ones.
                rate = Decimal();
            }
        }
        DailyValuation v;
        v.scopeId = account.id;
        v.date = day;
        v.accountCurrency = currency;
        // The stored rate is normalized, but the products below use the rate as it was found, so
        // multiplying the stored figures again may differ in the last digits.
        v.fxRateToBase = N(rate);
        v.cashBalance = N(cash);
        v.liabilityBalance = N(liabilities);
        v.investmentMarketValue = N(positions);
        // With cash 100, investments 250 and liabilities 30 the total is 320. With a cost of 200
        // the book basis is 200 + 100 - 30 = 270.
        v.totalValue = N(v.cashBalance + v.investmentMarketValue - v.liabilityBalance);
        v.costBasis = N(cost);
        v.bookBasis = N(v.costBasis + v.cashBalance - v.liabilityBalance);
        v.netContribution = N(s.netContribution);
        v.cashBalanceBase = N(v.cashBalance * rate);
        v.liabilityBalanceBase = N(v.liabilityBalance * rate);
        v.investmentMarketValueBase = N(v.investmentMarketValue * rate);
        v.totalValueBase = N(v.totalValue * rate);
        v.costBasisBase = N(v.costBasis * rate);
        v.bookBasisBase = N(v.bookBasis * rate);
        // Taken from the snapshot, not from netContribution times the rate, so the day's rate has
        // no influence on it.
        v.netContributionBase = N(s.netContributionBase);
        v.performanceEligibleValueBase = N((eligible + v.cashBalance - v.liabilityBalance) * rate);
        v.valueStatus = status;
        v.basisStatus = basis;
        // Both amounts are filled in here, even for an unknown flow, so the copied source is what
        // still marks it as unknown.
        v.flow = DailyFlow{N(flow.inflowBase()), N(flow.outflowBase()), flow.source};
        return v;
    }

    // Defined further down because it needs ScopeDay and sumByDay.
    ValuationSeries aggregateScope(const InsertionOrderedMap<ValuationSeries>& accountSeries,
                                   const std::map<std::int64_t, DailyFlow>& flows);

    const CanonicalFacts& facts_;
    const CompiledLedger& ledger_;
    const ProjectionBundle& bundle_;
    const ResolvedSurfaces& surfaces_;
    bool includeHoldings_;
    YieldingKernelScheduler& scheduler_;
    const KernelProgressCallback& onProgress_;
    // Initialized from facts_, so it must stay declared after it: members are initialized in order
    // of declaration.
    const std::string& base_;
    TextMap<const TransferPair*> pairs_;
    // Grows through both flow passes and all account days, so its order is the order of the work.
    std::vector<KernelDiagnostic> diagnostics_;
};

// Sums of one portfolio day, exact until the end.
struct ScopeDay {
    LocalDate date;
    Decimal cash, liabilities, investments, total, cost, book, contribution, eligible;
    ValueStatus status = ValueStatus::complete;
    BasisStatus basis = BasisStatus::notApplicable;
    // This is the flow that point() writes out. The caller must set it first, from the portfolio's
    // own flows or from accountFlows.
    DailyFlow flow;
    DailyFlow accountFlows;  // the points' own flows combined

    // Takes base-currency fields alone, since the account figures of different points may be in
    // different currencies.
    void add(const DailyValuation& p) {
        accountFlows = accountFlows.combine(p.flow);
        cash += p.cashBalanceBase;
        liabilities += p.liabilityBalanceBase;
        investments += p.investmentMarketValueBase;
        total += p.totalValueBase;
        cost += p.costBasisBase;
        book += p.bookBasisBase;
        contribution += p.netContributionBase;
        eligible += p.performanceEligibleValueBase;
        status = worse(status, p.valueStatus);
        basis = combine(basis, p.basisStatus);
    }

    // The scope's own currency is the base currency, so each account-currency field equals its
    // base twin and the rate is 1.
    DailyValuation point(const std::string& baseCurrency) const {
        DailyValuation v;
        v.scopeId = kScopeId;
        v.date = date;
        v.accountCurrency = baseCurrency;
        v.fxRateToBase = Decimal(1);
        v.cashBalance = v.cashBalanceBase = N(cash);
        v.liabilityBalance = v.liabilityBalanceBase = N(liabilities);
        v.investmentMarketValue = v.investmentMarketValueBase = N(investments);
        v.totalValue = v.totalValueBase = N(total);
        v.costBasis = v.costBasisBase = N(cost);
        v.bookBasis = v.bookBasisBase = N(book);
        v.netContribution = v.netContributionBase = N(contribution);
        v.performanceEligibleValueBase = N(eligible);
        v.valueStatus = status;
        v.basisStatus = basis;
        v.flow = flow;
        return v;
    }
};

// Points of the series grouped by epoch day, ascending; a day's date is that of its first point.
std::map<std::int64_t, ScopeDay> sumByDay(const std::vector<const ValuationSeries*>& series) {
    // The ordered map puts the points into date order whatever the order of the series. A day
    // needs a point in just one series to appear; series without one add nothing to it.
    std::map<std::int64_t, ScopeDay> days;
    for (const ValuationSeries* s : series) {
        for (const DailyValuation& p : s->points) {
            auto [it, inserted] = days.try_emplace(p.date.epochDay());
            if (inserted) it->second.date = p.date;
            it->second.add(p);
        }
    }
    return days;
}

ValuationSeries Valuer::aggregateScope(const InsertionOrderedMap<ValuationSeries>& accountSeries,
                                       const std::map<std::int64_t, DailyFlow>& flows) {
    std::vector<const ValuationSeries*> all;
    for (const auto& [id, s] : accountSeries) all.push_back(&s);
    ValuationSeries scope;
    scope.scopeId = kScopeId;
    scope.currency = base_;
    std::size_t index = 0;
    // The loop keeps the temporary map alive until it ends, and the flow can be written into its
    // entries directly.
    for (auto& [day, sums] : sumByDay(all)) {
        // The count is tested before it is raised, so the first day pauses too: 120 days give
        // checkpoints before days 0, 50 and 100.
        if (index++ % kScopeSlice == 0) scheduler_.checkpoint();
        auto flow = flows.find(day);
        if (flow != flows.end()) sums.flow = flow->second;
        scope.points.push_back(sums.point(base_));
    }
    scope.diagnostics = diagnostics_;
    return scope;
}

}  // namespace

ValueBundle valuePortfolio(const ValueRequest& request, const KernelProgressCallback& onProgress) {
    // A local scheduler lets both forms run the same code.
    YieldingKernelScheduler synchronous;
    return Valuer(request, synchronous, onProgress, false).run();
}

ValueBundle valuePortfolioAsync(const ValueRequest& request, YieldingKernelScheduler& scheduler,
                                const KernelProgressCallback& onProgress) {
    return Valuer(request, scheduler, onProgress, true).run();
}

ValuationSeries aggregateSeries(const std::vector<const ValuationSeries*>& series, const std::string& baseCurrency) {
    ValuationSeries scope;
    scope.scopeId = kScopeId;
    scope.currency = baseCurrency;
    for (auto& [day, sums] : sumByDay(series)) {
        // No ledger is at hand here, so the points' own flows stand in. A transfer between two of
        // the accounts therefore remains part of the combined flows.
        sums.flow = sums.accountFlows;
        scope.points.push_back(sums.point(baseCurrency));
    }
    return scope;
}

}  // namespace qv
