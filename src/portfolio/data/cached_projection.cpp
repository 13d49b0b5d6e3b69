#include "portfolio/data/cached_projection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory/bulk_memory.h"
#include "core/memory/heap_settings.h"
#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/kernel_request_builder.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/projection_codec.h"

namespace qv {

namespace {

bool accountInFacts(const CanonicalFacts& facts, const std::string& id) {
    return facts.accounts.contains(id);
}

}  // namespace

std::string storedTextDigest(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), md, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2 + 24);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out + ":" + intText(text.size());
}

void StoredRest::deliver(Parts parts) {
    auto payloads = std::make_shared<const InsertionOrderedMap<std::string>>(std::move(parts.snapshotPayloads));
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        usable_ = parts.usable;
        factsText_ = std::move(parts.factsText);
        payloads_ = std::move(payloads);
        done_ = true;
    }
    delivered_.notify_all();
}

void StoredRest::waitDelivered() const {
    std::unique_lock lock(mutex_);
    delivered_.wait(lock, [this] { return done_; });
}

bool StoredRest::usable() const {
    waitDelivered();
    return usable_;
}

const InsertionOrderedMap<std::string>& StoredRest::snapshotPayloads() const {
    waitDelivered();
    return *payloads_;
}

std::shared_ptr<const InsertionOrderedMap<std::string>> StoredRest::payloadsIfDelivered() const {
    std::lock_guard lock(mutex_);
    return done_ ? payloads_ : nullptr;
}

std::shared_ptr<const StoredRest> StoredRest::snapshotsAlone() const {
    if (!ready()) return nullptr;
    auto alone = std::make_shared<StoredRest>();
    alone->usable_ = usable_;
    alone->payloads_ = payloads_;
    alone->done_ = true;
    return alone;
}

bool StoredRest::ready() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::shared_ptr<const std::string> StoredRest::factsText() const {
    waitDelivered();
    std::shared_ptr<const std::string> text;
    {
        std::lock_guard lock(mutex_);
        text = factsText_;
    }
    std::call_once(checked_, [&] {
        try {
            factsMatch_ = usable_ && text && !factsDigest.empty() && storedTextDigest(*text) == factsDigest;
        } catch (...) {
            factsMatch_ = false;
        }
    });
    return factsMatch_ ? text : nullptr;
}

void StoredRest::letFactsTextGo() const {
    std::shared_ptr<const std::string> gone;
    std::lock_guard lock(mutex_);
    if (!done_) return;
    gone = std::move(factsText_);
}

namespace {

// Series points from which a loaded projection counts as large: a ledger of several accounts over
// years. Below it, what its parts free is not worth a pass over the heap.
constexpr std::size_t kLargeProjectionPoints = 10'000;

}  // namespace

CachedProjection::HeapRelease::~HeapRelease() {
    if (armed) releaseFreedHeapLater();
}

CachedProjection::~CachedProjection() {
    // Only a loaded projection owns its decoded parts; one kept after a write shares them with the
    // result it was kept from.
    if (!rest && snapshotPayloads.empty()) return;
    std::size_t points = 0;
    for (const auto& entry : seriesByAccount) points += entry.second.points.size();
    heapRelease_.armed = points >= kLargeProjectionPoints;
}

const std::string* CachedProjection::storedFactsText() const {
    if (!rest || factsHead.empty()) return sharedFactsText ? sharedFactsText.get() : &factsText;
    const std::shared_ptr<const std::string> text = rest->factsText();
    return text ? text.get() : nullptr;
}

std::shared_ptr<const std::string> CachedProjection::sharedStoredFactsText() const {
    if (!rest || factsHead.empty()) {
        if (sharedFactsText) return sharedFactsText;
        return std::shared_ptr<const std::string>(std::shared_ptr<const void>(), &factsText);  // lives with this
    }
    return rest->factsText();
}

void CachedProjection::letStoredFactsTextGo() const {
    if (!rest || factsHead.empty()) return;
    if (factsListsFailed()) return;  // decodes the lists, which read the text, if still to come
    {
        std::lock_guard lock(lazyMutex_.mutex);
        // Facts not decoded yet would be decoded from the text.
        if (!facts_ && !factsAhead_) return;
    }
    rest->letFactsTextGo();
}

const InsertionOrderedMap<std::string>& CachedProjection::storedPayloads() const {
    return rest ? rest->snapshotPayloads() : snapshotPayloads;
}

bool CachedProjection::restUnusable() const {
    return rest && !rest->usable();
}

std::shared_ptr<const InsertionOrderedMap<std::string>> storedPayloadsIfRead(
    const std::shared_ptr<const CachedProjection>& cached) {
    if (!cached) return nullptr;
    if (cached->rest) return cached->rest->payloadsIfDelivered();
    if (cached->snapshotPayloads.empty()) return nullptr;
    return {cached, &cached->snapshotPayloads};
}

