/*
 * Finds the stretches of days on which an account's cash is below zero, names the activities that
 * may explain them, and rebuilds a running cash ledger. negativeCashRuns reads the valuation
 * series alone; detectNegativeCash then groups the activities by account and lets chooseSuspects
 * pick from each group. buildCashLedger takes a separate path: it prices each activity with
 * bookedCash and works back from a known ending balance. Types, subtypes and currencies are
 * compared trimmed and in upper case throughout.
 */
#include "kernel/cash_audit.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text/strings.h"
#include "kernel/compile.h"
#include "kernel/kernel_models.h"

namespace qv {

namespace {

constexpr std::int64_t kSuspectWindowDays = 7;
constexpr std::size_t kMaxSuspects = 5;

// Changes only a to z, so the result does not depend on the locale.
std::string asciiUpper(std::string_view text) {
    std::string out(trimView(text));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The type the kernel resolves: the override when one is given, else the stored type.
std::string typeOf(std::string_view type, const std::optional<std::string>& override) {
    // A blank override counts as none, so the stored type still applies.
    if (override && !isBlank(*override)) return asciiUpper(*override);
    return asciiUpper(type);
}

std::string typeOf(const KernelActivity& a) {
    return typeOf(a.type, a.activityTypeOverride);
}

// Expects an upper-case type, as typeOf returns it. Types outside the set, such as SPLIT, move no
// cash.
bool affectsCash(const std::string& type) {
    static const std::set<std::string> types = {"DEPOSIT",     "WITHDRAWAL",   "BUY",    "SELL",     "FEE",     "TAX",
                                                "TRANSFER_IN", "TRANSFER_OUT", "CREDIT", "DIVIDEND", "INTEREST"};
    return types.count(type) > 0;
}

Decimal magnitude(const Decimal& value) {
    return value.isNegative() ? -value : value;
}

Decimal magnitudeOr0(const std::optional<Decimal>& value) {
    return value ? magnitude(*value) : Decimal();
}

// A sale whose fee and tax exceed its value costs cash; its amount is that shortfall (to one minor
// unit of the currency).
bool sellTakesCash(const KernelActivity& a, const Decimal& amount, const Decimal& multiplier) {
    const Decimal value = magnitudeOr0(a.quantity) * magnitudeOr0(a.unitPrice) * multiplier;
    // Without a quantity or a price the value is zero and no shortfall can be worked out, so the
    // sale counts as bringing its amount in.
    if (value.sign() <= 0) return false;
    const Decimal rest = value - magnitudeOr0(a.fee) - magnitudeOr0(a.tax);
    if (rest.sign() >= 0) return false;
    const std::string_view code = trimView(a.currency);
    // With a value of 1, a fee of 4 and a tax of 2, the shortfall is 5: an amount of 5 matches and
    // the sale takes cash, while an amount of 7 does not.
    return magnitude(magnitude(rest) - amount) <= minorUnitAmount(code);
}

}  // namespace

// The start day is part of the key, so a run whose first negative day moves gets a new key and no
// longer matches the stored one.
std::string NegativeCashInterval::ignoreKey() const {
    return "negative_cash|" + accountId + "|" + start.dayKey();
}

// The sign comes from the resolved type and never from the stored amount, whose magnitude alone is
// used. The order of the checks matters: exclusions by subtype come first, then security
// transfers, and only then is an amount required.
std::optional<Decimal> bookedCash(const KernelActivity& a, bool creditCard, const Decimal& contractMultiplier) {
    const std::string type = typeOf(a);
    if (!affectsCash(type)) return std::nullopt;
    const std::string subtype = a.subtype ? asciiUpper(*a.subtype) : std::string();
    if (subtype == "CONVERSION_OUT" || subtype == "CONVERSION_IN" || subtype == "OPTION_EXPIRY") return std::nullopt;
    if (a.assetId && (subtype == "DRIP" || subtype == "DIVIDEND_IN_KIND" || subtype == "NOTIONAL_DISTRIBUTION" ||
                      subtype == "STAKING_REWARD")) {
        return std::nullopt;
    }
    // Decided before the amount is looked at, since the amount of a security transfer is not cash:
    // an amount of 500 with a fee of 2 books −2, in either direction.
    if ((type == "TRANSFER_IN" || type == "TRANSFER_OUT") && a.assetId) {
        const Decimal fee = a.fee ? magnitude(*a.fee) : Decimal();
        if (fee.sign() <= 0) return std::nullopt;
        return -fee;
    }
    if (!a.amount) return std::nullopt;
    const Decimal amount = magnitude(*a.amount);
    if (type == "INTEREST" && creditCard) return -amount;
    if (type == "SELL" && sellTakesCash(a, amount, contractMultiplier)) return -amount;
    if (type == "DEPOSIT" || type == "TRANSFER_IN" || type == "DIVIDEND" || type == "INTEREST" || type == "CREDIT" ||
        type == "SELL") {
        return amount;
    }
    // What is left takes cash: withdrawals, buys, fees, taxes and outgoing cash transfers.
    return -amount;
}

// Walks each series once, holding at most one open run. A negative point opens or extends it and a
// non-negative point closes it, so the points must be in ascending date order. Balances of 100,
// −50, −50, 50 on days 3 to 6 give one run that starts on day 4, with day 3 as its
// previousPositiveDay.
std::vector<NegativeCashInterval> negativeCashRuns(const SharedPartsMap<ValuationSeries>& accountSeries,
                                                   const std::set<std::string>& excluded) {
    std::vector<NegativeCashInterval> runs;
    for (const auto& [id, series] : accountSeries) {
        if (excluded.count(id) || series.points.empty()) continue;
        std::optional<NegativeCashInterval> open;
        std::optional<LocalDate> lastNonNegative;
        for (const DailyValuation& p : series.points) {
            if (!p.cashBalance.isNegative()) {
                if (open) runs.push_back(std::move(*open));
                open.reset();
                // Zero counts as non-negative here, so previousPositiveDay can be a day with a
                // balance of exactly zero.
                lastNonNegative = p.date;
                continue;
            }
            if (!open) {
                NegativeCashInterval run;
                run.accountId = id;
                run.currency = series.currency;
                run.start = p.date;
                run.lastBalance = run.worstBalance = p.cashBalance;
                run.worstDay = p.date;
                run.previousPositiveDay = lastNonNegative;
                open = std::move(run);
            } else {
                open->lastBalance = p.cashBalance;
                // The strict comparison keeps the earliest day when the same worst balance comes
                // back.
                if (p.cashBalance < open->worstBalance) {
                    open->worstBalance = p.cashBalance;
                    open->worstDay = p.date;
                }
            }
        }
        // A run that reaches the end of the series has no closing point, so it is stored here.
        if (open) runs.push_back(std::move(*open));
    }
    // Being stable, the sort leaves runs with the same start in the order in which the accounts
    // were visited.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const NegativeCashInterval& a, const NegativeCashInterval& b) { return a.start > b.start; });
    return runs;
}

// An activity's day is its time's own calendar day, its zone's offset (under a day either way) from the
// UTC day of the time: a day of margin on each side holds every activity the search can reach.
std::pair<std::int64_t, std::int64_t> suspectSpan(LocalDate start) {
    constexpr std::int64_t kDay = std::int64_t{86'400'000'000};
    // For a start on 8 January the span runs from 30 December 00:00 UTC up to, but not including,
    // 10 January 00:00 UTC.
    return {(start.epochDay() - kSuspectWindowDays - 2) * kDay, (start.epochDay() + 2) * kDay};
}

// Takes the candidates by value because it sorts them. The returned numbers are each activity's
// own index, not its position after sorting.
std::vector<std::size_t> chooseSuspects(std::vector<CashAuditActivity> candidates, const NegativeCashInterval& run) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CashAuditActivity& a, const CashAuditActivity& b) { return a.date < b.date; });
    // Cash-moving activities of the currency in the 7 calendar days up to the start, latest first. Those
    // past the span are all later than the start; those before it all end the search.
    const auto [from, to] = suspectSpan(run.start);
    // Binary search, which relies on the sort by date just above.
    const auto end = std::partition_point(candidates.begin(), candidates.end(), [to](const CashAuditActivity& a) {
        return a.date.microsecondsSinceEpoch() < to;
    });
    std::vector<std::size_t> out;
    const std::string wanted = asciiUpper(run.currency);
    // Walking backwards gives the latest first; among equal times, the one later in the caller's
    // list comes first. The limit counts accepted suspects only, so skipped activities do not use
    // it up.
    for (auto it = std::make_reverse_iterator(end); it != candidates.rend() && out.size() < kMaxSuspects; ++it) {
        const CashAuditActivity& a = *it;
        if (a.date.microsecondsSinceEpoch() < from) break;
        const LocalDate day = KernelPolicy::businessDate(a.date);
        if (day > run.start) continue;
        // A gap of exactly seven days still qualifies: for a start on the 8th, the 1st is in and
        // the day before it ends the search.
        if (run.start.epochDay() - day.epochDay() > kSuspectWindowDays) break;
        if (asciiUpper(a.currency) != wanted) continue;
        // typeOverride must point to a live optional, even an empty one, as it is read without a
        // check.
        if (affectsCash(typeOf(a.type, *a.typeOverride))) out.push_back(a.index);
    }
    return out;
}

