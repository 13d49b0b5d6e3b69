/*
 * Collects accounts, assets, quotes, rates and daily valuations through chained calls and
 * assembles them into a kernel result. Each call adds to the builder's own state and returns the
 * builder. Nothing is cross-checked: a quote or valuation may name an id that was never declared.
 * Quotes are put in order when the result is built, while rates and valuation points keep the
 * order of the calls.
 */
#pragma once

// Kernel results put together by hand for the dashboard's profit-and-loss builders: accounts, assets,
// quotes, rates and per-account valuation series with exactly the values a test needs, without a run.

#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/portfolio_kernel.h"

namespace qv::testing {

class PnlResultBuilder {
public:
    explicit PnlResultBuilder(LocalDate asOf, std::string baseCurrency = "USD") {
        // valuation() reads the base currency back from this policy.
        facts_.policy = KernelPolicy{std::move(baseCurrency), asOf, "UTC"};
    }

    PnlResultBuilder& account(const std::string& id, const std::string& currency = "USD",
                              KernelAccountKind kind = KernelAccountKind::securities, bool archived = false) {
        KernelAccount a;
        a.id = id;
        a.name = "Account " + id;
        a.currency = currency;
        a.kind = kind;
        a.isArchived = archived;
        facts_.accounts.put(id, a);
        return *this;
    }
    PnlResultBuilder& asset(const std::string& id, const std::string& currency = "USD", const std::string& name = "") {
        KernelAsset a;
        a.id = id;
        a.symbol = id;
        // Without a name, the asset "AAPL" becomes "AAPL Inc".
        a.name = name.empty() ? id + " Inc" : name;
        a.quoteCurrency = currency;
        a.kind = "equity";
        a.assetKind = "investment";
        facts_.assets.put(id, a);
        return *this;
    }
    PnlResultBuilder& quote(const std::string& assetId, LocalDate day, const char* close,
                            const std::string& currency = "USD") {
        QuoteObservation q;
        q.assetId = assetId;
        q.day = day;
        // Taking the price as text keeps a double, which cannot hold 0.1 exactly, out of the way.
        q.close = Decimal(close);
        q.currency = currency;
        q.source = "manual";
        quotes_.push_back(q);
        return *this;
    }
    PnlResultBuilder& rate(const std::string& from, const std::string& to, LocalDate day, const char* value) {
        rates_.push_back(FxObservation{from, to, day, Decimal(value), "ecb"});
        return *this;
    }
    // One valued day of an account in the base currency: total value, cumulative net contribution and
    // the day's external flows.
    PnlResultBuilder& valuation(const std::string& accountId, LocalDate day, const char* totalValue,
                                const char* netContribution, const char* inflow = "0", const char* outflow = "0") {
        DailyValuation v;
        v.scopeId = accountId;
        v.date = day;
        // The base currency is used even if account() declared another one. With a rate of 1, the
        // account and base amounts below are therefore equal.
        v.accountCurrency = facts_.policy.baseCurrency;
        v.fxRateToBase = Decimal(1);
        v.totalValue = v.totalValueBase = Decimal(totalValue);
        v.netContribution = v.netContributionBase = Decimal(netContribution);
        // A zero flow, "0.00" included, leaves the field at its default instead of assigning it.
        if (Decimal(inflow).sign() != 0) v.flow.inflow = Decimal(inflow);
        if (Decimal(outflow).sign() != 0) v.flow.outflow = Decimal(outflow);
        // The first valuation of an account creates its series and later ones append to it. Points
        // are never sorted, so pass the days in the order the test needs.
        ValuationSeries* s = series_.find(accountId);
        if (!s) {
            ValuationSeries fresh;
            fresh.scopeId = accountId;
            fresh.currency = facts_.policy.baseCurrency;
            // The pointer refers to the element stored in the map, not to the moved-from local.
            s = &series_.put(accountId, std::move(fresh));
        }
        s->points.push_back(v);
        return *this;
    }

    // Works on copies, so the builder can be extended and built again without touching an earlier
    // result.
    KernelResult build() const {
        KernelResult::Parts parts;
        CanonicalFacts facts = facts_;
        auto quotes = quotes_;
        // Orders by asset, then by day: B on day 2, A on day 3, A on day 1 become A1, A3, B2.
        // Being stable, it keeps two quotes for the same asset and day in call order.
        std::stable_sort(quotes.begin(), quotes.end(), [](const QuoteObservation& a, const QuoteObservation& b) {
            const std::string_view x = a.assetId, y = b.assetId;
            return x != y ? x < y : a.day < b.day;
        });
        facts.quotes = ImmutableList<QuoteObservation>(std::move(quotes));
        facts.fxRates = ImmutableList<FxObservation>(rates_);
        auto series = series_;
        parts.accountSeries = SharedPartsMap<ValuationSeries>(std::move(series));
        parts.facts = std::move(facts);
        return KernelResult(std::move(parts));
    }

private:
    CanonicalFacts facts_;
    std::vector<QuoteObservation> quotes_;
    std::vector<FxObservation> rates_;
    InsertionOrderedMap<ValuationSeries> series_;
};

}  // namespace qv::testing