const CanonicalFacts* CachedProjection::facts(const QuoteRows* quoteRows) const {
    std::lock_guard lock(lazyMutex_.mutex);
    if (!facts_ && factsAhead_) {
        if (!factsAhead_->decoded) return nullptr;
        if (factsAhead_->quotesFromRows) {
            if (quoteRows == nullptr) return nullptr;
            // The rest is decoded: the quotes are all that is left, so they take a few threads.
            factsAhead_->decoded->quotes = buildCanonicalQuotes(*factsAhead_->decoded, *quoteRows, 4);
        }
        facts_ = std::move(*factsAhead_->decoded);
        factsAhead_.reset();
    }
    if (facts_) return usableFacts();
    if (restUnusable()) return nullptr;
    const std::shared_ptr<const std::string> text = sharedStoredFactsText();
    if (text == nullptr) return nullptr;
    const std::string& factsText = *text;
    {
        // Quotes built from the rows need only the policy and the assets: they are built on a thread
        // of their own while the rest decodes (slices of the rows only added CPU time there).
        std::future<ImmutableList<QuoteObservation>> quotes;
        if (quoteRows != nullptr) {
            if (auto head = decodeFactsPolicyAndAssets(factsText)) {
                quotes = std::async(std::launch::async, [head = std::move(*head), quoteRows] {
                    return buildCanonicalQuotes(head, *quoteRows);
                });
            }
        }
        bool quotesFromRows = false;
        auto decoded = decodeCanonicalFactsText(factsText, &quotesFromRows);
        if (decoded && quotesFromRows) {
            if (quoteRows == nullptr) return nullptr;
            decoded->quotes = quotes.valid() ? quotes.get() : buildCanonicalQuotes(*decoded, *quoteRows);
        }
        if (decoded) facts_ = std::move(*decoded);
    }
    return facts_ ? &*facts_ : nullptr;
}

void LaterQuotes::build(const QuoteRows* rows) const {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
    }
    Items items;
    if (rows != nullptr) {
        try {
            items = buildCanonicalQuotes(head_, *rows, 4).items();
        } catch (...) {
            items = nullptr;  // as rows that could not be read: a reader must not wait for ever
        }
    }
    ReadNow dropped;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        items_ = std::move(items);
        done_ = true;
        dropped = std::exchange(readNow_, nullptr);
    }
    changed_.notify_all();
    // The last of a launch's large reads is in: what reading and building them freed goes back.
    if (rows != nullptr) releaseFreedHeapLater();
}

void LaterQuotes::orphan() {
    {
        std::lock_guard lock(mutex_);
        orphaned_ = true;
        if (!readNow_) done_ = true;  // nobody can read them: none
    }
    changed_.notify_all();
}

LaterQuotes::Items LaterQuotes::items() const {
    std::unique_lock lock(mutex_);
    while (!done_) {
        const bool readHere =
            readNow_ && !reading_ && (orphaned_ || std::this_thread::get_id() == deliveringThread_);
        if (!readHere) {
            changed_.wait(lock);
            continue;
        }
        reading_ = true;
        const ReadNow read = readNow_;
        lock.unlock();
        std::optional<QuoteRows> rows;
        try {
            rows = read();
        } catch (...) {
            rows.reset();
        }
        build(rows ? &*rows : nullptr);
        lock.lock();
        reading_ = false;
    }
    return items_;
}

bool LaterQuotes::ready() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::pair<const CanonicalFacts*, std::shared_ptr<LaterQuotesMaker>> CachedProjection::factsQuotedLater(
    std::thread::id deliveringThread, LaterQuotes::ReadNow readNow) const {
    std::lock_guard lock(lazyMutex_.mutex);
    if (facts_) return {&*facts_, nullptr};
    if (!factsAhead_) decodeAheadLocked();
    if (facts_) return {&*facts_, nullptr};
    if (!factsAhead_ || !factsAhead_->decoded) return {nullptr, nullptr};
    std::shared_ptr<LaterQuotesMaker> maker;
    if (factsAhead_->decoded && factsAhead_->quotesFromRows) {
        CanonicalFacts head;
        head.policy = factsAhead_->decoded->policy;
        head.assets = factsAhead_->decoded->assets;
        auto quotes = std::make_shared<LaterQuotes>(std::move(head), deliveringThread, std::move(readNow));
        factsAhead_->decoded->quotes = ImmutableList<QuoteObservation>::later(quotes);
        maker = std::make_shared<LaterQuotesMaker>(std::move(quotes));
    }
    facts_ = std::move(*factsAhead_->decoded);
    factsAhead_.reset();
    return {&*facts_, std::move(maker)};
}

const CanonicalFacts* CachedProjection::usableFacts() const {
    if (!facts_) return nullptr;
    if (factsListsFailed_ && factsListsFailed_()) return nullptr;
    if (restUnusable()) return nullptr;
    return &*facts_;
}

bool CachedProjection::factsListsFailed() const {
    std::function<bool()> failed;
    {
        std::lock_guard lock(lazyMutex_.mutex);
        failed = factsListsFailed_;
    }
    return (failed && failed()) || restUnusable();
}

void CachedProjection::decodeAheadLocked() const {
    FactsAhead ahead;
    if (!factsHead.empty()) {
        // Facts kept in a row of their own: the head decodes now, the lists from the row once read.
        std::shared_ptr<const StoredRest> later = rest;
        FactsTextLater whole = [later]() -> std::shared_ptr<const std::string> {
            return later ? later->factsText() : nullptr;
        };
        ahead.decoded = decodeCanonicalFactsHeadLater(factsHead, std::move(whole), &factsListsFailed_);
        ahead.quotesFromRows = true;
    } else {
        // The lists keep a text of their own: the facts' lists may outlive this projection.
        auto text = sharedFactsText ? sharedFactsText : std::make_shared<const std::string>(factsText);
        ahead.decoded = decodeCanonicalFactsTextLater(*text, text, &ahead.quotesFromRows, &factsListsFailed_);
    }
    if (ahead.decoded && !ahead.quotesFromRows) {
        facts_ = std::move(*ahead.decoded);
        return;
    }
    factsAhead_ = std::move(ahead);
}

