/*
 * Replays ledger events into one book per account and returns the books with their disposals,
 * issues and diagnostics. Projector::run sets up the books and their first days, picks the events
 * and then takes one of two paths: a day-by-day loop that also records snapshots and keyframes, or
 * a plain replay without them. Both paths apply events through applyEventSafe, which undoes a
 * refused event and records it as an issue. finish() then moves the results out, so a Projector
 * runs once. Books, methods, builders and first days are parallel vectors that share one index.
 */
#include "kernel/project.h"

#include <algorithm>
#include <optional>

#include "core/memory/bulk_memory.h"
#include "core/text/number_text.h"
#include "kernel/event_applier.h"
#include "kernel/snapshot_builder.h"
#include "kernel/text_map.h"

namespace qv {

namespace {

// How far before asOf the daily snapshots may begin: 30 times 365 days.
constexpr std::int64_t kClampDays = 10'950;
constexpr std::int32_t kNoBook = -1;

// Events come in ledger order, which is the order they are applied in (see sortInLedgerOrder).
class Projector {
public:
    Projector(const ProjectionRequest& request, YieldingKernelScheduler& scheduler, const KernelLogCallback& log,
              const KernelProgressCallback& onProgress, bool asyncForm)
        : request_(request),
          facts_(*request.facts),
          ledger_(*request.ledger),
          scheduler_(scheduler),
          log_(log),
          onProgress_(onProgress),
          asyncForm_(asyncForm),
          diagnostics_(facts_.diagnostics),
          run_(facts_, *request.surfaces, diagnostics_, issues_) {}

