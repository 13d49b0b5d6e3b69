#include "portfolio/data/facts_patch_service.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/fx/fx_service.h"
#include "core/memory/bulk_memory.h"
#include "core/text/strings.h"
#include "kernel/normalize.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {

namespace {

// Members in the order first met, with a hash set for membership.
class OrderedIds {
public:
    void add(const std::string& id) {
        if (seen_.insert(id).second) order_.push_back(id);
    }
    bool contains(const std::string& id) const { return seen_.contains(id); }
    bool empty() const { return order_.empty(); }
    const std::vector<std::string>& order() const { return order_; }

private:
    std::vector<std::string> order_;
    std::unordered_set<std::string> seen_;
};

std::string afterFirstColon(const std::string& scope) {
    return scope.substr(scope.find(':') + 1);
}

template <class V>
InsertionOrderedMap<V> without(const InsertionOrderedMap<V>& map, const std::string& key) {
    InsertionOrderedMap<V> out;
    for (const auto& [k, v] : map) {
        if (k != key) out.put(k, v);
    }
    return out;
}

// Activities a patch shares with the cached list, or copies, together.
constexpr std::size_t kSharedActivityBlock = 1024;

bool quoteBefore(const QuoteObservation& a, const QuoteObservation& b) {
    if (!(a.assetId == b.assetId)) return compareUtf16(a.assetId.str(), b.assetId.str()) < 0;
    return a.day < b.day;
}

// Marked assets whose quotes are normalised again only from a day on: their cached quotes before
// it stand, their fresh ones from it on.
using QuotesKeptBefore = std::unordered_map<std::string, LocalDate>;

// The cached quotes of unmarked assets (and of marked ones before the day they are kept to) with the
// fresh ones of the marked assets, by asset then day. Both lists are in that order already: the
// blocks are merged in one pass rather than copied and sorted again (a million quotes). The unmarked
// assets' quotes, nearly all of them, are shared with the cached list; each marked asset's are copied
// into one buffer together, so that every asset's quotes still lie side by side.
ImmutableList<QuoteObservation> mergeQuotes(const ImmutableList<QuoteObservation>& cached,
                                            const ImmutableList<QuoteObservation>& fresh, const OrderedIds& marked,
                                            const QuotesKeptBefore& keptBefore) {
    // The day before which an asset's quotes come from the cache: none for a marked asset normalised
    // as a whole, every day for an unmarked one.
    auto cachedUntil = [&](const SharedText& assetId) -> std::optional<LocalDate> {
        const std::string& id = assetId.str();
        if (!marked.contains(id)) return LocalDate::fromEpochDay(std::numeric_limits<std::int32_t>::max());
        auto kept = keptBefore.find(id);
        if (kept == keptBefore.end()) return std::nullopt;
        return kept->second;
    };
    auto freshKept = [&](const QuoteObservation& q) {
        if (keptBefore.empty()) return true;
        auto kept = keptBefore.find(q.assetId.str());
        return kept == keptBefore.end() || !(q.day < kept->second);
    };
    using Run = ImmutableList<QuoteObservation>::Run;
    std::vector<Run> runs;
    std::vector<QuoteObservation> copies;  // of the marked assets since the last shared run
    bool ordered = true;
    const QuoteObservation* last = nullptr;
    auto follows = [&](const QuoteObservation& q) {
        if (last != nullptr && !quoteBefore(*last, q)) ordered = false;
        last = &q;
    };
    auto copy = [&](const QuoteObservation& q) {
        follows(q);
        copies.push_back(q);
    };
    auto endCopies = [&] {
        if (copies.empty()) return;
        const std::size_t n = copies.size();
        runs.push_back({std::make_shared<const std::vector<QuoteObservation>>(std::move(copies)), 0, n});
        copies = {};
    };
    auto share = [&](const Run& in, std::size_t at) {
        follows((*in.items)[at]);
        endCopies();
        Run* open = runs.empty() ? nullptr : &runs.back();
        if (open && open->items == in.items && open->from + open->count == at) {
            ++open->count;
        } else {
            runs.push_back({in.items, at, 1});
        }
    };
    auto next = fresh.begin();
    const SharedText* runAsset = nullptr;
    std::optional<LocalDate> runUntil;
    bool runMarked = false;
    for (const Run& in : cached.runs(0, cached.size())) {
        for (std::size_t at = in.from; at < in.from + in.count && ordered; ++at) {
            const QuoteObservation& q = (*in.items)[at];
            if (runAsset == nullptr || !(*runAsset == q.assetId)) {
                runAsset = &q.assetId;
                runUntil = cachedUntil(q.assetId);
                runMarked = marked.contains(q.assetId.str());
            }
            if (!runUntil || !(q.day < *runUntil)) continue;
            while (next != fresh.end() && quoteBefore(*next, q)) {
                if (freshKept(*next)) copy(*next);
                ++next;
            }
            if (runMarked) {
                copy(q);
            } else {
                share(in, at);
            }
        }
    }
    for (; next != fresh.end() && ordered; ++next) {
        if (freshKept(*next)) copy(*next);
    }
    if (ordered) {
        endCopies();
        return ImmutableList<QuoteObservation>::ofRuns(std::move(runs));
    }

    // Not in that order after all: filter and sort as a whole.
    std::vector<QuoteObservation> out;
    out.reserve(cached.size() + fresh.size());
    for (const QuoteObservation& q : cached) {
        const auto until = cachedUntil(q.assetId);
        if (until && q.day < *until) out.push_back(q);
    }
    for (const QuoteObservation& q : fresh) {
        if (freshKept(q)) out.push_back(q);
    }
    std::stable_sort(out.begin(), out.end(), quoteBefore);
    return out;
}

// Whether `fresh`, numbered `sequence`, is the activity `cached` is.
bool sameActivity(const CanonicalActivity& fresh, int sequence, const CanonicalActivity& cached) {
    if (cached.sequence != sequence || fresh.id != cached.id) return false;
    if (fresh.sequence == sequence) return fresh == cached;
    CanonicalActivity numbered = fresh;
    numbered.sequence = sequence;
    return numbered == cached;
}

// The cached activities of the accounts not refreshed with the refreshed ones, in activity order and
// numbered from 0. Both lists are in that order already: merged in one pass rather than gathered,
// copied and sorted again. A large ledger's activities are nearly all cached ones, and a refreshed
// account's are mostly as they were: a block of the list where every activity is the cached one at
// its place is shared with the cached list, only the others are copied.
ImmutableList<CanonicalActivity> mergeActivities(const ImmutableList<CanonicalActivity>& cached,
                                                 const ImmutableList<CanonicalActivity>& fresh,
                                                 const OrderedIds& refreshed) {
    // The order from the keys first, then the copies side by side.
    std::vector<const CanonicalActivity*> order;
    order.reserve(cached.size() + fresh.size());
    bool ordered = true;
    auto add = [&](const CanonicalActivity& a) {
        if (!order.empty() && !canonicalActivityBefore(*order.back(), a)) ordered = false;
        order.push_back(&a);
    };
    auto next = fresh.begin();
    for (const CanonicalActivity& a : cached) {
        if (refreshed.contains(a.accountId)) continue;
        while (next != fresh.end() && canonicalActivityBefore(*next, a)) add(*next++);
        add(a);
        if (!ordered) break;
    }
    for (; next != fresh.end() && ordered; ++next) add(*next);
    if (ordered) {
        const std::size_t n = order.size();
        const std::size_t blocks = (n + kSharedActivityBlock - 1) / kSharedActivityBlock;
        // A block is kept when each of its activities is the cached one at its place.
        std::vector<char> kept(blocks, 0);
        forEachInParallel(blocks, [&](std::size_t block) {
            const std::size_t from = block * kSharedActivityBlock;
            const std::size_t to = std::min(n, from + kSharedActivityBlock);
            if (to > cached.size()) return;
            auto at = cached.begin() + static_cast<std::ptrdiff_t>(from);
            for (std::size_t i = from; i < to; ++i, ++at) {
                if (order[i] != &*at && !sameActivity(*order[i], static_cast<int>(i), *at)) return;
            }
            kept[block] = 1;
        });
        // The blocks not kept, copied into one buffer each stretch of them.
        struct Stretch {
            std::size_t from = 0;
            std::size_t to = 0;
            std::vector<CanonicalActivity> copied;
        };
        std::vector<Stretch> stretches;
        for (std::size_t block = 0; block < blocks; ++block) {
            if (kept[block]) continue;
            const std::size_t from = block * kSharedActivityBlock;
            const std::size_t to = std::min(n, from + kSharedActivityBlock);
            if (!stretches.empty() && stretches.back().to == from) {
                stretches.back().to = to;
            } else {
                stretches.push_back(Stretch{from, to, {}});
            }
        }
        if (stretches.size() == 1 && stretches.front().from == 0 && stretches.front().to == n) {
            Stretch& all = stretches.front();
            all.copied.reserve(n);
            prepareBulkCapacity(all.copied);
        }
        for (Stretch& s : stretches) s.copied.resize(s.to - s.from);
        std::vector<std::pair<Stretch*, std::size_t>> slices;  // stretch, first index
        for (Stretch& s : stretches) {
            for (std::size_t i = s.from; i < s.to; i += kSharedActivityBlock) slices.emplace_back(&s, i);
        }
        forEachInParallel(slices.size(), [&](std::size_t k) {
            auto [stretch, from] = slices[k];
            const std::size_t to = std::min(stretch->to, from + kSharedActivityBlock);
            for (std::size_t i = from; i < to; ++i) {
                CanonicalActivity& out = stretch->copied[i - stretch->from];
                out = *order[i];
                out.sequence = static_cast<int>(i);
            }
        });
        std::vector<ImmutableList<CanonicalActivity>::Run> runs;
        std::size_t at = 0;
        auto keepCached = [&](std::size_t to) {
            if (to > at) {
                for (auto& run : cached.runs(at, to - at)) runs.push_back(std::move(run));
            }
        };
        for (Stretch& s : stretches) {
            keepCached(s.from);
            const std::size_t count = s.copied.size();
            runs.push_back({std::make_shared<const std::vector<CanonicalActivity>>(std::move(s.copied)), 0, count});
            at = s.to;
        }
        keepCached(n);
        if (stretches.empty() && n == cached.size()) return cached;
        return ImmutableList<CanonicalActivity>::ofRuns(std::move(runs));
    }

    // Not in that order after all (or two activities alike): gathered and sorted as a whole.
    std::vector<CanonicalActivity> combined;
    for (const CanonicalActivity& a : cached) {
        if (!refreshed.contains(a.accountId)) combined.push_back(a);
    }
    combined.insert(combined.end(), fresh.begin(), fresh.end());
    return resequenceCanonicalActivities(combined);
}

// The marked assets' quotes normalised from the rows: of an asset in `keptBefore` only the rows that
// may fall on its day or later (a day's margin for the zones), else all.
CanonicalFacts freshQuotes(const QuoteRows& quotes, const OrderedIds& marked, const QuotesKeptBefore& keptBefore,
                           const std::vector<KernelAsset>& assetValues, const KernelPolicy& policy) {
    constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;
    // One look-up per asset of the list rather than per row. The marked rows are counted first so
    // that their copies go into one buffer made at once.
    std::vector<bool> keyMarked(quotes.textKeys());
    std::vector<std::int64_t> keyFrom(quotes.textKeys(), std::numeric_limits<std::int64_t>::min());
    for (std::uint32_t key = 0; key < keyMarked.size(); ++key) {
        const std::string& id = quotes.keyText(key);
        keyMarked[key] = marked.contains(id);
        if (auto kept = keptBefore.find(id); kept != keptBefore.end())
            keyFrom[key] = kept->second.addDays(-1).epochDay() * kMicrosPerDay;
    }
    std::vector<std::uint32_t> picked;
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const QuoteView q = quotes[i];
        const std::uint32_t key = q.assetKey();
        if (!keyMarked[key]) continue;
        if (keyFrom[key] != std::numeric_limits<std::int64_t>::min() && q.day().microsecondsSinceEpoch() < keyFrom[key])
            continue;
        picked.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<KernelQuote> rows;
    rows.reserve(picked.size());
    prepareBulkCapacity(rows);
    for (const std::uint32_t i : picked) {
        const QuoteView q = quotes[i];
        rows.push_back(KernelQuote{q.assetId(), q.day(), q.close(), q.currency(), q.source(), q.createdAt()});
    }
    KernelFactsInput input;
    input.assets = assetValues;
    input.policy = policy;
    input.quotes = std::move(rows);
    return normalizeKernelFacts(input);
}

std::optional<CanonicalFacts> patchFacts(const std::vector<AccountRecord>& accounts,
                                         const std::vector<ActivityRecord>& activities,
                                         const std::vector<AssetRecord>& assets, const CanonicalFacts& cached,
                                         const AssetHolders& holders, const std::vector<std::string>& markerScopes,
                                         const KernelPolicy& policy, const QuoteRows& quotes,
                                         const std::unordered_map<std::string, LocalDate>& quotesChangedFrom) {
    OrderedIds markedAccounts;
    OrderedIds markedAssets;
    std::vector<std::string> rowChangedAssets;  // "a:" scopes
    bool fxMarked = false;
    for (const std::string& scope : markerScopes) {
        if (scope == "@all") return std::nullopt;
        if (scope.starts_with("a:")) {
            markedAssets.add(afterFirstColon(scope));
            rowChangedAssets.push_back(afterFirstColon(scope));
        } else if (scope.starts_with("q:")) {
            markedAssets.add(afterFirstColon(scope));
        } else if (scope.starts_with("fx:")) {
            markedAssets.add(afterFirstColon(scope));
            fxMarked = true;
        } else if (!scope.starts_with("@")) {
            markedAccounts.add(scope);
        }
    }
    if (cached.policy.baseCurrency != policy.baseCurrency || cached.policy.timezone != policy.timezone)
        return std::nullopt;

    std::unordered_map<std::string, const AccountRecord*> accountRows;
    for (const AccountRecord& r : accounts) accountRows.emplace(r.id, &r);
    std::unordered_map<std::string, const AssetRecord*> assetRows;
    for (const AssetRecord& r : assets) assetRows.emplace(r.id, &r);

    // An account or asset that came or went must have a marker of its own.
    for (const auto& [id, row] : accountRows) {
        if (!cached.accounts.contains(id) && !markedAccounts.contains(id)) return std::nullopt;
    }
    for (const auto& [id, account] : cached.accounts) {
        if (!accountRows.contains(id) && !markedAccounts.contains(id)) return std::nullopt;
    }
    for (const auto& [id, row] : assetRows) {
        if (!cached.assets.contains(id) && !markedAssets.contains(id)) return std::nullopt;
    }
    for (const auto& [id, asset] : cached.assets) {
        if (!assetRows.contains(id) && !markedAssets.contains(id)) return std::nullopt;
    }

    OrderedIds refresh = markedAccounts;
    for (const std::string& assetId : rowChangedAssets) {
        if (const auto* holderIds = holders.find(assetId)) {
            for (const std::string& id : *holderIds) refresh.add(id);
        }
    }

    CanonicalFacts out;
    out.policy = policy;

    out.assets = cached.assets;
    for (const std::string& id : markedAssets.order()) {
        auto row = assetRows.find(id);
        if (row == assetRows.end()) {
            out.assets = without(out.assets, id);
        } else {
            KernelAsset asset = mapKernelAssets({*row->second}).front();
            out.assets.put(id, std::move(asset));
        }
    }
    std::vector<KernelAsset> assetValues;
    assetValues.reserve(out.assets.size());
    for (const auto& [id, asset] : out.assets) assetValues.push_back(asset);

    std::vector<KernelAccount> refreshedAccounts;
    out.accounts = cached.accounts;
    for (const std::string& id : refresh.order()) {
        auto row = accountRows.find(id);
        if (row == accountRows.end()) {
            out.accounts = without(out.accounts, id);
        } else {
            KernelAccount account = mapKernelAccounts({*row->second}).front();
            refreshedAccounts.push_back(account);
            out.accounts.put(id, std::move(account));
        }
    }

    std::vector<KernelDiagnostic> collected;
    std::vector<KernelDiagnostic> freshQuoteDiagnostics;  // of the marked assets' quote rows, in row order
    if (refresh.empty()) {
        out.activities = cached.activities;
    } else {
        std::vector<ActivityRecord> rows;
        for (const ActivityRecord& r : activities) {
            if (refresh.contains(r.accountId)) rows.push_back(r);
        }
        KernelFactsInput input;
        input.accounts = refreshedAccounts;
        input.activities = mapKernelActivities(rows);
        input.assets = assetValues;
        input.policy = policy;
        CanonicalFacts fresh = normalizeKernelFacts(input);
        collected.insert(collected.end(), fresh.diagnostics.begin(), fresh.diagnostics.end());
        out.activities = mergeActivities(cached.activities, fresh.activities, refresh);
    }
    const std::size_t collectedBeforeQuotes = collected.size();

    if (markedAssets.empty()) {
        out.quotes = cached.quotes;
    } else {
        // An asset whose quotes changed from a known day on is normalised again only from a little
        // before it (the marker's day is the database's local day; the kernel's may lie a day either
        // side): its quote rows are a few, where all of them run to thousands. Not when its row
        // changed too, nor when its quotes raised or raise a diagnostic: those stay in the order a
        // normalisation of all its rows gives.
        QuotesKeptBefore keptBefore;
        if (!quotesChangedFrom.empty()) {
            std::unordered_set<std::string> diagnosed;
            for (const KernelDiagnostic& d : cached.diagnostics) {
                if (d.assetId) diagnosed.insert(*d.assetId);
            }
            for (const auto& [id, from] : quotesChangedFrom) {
                if (!markedAssets.contains(id) || !out.assets.contains(id) || diagnosed.contains(id)) continue;
                if (std::find(rowChangedAssets.begin(), rowChangedAssets.end(), id) != rowChangedAssets.end()) continue;
                if (from.epochDay() <= kProjectionEpoch.epochDay() + 2) continue;
                keptBefore.emplace(id, from.addDays(-2));
            }
        }
        CanonicalFacts fresh = freshQuotes(quotes, markedAssets, keptBefore, assetValues, policy);
        const bool narrowedDiagnosed = std::any_of(
            fresh.diagnostics.begin(), fresh.diagnostics.end(),
            [&](const KernelDiagnostic& d) { return d.assetId && keptBefore.contains(*d.assetId); });
        if (narrowedDiagnosed) {
            keptBefore.clear();
            fresh = freshQuotes(quotes, markedAssets, keptBefore, assetValues, policy);
        }
        freshQuoteDiagnostics = std::move(fresh.diagnostics);
        out.quotes = mergeQuotes(cached.quotes, fresh.quotes, markedAssets, keptBefore);
    }

    if (fxMarked) {
        KernelFactsInput input;
        input.assets = assetValues;
        input.policy = policy;
        for (const QuoteObservation& q : out.quotes) {
            const KernelAsset* asset = out.assets.find(q.assetId.str());
            if (!asset || toLowerCase(trimView(asset->kind)) != "fx") continue;
            auto pair = FxService::parsePair(asset->symbol);
            if (!pair) continue;
            input.fxRates.push_back(
                KernelFxRate{pair->base, pair->quote, localMidnight(q.day), q.close, q.source.str()});
        }
        CanonicalFacts fresh = normalizeKernelFacts(input);
        out.fxRates = fresh.fxRates;
        collected.insert(collected.end(), fresh.diagnostics.begin(), fresh.diagnostics.end());
    } else {
        out.fxRates = cached.fxRates;
    }

    // A full normalisation lists the accounts' unsupported accounting settings first, in account order.
    auto accountLevel = [](const KernelDiagnostic& d) {
        return d.code == DiagnosticCode::unsupportedAccounting && d.accountId.has_value();
    };
    for (const auto& [id, account] : out.accounts) {
        const auto& from = refresh.contains(id) ? collected : cached.diagnostics;
        for (const KernelDiagnostic& d : from) {
            if (accountLevel(d) && *d.accountId == id) out.diagnostics.push_back(d);
        }
    }
    // It lists the quote rows' diagnostics in row order, across assets: newest day first. The marked
    // assets' new ones go in among those kept of the others by their day; on a day both have, the order
    // of their rows is not known here, so the facts are made whole instead.
    auto ofQuoteRow = [](const KernelDiagnostic& d) {
        return d.assetId && d.date && !d.accountId && !d.activityId &&
               (d.code == DiagnosticCode::missingQuote || d.code == DiagnosticCode::valueOutOfRange ||
                d.code == DiagnosticCode::orphanAsset);
    };
    const bool keptQuoteRows = std::any_of(cached.diagnostics.begin(), cached.diagnostics.end(), [&](const auto& d) {
        return ofQuoteRow(d) && !markedAssets.contains(*d.assetId);
    });
    std::vector<KernelDiagnostic> freshOthers;
    if (keptQuoteRows) {
        std::vector<KernelDiagnostic> rows;
        for (KernelDiagnostic& d : freshQuoteDiagnostics) (ofQuoteRow(d) ? rows : freshOthers).push_back(std::move(d));
        freshQuoteDiagnostics = std::move(rows);
    }
    std::size_t nextFresh = 0;
    std::optional<std::size_t> afterKeptQuotes;
    for (const KernelDiagnostic& d : cached.diagnostics) {
        if (accountLevel(d)) continue;
        if (d.accountId && refresh.contains(*d.accountId)) continue;
        if (d.assetId && markedAssets.contains(*d.assetId)) continue;
        if (keptQuoteRows && ofQuoteRow(d)) {
            for (; nextFresh < freshQuoteDiagnostics.size(); ++nextFresh) {
                const KernelDiagnostic& f = freshQuoteDiagnostics[nextFresh];
                if (*f.date == *d.date) return std::nullopt;
                if (*f.date < *d.date) break;
                out.diagnostics.push_back(f);
            }
            out.diagnostics.push_back(d);
            afterKeptQuotes = out.diagnostics.size();
            continue;
        }
        out.diagnostics.push_back(d);
    }
    if (keptQuoteRows) {
        out.diagnostics.insert(out.diagnostics.begin() + static_cast<std::ptrdiff_t>(*afterKeptQuotes),
                               freshQuoteDiagnostics.begin() + static_cast<std::ptrdiff_t>(nextFresh),
                               freshQuoteDiagnostics.end());
        freshQuoteDiagnostics = std::move(freshOthers);
    }
    // The rest where they always went: after the refreshed accounts' own, before the rates'.
    collected.insert(collected.begin() + static_cast<std::ptrdiff_t>(collectedBeforeQuotes),
                     freshQuoteDiagnostics.begin(), freshQuoteDiagnostics.end());
    for (const KernelDiagnostic& d : collected) {
        if (!accountLevel(d)) out.diagnostics.push_back(d);
    }
    return out;
}

}  // namespace