void CachedProjection::decodeFactsAhead() const {
    std::lock_guard lock(lazyMutex_.mutex);
    if (facts_ || factsAhead_) return;
    decodeAheadLocked();
}

namespace {

// Accounts decode and expand independently: a long history of many accounts takes seconds on one
// thread.
AccountSnapshotMap expandPayloads(const std::vector<std::pair<const std::string*, const std::string*>>& stored,
                                  const std::string& asOfKey) {
    std::vector<AccountSnapshotMap> expanded(stored.size());
    forEachInParallel(stored.size(), [&](std::size_t i) {
        AccountSnapshotMap one;
        one.put(*stored[i].first, decodeAccountSnapshotList(decodeJson(*stored[i].second)));
        expanded[i] = expandSnapshots(one, asOfKey);
    });
    AccountSnapshotMap all;
    for (AccountSnapshotMap& one : expanded) {
        for (auto& [id, list] : one) all.put(id, std::move(list));
    }
    return all;
}

}  // namespace

const AccountSnapshotMap& CachedProjection::accountSnapshots() const {
    if (snapshotsFrom) return snapshotsFrom->accountSnapshots();
    std::lock_guard lock(lazyMutex_.mutex);
    if (!snapshots_) {
        const InsertionOrderedMap<std::string>& payloads = storedPayloads();
        if (payloads.empty()) {
            snapshots_ = expandSnapshots(decodeAccountSnapshots(accountSnapshotsJson), asOfKey);
            return *snapshots_;
        }
        std::vector<std::pair<const std::string*, const std::string*>> stored;
        for (const auto& [id, payload] : payloads) stored.emplace_back(&id, &payload);
        snapshots_ = expandPayloads(stored, asOfKey);
    }
    return *snapshots_;
}

bool CachedProjection::snapshotsExpanded() const {
    std::lock_guard lock(lazyMutex_.mutex);
    return snapshots_.has_value();
}

AccountSnapshotMap CachedProjection::accountSnapshotsOf(const std::vector<std::string>& accountIds) const {
    if (snapshotsFrom) return snapshotsFrom->accountSnapshotsOf(accountIds);
    const InsertionOrderedMap<std::string>& payloads = storedPayloads();
    if (snapshotsExpanded() || payloads.empty()) {
        const AccountSnapshotMap& all = accountSnapshots();
        AccountSnapshotMap out;
        for (const std::string& id : accountIds) {
            if (const auto* list = all.find(id)) out.put(id, *list);
        }
        return out;
    }
    std::vector<std::pair<const std::string*, const std::string*>> stored;
    for (const std::string& id : accountIds) {
        if (const std::string* payload = payloads.find(id)) stored.emplace_back(&id, payload);
    }
    return expandPayloads(stored, asOfKey);
}

AccountSnapshotMap CachedProjection::accountSnapshotsOf(const std::vector<std::string>& accountIds,
                                                      LocalDate from) const {
    return accountSnapshotsOf(accountIds, from, InsertionOrderedMap<LocalDate>());
}

AccountSnapshotMap CachedProjection::accountSnapshotsOf(const std::vector<std::string>& accountIds, LocalDate from,
                                                      const InsertionOrderedMap<LocalDate>& before) const {
    if (snapshotsFrom) return snapshotsFrom->accountSnapshotsFrom(accountIds, from);
    // The payloads of a load that reads them after the rest are in `rest`: asking the member alone
    // expanded every account's days and kept them.
    const InsertionOrderedMap<std::string>& payloads = storedPayloads();
    if (snapshotsExpanded() || payloads.empty()) {
        const AccountSnapshotMap& all = accountSnapshots();
        AccountSnapshotMap out;
        for (const std::string& id : accountIds) {
            if (const auto* list = all.find(id)) out.put(id, snapshotsFromDayBefore(*list, from));
        }
        return out;
    }
    std::vector<std::pair<const std::string*, const std::string*>> stored;
    for (const std::string& id : accountIds) {
        if (const std::string* payload = payloads.find(id)) stored.emplace_back(&id, payload);
    }
    std::vector<std::optional<std::vector<DailyAccountSnapshot>>> expanded(stored.size());
    forEachInParallel(stored.size(), [&](std::size_t i) {
        AccountSnapshotMap one;
        std::optional<LocalDate> bound;
        if (const LocalDate* day = before.find(*stored[i].first)) bound = *day;
        if (auto tail = decodeStoredSnapshotTail(*stored[i].second, from, bound)) {
            one.put(*stored[i].first, std::move(*tail));
        } else {
            one.put(*stored[i].first, decodeAccountSnapshotList(decodeJson(*stored[i].second)));
        }
        one = expandSnapshotsBefore(one, asOfKey, bound);
        if (auto* list = one.find(*stored[i].first)) expanded[i] = snapshotsFromDayBefore(*list, from);
    });
    AccountSnapshotMap out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (expanded[i]) out.put(*stored[i].first, std::move(*expanded[i]));
    }
    return out;
}