    ProjectionBundle run() {
        const LocalDate asOf = facts_.policy.asOf;
        // Books, in the facts' account order.
        for (const auto& [id, account] : facts_.accounts) {
            // Leg accounts get neither a book nor a snapshot list, and their events are left out
            // below as well.
            if (request_.legAccounts.contains(id)) continue;
            // Put before the checks below, so that an account without a book still appears among
            // the snapshots, with an empty list.
            snapshots_.put(id, {});
            if (account.isArchived || account.accountingIssue ||
                account.trackingMode != KernelTrackingMode::transactions) {
                continue;
            }
            // Taken before the book is added, so the size is the index it is about to get; the
            // pushes below must stay in step with it.
            bookIndex_.emplace(id, books_.size());
            methods_.push_back(account.costBasisMethod);
            const AccountState* seed = request_.seedStates.find(id);
            if (seed != nullptr) {
                books_.push_back(*seed);  // shares until changed; the seed itself is never written
                books_.back().normalize();
            } else {
                books_.emplace_back(id, account.currency);
            }
            builders_.emplace_back();
            firstDays_.emplace_back();
        }
        // First days: each book's earliest event (an account's events are in date order). Only the
        // projected accounts' own events are read, so an incremental run costs what it replays.
        const auto& byAccount = indexedEvents(ledger_, scratchIndex_);
        for (std::size_t b = 0; b < books_.size(); ++b) {
            auto events = byAccount.find(books_[b].id());
            if (events == byAccount.end() || events->second.empty()) continue;
            const LocalDate first = ledger_.events[events->second.front()].date;
            if (first <= asOf) firstDays_[b] = first;
        }
        TextMap<LocalDate> otherFirstDays;
        for (const auto& [id, start] : request_.startDates) {
            if (auto i = bookOf(id)) {
                // A start date can only move a first day later or supply a missing one: with a
                // first event on 10 March, a start of 1 March changes nothing and a start of 1
                // April makes it 1 April.
                if (!firstDays_[*i] || start > *firstDays_[*i]) firstDays_[*i] = start;
            } else {
                // Accounts without a book still take part in finding the earliest day; for a
                // repeated id the latest start wins.
                auto [it, inserted] = otherFirstDays.try_emplace(id, start);
                if (!inserted && start > it->second) it->second = start;
            }
            startDates_.emplace(id, start);
        }
        // A book with neither a first day from its events nor a start date begins at asOf, which
        // gives it one snapshot in the daily loop. From here on every first day is set, and
        // dailyLoop dereferences them without asking.
        for (auto& first : firstDays_) {
            if (!first) first = asOf;
        }
        std::optional<LocalDate> earliest;
        for (const auto& first : firstDays_) earliest = earliest ? std::min(*earliest, *first) : *first;
        for (const auto& [id, first] : otherFirstDays) earliest = earliest ? std::min(*earliest, first) : first;
        if (!earliest) {
            reportProgress(onProgress_, KernelStage::project, 1, 1);
            return finish(true);
        }
        const LocalDate first = *earliest;
        const bool valuation = request_.includeValuation;
        LocalDate start = first;
        bool clamped = false;
        // A first day exactly 10,950 days before asOf is kept; one day earlier and the series
        // starts at that limit instead. Without valuation there is no daily series, so nothing is
        // clamped.
        if (valuation && first < asOf.addDays(-kClampDays)) {
            start = asOf.addDays(-kClampDays);
            clamped = true;
            diagnostics_.push_back(KernelDiagnostic::make(
                DiagnosticCode::historyRangeClamped, DiagnosticSeverity::warning,
                "估值历史从 " + first.dayKey() + " 起超过 30 年，已从 " + start.dayKey() + " 开始生成每日序列",
                {.date = first}));
        }
        // Events to replay, in ledger order (which is by date).
        // The events of the facts' accounts from their start dates, in ledger order.
        std::vector<std::uint32_t> positions;
        // The book of each event to replay, found once per account instead of once per event.
        std::vector<std::int32_t> bookOfEvent(ledger_.events.size(), kNoBook);
        for (const auto& [id, account] : facts_.accounts) {
            if (request_.legAccounts.contains(id)) continue;
            auto events = byAccount.find(id);
            if (events == byAccount.end()) continue;
            const LocalDate* from = findIn(startDates_, id);
            const std::vector<std::uint32_t> range = accountEventsBetween(
                ledger_, events->second, from ? std::optional<LocalDate>(*from) : std::nullopt, asOf);
            positions.insert(positions.end(), range.begin(), range.end());
            if (auto b = bookOf(id)) {
                // Events of accounts without a book stay in positions but keep kNoBook, so they
                // count towards the days with events and are not applied.
                for (std::uint32_t i : range) bookOfEvent[i] = static_cast<std::int32_t>(*b);
            }
        }
        // Positions are grouped by account at this point, and both branches put them back in
        // ledger order. Marking is chosen once more than an eighth of the ledger is wanted: of
        // 1,000 events, 126 are marked and 125 are sorted.
        if (positions.size() * 8 > ledger_.events.size()) {
            // Most of the ledger: marking the events and reading the marks in order is linear.
            std::vector<char> marked(ledger_.events.size(), 0);
            for (std::uint32_t i : positions) marked[i] = 1;
            positions.clear();
            for (std::size_t i = 0; i < marked.size(); ++i) {
                if (marked[i]) positions.push_back(static_cast<std::uint32_t>(i));
            }
        } else {
            std::sort(positions.begin(), positions.end());
        }
        std::size_t daysWithEvents = 0;
        std::optional<LocalDate> lastDate;
        eligible_.reserve(positions.size());
        eligibleBooks_.reserve(positions.size());
        for (std::uint32_t i : positions) {
            const EconomicEvent& e = ledger_.events[i];
            eligible_.push_back(&e);
            eligibleBooks_.push_back(bookOfEvent[i]);
            // Counts distinct dates by comparing neighbours, which works because equal dates stand
            // together in ledger order.
            if (!lastDate || *lastDate != e.date) ++daysWithEvents;
            lastDate = e.date;
        }
        std::size_t cursor = 0;
        // Events before the clamped start are applied without snapshots, so the first recorded day
        // opens with the holdings built up earlier. The cursor ends just after them, where
        // dailyLoop takes over.
        if (clamped) {
            for (std::size_t i = 0; i < eligible_.size() && eligible_[i]->date < start; ++i) {
                if ((i + 1) % 50 == 0) scheduler_.checkpoint();
                if (eligibleBooks_[i] != kNoBook)
                    applyEventSafe(*eligible_[i], static_cast<std::size_t>(eligibleBooks_[i]));
                cursor = i + 1;
            }
        }
        if (log_) {
            log_("project 开始 | first=" + start.dayKey() + " asOf=" + asOf.dayKey() +
                 " snapshots=" + (valuation ? "true" : "false") + " clamped=" + (clamped ? "true" : "false"));
        }
        if (valuation) {
            run_.coverRateDays(start, asOf);
            dailyLoop(start, asOf, cursor, daysWithEvents);
        } else {
            replayAll();
        }
        return finish(valuation);
    }

private:
    std::optional<std::size_t> bookOf(std::string_view accountId) const {
        const std::size_t* i = findIn(bookIndex_, accountId);
        return i ? std::optional<std::size_t>(*i) : std::nullopt;
    }

