/*
 * Turns the canonical facts into a compiled ledger in one pass. compile() pairs the transfer and
 * conversion legs first, makes an event from each activity whose account is known, puts the events
 * in ledger order, and only then indexes them by account and the pairs by key, since both indexes
 * hold positions that a later move would spoil. The two public entry points differ only in whose
 * scheduler takes the checkpoints. Setting `indexed` comes last: it switches findPair() and
 * indexedEvents() from scanning to the stored tables.
 */
#include "kernel/compile.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/memory/bulk_memory.h"
#include "kernel/activity_compiler.h"
#include "kernel/flat_text_index.h"
#include "kernel/ledger_order.h"
#include "kernel/transfer_pairing.h"

namespace qv {

namespace {

constexpr std::size_t kCompileSlice = 100;

// Events are indexed by their account's position in the facts' accounts below this many accounts.
constexpr std::size_t kMaxOrdinals = UINT16_MAX;

// The ledger's index by account from the account of each event, known while compiling.
void indexByAccount(const std::vector<std::uint16_t>& accountOfEvent, std::size_t accounts, CompiledLedger& ledger) {
    // One list per account ordinal. An account without events keeps an empty list and gets no
    // entry in the index.
    std::vector<std::vector<std::uint32_t>> byAccount(accounts);
    std::vector<std::uint16_t> firstSeen;  // the order the id-keyed index would be filled in
    for (std::size_t i = 0; i < accountOfEvent.size(); ++i) {
        const std::uint16_t account = accountOfEvent[i];
        if (byAccount[account].empty()) firstSeen.push_back(account);
        byAccount[account].push_back(static_cast<std::uint32_t>(i));
    }
    for (const std::uint16_t account : firstSeen) {
        std::vector<std::uint32_t>& positions = byAccount[account];
        // std::move only casts here, so positions.front() is read before emplace can take the
        // vector, whichever argument is evaluated first.
        ledger.eventsByAccount.emplace(ledger.events[positions.front()].accountId, std::move(positions));
    }
}

// indexPairs() and findPair() must share this hash, as it fixes the slot where a key's probe
// starts.
std::size_t pairHash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

// The first pair of each key stands, as a search from the front finds it.
void indexPairs(CompiledLedger& ledger) {
    // A power of two lets `& mask` stand for the remainder. At least half the slots stay empty, so
    // a probe must end: 42 pairs need 84 slots, and 16 doubles up to 128.
    std::size_t capacity = 16;
    while (capacity < 2 * ledger.transferPairs.size()) capacity *= 2;
    ledger.pairSlots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < ledger.transferPairs.size(); ++i) {
        const std::string& key = ledger.transferPairs[i].key;
        for (std::size_t s = pairHash(key) & mask;; s = (s + 1) & mask) {
            std::uint32_t& slot = ledger.pairSlots[s];
            if (slot == 0) {
                slot = static_cast<std::uint32_t>(i + 1);
                break;
            }
            // A later pair with the same key is left out of the table.
            if (ledger.transferPairs[slot - 1].key == key) break;
        }
    }
}

CompiledLedger compile(const CanonicalFacts& facts, YieldingKernelScheduler& scheduler,
                       const KernelProgressCallback& onProgress) {
    CompiledLedger ledger;
    ledger.transferPairs = resolveTransferPairs(facts, ledger.diagnostics);
    std::vector<TransferPair> conversions = resolveConversionPairs(facts, ledger.diagnostics);
    // Transfers stay in front, so a transfer wins a key shared with a conversion. From here on the
    // vector must not change: pairOf points into it.
    ledger.transferPairs.insert(ledger.transferPairs.end(), conversions.begin(), conversions.end());
    // The pair of each leg's activity id; a later pair naming the same id replaces the earlier.
    FlatTextIndex<const TransferPair*> pairOf(2 * ledger.transferPairs.size());
    for (const TransferPair& pair : ledger.transferPairs) {
        for (const std::string* id : {&pair.outActivityId, &pair.inActivityId}) {
            auto [slot, added] = pairOf.tryEmplace(*id, &pair);
            if (!added) *slot = &pair;
        }
    }
    const std::size_t n = facts.activities.size();
    // Skipped activities only make fewer events than n, so the vector does not reallocate inside
    // the loop.
    ledger.events.reserve(n);
    prepareBulkCapacity(ledger.events);
    // Each account's id once, shared by its events.
    struct AccountIds {
        const KernelAccount* account;
        SharedText id;
        std::uint16_t ordinal;  // position in the facts' accounts
    };
    // Ordinals must fit 16 bits. With 65535 accounts or more the index is built from the account
    // ids instead.
    const bool byOrdinal = facts.accounts.size() < kMaxOrdinals;
    FlatTextIndex<AccountIds> accountIndex(facts.accounts.size());
    for (const auto& [id, account] : facts.accounts) {
        // The size before the insert is the account's position: 0 for the first, 1 for the next.
        const auto ordinal = static_cast<std::uint16_t>(byOrdinal ? accountIndex.size() : 0);
        accountIndex.tryEmplace(id, AccountIds{&account, SharedText(id), ordinal});
    }
    // Texts events share: pair keys, and asset ids, kept under the view of the first event's.
    std::vector<SharedText> pairKeys;
    pairKeys.reserve(ledger.transferPairs.size());
    // Kept in step with transferPairs, so that a pair's position also finds its key text.
    for (const TransferPair& pair : ledger.transferPairs) pairKeys.emplace_back(pair.key);
    FlatTextIndex<SharedText> assetTexts;
    auto assetText = [&](const std::string& id) -> const SharedText* {
        if (const SharedText* known = assetTexts.find(id)) return known;
        return assetTexts.tryEmplace(id, SharedText(id)).first;
    };
    // Currencies are few and come in runs: the last one is at hand before the index.
    FlatTextIndex<SharedText> currencyTexts;
    const SharedText* lastCurrency = nullptr;
    auto currencyText = [&](const std::string& code) -> const SharedText* {
        if (lastCurrency != nullptr && lastCurrency->view() == code) return lastCurrency;
        if (const SharedText* known = currencyTexts.find(code)) return lastCurrency = known;
        // An add may move the stored texts, but lastCurrency is set to the new one in the same
        // step and so does not dangle.
        return lastCurrency = currencyTexts.tryEmplace(code, SharedText(code)).first;
    };
    // Read while each event is at hand, so that ordering and indexing need not visit the events again.
    std::vector<std::uint16_t> accountOfEvent;
    if (byOrdinal) accountOfEvent.reserve(n);
    std::vector<std::uint32_t> paired;
    // Stays true while no event belongs before its predecessor. Comparing neighbours is enough, as
    // the order is transitive.
    bool sorted = true;
    for (std::size_t j = 0; j < n; ++j) {
        // Counts activities, skipped ones included. The full count is left to the report after the
        // loop, so 200 activities give 100 and then 200.
        if (j >= 1 && j % kCompileSlice == 0) {
            reportProgress(onProgress, KernelStage::compile, static_cast<int>(j), static_cast<int>(n));
            scheduler.checkpoint();
        }
        const CanonicalActivity& a = facts.activities[j];
        const AccountIds* found = accountIndex.find(a.accountId);
        if (found == nullptr) continue;  // normalisation keeps no such activity
        // Only transfer and conversion legs are ever paired: the others skip hashing their id.
        const bool mayBeLeg = a.type == ActivityType::transferIn || a.type == ActivityType::transferOut ||
                              a.subtype == ActivitySubtype::conversionOut || a.subtype == ActivitySubtype::conversionIn;
        const TransferPair* const* pair = mayBeLeg ? pairOf.find(a.id) : nullptr;
        SharedEventTexts texts{&found->id};
        if (a.assetId) texts.assetId = assetText(*a.assetId);  // valid until the next asset is added
        texts.currency = currencyText(a.currency);
        if (pair != nullptr) {
            const TransferPair& p = **pair;
            // The pair's offset in transferPairs is its position in pairKeys.
            texts.pairKey = &pairKeys[static_cast<std::size_t>(&p - ledger.transferPairs.data())];
            // Legs of another type than transferOut, conversion legs included, take the from side.
            const AccountIds* other =
                accountIndex.find(a.type == ActivityType::transferOut ? p.toAccountId : p.fromAccountId);
            if (other != nullptr) texts.counterparty = &other->id;
        }
        EconomicEvent& e = ledger.events.emplace_back();
        compileActivityInto(e, facts, a, *found->account, pair == nullptr ? nullptr : *pair, ledger.diagnostics,
                            texts);
        const std::size_t at = ledger.events.size() - 1;
        if (sorted && at > 0 && beforeInLedger(e, ledger.events[at - 1])) sorted = false;
        if (e.pairId) paired.push_back(static_cast<std::uint32_t>(at));
        if (byOrdinal) accountOfEvent.push_back(found->ordinal);
    }
    if (sorted) {
        // The late out legs moved ahead of their in legs take their accounts along.
        const std::vector<std::size_t> from = placeLateOutLegs(ledger.events, paired);
        if (!from.empty() && byOrdinal) {
            std::vector<std::uint16_t> moved(from.size());
            for (std::size_t i = 0; i < from.size(); ++i) moved[i] = accountOfEvent[from[i]];
            accountOfEvent = std::move(moved);
        }
    } else {
        // The sort does not tell where events went, so accountOfEvent no longer matches them and
        // the index below is read from the events.
        sortInLedgerOrder(ledger.events);
    }
    if (byOrdinal && sorted) {
        indexByAccount(accountOfEvent, facts.accounts.size(), ledger);
    } else {
        // `indexed` is still false, so this fills the ledger's own map as the scratch. With the
        // flag set it would hand the map back unfilled.
        indexedEvents(ledger, ledger.eventsByAccount);
    }
    indexPairs(ledger);
    ledger.indexed = true;
    reportProgress(onProgress, KernelStage::compile, static_cast<int>(n), static_cast<int>(n));
    return ledger;
}

}  // namespace