std::vector<DailyAccountSnapshot> snapshotsFromDayBefore(const std::vector<DailyAccountSnapshot>& days, LocalDate from) {
    auto byDate = [](const DailyAccountSnapshot& a, const DailyAccountSnapshot& b) { return a.date < b.date; };
    std::vector<DailyAccountSnapshot> sorted;
    const std::vector<DailyAccountSnapshot>* list = &days;
    if (!std::is_sorted(days.begin(), days.end(), byDate)) {
        sorted = days;
        std::stable_sort(sorted.begin(), sorted.end(), byDate);
        list = &sorted;
    }
    auto firstFrom = std::lower_bound(list->begin(), list->end(), from,
                                      [](const DailyAccountSnapshot& s, LocalDate d) { return s.date < d; });
    if (firstFrom == list->begin()) return {};
    return std::vector<DailyAccountSnapshot>(firstFrom - 1, list->end());
}

bool CachedProjection::hasStoredSnapshots() const {
    // Asked only to try a revaluation, which finds out itself when a holder has none.
    if (snapshotsFrom) return !accountStates.empty();
    {
        std::lock_guard lock(lazyMutex_.mutex);
        if (snapshots_) return !snapshots_->empty();
    }
    if (!storedPayloads().empty()) return true;
    return !accountSnapshots().empty();  // the embedded form is small and rare
}

std::shared_ptr<const CachedProjection> heldProjection(std::shared_ptr<const KernelResult> result, std::int64_t version,
                                                       std::string asOfKey,
                                                       std::shared_ptr<const std::string> factsText) {
    auto held = std::make_shared<CachedProjection>();
    const std::string& base = result->facts().policy.baseCurrency;
    // The result's entries hold nothing but their part (see mergeProjection): shared, not copied.
    for (const auto& [id, state] : result->accountStates())
        held->accountStates.share(result->accountStates().entry(id));
    held->snapshotsFrom = KernelResult::snapshotSource(result);
    // As a load reads them back from the valuation rows: points, scope and currency, no diagnostics.
    for (const auto& entry : result->accountSeries()) {
        const auto& [id, series] = entry;
        if (series.points.empty()) continue;
        if (series.diagnostics.empty()) {
            held->seriesByAccount.share(result->accountSeries().entry(id));
            continue;
        }
        ValuationSeries copy;
        copy.scopeId = series.scopeId;
        copy.currency = series.currency;
        copy.points = series.points;
        held->seriesByAccount.put(id, std::move(copy));
    }
    held->scopeSeries = aggregateProjectionSeries(held->seriesByAccount, base);
    held->scopeSeries.scopeId = "@scope";
    held->scopeSeries.currency = base;
    held->disposals = result->disposals();
    held->issues = result->issues();
    held->version = version;
    held->asOfKey = std::move(asOfKey);
    held->sharedFactsText = std::move(factsText);
    std::vector<std::pair<std::int64_t, DailyFlow>> flows;
    for (const DailyValuation& p : result->scopeSeries().points) {
        if (p.flow != DailyFlow{}) flows.emplace_back(p.date.epochDay(), p.flow);
    }
    held->scopeFlows = std::move(flows);
    return held;
}

AccountSnapshotMap expandSnapshots(const AccountSnapshotMap& compacted, const std::string& asOfKey) {
    return expandSnapshotsBefore(compacted, asOfKey, std::nullopt);
}

AccountSnapshotMap expandSnapshotsBefore(const AccountSnapshotMap& compacted, const std::string& asOfKey,
                                         std::optional<LocalDate> before) {
    const auto asOf = DateTime::tryParse(asOfKey);
    if (!asOf) return compacted;
    // Days are calendar days: a day is never a fixed number of seconds, so clock changes neither
    // repeat nor skip one.
    LocalDate end = LocalDate::fromEpochDay(epochDayFromCivil(asOf->date()));
    if (before && !(end < *before)) end = before->addDays(-1);
    AccountSnapshotMap out;
    for (const auto& [id, stored] : compacted) {
        if (stored.empty()) continue;
        std::vector<const DailyAccountSnapshot*> list;
        list.reserve(stored.size());
        for (const DailyAccountSnapshot& s : stored) list.push_back(&s);
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->date < b->date; });
        std::vector<DailyAccountSnapshot> days;
        if (list.front()->date <= end)
            days.reserve(static_cast<std::size_t>(end.epochDay() - list.front()->date.epochDay() + 1));
        std::size_t next = 0;
        const DailyAccountSnapshot* carried = list.front();
        for (LocalDate d = list.front()->date; d <= end; d = d.addDays(1)) {
            while (next < list.size() && list[next]->date <= d) carried = list[next++];
            DailyAccountSnapshot copy = *carried;
            copy.date = d;
            days.push_back(std::move(copy));
        }
        out.put(id, std::move(days));
    }
    return out;
}