    // Applies events in ledger order without stopping at days, so no snapshots or keyframes arise.
    // Only the asynchronous form pauses and reports, once per 50 events: with 120 events it
    // reports 50 and 100 here, and finish() reports 120 of 120.
    void replayAll() {
        std::vector<const EconomicEvent*> all;
        all.reserve(ledger_.events.size());
        for (const EconomicEvent& e : ledger_.events) {
            if (e.date <= facts_.policy.asOf) all.push_back(&e);
        }
        const int n = static_cast<int>(all.size());
        for (std::size_t index = 0; index < all.size(); ++index) {
            if (asyncForm_ && index >= 1 && index % 50 == 0) {
                scheduler_.checkpoint();
                reportProgress(onProgress_, KernelStage::project, static_cast<int>(index), n);
            }
            if (auto b = bookOf(all[index]->accountId)) applyEventSafe(*all[index], *b);
        }
        // Left for finish(), so that the stage reads as complete only after the disposals are
        // sorted and copied.
        if (asyncForm_) finalProgress_ = n;
    }

    void dailyLoop(LocalDate start, LocalDate asOf, std::size_t cursor, std::size_t daysWithEvents) {
        const std::int64_t lastIndex = asOf.epochDay() - start.epochDay();
        if (lastIndex < 0) return;
        for (std::size_t b = 0; b < books_.size(); ++b) {
            if (*firstDays_[b] <= asOf) {
                // Both ends count: with a first day of 91 and asOf on day 100, the list holds 10
                // snapshots. For a book that began before a clamped start, the days count from
                // that start.
                const std::int64_t days = asOf.epochDay() - std::max(start, *firstDays_[b]).epochDay() + 1;
                auto* list = snapshots_.find(books_[b].id());
                list->reserve(static_cast<std::size_t>(days));
                prepareBulkCapacity(*list);
            }
        }
        std::vector<char> touched(books_.size(), 0);
        std::size_t disposals = 0;
        for (std::int64_t i = 0; i <= lastIndex; ++i) {
            const LocalDate d = start.addDays(i);
            if ((i + 1) % 20 == 0) scheduler_.checkpoint();
            if ((i + 1) % 50 == 0 || i == lastIndex) {
                reportProgress(onProgress_, KernelStage::project, static_cast<int>(i + 1),
                               static_cast<int>(lastIndex + 1));
            }
            if ((i + 1) % 100 == 0 && log_) {
                disposals = 0;
                for (const AccountState& book : books_) disposals += book.disposals.size();
                log_("project 进度 | day=" + d.dayKey() + " events=" + intText(daysWithEvents) +
                     " disposals=" + intText(disposals));
            }
            std::fill(touched.begin(), touched.end(), 0);
            // Events before the first replayed day belong to accounts that are not replayed from there.
            while (cursor < eligible_.size() && eligible_[cursor]->date < d) ++cursor;
            for (; cursor < eligible_.size() && eligible_[cursor]->date == d; ++cursor) {
                if (const std::int32_t b = eligibleBooks_[cursor]; b != kNoBook) {
                    // Set even if the event is then refused, because the refusal adds an issue to
                    // the book.
                    touched[static_cast<std::size_t>(b)] = 1;
                    applyEventSafe(*eligible_[cursor], static_cast<std::size_t>(b));
                }
            }
            // Keyframes hold the whole book as it stands after the day's events, on the first of
            // each month and on the last day: from 15 January to 10 March that is 1 February, 1
            // March and 10 March.
            const bool keyframeDay = d.day() == 1 || i == lastIndex;
            for (std::size_t b = 0; b < books_.size(); ++b) {
                if (*firstDays_[b] > d) continue;
                std::vector<DailyAccountSnapshot>& list = snapshotList(b);
                // A day without events repeats the previous snapshot under the new date; a book's
                // first day has none to repeat and is built.
                if (!touched[b] && !list.empty()) {
                    list.push_back(list.back());
                    list.back().date = d;
                } else {
                    list.push_back(builders_[b].buildNormalised(books_[b], d));
                }
                if (keyframeDay) {
                    auto* frames = keyframes_.find(books_[b].id());
                    if (frames == nullptr) frames = &keyframes_.put(books_[b].id(), {});
                    frames->insert_or_assign(d.epochDay(), books_[b]);
                }
            }
        }
    }

