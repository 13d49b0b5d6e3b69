// The measuring half of the kernel facade: builds the scope's series and memoises the result.

#include <charconv>
#include <functional>
#include <map>
#include <mutex>

#include "core/text/number_text.h"
#include "kernel/account_measures.h"
#include "kernel/measure.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

namespace {

// Formats a number for the log line. `std::to_chars` without a precision writes the fewest digits
// that read back as the same double, whatever the locale: 0.1 gives "0.1". At most about 24
// characters are needed, so 64 leave ample room. A missing value gives "null".
std::string shortest(const std::optional<double>& value) {
    if (!value) return "null";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return ec == std::errc() ? std::string(buffer, end) : "null";
}

std::string micros(const std::optional<DateTime>& date) {
    return intText(date ? date->microsecondsSinceEpoch() : 0);
}

// Stands in for a measurement that cannot be made: only the base currency, the status and a single
// reason are set, the rest keeps its defaults. Callers thus get an object to read rather than a
// null pointer.
std::shared_ptr<const PerformanceResult> earlyResult(const CanonicalFacts& facts, QualityStatus status,
                                                     DiagnosticCode reason) {
    auto r = std::make_shared<PerformanceResult>();
    r->currency = facts.policy.baseCurrency;
    r->quality.status = status;
    r->quality.reasons = {reason};
    return r;
}

// An id that the facts do not hold counts as no credit card, so its series stays among the
// candidates.
bool isCreditCard(const CanonicalFacts& facts, const std::string& id) {
    const KernelAccount* account = facts.accounts.find(id);
    return account != nullptr && account->kind == KernelAccountKind::creditCard;
}

// The event index of a compiled ledger, made once while the ledger lives: a page measures every
// account of one result, and each would otherwise walk all events. Held beside the ledger (a ledger
// may be shared by several results), and dropped once the ledger is gone. The first measure makes it;
// those started beside it wait for it rather than each making its own.
std::shared_ptr<const LedgerEventIndex> eventIndexOf(const std::shared_ptr<const CompiledLedger>& ledger) {
    // Shared apart from the map entry, so a caller can fill or wait for the index after letting go
    // of `lock`, even if its entry is erased meanwhile.
    struct Slot {
        std::once_flag made;
        std::shared_ptr<const LedgerEventIndex> index;
    };
    // The weak pointer lets the ledger die with its last holder; the entry itself lingers until a
    // later insertion sweeps it out.
    struct Entry {
        std::weak_ptr<const CompiledLedger> ledger;
        std::shared_ptr<Slot> slot;
    };
    // Guards `entries` alone. Both statics serve the whole process, so results on different
    // threads meet here.
    static std::mutex lock;
    static std::map<const CompiledLedger*, Entry> entries;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard guard(lock);
        const auto it = entries.find(ledger.get());
        // A live weak pointer to this address is this very ledger.
        if (it != entries.end() && it->second.ledger.lock() == ledger) {
            slot = it->second.slot;
        } else {
            // Sweeping only when a ledger is added keeps hits cheap. It also removes a dead entry
            // whose address the new ledger has been given.
            std::erase_if(entries, [](const auto& e) { return e.second.ledger.expired(); });
            slot = std::make_shared<Slot>();
            entries[ledger.get()] = Entry{ledger, slot};
        }
    }
    // Runs outside `lock`, so indexing one large ledger does not hold up lookups for others. If
    // indexing throws, the flag stays unset and the next caller tries again.
    std::call_once(slot->made,
                   [&] { slot->index = std::make_shared<const LedgerEventIndex>(indexLedgerEvents(ledger->events)); });
    return slot->index;
}