namespace {

// A large ledger's disposals run to tens of thousands, each with texts of its own: copied in slices
// side by side, into memory brought in at once.
std::vector<LotDisposal> copiedDisposals(const std::vector<LotDisposal>& disposals) {
    constexpr std::size_t kSlice = 2048;
    if (disposals.size() < 2 * kSlice) return disposals;
    std::vector<LotDisposal> out;
    out.reserve(disposals.size());
    prepareBulkCapacity(out);
    out.resize(disposals.size());
    forEachInParallel((disposals.size() + kSlice - 1) / kSlice, [&](std::size_t i) {
        const std::size_t end = std::min(disposals.size(), (i + 1) * kSlice);
        std::copy(disposals.begin() + static_cast<std::ptrdiff_t>(i * kSlice),
                  disposals.begin() + static_cast<std::ptrdiff_t>(end),
                  out.begin() + static_cast<std::ptrdiff_t>(i * kSlice));
    });
    return out;
}

}  // namespace

std::vector<LotDisposal> CachedProjection::disposalsCopy() const {
    {
        std::lock_guard lock(lazyMutex_.mutex);
        if (spareDisposals_) {
            std::vector<LotDisposal> out = std::move(*spareDisposals_);
            spareDisposals_.reset();
            return out;
        }
    }
    return copiedDisposals(disposals);
}

namespace {

KernelResult hydrated(const std::shared_ptr<const CachedProjection>& cached, CanonicalFacts facts,
                      std::shared_ptr<const CanonicalFacts> sharedFacts) {
    KernelResult::Parts parts;
    parts.accountSeries = cached->seriesByAccount;
    parts.accountStates = cached->accountStates;
    parts.disposals = cached->disposalsCopy();
    parts.facts = std::move(facts);
    parts.sharedFacts = std::move(sharedFacts);
    parts.issues = cached->issues;
    parts.scopeSeries = cached->scopeSeries;
    parts.accountSnapshotsLoader = [cached]() -> std::optional<AccountSnapshotMap> {
        return cached->accountSnapshots();
    };
    parts.accountSnapshotsOfLoader = [cached](const std::vector<std::string>& ids) {
        return cached->accountSnapshotsOf(ids);
    };
    parts.accountSnapshotsFromLoader = [cached](const std::vector<std::string>& ids, LocalDate from) {
        return cached->accountSnapshotsOf(ids, from);
    };
    return KernelResult(std::move(parts));
}

}  // namespace

KernelResult hydrateCachedProjection(const std::shared_ptr<const CachedProjection>& cached, CanonicalFacts facts) {
    return hydrated(cached, std::move(facts), nullptr);
}

KernelResult hydrateCachedProjection(const std::shared_ptr<const CachedProjection>& cached,
                                     std::shared_ptr<const CanonicalFacts> facts) {
    if (!facts) throw std::invalid_argument("hydrating without facts");
    return hydrated(cached, CanonicalFacts(), std::move(facts));
}