void EconomicEvent::setFlowParts(EventContribution contribution, EventFlow flow) {
    // Equality with default-made parts decides emptiness. Otherwise a new object replaces the
    // pointer, so copies of the event keep the parts they had.
    if (contribution == EventContribution{} && flow == EventFlow{}) {
        flowParts.reset();
        return;
    }
    flowParts = std::make_shared<const EventFlowParts>(EventFlowParts{std::move(contribution), std::move(flow)});
}

// The result points into transferPairs and holds only while that vector is unchanged.
const TransferPair* CompiledLedger::findPair(const std::string& key) const {
    if (indexed && !pairSlots.empty()) {
        const std::size_t mask = pairSlots.size() - 1;
        for (std::size_t s = pairHash(key) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = pairSlots[s];
            // indexPairs() would have put the key in this empty slot at the latest, so no pair has
            // it.
            if (slot == 0) return nullptr;
            if (transferPairs[slot - 1].key == key) return &transferPairs[slot - 1];
        }
    }
    for (const TransferPair& pair : transferPairs) {
        if (pair.key == key) return &pair;
    }
    return nullptr;
}

// The result refers to the ledger's map or to the scratch, so whichever it is must outlive the
// use.
const std::unordered_map<std::string, std::vector<std::uint32_t>>& indexedEvents(
    const CompiledLedger& ledger, std::unordered_map<std::string, std::vector<std::uint32_t>>& scratch) {
    if (ledger.indexed) return ledger.eventsByAccount;
    scratch.clear();
    for (std::size_t i = 0; i < ledger.events.size(); ++i) {
        scratch[ledger.events[i].accountId].push_back(static_cast<std::uint32_t>(i));
    }
    return scratch;
}

// Needs positions whose dates do not decrease. With days 1, 2, 3 at positions 0, 2, 5, asking for
// day 2 to day 2 returns {2}. No `from` starts at the first event, and a `from` after `to` returns
// nothing.
std::vector<std::uint32_t> accountEventsBetween(const CompiledLedger& ledger,
                                                const std::vector<std::uint32_t>& positions,
                                                std::optional<LocalDate> from, LocalDate to) {
    auto dateAt = [&](std::uint32_t i) { return ledger.events[i].date; };
    auto first = positions.begin();
    if (from) {
        first = std::partition_point(positions.begin(), positions.end(),
                                     [&](std::uint32_t i) { return dateAt(i) < *from; });
    }
    auto last = std::partition_point(first, positions.end(), [&](std::uint32_t i) { return dateAt(i) <= to; });
    return std::vector<std::uint32_t>(first, last);
}

CompiledLedger compileLedger(const CanonicalFacts& facts, const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return compile(facts, synchronous, onProgress);
}

CompiledLedger compileLedgerAsync(const CanonicalFacts& facts, YieldingKernelScheduler& scheduler,
                                  const KernelProgressCallback& onProgress) {
    return compile(facts, scheduler, onProgress);
}

}  // namespace qv
