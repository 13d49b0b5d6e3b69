/*
 * Turns ledger rows into the kernel's input types, one output per row and in the order of the
 * rows, except for exchange rates, which are picked out of the quote rows. Currency codes of
 * accounts, assets and the policy are trimmed and upper-cased on the way, while activity texts
 * pass as stored. Unsupported accounting settings do not stop the mapping: they travel as a text
 * on the mapped account. No state is kept between calls, and each pair of overloads shares one
 * template that differs only in how a row is reached.
 */
#include "portfolio/data/kernel_input_mapper.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/fx/fx_service.h"
#include "core/memory/bulk_memory.h"
#include "core/text/strings.h"
#include "portfolio/data/parallel_work.h"

namespace qv {

namespace {

// Has no default case, so a compiler that warns about unhandled enumerators points here when
// AccountType grows.
KernelAccountKind kindOf(const std::string& type) {
    switch (accountTypeFromStorage(type)) {
    case AccountType::securities:
        return KernelAccountKind::securities;
    case AccountType::cash:
        return KernelAccountKind::cash;
    case AccountType::creditCard:
        return KernelAccountKind::creditCard;
    case AccountType::crypto:
        return KernelAccountKind::crypto;
    case AccountType::other:
        return KernelAccountKind::other;
    }
    return KernelAccountKind::securities;
}

// A non-blank text member, or nothing (absent, another kind, blank).
std::optional<std::string> nonBlankText(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    // A member of another kind counts as absent, so a costBasisMethod of 5 leaves the column's
    // method in force and raises no issue.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (isBlank(text)) return std::nullopt;
    // Returned untrimmed: callers trim for comparing, and the issue texts quote the setting
    // exactly as stored.
    return text;
}

}  // namespace

// The checks run in a fixed order and the first failure ends them, with the method found so far
// returned beside the issue. With "fifo" in the column, a costBasisMethod of "lifo" and a
// costBasisProfile of "us-tax", the result is the profile issue together with lifo.
std::pair<std::optional<std::string>, CostBasisMethod> accountingOf(const AccountRecord& row) {
    CostBasisMethod method = costBasisMethodFromStorage(row.costBasisMethod);
    if (!row.metaJson || isBlank(*row.metaJson)) return {std::nullopt, method};
    // The false turns parse exceptions off; text that is not JSON comes back as a discarded value,
    // tested next.
    const nlohmann::json meta = nlohmann::json::parse(*row.metaJson, nullptr, false);
    if (meta.is_discarded()) return {"account meta JSON 无法解析", method};
    if (!meta.is_object()) return {"account meta 不是 JSON 对象", method};
    auto accounting = meta.find("accounting");
    if (accounting == meta.end() || accounting->is_null()) return {std::nullopt, method};
    if (!accounting->is_object()) return {"accounting meta 不是对象", method};
    if (auto text = nonBlankText(*accounting, "costBasisMethod")) {
        // Trimmed but not lower-cased, unlike the two settings below: " lifo " is accepted and
        // "FIFO" is refused.
        auto chosen = costBasisMethodTryFromStorage(trimView(*text));
        if (!chosen) return {"不支持的 cost basis method: " + *text, method};
        method = *chosen;
    }
    if (auto text = nonBlankText(*accounting, "costBasisProfile")) {
        if (toLowerCase(trimView(*text)) != "generic") return {"不支持的 cost basis profile: " + *text, method};
    }
    if (auto text = nonBlankText(*accounting, "poolingScope")) {
        if (toLowerCase(trimView(*text)) != "account") return {"不支持的 pooling scope: " + *text, method};
    }
    // No strategy is supported, so a non-blank text here is an issue whatever it says.
    if (auto text = nonBlankText(*accounting, "lotSelectionStrategy")) {
        return {"不支持的 lot selection strategy: " + *text, method};
    }
    return {std::nullopt, method};
}

std::vector<KernelAccount> mapKernelAccounts(const std::vector<AccountRecord>& rows) {
    std::vector<KernelAccount> out;
    out.reserve(rows.size());
    for (const AccountRecord& r : rows) {
        auto [issue, method] = accountingOf(r);
        KernelAccount a;
        a.id = r.id;
        a.name = r.name;
        a.currency = toUpperCase(trimView(r.currency));
        a.kind = kindOf(r.type);
        a.costBasisMethod = method;
        a.groupName = r.groupName;
        a.isArchived = r.isArchived;
        // Every text but "holdings" means transactions, so "holding" or a blank does too.
        a.trackingMode = toLowerCase(trimView(r.trackingMode)) == "holdings" ? KernelTrackingMode::holdings
                                                                             : KernelTrackingMode::transactions;
        a.accountingIssue = std::move(issue);
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<KernelAsset> mapKernelAssets(const std::vector<AssetRecord>& rows) {
    std::vector<KernelAsset> out;
    out.reserve(rows.size());
    for (const AssetRecord& r : rows) {
        KernelAsset a;
        a.id = r.id;
        a.symbol = r.symbol;
        a.name = r.name;
        a.quoteCurrency = toUpperCase(trimView(r.quoteCurrency));
        // The names cross over: the kernel's kind is the row's instrument type, and the row's own
        // kind becomes assetKind. An option stored as "alternative" gets kind "option" and
        // assetKind "alternative".
        a.kind = r.instrumentType;
        a.assetKind = r.kind;
        a.storedContractMultiplier = r.contractMultiplier;
        a.optionType = r.optionType;
        a.strike = r.strike;
        a.expiry = r.expiry;
        a.underlyingAssetId = r.underlyingAssetId;
        a.assetClass = r.assetClass;
        a.sector = r.sector;
        a.country = r.country;
        a.isAlternative = r.isAlternative;
        a.purchasePrice = r.purchasePrice;
        a.purchaseDate = r.purchaseDate;
        a.subType = r.subType;
        a.linkedLiabilityId = r.linkedLiabilityId;
        a.riskCategory = r.riskCategory;
        a.customGroup = r.customGroup;
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// The rows row(0) … row(n - 1), mapped. A large ledger's list runs to tens of megabytes with several
// texts per row: its pages are brought in at once and slices of it are filled on several threads.
template <class Row>
std::vector<KernelActivity> mapActivities(std::size_t n, const Row& row) {
    // Rows per slice: 9001 rows make five slices, the last with 809 rows.
    constexpr std::size_t kSlice = 2048;
    std::vector<KernelActivity> out;
    // Reserving allocates without constructing, so the capacity can be prepared before resize
    // first writes to it.
    out.reserve(n);
    prepareBulkCapacity(out);
    // All elements exist before the threads start. Each thread then writes only to the indexes of
    // its slice, so the vector never reallocates under them and needs no lock.
    out.resize(n);
    // The division rounds up so that a short last slice is counted; no rows give no slices.
    forEachInParallel((n + kSlice - 1) / kSlice, [&](std::size_t slice) {
        const std::size_t end = std::min(n, (slice + 1) * kSlice);
        for (std::size_t i = slice * kSlice; i < end; ++i) {
            // `row` is called from several threads at once, so it may only read.
            const ActivityRecord& r = row(i);
            KernelActivity& a = out[i];
            a.id = r.id;
            a.accountId = r.accountId;
            a.assetId = r.assetId;
            a.type = r.type;
            a.activityTypeOverride = r.activityTypeOverride;
            a.subtype = r.subtype;
            a.status = r.status;
            // The row has one time for both fields, so date and timestamp are equal.
            a.date = r.activityDate;
            a.timestamp = r.activityDate;
            a.createdAt = r.createdAt;
            a.updatedAt = r.updatedAt;
            a.quantity = r.quantity;
            a.unitPrice = r.unitPrice;
            a.amount = r.amount;
            a.fee = r.fee;
            a.tax = r.tax;
            a.splitRatio = r.splitRatio;
            a.currency = r.currency;
            a.fxRate = r.fxRate;
            a.sourceGroupId = r.sourceGroupId;
            a.isExternal = r.isExternal;
            a.sourceSystem = r.sourceSystem;
            a.isUserModified = r.isUserModified;
        }
    });
    return out;
}

}  // namespace

// The spelled-out return type matters: without it the lambda would return a copy of each record.
std::vector<KernelActivity> mapKernelActivities(const std::vector<ActivityRecord>& rows) {
    return mapActivities(rows.size(), [&rows](std::size_t i) -> const ActivityRecord& { return rows[i]; });
}

// Positions may repeat or run backwards, giving one activity for each entry; they are not checked,
// so each must be below rows.size().
std::vector<KernelActivity> mapKernelActivities(const std::vector<ActivityRecord>& rows,
                                                const std::vector<std::size_t>& positions) {
    return mapActivities(positions.size(),
                         [&rows, &positions](std::size_t i) -> const ActivityRecord& { return rows[positions[i]]; });
}

std::vector<KernelQuote> mapKernelQuotes(const QuoteRows& rows) {
    std::vector<KernelQuote> out;
    out.reserve(rows.size());
    for (const QuoteView r : rows)
        out.push_back(KernelQuote{r.assetId(), r.day(), r.close(), r.currency(), r.source(), r.createdAt()});
    return out;
}

namespace {

// Works in two steps: first a table from asset key to currency pair, then one pass over the rows
// that `eachRow` hands to the callback.
template <class EachRow>
std::vector<KernelFxRate> fxRatesOf(const std::vector<AssetRecord>& assets, const QuoteRows& quotes, EachRow eachRow) {
    // The keys are views into the ids of `assets`, which outlives the map.
    std::unordered_map<std::string_view, const AssetRecord*> fx;
    for (const AssetRecord& a : assets) {
        // An exact comparison: an instrument type of "FX" gives no rates.
        if (a.instrumentType == "fx") fx[a.id] = &a;
    }
    std::vector<KernelFxRate> out;
    if (fx.empty()) return out;
    // One look-up per asset of the list, not per row of a million.
    std::vector<std::optional<CurrencyPair>> pairOfKey(quotes.textKeys());
    // A slot stays empty when its asset is not "fx" or its symbol names no pair, and the rows of
    // that key are then skipped.
    for (std::uint32_t key = 0; key < pairOfKey.size(); ++key) {
        if (auto it = fx.find(quotes.keyText(key)); it != fx.end())
            pairOfKey[key] = FxService::parsePair(it->second->symbol);
    }
    eachRow([&](const QuoteView q) {
        const std::optional<CurrencyPair>& pair = pairOfKey[q.assetKey()];
        if (pair) out.push_back(KernelFxRate{pair->base, pair->quote, q.day(), q.close(), q.source()});
    });
    return out;
}

}  // namespace

std::vector<KernelFxRate> mapKernelFxRates(const std::vector<AssetRecord>& assets, const QuoteRows& quotes) {
    return fxRatesOf(assets, quotes, [&](const auto& each) {
        for (const QuoteView q : quotes) each(q);
    });
}

std::vector<KernelFxRate> mapKernelFxRates(const std::vector<AssetRecord>& assets, const QuoteRows& quotes,
                                           const std::vector<std::size_t>& positions) {
    return fxRatesOf(assets, quotes, [&](const auto& each) {
        for (std::size_t i : positions) each(quotes[i]);
    });
}

KernelPolicy mapKernelPolicy(const DateTime& now, const std::string& baseCurrency,
                             const std::optional<std::string>& timezone) {
    KernelPolicy p;
    p.baseCurrency = toUpperCase(trimView(baseCurrency));
    // As-of follows the local time of the process; the `timezone` text is only passed along and
    // does not shift the day.
    p.asOf = LocalDate::fromEpochDay(epochDayFromCivil(now.toLocal().date()));
    p.timezone = timezone ? *timezone : std::string("UTC");
    return p;
}

}  // namespace qv