namespace {

// The cache's days before the first dirty day, the refold's from it.
template <class Day>
std::vector<Day> spliced(const std::vector<Day>& old, const std::vector<Day>& fresh, LocalDate from) {
    std::vector<Day> out;
    out.reserve(old.size() + fresh.size());
    for (const Day& d : old) {
        if (d.date < from) out.push_back(d);
    }
    for (const Day& d : fresh) {
        if (!(d.date < from)) out.push_back(d);
    }
    return out;
}

// The part of a cache its daily snapshots come from: stored payloads, embedded snapshots, or the
// result a kept projection was made from. The cache's decoded facts (a million quotes, the activities)
// and its states and series stay out, and so does the facts row read beside the payloads once they are
// in. A cache whose payloads are its own members is taken whole rather than copied.
std::shared_ptr<const CachedProjection> storedSnapshotsOf(const std::shared_ptr<const CachedProjection>& cached) {
    if (!cached->snapshotPayloads.empty() || !cached->accountSnapshotsJson.is_null()) return cached;
    auto slim = std::make_shared<CachedProjection>();
    slim->version = cached->version;
    slim->asOfKey = cached->asOfKey;
    // The facts row read beside the payloads goes with the cache, once the payloads are in.
    if (cached->rest) {
        slim->rest = cached->rest->snapshotsAlone();
        if (!slim->rest) slim->rest = cached->rest;
    }
    slim->snapshotsFrom = cached->snapshotsFrom;
    return slim;
}

// The cache's days before the first dirty day: what a refolded account keeps of its cached days
// when the refold returned none (it no longer books the account).
template <class Day>
std::vector<Day> keptBefore(const std::vector<Day>* old, const LocalDate* from) {
    if (old == nullptr || from == nullptr) return {};
    return spliced(*old, std::vector<Day>(), *from);
}

// The merged snapshots of the given accounts (all of the merged result's without a list); with
// `from`, only the days from the last one before it on count (see KernelResult::accountSnapshotsFrom).
AccountSnapshotMap mergedSnapshots(const CachedProjection& cached, const AccountSnapshotMap& refolded,
                                   const DirtyAccounts& dirtyAccounts, const std::set<std::string>& factsAccounts,
                                   const std::set<std::string>& refoldAccounts, const std::vector<std::string>* only,
                                   const LocalDate* from = nullptr) {
    AccountSnapshotMap old;
    std::set<std::string> ownDaysOnly;
    if (only == nullptr) {
        old = cached.accountSnapshots();
    } else {
        // A refolded account whose own days reach back before `from` gives every day that counts: its
        // cached ones, a walk over its whole stored payload, are not read.
        auto refoldReaches = [&](const std::string& id) {
            const LocalDate* dirty = dirtyAccounts.find(id);
            const std::vector<DailyAccountSnapshot>* fresh = refolded.find(id);
            if (from == nullptr || dirty == nullptr || fresh == nullptr) return false;
            return std::any_of(fresh->begin(), fresh->end(),
                               [&](const DailyAccountSnapshot& d) { return !(d.date < *dirty) && d.date < *from; });
        };
        std::vector<std::string> wanted;
        for (const std::string& id : *only) {
            if (refoldReaches(id)) {
                ownDaysOnly.insert(id);
            } else if (!refolded.contains(id) || dirtyAccounts.contains(id)) {
                wanted.push_back(id);
            }
        }
        if (from == nullptr) {
            old = cached.accountSnapshotsOf(wanted);
        } else {
            // A refolded account's cached days end at its first dirty day: those before it count.
            LocalDate cut = *from;
            // Of a refolded account only the cached days before its first dirty day are kept below:
            // the later ones are not decoded.
            InsertionOrderedMap<LocalDate> replacedFrom;
            for (const std::string& id : wanted) {
                const LocalDate* dirty = dirtyAccounts.find(id);
                if (dirty == nullptr) continue;
                if (*dirty < cut) cut = *dirty;
                if (refolded.contains(id) || refoldAccounts.contains(id)) replacedFrom.put(id, *dirty);
            }
            old = cached.accountSnapshotsOf(wanted, cut, replacedFrom);
        }
    }
    for (const auto& [id, fresh] : refolded) {
        const LocalDate* from = dirtyAccounts.find(id);
        const std::vector<DailyAccountSnapshot>* before = old.find(id);
        if (from != nullptr && before != nullptr) {
            old.put(id, spliced(*before, fresh, *from));
        } else if (from != nullptr && ownDaysOnly.contains(id)) {
            old.put(id, spliced(std::vector<DailyAccountSnapshot>(), fresh, *from));
        } else {
            old.put(id, fresh);
        }
    }
    std::set<std::string> dropped;
    for (const std::string& id : refoldAccounts) {
        std::vector<DailyAccountSnapshot>* list = old.find(id);
        if (list == nullptr || refolded.contains(id)) continue;
        *list = keptBefore(list, dirtyAccounts.find(id));
        if (list->empty()) dropped.insert(id);
    }
    auto wanted = [&](const std::string& id) { return factsAccounts.contains(id) && dropped.count(id) == 0; };
    AccountSnapshotMap out;
    if (only == nullptr) {
        for (auto& [id, list] : old) {
            if (wanted(id)) out.put(id, std::move(list));
        }
    } else {
        for (const std::string& id : *only) {
            if (!wanted(id)) continue;
            if (auto* list = old.find(id)) out.put(id, std::move(*list));
        }
    }
    return out;
}

}  // namespace