std::optional<CanonicalFacts> patchCachedFacts(const std::vector<AccountRecord>& accounts,
                                               const std::vector<ActivityRecord>& activities,
                                               const std::vector<AssetRecord>& assets, const CanonicalFacts& cached,
                                               const AssetHolders& holders,
                                               const std::vector<std::string>& markerScopes, const KernelPolicy& policy,
                                               const QuoteRows& quotes) {
    return patchFacts(accounts, activities, assets, cached, holders, markerScopes, policy, quotes, {});
}

std::optional<CanonicalFacts> patchCachedFacts(const std::vector<AccountRecord>& accounts,
                                               const std::vector<ActivityRecord>& activities,
                                               const std::vector<AssetRecord>& assets, const CanonicalFacts& cached,
                                               const AssetHolders& holders,
                                               const std::vector<ProjectionMarker>& markers, const KernelPolicy& policy,
                                               const QuoteRows& quotes) {
    std::vector<std::string> scopes;
    scopes.reserve(markers.size());
    std::unordered_map<std::string, LocalDate> quotesChangedFrom;
    for (const ProjectionMarker& m : markers) {
        scopes.push_back(m.scope);
        if (!m.scope.starts_with("q:") && !m.scope.starts_with("fx:")) continue;
        auto [it, inserted] = quotesChangedFrom.try_emplace(afterFirstColon(m.scope), m.dirtyFrom);
        if (!inserted && m.dirtyFrom < it->second) it->second = m.dirtyFrom;
    }
    return patchFacts(accounts, activities, assets, cached, holders, scopes, policy, quotes, quotesChangedFrom);
}

}  // namespace qv