// PortfolioKernel::performance, with the result's disposals by account when the caller keeps them.
std::shared_ptr<const PerformanceResult> performanceOf(const KernelResult& result, MeasureProfile profile,
                                                       const std::string& scopeId, const PerformanceOptions& options,
                                                       const std::function<const DisposalIndex&()>& disposalIndex) {
    // The key holds what tells two measurements apart: scope, account ids, start, end and profile.
    // Scope "a1" with ids {a1, b2} and no dates gives "a1|a1,b2|0|0|" and then the profile's name.
    // The sorted set makes the text independent of the order in which ids were added.
    std::string key = scopeId + "|";
    if (options.accountIds) {
        bool firstId = true;
        for (const std::string& id : *options.accountIds) {  // std::set: ascending by bytes
            if (!firstId) key += ",";
            key += id;
            firstId = false;
        }
    }
    key += "|" + micros(options.start) + "|" + micros(options.end) + "|" + std::string(memberName(profile));
    return result.memoized(key, [&]() -> std::shared_ptr<const PerformanceResult> {
        const CanonicalFacts& facts = result.facts();
        AccountSeriesRefs candidates;
        for (const auto& [id, series] : result.accountSeries()) {
            // An empty set filters nothing, just like an absent one; both also give the same key.
            if (options.accountIds && !options.accountIds->empty() && !options.accountIds->count(id)) continue;
            if (isCreditCard(facts, id)) continue;
            candidates.emplace_back(id, &series);
        }

        // Declared out here because `chosen` may point to it until the measurement is done.
        ValuationSeries aggregated;
        const ValuationSeries* chosen = nullptr;
        AccountSeriesRefs measured;
        if (scopeId == kScopeId) {
            std::vector<const ValuationSeries*> all;
            for (const auto& [id, series] : candidates) all.push_back(series);
            aggregated = aggregateSeries(all, facts.policy.baseCurrency);
            chosen = &aggregated;
            measured = candidates;
        } else if (const ValuationSeries* own = result.accountSeries().find(scopeId)) {
            // The candidates and their account filter play no part for a single account. A card
            // asked for by its own id is answered as not applicable, while the scope silently
            // leaves it out.
            if (isCreditCard(facts, scopeId)) {
                return earlyResult(facts, QualityStatus::notApplicable, DiagnosticCode::coverageUnavailable);
            }
            chosen = own;
            measured.emplace_back(scopeId, own);
        }
        // Reached when the id is neither the scope nor an account with a series. A scope without
        // candidates does not end here: it goes on with the aggregate of an empty list.
        if (chosen == nullptr) {
            return earlyResult(facts, QualityStatus::noData, DiagnosticCode::noValuationPoints);
        }

        // The request mostly points into the result and into locals of this lambda, so it must not
        // outlive this call.
        MeasureRequest request;
        request.accountSeries = std::move(measured);
        request.disposals = &result.disposals();
        // An index pays off only for one account: a scope reads every disposal anyway.
        if (disposalIndex && scopeId != kScopeId) request.disposalIndex = &disposalIndex();
        // Bounds are cut to business days here, while the key keeps microseconds: two times on one
        // day are memoised apart though they measure the same days.
        if (options.start) request.start = KernelPolicy::businessDate(*options.start);
        if (options.end) request.end = KernelPolicy::businessDate(*options.end);
        // Held in a local until the measurement ends, since `events` and `eventIndex` are raw
        // pointers. This may compile the ledger if the result has none yet.
        const std::shared_ptr<const CompiledLedger> ledger = result.sharedLedger();
        const std::shared_ptr<const LedgerEventIndex> index = eventIndexOf(ledger);
        request.events = &ledger->events;
        request.eventIndex = index.get();
        request.facts = &facts;
        request.profile = profile;
        request.scopeSeries = chosen;
        request.surfaces = &result.surfaces();
        auto measuredResult = std::make_shared<const PerformanceResult>(measurePerformance(request));
        // Logged only when a measurement really runs; an answer from the memo, or an early result,
        // writes no line.
        if (options.log) {
            const PerformanceResult& m = *measuredResult;
            options.log("measure 完成 | scope=" + scopeId + " twr=" + shortest(m.returns.twr) +
                        " irr=" + shortest(m.returns.irr) + " quality=" + std::string(memberName(m.quality.status)) +
                        " reasons=" + intText(m.quality.reasons.size()) +
                        " warnings=" + intText(m.quality.warnings.size()));
        }
        return measuredResult;
    });
}

}  // namespace

std::shared_ptr<const PerformanceResult> PortfolioKernel::performance(const KernelResult& result,
                                                                      MeasureProfile profile,
                                                                      const std::string& scopeId,
                                                                      const PerformanceOptions& options) {
    // Without a disposal index, even a single account is measured from the full list of disposals.
    // AccountMeasures supplies one for callers that measure many accounts.
    return performanceOf(result, profile, scopeId, options, nullptr);
}

// A KernelResult cannot be copied, so `result_` refers to the caller's object, which must outlive
// this one.
AccountMeasures::AccountMeasures(const KernelResult& result) : result_(result) {}

AccountMeasures::~AccountMeasures() = default;

// Built on the first call; threads arriving meanwhile wait for it. The reference stays good as
// long as this object lives.
const DisposalIndex& AccountMeasures::disposals() const {
    std::call_once(indexed_,
                   [this] { index_ = std::make_unique<const DisposalIndex>(indexDisposals(result_.disposals())); });
    return *index_;
}

std::shared_ptr<const PerformanceResult> AccountMeasures::performance(MeasureProfile profile,
                                                                      const std::string& accountId,
                                                                      const PerformanceOptions& options) const {
    // Passed as a function so that the index is built only once a single account is really
    // measured, not for a memoised answer. The keys match those of PortfolioKernel::performance,
    // so both share their results.
    return performanceOf(result_, profile, accountId, options,
                         [this]() -> const DisposalIndex& { return disposals(); });
}

std::shared_ptr<const PerformanceResult> PortfolioKernel::symbolPerformance(const KernelResult& result,
                                                                            const std::string& assetId,
                                                                            const DateTime& start,
                                                                            const DateTime& end) {
    // The prefix sets these keys apart from the scope and account ones in the same memo. Asset "X"
    // over the first day of the epoch gives "symbol:X|0|86400000000".
    const std::string key = "symbol:" + assetId + "|" + intText(start.microsecondsSinceEpoch()) + "|" +
                            intText(end.microsecondsSinceEpoch());
    return result.memoized(key, [&]() -> std::shared_ptr<const PerformanceResult> {
        // Needs the facts alone, so nothing here asks for the lazy ledger or surfaces.
        return std::make_shared<const PerformanceResult>(measureSymbolPerformance(
            assetId, KernelPolicy::businessDate(start), KernelPolicy::businessDate(end), result.facts()));
    });
}

}  // namespace qv