KernelResult mergeProjection(const std::shared_ptr<const CachedProjection>& cachedPtr,
                             const std::shared_ptr<const KernelResult>& resultPtr, const DirtyAccounts& dirtyAccounts,
                             const std::shared_ptr<const CanonicalFacts>& factsPtr,
                             const std::set<std::string>& refoldAccounts, bool sumScope) {
    const CachedProjection& cached = *cachedPtr;
    const KernelResult& result = *resultPtr;
    const CanonicalFacts& facts = *factsPtr;

    // Everything of a refolded account from its first dirty day is the refold's: what the refold did
    // not return (an account it no longer books: archived, tracked by holdings, an unsupported
    // accounting setting) is gone from there on.
    auto refolded = [&](const std::string& id) { return refoldAccounts.count(id) != 0; };

    // 1. States: the refold's replace the cache's; the other accounts keep the cache's, shared. The
    // parts taken over are the cache's own entries: pointing into the cache would keep all of it (its
    // facts and stored texts) alive as long as this result.
    SharedPartsMap<AccountState> states;
    for (const auto& entry : cached.accountStates) {
        if (!accountInFacts(facts, entry.first)) continue;
        if (auto fresh = result.accountStates().entry(entry.first)) {
            states.share(std::move(fresh));
        } else if (!refolded(entry.first)) {
            states.share(cached.accountStates.entry(entry.first));
        }
    }
    for (const auto& [id, state] : result.accountStates()) {
        if (!states.contains(id) && accountInFacts(facts, id)) states.share(result.accountStates().entry(id));
    }

    // 2. Series: the cache's points before the first dirty day, the refold's from it. Null: the
    // account has none.
    auto mergedSeries = [&](const std::string& id) -> SharedPartsMap<ValuationSeries>::EntryPtr {
        const ValuationSeries* fresh = result.accountSeries().find(id);
        const LocalDate* from = dirtyAccounts.find(id);
        const ValuationSeries* old = cached.seriesByAccount.find(id);
        ValuationSeries merged;
        if (fresh == nullptr) {
            if (old == nullptr) return nullptr;
            merged.points = keptBefore(&old->points, from);
            if (merged.points.empty()) return nullptr;
            merged.currency = old->currency;
        } else {
            if (from == nullptr || old == nullptr) return result.accountSeries().entry(id);
            merged.points = spliced(old->points, fresh->points, *from);
            merged.currency = fresh->currency;
        }
        merged.scopeId = id;
        return std::make_shared<const SharedPartsMap<ValuationSeries>::Entry>(id, std::move(merged));
    };
    // Which accounts are spliced, in order, first; their splices (thousands of days each) side by side.
    struct SeriesPart {
        const std::string* id;
        SharedPartsMap<ValuationSeries>::EntryPtr entry;  // the cache's, shared, unless spliced
        bool splice = false;
    };
    std::vector<SeriesPart> seriesParts;
    std::set<std::string_view> inSeries;
    for (const auto& entry : cached.seriesByAccount) {
        if (!accountInFacts(facts, entry.first)) continue;
        inSeries.insert(entry.first);
        if (!refolded(entry.first) && !result.accountSeries().contains(entry.first)) {
            seriesParts.push_back({&entry.first, cached.seriesByAccount.entry(entry.first)});
        } else {
            seriesParts.push_back({&entry.first, nullptr, true});
        }
    }
    for (const auto& [id, fresh] : result.accountSeries()) {
        if (!inSeries.contains(id) && accountInFacts(facts, id)) {
            inSeries.insert(id);
            seriesParts.push_back({&id, nullptr, true});
        }
    }
    std::vector<std::size_t> splices;
    for (std::size_t i = 0; i < seriesParts.size(); ++i) {
        if (seriesParts[i].splice) splices.push_back(i);
    }
    forEachInParallel(splices.size(), [&](std::size_t i) {
        SeriesPart& part = seriesParts[splices[i]];
        part.entry = mergedSeries(*part.id);
    });
    SharedPartsMap<ValuationSeries> series;
    for (SeriesPart& part : seriesParts) {
        if (part.entry) series.share(std::move(part.entry));
    }

    // 3. Daily snapshots, the same way, when they are read: a partial write reads only the refolded
    // accounts', and most readers none.
    // The loaders hold the cache's stored snapshots and the facts' account ids, not the cache and the
    // facts themselves: a projection kept after the write reads its snapshots through them, and so
    // does every later step's, long after these facts and the cache's were replaced.
    auto cachedSnapshots = storedSnapshotsOf(cachedPtr);
    auto factsAccounts = std::make_shared<const std::set<std::string>>([&] {
        std::set<std::string> ids;
        for (const auto& [id, account] : facts.accounts) ids.insert(id);
        return ids;
    }());
    // The refold's own days: copied out when few (an edit of recent days), so that the refold's facts
    // and ledger go once it is written; a long refold's are read where they are.
    constexpr std::size_t kCopiedRefoldDays = 4096;
    std::size_t refoldDays = 0;
    for (const auto& [id, list] : result.accountSnapshots()) refoldDays += list.size();
    const auto refoldSnapshots = refoldDays <= kCopiedRefoldDays
                                     ? std::make_shared<const AccountSnapshotMap>(result.accountSnapshots())
                                     : std::shared_ptr<const AccountSnapshotMap>(resultPtr, &result.accountSnapshots());
    auto snapshotsLoader = [cachedSnapshots, refoldSnapshots, dirtyAccounts, factsAccounts,
                            refoldAccounts]() -> std::optional<AccountSnapshotMap> {
        return mergedSnapshots(*cachedSnapshots, *refoldSnapshots, dirtyAccounts, *factsAccounts, refoldAccounts,
                               nullptr);
    };
    auto snapshotsOfLoader = [cachedSnapshots, refoldSnapshots, dirtyAccounts, factsAccounts,
                              refoldAccounts](const std::vector<std::string>& ids) {
        return mergedSnapshots(*cachedSnapshots, *refoldSnapshots, dirtyAccounts, *factsAccounts, refoldAccounts, &ids);
    };
    auto snapshotsFromLoader = [cachedSnapshots, refoldSnapshots, dirtyAccounts, factsAccounts, refoldAccounts](
                                   const std::vector<std::string>& ids, LocalDate from) {
        return mergedSnapshots(*cachedSnapshots, *refoldSnapshots, dirtyAccounts, *factsAccounts, refoldAccounts, &ids,
                               &from);
    };

    // 4. Disposals: which ones first, then the copies side by side (a large ledger's run to many thousands).
    std::vector<const LotDisposal*> keptDisposals;
    keptDisposals.reserve(cached.disposals.size() + result.disposals().size());
    for (const LotDisposal& d : cached.disposals) {
        if (refolded(d.accountId)) {
            const LocalDate* from = dirtyAccounts.find(d.accountId);
            if (from == nullptr || !(d.date < *from)) continue;
        }
        keptDisposals.push_back(&d);
    }
    for (const LotDisposal& d : result.disposals()) {
        const LocalDate* from = dirtyAccounts.find(d.accountId);
        if (from != nullptr && d.date < *from) continue;
        keptDisposals.push_back(&d);
    }
    std::vector<LotDisposal> disposals(keptDisposals.size());
    constexpr std::size_t kDisposalSlice = 4096;
    forEachInParallel((keptDisposals.size() + kDisposalSlice - 1) / kDisposalSlice, [&](std::size_t slice) {
        const std::size_t end = std::min(keptDisposals.size(), (slice + 1) * kDisposalSlice);
        for (std::size_t i = slice * kDisposalSlice; i < end; ++i) disposals[i] = *keptDisposals[i];
    });

    // 5. Issues.
    std::vector<ActivityIssue> issues;
    for (const ActivityIssue& i : cached.issues) {
        if (refoldAccounts.count(i.accountId) == 0) issues.push_back(i);
    }
    issues.insert(issues.end(), result.issues().begin(), result.issues().end());

    // 6. and 7.
    ValuationSeries scope = sumScope ? aggregateProjectionSeries(series, facts.policy.baseCurrency) : ValuationSeries();
    std::vector<KernelDiagnostic> diagnostics = facts.diagnostics;
    for (const KernelDiagnostic& d : result.diagnostics()) {
        if (!d.accountId || refoldAccounts.count(*d.accountId) != 0) diagnostics.push_back(d);
    }

    KernelResult::Parts parts;
    parts.accountSeries = std::move(series);
    parts.accountStates = std::move(states);
    parts.diagnostics = std::move(diagnostics);
    parts.disposals = std::move(disposals);
    parts.issues = std::move(issues);
    parts.scopeSeries = std::move(scope);
    parts.accountSnapshotsLoader = std::move(snapshotsLoader);
    parts.accountSnapshotsOfLoader = std::move(snapshotsOfLoader);
    parts.accountSnapshotsFromLoader = std::move(snapshotsFromLoader);
    parts.sharedFacts = factsPtr;
    return KernelResult(std::move(parts));
}