std::vector<NegativeCashInterval> detectNegativeCash(const SharedPartsMap<ValuationSeries>& accountSeries,
                                                     const std::vector<KernelActivity>& activities,
                                                     const std::set<std::string>& excluded) {
    std::vector<NegativeCashInterval> runs = negativeCashRuns(accountSeries, excluded);
    std::unordered_map<std::string_view, std::vector<CashAuditActivity>> byAccount;
    // Only accounts with a run get an entry, so the activities of others are skipped below. The
    // keys are views into the runs' account ids, so runs must not grow or be reordered while the
    // map is in use.
    for (const NegativeCashInterval& run : runs) byAccount.try_emplace(run.accountId);
    for (std::size_t i = 0; i < activities.size(); ++i) {
        const KernelActivity& a = activities[i];
        if (auto it = byAccount.find(a.accountId); it != byAccount.end())
            it->second.push_back({i, a.type, &a.activityTypeOverride, a.currency, a.date});
    }
    for (NegativeCashInterval& run : runs)
        for (const std::size_t i : chooseSuspects(byAccount[run.accountId], run)) run.suspects.push_back(activities[i]);
    return runs;
}

// Works in two passes: subtracting every kept movement from endingBalance gives the opening
// balance, and adding them back in date order gives the balance after each. An ending of −30 with
// movements 100, −150, 100 and −80 opens at 0 and runs 100, −50, 50, −30.
std::vector<CashLedgerRow> buildCashLedger(const std::vector<KernelActivity>& activities, std::string_view currency,
                                           const Decimal& endingBalance, const CanonicalFacts* facts) {
    const std::string wanted = asciiUpper(currency);
    std::vector<std::pair<const KernelActivity*, Decimal>> kept;
    for (const KernelActivity& a : activities) {
        if (asciiUpper(a.currency) != wanted) continue;
        bool creditCard = false;
        Decimal multiplier(1);
        if (facts != nullptr) {
            const KernelAccount* account = facts->accounts.find(a.accountId);
            creditCard = account != nullptr && account->kind == KernelAccountKind::creditCard;
            if (a.assetId) {
                // An asset that is not in the facts keeps a multiplier of 1.
                if (const KernelAsset* asset = facts->assets.find(std::string(trimView(*a.assetId))))
                    multiplier = asset->contractMultiplier();
            }
        }
        if (auto cash = bookedCash(a, creditCard, multiplier)) kept.emplace_back(&a, *cash);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        const auto da = a.first->date.microsecondsSinceEpoch();
        const auto db = b.first->date.microsecondsSinceEpoch();
        if (da != db) return da < db;
        // Creation time settles the order of activities at the same instant, which decides the
        // balances in between and so which row is flagged.
        return a.first->createdAt < b.first->createdAt;
    });
    Decimal balance = endingBalance;
    for (const auto& [activity, cash] : kept) balance -= cash;
    std::vector<CashLedgerRow> rows;
    rows.reserve(kept.size());
    bool flagged = false;
    for (const auto& [activity, cash] : kept) {
        balance += cash;
        // Set on one row at most, even if the balance recovers and falls below zero again.
        const bool first = !flagged && balance.isNegative();
        flagged = flagged || first;
        rows.push_back(CashLedgerRow{*activity, balance, first});
    }
    return rows;
}

}  // namespace qv