    // Looks each list up by id once and keeps the pointer. This holds because run() puts every
    // list into snapshots_ before the daily loop and none is added afterwards.
    std::vector<DailyAccountSnapshot>& snapshotList(std::size_t book) {
        if (snapshotLists_.size() < books_.size()) {
            snapshotLists_.resize(books_.size(), nullptr);
        }
        if (snapshotLists_[book] == nullptr) snapshotLists_[book] = snapshots_.find(books_[book].id());
        return *snapshotLists_[book];
    }

    void applyEventSafe(const EconomicEvent& e, std::size_t bookIndex) {
        AccountState& book = books_[bookIndex];
        const TransferPair* pair = nullptr;
        if (e.pairId) {
            if (const TransferPair* found = ledger_.findPair(*e.pairId); found && !found->crossesScope) pair = found;
        }
        // Only the pair's entry of the transferred lots can change.
        std::optional<std::vector<RemovedLot>> savedLots;
        bool hadLots = false;
        if (pair != nullptr) {
            auto it = run_.transferredLots.find(pair->key);
            hadLots = it != run_.transferredLots.end();
            if (hadLots) savedLots = it->second;
        }
        // The lengths are enough to undo both lists as long as applyEvent only appends to them.
        const std::size_t diagnosticCount = diagnostics_.size();
        const std::size_t issueCount = issues_.size();
        // The book is changed in place; a refused event is undone from what the change kept.
        book.beginChange(change_);
        try {
            applyEvent(run_, e, pair, book, methods_[bookIndex]);
        } catch (const RejectedActivity& refusal) {
            book.undoChange();
            if (pair != nullptr) {
                if (hadLots) {
                    run_.transferredLots[pair->key] = std::move(*savedLots);
                } else {
                    run_.transferredLots.erase(pair->key);
                }
            }
            diagnostics_.resize(diagnosticCount);
            issues_.resize(issueCount);
            // Recorded after the lists are cut back, or the cut would remove it too; the replay
            // then goes on with the next event.
            ActivityIssue issue{refusal.kind, e.activityId, e.accountId, refusal.message};
            book.issues.push_back(issue);
            issues_.push_back(issue);
            diagnostics_.push_back(KernelDiagnostic::make(
                refusal.kind == ActivityIssueKind::oversold ? DiagnosticCode::oversold : DiagnosticCode::rejected,
                DiagnosticSeverity::error, refusal.message, {.activityId = e.activityId, .accountId = e.accountId}));
            return;
        } catch (...) {
            // Anything else is not a refusal: only the book is put back, and the exception ends
            // the run.
            book.undoChange();
            throw;
        }
        book.commitChange();
    }

