/*
 * Turns a request's facts into a finished portfolio result and serves that result's parts
 * afterwards. A run goes through normalise, compile, surfaces, project and, if asked, value; each
 * stage reads what earlier ones made, and finishRun moves the pieces into a KernelResult. The
 * synchronous run hands the quotes to a second thread and holds its reports back until they are
 * done, while the cooperative run takes the stages in turn and yields to a scheduler between them.
 * The result fills missing parts on first use, each behind its own flag and mutex, and keeps
 * measured performance in a memo under one lock.
 */
#include "kernel/portfolio_kernel.h"

#include <condition_variable>
#include <exception>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"

namespace qv {

KernelResult::KernelResult(Parts parts) : p_(std::move(parts)) {
    // Shared facts win over facts given by value. From here on the facts are read through facts_,
    // so the copy in p_ is emptied.
    facts_ = p_.sharedFacts ? std::move(p_.sharedFacts) : std::make_shared<const CanonicalFacts>(std::move(p_.facts));
    p_.sharedFacts = nullptr;
    p_.facts = CanonicalFacts();
    // A shared ledger is preferred to an owned one. With neither, ledger_ stays null and ledger()
    // compiles it from the facts on first use.
    if (p_.sharedLedger) {
        ledger_ = std::move(p_.sharedLedger);
    } else if (p_.ledger) {
        ledger_ = std::make_shared<const CompiledLedger>(std::move(*p_.ledger));
    }
    p_.sharedLedger = nullptr;
    p_.ledger.reset();
}
KernelResult::KernelResult(KernelResult&&) noexcept = default;
KernelResult& KernelResult::operator=(KernelResult&&) noexcept = default;
KernelResult::~KernelResult() = default;

namespace {

// Fills a lazy field once: the flag is read without the lock once it is set.
template <class Fill>
void fillOnce(std::atomic<bool>& filled, std::mutex& mutex, Fill fill) {
    // The acquire pairs with the release store below: a thread that sees the flag set also sees
    // the filled field.
    if (filled.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex);
    // Another thread may have filled the field while this one waited for the mutex. The mutex
    // already orders the memory, so a relaxed load is enough.
    if (filled.load(std::memory_order_relaxed)) return;
    // If this throws, the flag stays unset and the next caller tries again.
    fill();
    filled.store(true, std::memory_order_release);
}

}  // namespace

const CompiledLedger& KernelResult::ledger() const {
    fillOnce(guards_.ledger, guards_.ledgerFill, [this] {
        if (!ledger_) ledger_ = std::make_shared<const CompiledLedger>(compileLedger(*facts_));
    });
    return *ledger_;
}

std::shared_ptr<const CompiledLedger> KernelResult::sharedLedger() const {
    // Called for its filling: afterwards ledger_ is not null and can be copied without the lock.
    ledger();
    return ledger_;
}

const ResolvedSurfaces& KernelResult::surfaces() const {
    fillOnce(guards_.surfaces, guards_.surfacesFill, [this] {
        // Surfaces handed over in the parts are kept; otherwise they are resolved from the facts,
        // whose policy gives the cut-off day.
        if (!p_.surfaces) {
            const CanonicalFacts& f = *facts_;
            p_.surfaces = resolveSurfaces({f.activities, f.policy.asOf, f.fxRates, f.quotes});
        }
    });
    return *p_.surfaces;
}

bool KernelResult::surfacesReady() const {
    // Surfaces given at construction leave this flag unset until surfaces() is first called, so a
    // false flag is not yet a no. The optional is then read under the fill's mutex, which means
    // waiting for a fill in progress.
    if (guards_.surfaces.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(guards_.surfacesFill);
    return p_.surfaces.has_value();
}

const PortfolioFlowShares& KernelResult::portfolioFlowShares() const {
    fillOnce(guards_.flowShares, guards_.flowSharesFill, [this] {
        // Runs while flowSharesFill is held and takes the ledger's and the surfaces' mutexes
        // inside it. Those two fills must not call back here, or two threads could wait on each
        // other. The qv:: is needed because the member of the same name hides the free function.
        if (!p_.flowShares) p_.flowShares = qv::portfolioFlowShares(*facts_, ledger(), surfaces());
    });
    return *p_.flowShares;
}

const AccountSnapshotMap& KernelResult::accountSnapshots() const {
    fillOnce(guards_.snapshots, guards_.snapshotsFill, [this] {
        if (p_.accountSnapshots || snapshotsLoaded_) return;
        std::optional<AccountSnapshotMap> loaded;
        if (p_.accountSnapshotsLoader) loaded = p_.accountSnapshotsLoader();
        // No loader, or a loader that gives nothing, ends as an empty map, so the dereference
        // below holds. A loader that throws leaves both the map and the flags unset, and the next
        // call loads again.
        p_.accountSnapshots = loaded ? std::move(*loaded) : AccountSnapshotMap();
        snapshotsLoaded_ = true;
    });
    return *p_.accountSnapshots;
}

// Prefers the loader for chosen accounts as long as the whole map is not in memory. What that
// loader returns is not kept, so each such call loads again.
AccountSnapshotMap KernelResult::accountSnapshotsOf(const std::vector<std::string>& accountIds) const {
    if (p_.accountSnapshotsOfLoader) {
        bool loaded = false;
        {
            // The lock covers the check alone and is released before the loader runs, so a slow
            // load does not block other readers. If the map arrives in between, the loader's
            // answer is still used.
            std::lock_guard lock(guards_.snapshotsFill);
            loaded = p_.accountSnapshots || snapshotsLoaded_;
        }
        if (!loaded) return p_.accountSnapshotsOfLoader(accountIds);
    }
    const AccountSnapshotMap& all = accountSnapshots();
    AccountSnapshotMap out;
    for (const std::string& id : accountIds) {
        // Ids without snapshots are left out of the answer rather than given an empty list.
        if (const auto* list = all.find(id)) out.put(id, *list);
    }
    return out;
}

AccountSnapshotMap KernelResult::accountSnapshotsFrom(const std::vector<std::string>& accountIds,
                                                     LocalDate from) const {
    // The day limit is applied by this loader alone. On the fallback below `from` is not used, so
    // the lists may reach back before it and callers must allow for earlier snapshots.
    if (p_.accountSnapshotsFromLoader) {
        bool loaded = false;
        {
            std::lock_guard lock(guards_.snapshotsFill);
            loaded = p_.accountSnapshots || snapshotsLoaded_;
        }
        if (!loaded) return p_.accountSnapshotsFromLoader(accountIds, from);
    }
    return accountSnapshotsOf(accountIds);
}

// Gives a result that can still supply snapshots without holding on to the facts, ledger and
// surfaces of the one passed in. A null pointer comes back as null.
std::shared_ptr<const KernelResult> KernelResult::snapshotSource(const std::shared_ptr<const KernelResult>& result) {
    if (!result) return result;
    const Parts& p = result->p_;
    {
        std::lock_guard lock(result->guards_.snapshotsFill);
        // With the snapshots in memory, or no loader to fetch them, a copy of the loaders would
        // lose them or gain nothing, so the result itself is returned.
        if (p.accountSnapshots || result->snapshotsLoaded_ || !p.accountSnapshotsLoader) return result;
    }
    // The loaders are set once, when the result is made.
    Parts parts;
    // The new result has just the three loaders; its facts are default ones, so it serves for
    // snapshots and not for the ledger or surfaces.
    parts.accountSnapshotsLoader = p.accountSnapshotsLoader;
    parts.accountSnapshotsOfLoader = p.accountSnapshotsOfLoader;
    parts.accountSnapshotsFromLoader = p.accountSnapshotsFromLoader;
    return std::make_shared<const KernelResult>(std::move(parts));
}

// Looks without measuring: null means nothing is stored under the key, or that a null result was.
std::shared_ptr<const PerformanceResult> KernelResult::memoized(const std::string& key) const {
    std::lock_guard lock(guards_.memo);
    auto it = memo_.find(key);
    return it == memo_.end() ? nullptr : it->second;
}

void KernelResult::memoize(const std::string& key, std::shared_ptr<const PerformanceResult> result) const {
    std::lock_guard lock(guards_.memo);
    // Replaces an earlier result. A measurement still running for the same key stores its own over
    // this one when it ends.
    memo_.insert_or_assign(key, std::move(result));
}

// The keys being measured now, and the signal that one has ended. Both are used under
// guards_.memo.
struct KernelResult::Guards::Measuring {
    std::set<std::string> keys;
    std::condition_variable done;
};

// Measures a key once however many threads ask together. If A and B want the same key, A enters it
// in the set and measures while B waits; B then wakes and finds A's result in the memo. If A's
// measurement throws, B finds neither result nor key and measures itself.
std::shared_ptr<const PerformanceResult> KernelResult::memoized(
    const std::string& key, const std::function<std::shared_ptr<const PerformanceResult>()>& measure) const {
    std::unique_lock lock(guards_.memo);
    if (!guards_.measuring) guards_.measuring = std::make_shared<Guards::Measuring>();
    const std::shared_ptr<Guards::Measuring> measuring = guards_.measuring;
    for (;;) {
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        if (!measuring->keys.contains(key)) break;
        // Waiting releases the lock. One condition serves every key, so a wake-up may concern
        // another key, and the loop looks at both the memo and the set again.
        measuring->done.wait(lock);
    }
    measuring->keys.insert(key);
    // Measured without the lock, so other keys can be looked up or measured meanwhile, also from
    // inside `measure`. Asking for this same key inside `measure` would wait for itself.
    lock.unlock();
    std::shared_ptr<const PerformanceResult> measured;
    try {
        measured = measure();
    } catch (...) {
        lock.lock();
        // The key must go on failure too, or later callers would wait for a measurement that no
        // longer runs.
        measuring->keys.erase(key);
        measuring->done.notify_all();
        throw;
    }
    lock.lock();
    // Stored and taken out of the set under one lock, so a waiter cannot find the key gone and the
    // result not yet there. A null result is stored as well.
    memo_.insert_or_assign(key, measured);
    measuring->keys.erase(key);
    measuring->done.notify_all();
    return measured;
}

namespace {

// The quotes normalised and their surface built on a thread of their own, while the activities go
// through normalise, compile and project, none of which reads a quote: valuation is the first.
class QuotesApart {
public:
    // The thread reads `in` by reference, so the input must outlive this object and keep the parts
    // the quotes' work reads unchanged until it is done.
    explicit QuotesApart(const KernelFactsInput& in) : worker_([this, &in] { work(in); }) {}
    QuotesApart(const QuotesApart&) = delete;
    QuotesApart& operator=(const QuotesApart&) = delete;
    // Joins on every way out, exceptions included: destroying a joinable std::thread ends the
    // program, and the worker writes into this object.
    ~QuotesApart() { wait(); }

    bool finished() const { return finished_.load(std::memory_order_acquire); }
    void wait() {
        // The check makes repeated waits harmless; a second join would throw. Waiting belongs to
        // the one thread that owns this object.
        if (worker_.joinable()) worker_.join();
    }
    // What was made, once waited for; each rethrows the work's failure.
    std::vector<KernelDiagnostic>& diagnostics() { return checked(diagnostics_); }
    ImmutableList<QuoteObservation>& quotes() { return checked(quotes_); }
    QuoteSurface& surface() { return checked(surface_); }
    void rethrowFailure() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    // An exception leaving a thread's function ends the program, so a failure is kept in error_
    // and rethrown to whoever asks for the parts.
    void work(const KernelFactsInput& in) noexcept {
        try {
            NormalizedKernelQuotes normalized = normalizeKernelInputQuotes(in);
            diagnostics_ = std::move(normalized.diagnostics);
            quotes_ = ImmutableList<QuoteObservation>(std::move(normalized.quotes));
            // Built from the stored list, so quotes_ has to be filled first.
            surface_ = QuoteSurface::fromObservations(quotes_);
        } catch (...) {
            error_ = std::current_exception();
        }
        // Set after a failure too: it says the work has ended, not that it succeeded. The release
        // makes the parts and error_ visible to a thread that reads it as true.
        finished_.store(true, std::memory_order_release);
    }
    template <class T>
    T& checked(T& part) {
        wait();
        rethrowFailure();
        return part;
    }

    std::vector<KernelDiagnostic> diagnostics_;
    ImmutableList<QuoteObservation> quotes_;
    QuoteSurface surface_;
    std::exception_ptr error_;
    std::atomic<bool> finished_{false};
    std::thread worker_;  // last: it starts once the rest is made
};

// The run's log lines and progress reports, passed on in the order they are made. From the line
// that closes the normalisation, which counts the quotes, they are held until the quotes are done.
class HeldReports {
public:
    explicit HeldReports(QuotesApart& quotes) : quotes_(quotes) {}
    void hold() { holding_ = true; }
    void send(std::function<void()> report) {
        // Sends out what is held first if the quotes are done by now, so a new report cannot
        // overtake older ones. This may throw the quotes' failure into the stage that is
        // reporting.
        pass(false);
        if (holding_) {
            held_.push_back(std::move(report));
        } else {
            report();
        }
    }
    // Passes on what was held once the quotes are done; with `wait`, waits for them. A failure of
    // the quotes' work is the run's.
    void pass(bool wait) {
        // When nothing is being held this returns without waiting and without raising a failure of
        // the quotes.
        if (!holding_ || (!wait && !quotes_.finished())) return;
        quotes_.wait();
        quotes_.rethrowFailure();
        holding_ = false;
        // Taken out of the member before any report runs, so that a report which sends another
        // does not change the list being walked.
        std::vector<std::function<void()>> held = std::move(held_);
        held_.clear();
        for (const auto& report : held) report();
    }

private:
    QuotesApart& quotes_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};

// Valuation and the result, after the projection.
KernelResult finishRun(const KernelRunRequest& request, CanonicalFacts facts, CompiledLedger ledger,
                       ResolvedSurfaces surfaces, ProjectionBundle bundle, YieldingKernelScheduler& scheduler,
                       const KernelLogCallback& log, const KernelProgressCallback& onProgress, bool asyncForm) {
    // Stage lines belong to the synchronous form; in the cooperative form this does nothing.
    auto stageLine = [&](const std::string& line) {
        if (!asyncForm && log) log(line);
    };
    stageLine("project 完成 | accounts=" + intText(bundle.accountSnapshots.size()) +
              " disposals=" + intText(bundle.disposals.size()) + " issues=" + intText(bundle.issues.size()));

    ValueBundle values;
    if (request.includeValuation) {
        // The request borrows these locals by pointer, so nothing may be moved out of them until
        // valuation has returned.
        ValueRequest valuation{&facts, &ledger, &bundle, &surfaces, false};
        valuation.legAccounts = &request.legAccounts;
        values =
            asyncForm ? valuePortfolioAsync(valuation, scheduler, onProgress) : valuePortfolio(valuation, onProgress);
    } else {
        // Without valuation the series still names its scope and currency but has no points, and
        // the line below shows "-" for the last total and status.
        values.scope.scopeId = kScopeId;
        values.scope.currency = request.input.policy.baseCurrency;
    }

    // Stage order; the projection's share begins with its own copy of the normalisation's.
    std::vector<KernelDiagnostic> diagnostics;
    diagnostics.reserve(facts.diagnostics.size() + ledger.diagnostics.size() + bundle.diagnostics.size() +
                        values.diagnostics.size());
    for (const auto* list : {&facts.diagnostics, &ledger.diagnostics, &bundle.diagnostics, &values.diagnostics}) {
        diagnostics.insert(diagnostics.end(), list->begin(), list->end());
    }

    const auto& points = values.scope.points;
    stageLine("value 完成 | scopeDays=" + intText(points.size()) +
              " lastTotalBase=" + (points.empty() ? "-" : formatDecimalForLog(points.back().totalValueBase)) +
              " lastStatus=" + (points.empty() ? "-" : std::string(memberName(points.back().valueStatus))));

    // The moves come last: the diagnostics and the log line above still read the facts, ledger,
    // bundle and values. The snapshots are in memory, so the result needs no loader.
    return KernelResult(KernelResult::Parts{
        .accountSeries = std::move(values.accountSeries),
        .accountStates = std::move(bundle.accountStates),
        .diagnostics = std::move(diagnostics),
        .disposals = std::move(bundle.disposals),
        .facts = std::move(facts),
        .issues = std::move(bundle.issues),
        .scopeSeries = std::move(values.scope),
        .accountSnapshots = std::move(bundle.accountSnapshots),
        .accountSnapshotsLoader = nullptr,
        .keyframes = std::move(bundle.keyframes),
        .ledger = std::move(ledger),
        .surfaces = std::move(surfaces),
    });
}

std::string startLine(const KernelFactsInput& in) {
    const KernelPolicy& policy = in.policy;
    return "开始 | base=" + policy.baseCurrency + " asOf=" + policy.asOf.dayKey() +
           " accounts=" + intText(in.accounts.size()) + " assets=" + intText(in.assets.size()) +
           " activities=" + intText(in.activities.size()) + " quotes=" + intText(in.quoteCount()) +
           " fx=" + intText(in.fxRates.size());
}

// Facts, ledger and surfaces are passed by address: they must stay in place, unmoved, until the
// projection ends.
ProjectionRequest projectionOf(const KernelRunRequest& request, const CanonicalFacts& facts,
                               const CompiledLedger& ledger, const ResolvedSurfaces& surfaces) {
    ProjectionRequest projection;
    projection.facts = &facts;
    projection.ledger = &ledger;
    projection.surfaces = &surfaces;
    projection.includeValuation = request.includeValuation;
    projection.seedStates = request.seedStates;
    projection.startDates = request.startDates;
    projection.legAccounts = request.legAccounts;
    return projection;
}

// The cooperative form: yields before each stage and runs the stages' cooperative twins.
KernelResult runCooperative(const KernelRunRequest& request, YieldingKernelScheduler& scheduler,
                            const KernelLogCallback& log, const KernelProgressCallback& onProgress) {
    const KernelFactsInput& in = request.input;
    auto begin = [&](KernelStage stage) {
        // The report goes out before the checkpoint, so a listener learns of the stage before the
        // run yields.
        reportProgress(onProgress, stage, 0, 1);
        scheduler.checkpoint();
    };
    if (log) log(startLine(in));

    begin(KernelStage::normalize);
    CanonicalFacts facts = normalizeKernelFactsAsync(in, onProgress, scheduler);
    begin(KernelStage::compile);
    CompiledLedger ledger = compileLedgerAsync(facts, scheduler, onProgress);
    begin(KernelStage::surfaces);
    // Here the quotes are already in the facts, so the surfaces come out whole and no report has
    // to be held.
    ResolvedSurfaces surfaces =
        resolveSurfacesAsync({facts.activities, in.policy.asOf, facts.fxRates, facts.quotes}, onProgress, scheduler);
    begin(KernelStage::project);
    ProjectionBundle bundle =
        projectLedgerAsync(projectionOf(request, facts, ledger, surfaces), scheduler, log, onProgress);
    return finishRun(request, std::move(facts), std::move(ledger), std::move(surfaces), std::move(bundle), scheduler,
                     log, onProgress, true);
}

// The synchronous form logs each stage's completion; its stages report only their start and end,
// the projection and valuation their own progress too. The quotes are worked on beside the
// activities' stages; the lines and reports come as if they were worked on in turn.
KernelResult runSynchronous(const KernelRunRequest& request, const KernelLogCallback& log,
                            const KernelProgressCallback& onProgress, bool letActivitiesGo = false) {
    // Serves just to fill finishRun's parameter, which the synchronous form does not use.
    YieldingKernelScheduler synchronous;
    const KernelFactsInput& in = request.input;
    if (log) log(startLine(in));
    reportProgress(onProgress, KernelStage::normalize, 0, 1);

    // Declared before the locals below, so it is destroyed after them, and its thread is joined
    // even if the normalisation throws.
    QuotesApart apart(in);
    HeldReports reports(apart);
    // Takes a function, not a text: the line is composed when it is passed on, since some lines
    // count quotes that are not ready when they are sent. What such a function refers to must stay
    // valid until then.
    auto line = [&](std::function<std::string()> text) {
        if (log) reports.send([&log, text = std::move(text)] { log(text()); });
    };
    auto progress = [&](KernelStage stage, int done) {
        if (onProgress) reports.send([&onProgress, stage, done] { onProgress(KernelProgress{stage, done, 1}); });
    };

    std::size_t quoteDiagnosticsAt = 0;
    CanonicalFacts facts = normalizeKernelFactsApartFromQuotes(in, quoteDiagnosticsAt);
    // The quotes' part beside reads the policy, the assets and the quotes alone.
    if (letActivitiesGo) std::vector<KernelActivity>().swap(in.activities);
    ResolvedSurfaces surfaces;
    std::optional<std::vector<SplitEvent>> adjustedSplits;
    // The splits the quotes reflect, once the quotes are done (the quote surface, then the recorded splits).
    auto adjusted = [&]() -> const std::vector<SplitEvent>& {
        // Worked out once, by the surfaces line or, when there is no log, after the projection. It
        // waits for the quotes and needs recordedSplits to be set.
        if (!adjustedSplits) adjustedSplits = adjustedSplitsOf(apart.surface(), surfaces.recordedSplits);
        return *adjustedSplits;
    };
    std::optional<CompiledLedger> ledger;
    std::optional<ProjectionBundle> bundle;
    try {
        progress(KernelStage::normalize, 1);
        progress(KernelStage::compile, 0);
        // The two reports above go straight out. From here they queue, because the next line needs
        // the quotes' counts.
        reports.hold();
        // Adds the two lists while they are still apart: 3 from the activities' side and 2 from
        // the quotes' give 5. They are merged after this line has been passed on, so none is
        // counted twice.
        line([&] {
            return "normalize 完成 | activities=" + intText(facts.activities.size()) +
                   " quotes=" + intText(apart.quotes().size()) + " fx=" + intText(facts.fxRates.size()) +
                   " diagnostics=" + intText(facts.diagnostics.size() + apart.diagnostics().size());
        });
        ledger = compileLedger(facts);
        progress(KernelStage::compile, 1);
        progress(KernelStage::surfaces, 0);
        line([&] {
            return "compile 完成 | events=" + intText(ledger->events.size()) +
                   " transferPairs=" + intText(ledger->transferPairs.size()) +
                   " diagnostics=" + intText(ledger->diagnostics.size());
        });
        // Given an empty quote list; the quote surface and the adjusted splits are put in after
        // the projection.
        surfaces = resolveSurfacesWithoutQuotes({facts.activities, in.policy.asOf, facts.fxRates, {}});
        progress(KernelStage::surfaces, 1);
        line([&] {
            return "surfaces 完成 | recordedSplits=" + intText(surfaces.recordedSplits.size()) +
                   " adjustedSplits=" + intText(adjusted().size());
        });

        KernelLogCallback projectLog;
        // Copies the text, as the reference may not last until a held line is passed on.
        if (log) projectLog = [&](const std::string& text) { reports.send([&log, text] { log(text); }); };
        KernelProgressCallback projectProgress;
        if (onProgress) {
            projectProgress = [&](const KernelProgress& p) { reports.send([&onProgress, p] { onProgress(p); }); };
        }
        bundle = projectLedger(projectionOf(request, facts, *ledger, surfaces), projectLog, projectProgress);
        // Runs every held line before the code below moves or merges the facts, ledger and
        // surfaces those lines refer to.
        reports.pass(true);
    } catch (...) {
        // Worked on in turn, the quotes come before the compile and the projection: their failure first.
        apart.wait();
        apart.rethrowFailure();
        // Reached when the quotes' work succeeded, so the failure is the stage's own. Reports
        // still held are dropped.
        throw;
    }

    // The quotes and their diagnostics in their places; the projection's copy of the normalisation's
    // diagnostics gets them where the facts have them.
    const std::vector<KernelDiagnostic>& quoteDiagnostics = apart.diagnostics();
    const auto at = static_cast<std::ptrdiff_t>(quoteDiagnosticsAt);
    // The projection's list begins with a copy of the normalisation's, so one offset fits both.
    // With [a, b, c], offset 1 and a quote diagnostic x, each begins [a, x, b, c].
    bundle->diagnostics.insert(bundle->diagnostics.begin() + at, quoteDiagnostics.begin(), quoteDiagnostics.end());
    facts.diagnostics.insert(facts.diagnostics.begin() + at, quoteDiagnostics.begin(), quoteDiagnostics.end());
    facts.quotes = std::move(apart.quotes());
    // Must come before the surface is moved out below: without a log this is the first call, and
    // it reads that surface.
    adjusted();
    surfaces.adjustedSplits = std::move(*adjustedSplits);
    surfaces.quotes = std::move(apart.surface());
    return finishRun(request, std::move(facts), std::move(*ledger), std::move(surfaces), std::move(*bundle),
                     synchronous, log, onProgress, false);
}

}  // namespace

KernelResult PortfolioKernel::compute(const KernelRunRequest& request, const KernelLogCallback& log,
                                      const KernelProgressCallback& onProgress) {
    // Leaves the request's activities in place, so the same request can be run again.
    return runSynchronous(request, log, onProgress);
}

KernelResult PortfolioKernel::computeAsSoleHolder(const KernelRunRequest& request, const KernelLogCallback& log,
                                                  const KernelProgressCallback& onProgress) {
    // Empties the request's activities once they are normalised, so the caller must not read them
    // afterwards or run the request again. In return, the raw and the normalised activities are
    // not both held through the later stages.
    return runSynchronous(request, log, onProgress, true);
}

KernelResult PortfolioKernel::computeAsync(const KernelRunRequest& request, YieldingKernelScheduler& scheduler,
                                           const KernelLogCallback& log, const KernelProgressCallback& onProgress) {
    return runCooperative(request, scheduler, log, onProgress);
}

}  // namespace qv