void ScopeAccumulator::add(const DailyValuation& v) {
    cashBalanceBase_ = cashBalanceBase_ + v.cashBalanceBase;
    liabilityBalanceBase_ = liabilityBalanceBase_ + v.liabilityBalanceBase;
    investmentMarketValueBase_ = investmentMarketValueBase_ + v.investmentMarketValueBase;
    totalValueBase_ = totalValueBase_ + v.totalValueBase;
    costBasisBase_ = costBasisBase_ + v.costBasisBase;
    bookBasisBase_ = bookBasisBase_ + v.bookBasisBase;
    netContributionBase_ = netContributionBase_ + v.netContributionBase;
    performanceEligibleValueBase_ = performanceEligibleValueBase_ + v.performanceEligibleValueBase;
    if (valueStatus_ == ValueStatus::unavailable || v.valueStatus == ValueStatus::unavailable) {
        valueStatus_ = ValueStatus::unavailable;
    } else if (valueStatus_ == ValueStatus::partialUnpriced || v.valueStatus == ValueStatus::partialUnpriced) {
        valueStatus_ = ValueStatus::partialUnpriced;
    } else {
        valueStatus_ = ValueStatus::complete;
    }
    basisStatus_ = combine(basisStatus_, v.basisStatus);
    flow_ = flow_.combine(v.flow);
}

DailyValuation ScopeAccumulator::toDailyValuation(const std::string& currency) const {
    return toDailyValuation(SharedText("@scope"), SharedText(currency));
}

DailyValuation ScopeAccumulator::toDailyValuation(const SharedText& scope, const SharedText& currency) const {
    DailyValuation v;
    v.scopeId = scope;
    v.date = date_;
    v.accountCurrency = currency;
    v.fxRateToBase = Decimal(1);
    v.cashBalance = cashBalanceBase_;
    v.liabilityBalance = liabilityBalanceBase_;
    v.investmentMarketValue = investmentMarketValueBase_;
    v.totalValue = totalValueBase_;
    v.costBasis = costBasisBase_;
    v.bookBasis = bookBasisBase_;
    v.netContribution = netContributionBase_;
    v.cashBalanceBase = cashBalanceBase_;
    v.liabilityBalanceBase = liabilityBalanceBase_;
    v.investmentMarketValueBase = investmentMarketValueBase_;
    v.totalValueBase = totalValueBase_;
    v.costBasisBase = costBasisBase_;
    v.bookBasisBase = bookBasisBase_;
    v.netContributionBase = netContributionBase_;
    v.performanceEligibleValueBase = performanceEligibleValueBase_;
    v.valueStatus = valueStatus_;
    v.basisStatus = basisStatus_;
    v.flow = flow_;
    return v;
}

namespace {

template <class Map>
ValuationSeries summedSeries(const Map& series, const std::string& baseCurrency) {
    std::map<std::int64_t, ScopeAccumulator> days;
    for (const auto& [id, s] : series) {
        for (const DailyValuation& p : s.points) {
            auto it = days.try_emplace(p.date.epochDay(), p.date).first;
            it->second.add(p);
        }
    }
    ValuationSeries out;
    out.scopeId = "@scope";
    out.currency = baseCurrency;
    out.points.reserve(days.size());
    const SharedText scope("@scope"), currency(baseCurrency);
    for (const auto& [day, acc] : days) out.points.push_back(acc.toDailyValuation(scope, currency));
    return out;
}

}  // namespace

ValuationSeries aggregateProjectionSeries(const InsertionOrderedMap<ValuationSeries>& series,
                                          const std::string& baseCurrency) {
    return summedSeries(series, baseCurrency);
}

ValuationSeries aggregateProjectionSeries(const SharedPartsMap<ValuationSeries>& series,
                                          const std::string& baseCurrency) {
    return summedSeries(series, baseCurrency);
}

}  // namespace qv