    ProjectionBundle finish(bool keepSnapshotLists) {
        ProjectionBundle bundle;
        // The books' disposals in (date, id) order, stable across books. The records are large: their
        // order is found on pointers, and each is copied once, into place.
        std::vector<const LotDisposal*> order;
        std::size_t disposalCount = 0;
        for (const AccountState& book : books_) disposalCount += book.disposals.size();
        order.reserve(disposalCount);
        for (const AccountState& book : books_) {
            for (const LotDisposal& d : book.disposals) order.push_back(&d);
        }
        auto before = [](const LotDisposal* a, const LotDisposal* b) {
            if (a->date != b->date) return a->date < b->date;
            return a->id < b->id;
        };
        // One book's disposals already come in date order.
        if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
        std::vector<LotDisposal> disposals;
        disposals.reserve(disposalCount);
        prepareBulkCapacity(disposals);
        // These copies must be made before the books are moved out below, because order points
        // into the books' own disposals.
        for (const LotDisposal* d : order) disposals.push_back(*d);
        if (finalProgress_) reportProgress(onProgress_, KernelStage::project, *finalProgress_, *finalProgress_);
        for (AccountState& book : books_) {
            std::string id = book.id();
            bundle.accountStates.put(id, std::move(book));
        }
        if (keepSnapshotLists) bundle.accountSnapshots = std::move(snapshots_);
        bundle.disposals = std::move(disposals);
        bundle.issues = std::move(issues_);
        bundle.diagnostics = std::move(diagnostics_);
        bundle.keyframes = std::move(keyframes_);
        return bundle;
    }

    // The references are to the caller's objects, which must outlive the Projector; both entry
    // points use it within a single call.
    const ProjectionRequest& request_;
    const CanonicalFacts& facts_;
    const CompiledLedger& ledger_;
    YieldingKernelScheduler& scheduler_;
    const KernelLogCallback& log_;
    const KernelProgressCallback& onProgress_;
    // Only replayAll looks at this; dailyLoop pauses and reports in both forms.
    bool asyncForm_;
    // Starts with the facts' own diagnostics, so the result carries them along with those of the
    // run.
    std::vector<KernelDiagnostic> diagnostics_;
    std::vector<ActivityIssue> issues_;
    // Declared after the two lists it is given, as members are initialised in declaration order.
    RunContext run_;
    std::vector<AccountState> books_;
    std::vector<CostBasisMethod> methods_;  // of each book's account
    AccountState::Change change_;  // of the event being applied
    std::vector<SnapshotBuilder> builders_;
    std::vector<std::optional<LocalDate>> firstDays_;
    TextMap<std::size_t> bookIndex_;
    TextMap<LocalDate> startDates_;
    std::vector<const EconomicEvent*> eligible_;
    std::vector<std::int32_t> eligibleBooks_;  // the book of each, or kNoBook
    std::unordered_map<std::string, std::vector<std::uint32_t>> scratchIndex_;
    InsertionOrderedMap<std::vector<DailyAccountSnapshot>> snapshots_;
    std::vector<std::vector<DailyAccountSnapshot>*> snapshotLists_;
    InsertionOrderedMap<std::map<std::int64_t, AccountState>> keyframes_;
    // Set only by the asynchronous replayAll; while it is empty, finish() reports no progress.
    std::optional<int> finalProgress_;
};

}  // namespace

DailyAccountSnapshot snapshotOf(const AccountState& book, LocalDate date) {
    return SnapshotBuilder().build(book, date);
}

// The base scheduler's checkpoints only count, so this form runs to the end without letting other
// work in.
ProjectionBundle projectLedger(const ProjectionRequest& request, const KernelLogCallback& log,
                               const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return Projector(request, synchronous, log, onProgress, false).run();
}

ProjectionBundle projectLedgerAsync(const ProjectionRequest& request, YieldingKernelScheduler& scheduler,
                                    const KernelLogCallback& log, const KernelProgressCallback& onProgress) {
    return Projector(request, scheduler, log, onProgress, true).run();
}

}  // namespace qv
