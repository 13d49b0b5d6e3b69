#include "portfolio/data/kernel_run.h"

#include <QFutureInterface>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/async/continue_on.h"
#include "core/async/flow.h"
#include "core/database/app_database.h"
#include "core/error/exception_text.h"
#include "core/fx/fx_service.h"
#include "core/logging/app_logger.h"
#include "core/memory/bulk_memory.h"
#include "core/memory/heap_settings.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "kernel/compile.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/surfaces.h"
#include "kernel/surfaces_reuse.h"
#include "kernel/value.h"
#include "platform/compute/kernel_executor.h"
#include "platform/database/database_providers.h"
#include "platform/fx/display_currencies_provider.h"
#include "platform/fx/fx_providers.h"
#include "platform/market_data/quote_sync_activity.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/application/projection_markers.h"
#include "portfolio/application/quote_revalue.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/facts_patch_service.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_request_builder.h"
#include "portfolio/data/launch_fx_pairs.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/kernel_run_support.h"
#include "portfolio/data/load_ahead.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/portfolio_service.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/data/refold_planning.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"

namespace qv::kernel_run {
namespace {

// Raised to abandon a run whose provider instance is no longer the current one. Nobody sees it: the
// container has moved on to the newer run.
class ProjectionAborted : public std::exception {
public:
    const char* what() const noexcept override { return "projection run abandoned"; }
};

bool isAborted(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectionAborted&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The value of a finished future without copying it: the result store of the future keeps it.
template <class T>
std::shared_ptr<const T> heldResult(const QFuture<T>& done) {
    QFuture<T> copy = done;
    copy.waitForFinished();  // rethrows what the computation threw
    if (copy.isCanceled() || copy.resultCount() == 0) throw FutureCanceledError();
    auto held = std::make_shared<QFuture<T>>(std::move(copy));
    const T& value = *held->constBegin();
    return std::shared_ptr<const T>(held, &value);
}

// The ledger lists and settings of one run, shared read-only with the workers.
struct RunInputs {
    std::shared_ptr<const std::vector<AccountRecord>> accounts;
    std::shared_ptr<const std::vector<AssetRecord>> assets;
    std::shared_ptr<const std::vector<ActivityRecord>> activities;
    std::shared_ptr<const QuoteRows> quotes;
    std::shared_ptr<const HoldingsData> holdings;
    std::string baseCurrency;
    std::string timezone;
    DateTime now;
    KernelPolicy policy;

    KernelRequestPtr fullRequest() const {
        return madeFreedOnWorker<KernelRunRequest>(
            buildKernelRequest(*accounts, *activities, now, *assets, baseCurrency, quotes, timezone));
    }
    ResultPtr augment(ResultPtr result) const {
        return freedOnWorker(HoldingsService::augment(*accounts, now, *assets, baseCurrency, *holdings, *quotes,
                                                      std::move(result), timezone));
    }
};

// The request of a refold of the accounts in `run`, each replayed from its day in `starts` (from its
// beginning without one), but for the seed states, which only a refold's last read brings: it can be
// made while they are read.
KernelRunRequest refoldRequest(const RunInputs& in, const std::unordered_set<std::string>& run,
                               const InsertionOrderedMap<LocalDate>& starts, const AppLogger& log) {
    const auto buildStart = SteadyClock::now();
    const std::vector<ActivityRecord>& all = *in.activities;
    std::vector<char> inRun(all.size(), 0);
    // One walk over the ledger, in slices side by side put together in order: the grouped activities
    // of the other accounts are noted on the way.
    struct Walked {
        std::vector<std::size_t> picked;
        std::vector<std::size_t> grouped;
        std::vector<std::string_view> groups;
    };
    constexpr std::size_t kSlice = 8192;
    std::vector<Walked> walked((all.size() + kSlice - 1) / kSlice);
    forEachInParallel(walked.size(), [&](std::size_t s) {
        Walked& w = walked[s];
        for (std::size_t i = s * kSlice; i < std::min(all.size(), (s + 1) * kSlice); ++i) {
            const ActivityRecord& a = all[i];
            const bool inGroup = a.sourceGroupId && !a.sourceGroupId->empty();
            if (!run.contains(a.accountId)) {
                if (inGroup) w.grouped.push_back(i);
                continue;
            }
            inRun[i] = 1;
            w.picked.push_back(i);
            if (inGroup) w.groups.push_back(*a.sourceGroupId);
        }
    });
    std::vector<std::size_t> picked;
    std::vector<std::size_t> grouped;
    std::unordered_set<std::string_view> groups;
    for (const Walked& w : walked) {
        picked.insert(picked.end(), w.picked.begin(), w.picked.end());
        grouped.insert(grouped.end(), w.grouped.begin(), w.grouped.end());
        groups.insert(w.groups.begin(), w.groups.end());
    }
    // The other legs of the refolded accounts' groups, from accounts that are not refolded:
    // they pair the refold's legs as a full run does, without replaying their books.
    std::set<std::string> legAccounts;
    for (const std::size_t i : grouped) {
        const ActivityRecord& a = all[i];
        if (!groups.contains(*a.sourceGroupId)) continue;
        picked.push_back(i);
        legAccounts.insert(a.accountId);
    }
    // Mapped where they lie: a large refold's rows run to megabytes, and fresh memory is dear.
    std::vector<AccountRecord> accounts;
    for (const AccountRecord& a : *in.accounts) {
        if (run.contains(a.id) || legAccounts.contains(a.id)) accounts.push_back(a);
    }
    const auto copied = since(buildStart);
    const std::optional<std::int64_t> from = replayedFrom(run, starts);
    // Every activity names the assets: a seed holds positions of earlier ones.
    auto positions = rowsRead(*in.quotes, assetsValuing(all, picked, *in.assets), from);
    const auto rows = since(buildStart);
    const std::size_t read = picked.size();
    if (from) picked = replayedActivities(all, picked, inRun, *from);
    KernelRunRequest request =
        buildKernelRequest(accounts, all, picked, in.now, *in.assets, in.baseCurrency, in.quotes,
                           std::move(positions), in.timezone, {}, starts);
    request.legAccounts = std::move(legAccounts);
    log.info("[投影耗时] refold-request | activities=" + msText(copied) + " rows=" + msText(rows) +
             " built=" + msText(since(buildStart)) + " replayed=" + intText(picked.size()) + "/" +
             intText(read));
    return request;
}

// A refold's request made while its seeds' states are read and decoded, for the accounts and days the
// seed rounds settled on (the request needs the seeds' days, not their states). Taken only when the
// seeds read give those very days; else the request is made again from them.
struct EarlyRequest {
    std::unordered_set<std::string> run;
    InsertionOrderedMap<LocalDate> starts;
    QFuture<std::shared_ptr<KernelRunRequest>> request;
};

bool sameStarts(const InsertionOrderedMap<LocalDate>& a, const InsertionOrderedMap<LocalDate>& b) {
    if (a.size() != b.size()) return false;
    auto at = b.begin();
    for (const auto& [id, day] : a) {
        if (at->first != id || at->second != day) return false;
        ++at;
    }
    return true;
}

// Whether the surfaces of one set of facts serve the other but for the splits: the same quote and
// rate lists (one buffer each) at the same as-of day.
bool sameSurfaceLists(const CanonicalFacts& a, const CanonicalFacts& b) {
    return a.policy.asOf == b.policy.asOf && a.quotes.sameItems(b.quotes) && a.fxRates.sameItems(b.fxRates);
}

// A refold seeded from a keyframe replays an account only from the day after the seed, so the issues
// of its earlier activities are not raised again: they are kept from the cache.
void keepEarlierIssues(KernelResult& merged, const CachedProjection& cached,
                       const InsertionOrderedMap<LocalDate>& replayStarts) {
    // The days of the activities those issues name alone: most ledgers have none to keep.
    std::unordered_map<std::string_view, std::optional<LocalDate>> dates;
    for (const ActivityIssue& issue : cached.issues) {
        if (!issue.activityId.empty() && replayStarts.contains(issue.accountId))
            dates.emplace(issue.activityId, std::nullopt);
    }
    if (dates.empty()) return;
    for (const CanonicalActivity& a : merged.facts().activities) {
        if (!replayStarts.contains(a.accountId)) continue;
        auto it = dates.find(a.id);
        if (it != dates.end() && !it->second) it->second = a.date;
    }
    std::vector<ActivityIssue> issues;
    for (const ActivityIssue& issue : cached.issues) {
        const LocalDate* replayFrom = replayStarts.find(issue.accountId);
        if (replayFrom == nullptr || issue.activityId.empty()) continue;
        auto date = dates.find(issue.activityId);
        if (date != dates.end() && date->second && *date->second < *replayFrom) issues.push_back(issue);
    }
    if (issues.empty()) return;
    issues.insert(issues.end(), merged.issues().begin(), merged.issues().end());
    merged.setIssues(std::move(issues));
}

HoldersByAsset plannerHolders(const AssetHolders& holders) {
    HoldersByAsset out;
    for (const auto& [asset, accounts] : holders) out.emplace(asset, accounts);
    return out;
}

// The ledger and surfaces of a refold's current facts, made while the kernel runs: the portfolio's
// flows of the merged result need them. Taken once.
struct LedgerAhead {
    std::optional<CompiledLedger> ledger;
    std::optional<ResolvedSurfaces> surfaces;
    // Set instead of the ledger when the flows of the accounts the refold leaves alone are this
    // result's: only the refolded accounts' shares are made again, from the kernel's own ledger.
    ResultPtr flowsBase;
};

// Whether the accounts a refold leaves alone add to the current facts' portfolio flows what they add
// to `base`'s: their events are the same (the merge takes their series over as they are), so what
// could change their value is the base currency, a quote, a rate, an asset's currency or multiplier,
// or a split.
bool flowSharesCarryOver(const CanonicalFacts& base, const ResolvedSurfaces& baseSurfaces,
                         const CanonicalFacts& current, const ResolvedSurfaces& currentSurfaces) {
    if (base.policy.baseCurrency != current.policy.baseCurrency || base.policy.timezone != current.policy.timezone ||
        !sameSurfaceLists(base, current) || base.assets.size() != current.assets.size())
        return false;
    for (const auto& [id, asset] : base.assets) {
        const KernelAsset* now = current.assets.find(id);
        if (now == nullptr || now->quoteCurrency != asset.quoteCurrency ||
            now->storedContractMultiplier != asset.storedContractMultiplier)
            return false;
    }
    return baseSurfaces.recordedSplits == currentSurfaces.recordedSplits &&
           baseSurfaces.adjustedSplits == currentSurfaces.adjustedSplits;
}

// The portfolio's flow shares of a refold's merged result: the untouched accounts' as in `base`, a
// refolded account's as in `base` before the day it replays from and as the kernel made them from it.
PortfolioFlowShares mergedFlowShares(const PortfolioFlowShares& base, const PortfolioFlowShares& replayed,
                                     const CanonicalFacts& current, const std::set<std::string>& refold,
                                     const InsertionOrderedMap<LocalDate>& replayStarts) {
    PortfolioFlowShares out;
    for (const auto& [id, account] : current.accounts) {
        const auto* before = findIn(base.byAccount, id);
        if (!refold.contains(id)) {
            if (before != nullptr) out.byAccount.emplace(id, *before);
            continue;
        }
        std::unordered_map<std::int64_t, DailyFlow> days;
        const LocalDate* start = replayStarts.find(id);
        if (start != nullptr && before != nullptr) {
            const std::int64_t first = start->epochDay();
            for (const auto& [day, flow] : *before) {
                if (day < first) days.emplace(day, flow);
            }
        }
        if (const auto* fresh = findIn(replayed.byAccount, id)) days.insert(fresh->begin(), fresh->end());
        if (!days.empty()) out.byAccount.emplace(id, std::move(days));
    }
    return out;
}

// A refold of recent days keeps few keyframes: copied out, they let the refold go before its write.
constexpr std::size_t kCopiedKeyframes = 512;

class KernelRun : public std::enable_shared_from_this<KernelRun> {
public:
    explicit KernelRun(Ref ref) : ref_(std::move(ref)), context_(ref_.context()), flow_(context_) {
        out_.reportStarted();
    }

    // A finished run is let go on the UI thread; its seeded states and the last references to the ledger
    // it read can take tens of milliseconds to free, so they are freed on a worker.
    ~KernelRun() {
        // Let go of unserved, its steps were dropped with the container: abandoned, or the failure it was
        // recording.
        if (!done_ && failure_) log_.error(failureLine_);
        finish(failure_ ? failure_ : std::make_exception_ptr(ProjectionAborted()));
        struct Kept {
            RunInputs in;
            std::shared_ptr<const CachedProjection> cached;
            std::shared_ptr<const AssetHolders> holders;
            std::shared_ptr<const HoldersByAsset> plannerHolders;
            std::shared_ptr<const std::vector<TransferLeg>> legs;
            std::unordered_map<std::string, std::optional<KeyframeSeed>> seeds;
            InsertionOrderedMap<AccountState> seedStates;
            ResultPtr result;
        };
        freedOnWorker(std::make_shared<const Kept>(Kept{std::move(in_), std::move(cached_), std::move(holders_),
                                                        std::move(plannerHolders_), std::move(legs_),
                                                        std::move(seeds_), std::move(seedStates_),
                                                        std::move(runResult_)}));
    }

    // The result is served as soon as it is made, before the write and the consuming of the markers
    // that the flow goes on with: so the provider's future is not the flow's own.
    QFuture<ResultPtr> start() {
        std::weak_ptr<KernelRun> weak = weak_from_this();
        flow_.onEnd([weak](std::exception_ptr error) {
            if (auto self = weak.lock(); self && error) self->fail(std::move(error));
        });
        step([&] { begin(); });
        return out_.future();
    }

private:
    // ---- plumbing ----

    void check() const {
        if (!ref_.mounted()) throw ProjectionAborted();
    }

    // Runs `fn` now as a step of the flow; what it throws goes to fail().
    template <class F>
    void step(F&& fn) {
        flow_.start(std::forward<F>(fn));
    }

    // Continues with `next` on the UI thread once `future` finished; a failure goes to fail(). The value
    // is handed on without a copy.
    template <class T, class F>
    void await(const QFuture<T>& future, F next) {
        flow_.await(future, [self = shared_from_this(), next = std::move(next)](QFuture<T> done) mutable {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();  // rethrows
                next();
            } else {
                next(heldResult(done));
            }
        });
    }

    // Pure work off the UI thread. The function must capture only what it owns or shares read-only.
    template <class F>
    static auto onWorker(F fn) {
        return QtConcurrent::run(std::move(fn));
    }

    // The flow failed: no step of it runs any more.
    void fail(std::exception_ptr error) {
        if (done_ && !servedEarly_) return;
        if (!guarded_ || isAborted(error) || !ref_.mounted()) return finish(error);
        // The failure guard: the markers read stay pending, flagged; the cache row keeps its last good
        // projection and records the failure.
        guarded_ = false;
        const std::int64_t generation = coordinator_->generation();
        const std::string text = kernelErrorText(error);
        failure_ = error;
        failureLine_ = "[投影] 失败 | generation=" + intText(generation) + " | " + text;
        Flow<> guard(context_);
        guard.await(repo_->recordFailedMarkers(markers_),
                    [self = shared_from_this(), guard, generation, text](QFuture<void> flagged) {
                        self->logFailure(flagged, "[投影] 标记失败状态时出错");
                        guard.await(self->repo_->saveFailure(generation, text), [self](QFuture<void> saved) {
                            self->logFailure(saved, "[投影] 记录失败时出错");
                            self->log_.error(self->failureLine_);
                            self->finish(self->failure_);
                        });
                    });
    }

    void logFailure(QFuture<void> done, const char* title) {
        try {
            done.waitForFinished();
        } catch (...) {
            log_.error(title, kernelErrorText(unwrapFutureException(std::current_exception())));
        }
    }

    void finish(std::exception_ptr error) {
        if (done_) return;
        done_ = true;
        out_.reportException(error);
        out_.reportFinished();
    }

    void succeed(ResultPtr result) {
        if (done_) return;
        done_ = true;
        out_.reportResult(std::move(result));
        out_.reportFinished();
    }

    // ---- steps 1 and 2 ----

    void begin() {
        started_ = SteadyClock::now();
        repo_ = ref_.watch(projectionRepositoryProvider);
        log_ = ref_.read(taggedLoggerProvider("投影"));
        coordinator_ = ref_.read(projectionCoordinatorProvider);
        factsCache_ = ref_.read(factsCacheProvider);
        loadedCache_ = ref_.read(loadedCacheProvider);
        ref_.watch(holdingsServiceProvider);
        clock_ = ref_.read(clockProvider);

        if (!ref_.watch(syncInProgressProvider)) return watchLedger();
        if (ResultPtr last = coordinator_->lastResult()) {
            log_.info("[投影] 行情同步中，复用上一次投影结果");
            return succeed(std::move(last));
        }
        await(repo_->load(), [this](std::shared_ptr<const std::shared_ptr<const CachedProjection>> loaded) {
            check();
            std::shared_ptr<const CachedProjection> cached = *loaded;
            if (!cached) return waitForSyncIdle();
            // Read, not watched: the sync's writes must not restart this run. The stored facts take
            // their quotes from these rows.
            await(ref_.read(quotesProvider.future()), [this, cached](std::shared_ptr<const QuoteRows> rows) {
                check();
                await(onWorker([cached, quotes = rows]() -> ResultPtr {
                          const CanonicalFacts* facts = cached->facts(*quotes);
                          if (!facts) return nullptr;
                          return madeFreedOnWorker<KernelResult>(hydrated(cached, *facts));
                      }),
                      [this](std::shared_ptr<const ResultPtr> hydrated) {
                          if (!*hydrated) return waitForSyncIdle();
                          coordinator_->remember(*hydrated);
                          log_.info("[投影] 行情同步中，已从持久化缓存恢复投影");
                          succeed(*hydrated);
                      });
            });
        });
    }

    void waitForSyncIdle() {
        log_.info("[投影] 行情同步中，无可用投影缓存，等待同步结束");
        await(ref_.watch(syncIdleProvider.future()), [this](std::shared_ptr<const bool>) {
            check();
            watchLedger();
        });
    }

    // ---- steps 3 to 7 ----

    void watchLedger() {
        // Every watch is registered before the first wait, so a change during the waits re-runs. The
        // zone first: its first value re-runs the provider, better before the long reads than during.
        const AsyncValue<std::string> zone = ref_.watch(timezoneProvider);
        // The stored projection and the pending markers do not depend on the zone: their reads are
        // queued before waiting for it, and the run that has the zone serves from them.
        loadCacheAhead();
        ensureFxPairsAhead();
        if (zone.isLoading() && !zone.hasValue() && !zone.hasError()) {
            // Its first value re-runs this provider: the reads below are queued then, in their order,
            // the stored projection's first.
            await(ref_.watch(timezoneProvider.future()), [this](auto) {
                check();
                watchLedger();
            });
            return;
        }
        // The first run to read the ledger after the pairs were written ahead; one started again takes none.
        if (!earlyFx_) earlyFx_ = std::exchange(loadedCache_->fxPairsEnsurer, nullptr);
        in_.timezone = zone.valueOrNull() ? *zone.valueOrNull() : std::string("UTC");
        // The pending markers and the holdings are read right behind the stored projection, ahead of
        // the ledger: with nothing pending the stored projection is served without the ledger.
        if (loadedCache_->markersAhead && loadedCache_->ahead)
            markersAhead_ = std::exchange(loadedCache_->markersAhead, std::nullopt);
        loadedCache_->markersAhead.reset();
        holdingsFuture_ = ref_.watch(holdingsDataProvider.future());
        accountsFuture_ = ref_.watch(accountsProvider.future());
        accountRepository_ = ref_.watch(accountRepositoryProvider);
        assetsFuture_ = ref_.watch(assetsProvider.future());
        activitiesFuture_ = ref_.watch(activitiesProvider.future());
        quotesFuture_ = ref_.watch(quotesProvider.future());
        baseFuture_ = ref_.watch(baseCurrencyProvider.future());
        fxFuture_ = ref_.watch(fxServiceProvider.future());
        displayCurrencies_ = ref_.watch(displayCurrenciesProvider);
        if (markersAhead_) serveStoredAhead();

        // With the accounts' list at hand (an edit's run) every account is read at once, not a turn later.
        std::optional<QFuture<std::vector<AccountRecord>>> allAccounts;
        if (accountsFuture_.isFinished()) allAccounts = accountRepository_->getAll();
        await(accountsFuture_, [this, allAccounts](auto) {
            check();
            await(allAccounts ? *allAccounts : accountRepository_->getAll(), [this](auto accounts) {
                check();
                in_.accounts = std::move(accounts);
                await(assetsFuture_, [this](auto assets) {
                    check();
                    in_.assets = std::move(assets);
                    await(activitiesFuture_, [this](auto activities) {
                        check();
                        in_.activities = activities->shared();
                        // A launch served ahead plans nothing yet: the holders of its list are made now,
                        // so that an edit's run (whose list names the same assets) finds them made.
                        if (ahead_ == Ahead::served) {
                            QThreadPool::globalInstance()->start(
                                [memo = loadedCache_->activityHolders, list = in_.activities] {
                                    try {
                                        memo->forList(list);
                                    } catch (...) {
                                        // The planning makes them itself and meets the failure there.
                                    }
                                });
                        }
                        await(quotesFuture_, [this](auto quotes) {
                            check();
                            in_.quotes = quotes;
                            if (ahead_ != Ahead::served)
                                completeFactsAhead(loadedCache_, factsCache_, in_.quotes, context_);
                            await(baseFuture_, [this](auto base) {
                                check();
                                in_.baseCurrency = *base;
                                awaitFxService([this] {
                                    await(holdingsFuture_, [this](auto holdings) {
                                        check();
                                        in_.holdings = *holdings ? *holdings : HoldingsData::empty();
                                        ensureFxPairs();
                                    });
                                });
                            });
                        });
                    });
                });
            });
        });
    }

    // The FX service is needed only to make sure the pairs exist, which needs none of its rates: one
    // still being built (its rates come from every quote row) is not waited for, and the pairs are
    // ensured by a service of no rates instead. One at hand (or set to none) is used as before.
    template <class Next>
    void awaitFxService(Next next) {
        if (fxFuture_.isFinished()) {
            return await(fxFuture_, [this, next](std::shared_ptr<const std::shared_ptr<FxService>> fx) {
                check();
                fx_ = *fx;
                next();
            });
        }
        if (std::shared_ptr<db::AppDatabase> database = ref_.read(appDatabaseProvider)) {
            // It keeps its database alive.
            auto* ensurer = new FxService(*database, std::vector<ExchangeRate>{});
            fx_ = std::shared_ptr<FxService>(ensurer, [database](FxService* f) { delete f; });
        }
        next();
    }

    void ensureFxPairs() {
        std::vector<std::string> accountCurrencies;
        for (const AccountRecord& a : *in_.accounts) accountCurrencies.push_back(a.currency);
        std::vector<std::string> quoteCurrencies;
        for (const AssetRecord& a : *in_.assets) quoteCurrencies.push_back(a.quoteCurrency);
        fxCodes_ = requiredFxCurrencies(accountCurrencies, quoteCurrencies, in_.baseCurrency, displayCurrencies_);
        // The service that wrote the pairs ahead reads none of them again: used while each is among the
        // assets read, as it left them.
        if (earlyFx_ && listsMarketPairs(*in_.assets, fxCodes_, in_.baseCurrency)) fx_ = earlyFx_;
        earlyFx_.reset();
        if (fxCodes_.empty() || !fx_) return loadProjection();
        // Every pair in order in one trip to the database, not one trip and one UI turn each.
        await(FxService::ensurePairs(fx_, fxCodes_, in_.baseCurrency), [this] { loadProjection(); });
    }

    void loadCacheAhead() { loadAhead(*loadedCache_, repo_, ref_.read(appDatabaseProvider)); }

    // The pairs the launch's first run would add are written before its reads of the ledger are queued
    // (behind the stored projection's): added later, they would change the assets it read and start it
    // again. ensureFxPairs below still runs and finds them there.
    void ensureFxPairsAhead() {
        if (loadedCache_->fxPairsAhead) return;
        std::shared_ptr<db::AppDatabase> database = ref_.read(appDatabaseProvider);
        if (!database) return;
        // It keeps its database alive.
        auto* ensurer = new FxService(*database, std::vector<ExchangeRate>{});
        loadedCache_->fxPairsEnsurer = std::shared_ptr<FxService>(ensurer, [database](FxService* f) { delete f; });
        loadedCache_->fxPairsAhead =
            ensureStoredFxPairs(database, loadedCache_->fxPairsEnsurer, ref_.read(displayCurrenciesProvider), log_);
    }

    // ---- the stored projection served ahead of the ledger ----

    // With no marker pending the stored projection is the answer: a launch serves it as soon as it is
    // read, before the ledger and the quote rows, whose reads are queued behind it. The facts' quotes
    // are made from the rows once they arrive (a reader of them waits until then). Anything else (a
    // marker, holdings snapshots, another day, a text without the "@scope" flows) leaves the serving
    // to the run below, which waits for this decision.
    void serveStoredAhead() {
        ahead_ = Ahead::pending;
        const QFuture<StampedProjection> load = *loadedCache_->ahead;
        flow_.await(*markersAhead_, [self = shared_from_this(), load](QFuture<AheadChecks> checks) {
            const auto read = valueOf(checks);
            if (!read || !read->markers.empty() || !self->ref_.mounted()) return self->declineAhead("markers");
            if (!read->holdingsEmpty) return self->declineAhead("holdings");
            self->flow_.await(load, [self](QFuture<StampedProjection> loaded) { self->hydrateAhead(valueOf(loaded)); });
        });
    }

    void hydrateAhead(std::optional<StampedProjection> loaded) {
        if (!loaded || !loaded->cached || done_ || !ref_.mounted()) return declineAhead("no-cache");
        const DateTime now = clock_->now().toLocal();
        todayKey_ = now.dayKey();
        if (loaded->cached->asOfKey != todayKey_) return declineAhead("as-of");
        if (loadedCache_->listsFailedVersion == loaded->cached->version) return declineAhead("facts-lists");
        if (quotesFuture_.isFinished() && !valueOf(quotesFuture_)) return declineAhead("quotes");  // the run meets it
        const auto factsStart = SteadyClock::now();
        LaterQuotes::ReadNow readNow = quoteRowsReader(ref_.read(appDatabaseProvider));
        auto cached = loaded->cached;
        const std::thread::id thread = std::this_thread::get_id();
        flow_.await(onWorker([cached, thread, readNow] { return hydrateToServeAhead(cached, thread, readNow); }),
                    [self = shared_from_this(), loaded = *loaded, factsStart](QFuture<ServedAhead> done) {
                        std::optional<ServedAhead> served = valueOf(done);
                        if (served)
                            makeQuotesLater(served->quotes, served->result, self->quotesFuture_, self->context_);
                        if (!served || !served->result || self->done_ || !self->ref_.mounted())
                            return self->declineAhead("facts-or-flows");
                        self->serveAhead(loaded, *served, factsStart);
                    });
    }

    void serveAhead(const StampedProjection& loaded, const ServedAhead& served, SteadyClock::time_point factsStart) {
        // The load becomes the kept one, unless another run took it over meanwhile.
        if (loadedCache_->ahead) {
            loadedCache_->ahead.reset();
            loadedCache_->stamp = loaded.stamp;
            loadedCache_->cached = freedOnWorker(loaded.cached);
        } else if (loadedCache_->cached.get() != loaded.cached.get()) {
            return declineAhead("taken-over");
        }
        ahead_ = Ahead::served;
        cached_ = loadedCache_->cached;
        cacheLoad_ = cached_->loadDuration;
        factsKey_ = "gen:" + intText(cached_->version);
        log_.info("[投影影响] work=none reason=no-markers markers=0 accounts=0");
        log_.info("[投影耗时] cache-hit | cacheLoad=" + msText(cacheLoad_) + " facts=" + msText(since(factsStart)) +
                  " total=" + msText(since(started_)) + " quotes=later");
        factsCache_->store(factsKey_, FactsPtr(cached_, served.facts));
        rememberHydrated(served.result, FactsPtr(cached_, served.facts));
        coordinator_->remember(served.result);
        succeed(served.result);
        checkFactsListsLater();
    }

    void rememberHydrated(const ResultPtr& result, const FactsPtr& facts) {
        loadedCache_->hydratedResult = result;
        loadedCache_->hydratedFacts = facts;
    }

    // The facts' activities and rates are read after serving, on the pool. Lists that turn out
    // unusable leave the served result without them: it is dropped and the run made again, which
    // then reads the stored facts whole and meets their failure as before.
    void checkFactsListsLater() {
        auto cached = cached_;
        await(onWorker([cached] { return cached->factsListsFailed(); }), [this, cached](std::shared_ptr<const bool> failed) {
            // What decoding them freed goes back before the quote rows are made into quotes.
            if (!*failed) releaseFreedHeapLater();
            if (!*failed || !ref_.mounted()) return;
            log_.error("[投影] 缓存事实列表无法读取，重新计算 | version=" + intText(cached->version));
            loadedCache_->listsFailedVersion = cached->version;
            if (loadedCache_->cached == cached) {
                loadedCache_->cached.reset();
                loadedCache_->stamp.reset();
            }
            factsCache_->clear();
            ref_.invalidateSelf();
        });
    }

    // A projection served ahead was judged by markers read before the ledger's first rows: a write in
    // between may have left a marker that no later change of the watched rows reports. They are read
    // again behind the ledger's rows; any pending runs this provider again.
    void recheckMarkers() {
        await(repo_->pendingMarkers(), [this](std::shared_ptr<const std::vector<ProjectionMarker>> markers) {
            if (markers->empty() || !ref_.mounted()) return;
            log_.info("[投影] 先行提供后仍有待处理标记 | markers=" + intText(markers->size()));
            ref_.invalidateSelf();
        });
    }

    void declineAhead(const char* reason) {
        if (ahead_ != Ahead::pending) return;
        ahead_ = Ahead::declined;
        if (ref_.mounted()) log_.info(std::string("[投影] 缓存未先行提供 | reason=") + reason);
        decodeFactsListsAhead(*loadedCache_, context_);
        if (!std::exchange(resumeAfterAhead_, false)) return;
        step([&] { loadProjection(); });
    }

    void loadProjection() {
        if (ahead_ == Ahead::served) return recheckMarkers();
        if (ahead_ == Ahead::pending) {
            resumeAfterAhead_ = true;
            return;
        }
        if (loadedCache_->writePending()) {
            // The row the write leaves is kept in memory once it is done: no need to read it back.
            flow_.await(*loadedCache_->writing, [self = shared_from_this()](QFuture<void>) { self->loadProjection(); });
            return;
        }
        in_.now = clock_->now().toLocal();
        todayKey_ = in_.now.dayKey();
        in_.policy = mapKernelPolicy(in_.now, in_.baseCurrency, in_.timezone);
        if (!loadedCache_->ahead) return readCache(false);
        flow_.await(*loadedCache_->ahead, [self = shared_from_this()](QFuture<StampedProjection> done) {
            self->readCache(takeOverLoadAhead(*self->loadedCache_, done));
        });
    }

    void readCache(bool loadedAhead) {
        const auto loadStart = SteadyClock::now();
        std::optional<ProjectionCacheStamp> known;
        if (loadedCache_->cached) known = loadedCache_->stamp;
        auto loading = repo_->loadUnlessUnchanged(std::move(known));
        // Queued right behind the cache row's read, not a turn of the event loop after it.
        QFuture<std::vector<ProjectionMarker>> markers = repo_->pendingMarkers();
        await(loading, [this, loadStart, loadedAhead, markers](std::shared_ptr<const StampedProjection> loaded) {
            if (loaded->unchanged) {
                cached_ = loadedCache_->cached;
                cacheLoad_ = loadedAhead ? cached_->loadDuration : since(loadStart);
            } else {
                cached_ = freedOnWorker(loaded->cached);
                loadedCache_->stamp = loaded->stamp;
                loadedCache_->cached = cached_;
                if (cached_) cacheLoad_ = cached_->loadDuration;
            }
            await(markers, [this](std::shared_ptr<const std::vector<ProjectionMarker>> markers) {
                markers_ = *markers;
                check();
                const auto database = ref_.read(appDatabaseProvider);
                markersCurrent_ = database && database->watchesSettled();
                plan();
            });
        });
    }

    // ---- steps 8 to 11 ----

    // What the planning gives a run. It walks every activity and the cached books, so it runs on a worker.
    struct Planned {
        std::shared_ptr<const AssetHolders> holders;
        std::shared_ptr<const HoldersByAsset> plannerHolders;
        RefoldPlan refold;
        std::string signature;
    };

    void plan() {
        for (const AccountRecord& a : *in_.accounts) accountIds_.push_back(a.id);
        // Without a stored projection the run is a full one: its request is made while it plans.
        if (!cached_) fullRequestAhead_ = onWorker([in = in_] { return in.fullRequest(); });
        auto in = in_;
        auto cached = cached_;
        auto markers = markers_;
        auto accountIds = accountIds_;
        auto todayKey = todayKey_;
        auto log = log_;
        auto memo = loadedCache_->activityHolders;
        await(onWorker([in, cached, markers, accountIds, todayKey, log, memo]() -> Planned {
                  const auto planStart = SteadyClock::now();
                  Planned out;
                  // A change of ledger rows most likely refolds: its transfer legs are found beside the
                  // holders, each a walk over every activity.
                  std::future<std::vector<TransferLeg>> legs;
                  if (cached && !markers.empty() && !revalueMatters(true, markers))
                      legs =
                          std::async(std::launch::async, [&in] { return transferLegs(*in.activities, in.timezone); });
                  out.holders = std::make_shared<const AssetHolders>(
                      holdersByAssetFrom(*memo->forList(in.activities), cached.get(), *in.holdings));
                  const auto holdersAt = since(planStart);
                  out.plannerHolders = std::make_shared<const HoldersByAsset>(plannerHolders(*out.holders));
                  ProjectionPlanInputs inputs;
                  inputs.accountIds = accountIds;
                  inputs.hasCache = cached != nullptr;
                  inputs.canRevalue = revalueMatters(cached != nullptr, markers) && cached->hasStoredSnapshots();
                  inputs.holdersByAsset = *out.plannerHolders;
                  inputs.markers = markers;
                  if (cached) inputs.cachedAsOfKey = cached->asOfKey;
                  inputs.todayKey = todayKey;
                  std::optional<std::chrono::microseconds> plannedAt;
                  out.refold = planRun(inputs, [&] {
                      plannedAt = since(planStart);
                      return legs.valid() ? legs.get() : transferLegs(*in.activities, in.timezone);
                  });
                  if (!plannedAt) plannedAt = since(planStart);
                  out.signature = markerSignature(markers);
                  log.info("[投影耗时] plan | holders=" + msText(holdersAt) + " planned=" + msText(*plannedAt) +
                           " closed=" + msText(since(planStart)));
                  return out;
              }),
              [this](std::shared_ptr<const Planned> planned) {
                  holders_ = planned->holders;
                  plannerHolders_ = planned->plannerHolders;
                  legs_ = freedOnWorker(planned->refold.legs);  // a large ledger's legs take a while to free
                  plan_ = planned->refold.plan;
                  log_.info("[投影影响] work=" + std::string(memberName(plan_.work)) + " reason=" + plan_.reason +
                            " markers=" + intText(markers_.size()) +
                            " accounts=" + intText(plan_.accounts.size()));
                  signature_ = planned->signature;
                  factsKey_ = cached_ ? "gen:" + intText(cached_->version) : std::string("none");
                  dispatch();
              });
    }

    // ---- steps 12 to 16 ----

    void dispatch() {
        switch (plan_.work) {
        case ProjectionWork::none:
            return consumeThenServeCache();
        case ProjectionWork::factsOnly:
            if (cached_) return factsOnly();
            plan_ = MarkerProjectionPlan::of(ProjectionWork::full, "facts-only-without-cache");
            break;
        case ProjectionWork::revalue:
            guarded_ = true;
            return revalue();
        case ProjectionWork::refoldAccounts:
        case ProjectionWork::full:
            break;
        }
        guarded_ = true;
        compute();
    }

    void consumeThenServeCache() {
        if (markers_.empty()) return finishCacheHit();
        await(repo_->consumeMarkers(markers_), [this] { finishCacheHit(); });
    }

    // The facts of the cache brought up to date for the pending markers, else built in the
    // coordinator's worker from the whole ledger.
    QFuture<FactsPtr> currentFacts() {
        return continueOn(currentPatchOnly(), context_, [this](const FactsPtr& facts) -> QFuture<FactsPtr> {
            if (facts) return readyFuture(facts);
            return buildFullFacts();
        });
    }

    QFuture<FactsPtr> buildFullFacts() {
        auto in = in_;
        auto coordinator = coordinator_;
        auto request = onWorker([in] { return in.fullRequest(); });
        return continueOn(request, context_,
                          [coordinator](const KernelRequestPtr& r) { return coordinator->buildFacts(r); });
    }

    // Facts from memory when the generation matches, else decoded from the cache, else built.
    QFuture<FactsPtr> loadCachedFacts() {
        if (FactsPtr hit = factsCache_->get(factsKey_)) return readyFuture(hit);
        auto cached = cached_;
        auto quotes = in_.quotes;
        auto decoded = onWorker([cached, quotes]() -> FactsPtr {
            if (!cached) return nullptr;
            const CanonicalFacts* facts = cached->facts(*quotes);
            return facts ? FactsPtr(cached, facts) : nullptr;
        });
        auto cache = factsCache_;
        const std::string key = factsKey_;
        return continueOn(decoded, context_, [this, cache, key](const FactsPtr& facts) -> QFuture<FactsPtr> {
            if (facts) {
                cache->store(key, facts);
                return readyFuture(facts);
            }
            return continueOn(buildFullFacts(), context_, [cache, key](const FactsPtr& built) {
                cache->store(key, built);
                return built;
            });
        });
    }

    QFuture<ResultPtr> hydrateAndAugment(FactsPtr facts, bool augment) {
        auto in = in_;
        auto cached = cached_;
        auto fresh = [in, cached, facts, augment]() -> ResultPtr {
            auto result = madeFreedOnWorker<KernelResult>(hydrated(cached, *facts));
            return augment ? in.augment(std::move(result)) : result;
        };
        if (!loadedCache_->hydrated || loadedCache_->hydratedFrom.lock() != cached) return onWorker(fresh);
        // Taken once: it holds a whole result.
        QFuture<HydratedAhead> ahead = *std::exchange(loadedCache_->hydrated, std::nullopt);
        return continueOn(ahead, context_, [in, cached, facts, augment, fresh](const HydratedAhead& done) {
            if (done.result && done.cached == cached && done.facts == facts.get()) {
                return onWorker([in, result = done.result, augment] { return augment ? in.augment(result) : result; });
            }
            return onWorker(fresh);
        });
    }

    void finishCacheHit() {
        if (!cached_) throw std::logic_error("cache hit without cached projection");
        const auto factsStart = SteadyClock::now();
        await(loadCachedFacts(), [this, factsStart](std::shared_ptr<const FactsPtr> facts) {
            log_.info("[投影耗时] cache-hit | cacheLoad=" + msText(cacheLoad_) + " facts=" + msText(since(factsStart)) +
                      " total=" + msText(since(started_)));
            await(hydrateAndAugment(*facts, true), [this, facts](std::shared_ptr<const ResultPtr> result) {
                check();
                rememberHydrated(*result, *facts);
                coordinator_->remember(*result);
                succeed(*result);
            });
        });
    }

    void factsOnly() {
        await(currentFacts(), [this](std::shared_ptr<const FactsPtr> facts) {
            check();
            await(hydrateAndAugment(*facts, true), [this](std::shared_ptr<const ResultPtr> result) {
                check();
                persistPartial(*result, DirtyAccounts(), [this](const ResultPtr& r) {
                    log_.info("[投影耗时] facts-only | cacheLoad=" + msText(cacheLoad_) +
                              " assets=" + intText(r->facts().assets.size()) + " quotes=" +
                              intText(r->facts().quotes.size()) + " total=" + msText(since(started_)));
                });
            });
        });
    }

    // Persist without lots and snapshots under the current generation, then consume, cache the facts,
    // remember, log and return.
    template <class Log>
    void persistPartial(ResultPtr result, DirtyAccounts dirty, Log logLine,
                        std::shared_ptr<const std::string> storedFacts = nullptr) {
        const std::int64_t generation = coordinator_->generation();
        loadedCache_->forget();
        serveBeforeWrite(result);
        auto written = persistKept(result, std::move(dirty), generation, nullptr, false, std::move(storedFacts));
        warmNextQuoteStep(*loadedCache_, result, written);
        consumeBehindWriteWhenGone();
        await(written, [this, result, generation, logLine] { consumeAndServe(result, generation, logLine); });
    }

    // Writes the result and, once written, keeps in memory the projection a load of the row would give,
    // unless another load or write took the kept one's place meanwhile.
    QFuture<void> persistKept(ResultPtr result, std::optional<DirtyAccounts> dirty, std::int64_t generation,
                              std::shared_ptr<const KeyframeMap> keyframes, bool full,
                              std::shared_ptr<const std::string> storedFacts,
                              std::function<std::shared_ptr<const std::string>()> storedFactsLater = {},
                              std::shared_ptr<PartialWriteReadAhead> readAhead = nullptr,
                              std::function<std::shared_ptr<const EncodedKeyframes>()> keyframesAhead = {}) {
        struct Kept {
            std::optional<ProjectionCacheStamp> stamp;
            std::shared_ptr<const CachedProjection> cached;
        };
        auto loaded = loadedCache_;
        auto facts = factsCache_;
        // Set on the database thread as the write ends, before its next task.
        auto landed = landed_ = std::make_shared<std::atomic<bool>>(false);
        QFuture<void> kept =
            repo_->persistWritten(todayKey_, in_.baseCurrency, std::move(dirty), signature_, generation, result,
                                  std::move(keyframes), full, full, std::move(storedFacts), std::move(storedFactsLater),
                                  std::move(readAhead), std::move(keyframesAhead))
                .then(QtFuture::Launch::Sync,
                      [landed](WrittenCache written) {
                          *landed = true;
                          return written;
                      })
                .then(QThreadPool::globalInstance(),
                      [result, generation, asOf = todayKey_](WrittenCache written) {
                          Kept out;
                          out.stamp = std::move(written.stamp);
                          try {
                              // The series the result took over from the cache are shared with it.
                              if (out.stamp && written.factsText)
                                  out.cached = heldProjection(result, generation, asOf, written.factsText);
                          } catch (...) {
                              out.cached = nullptr;  // the next run reads the row instead
                          }
                          return out;
                      })
                .then(context_, [loaded, facts, result, generation](Kept done) {
                    // The step is over: what it and the step before let go of goes back to the system.
                    releaseFreedHeapLater();
                    const bool taken = loaded->cached || loaded->ahead || loaded->hydrated;
                    if (!done.cached || taken) return;
                    loaded->stamp = std::move(done.stamp);
                    loaded->cached = freedOnWorker(std::move(done.cached));
                    loaded->keptProjection = loaded->cached;
                    loaded->keptFrom = result;
                    facts->store("gen:" + intText(generation), result->sharedFacts());
                });
        loadedCache_->writing = kept;
        return kept;
    }

    // Called once the persist is done. A ledger write that landed before the markers were read has its
    // watched rows read again ahead of the persist, so a run those rows made stale is no longer current
    // here: it must leave the markers pending, or the write's marker is consumed by a result without it.
    template <class Log>
    void consumeAndServe(ResultPtr result, std::int64_t generation, Log logLine) {
        if (consumeOnClose_) *consumeOnClose_ = false;  // decided here from now on
        check();
        logLine(result);
        await(repo_->consumeMarkers(markers_), [this, result, generation] {
            // Only once written: the next run takes the facts of the generation the cache row has.
            // The facts alone: the result itself, once replaced, goes with its series and ledger.
            factsCache_->store("gen:" + intText(generation), result->sharedFacts());
            if (!servedEarly_) coordinator_->remember(result);
            succeed(result);
        });
    }

    // A result is served as soon as it is made, and written after: the pages need not wait for the
    // write. Its markers are consumed only once the write is done; a failed write still records the
    // failure and leaves them pending, and so does a cheap path's program closed meanwhile: the next
    // run repeats the cheap work, unless the markers are consumed behind the write (see
    // consumeBehindWriteWhenGone), so that a launch right after it finds the cache.
    void serveBeforeWrite(const ResultPtr& result) {
        if (done_) return;
        coordinator_->remember(result);
        servedAt_ = since(started_);
        servedEarly_ = true;
        succeed(result);
    }

    // A run that goes while its write is under way (the program closed, or a newer run started by a
    // later change: a quote write right behind an edit, say) would leave its markers pending, and the
    // next run would redo its work. They are consumed right behind the write then, if it landed, when
    // the run's inputs held every write its markers stand for: it was current, with no watched query
    // being read again, when its markers were read. A ledger write the run did not see would have had
    // its rows read again (and the run invalidated) by then, since its notice comes ahead of the marker
    // read it precedes. Later writes leave markers of their own, which this leaves pending.
    void consumeBehindWriteWhenGone() {
        if (!markersCurrent_) return;
        std::weak_ptr<db::AppDatabase> database = ref_.read(appDatabaseProvider);
        auto pending = consumeOnClose_ = std::make_shared<bool>(true);
        ref_.onDispose([database, pending, repo = repo_, markers = markers_, landed = landed_] {
            if (!*pending) return;
            *pending = false;
            const auto db = database.lock();
            if (!db) return;
            // Queued behind the write, which has landed or failed by then.
            db->run([repo, markers, landed](db::Executor& ex) {
                if (*landed) repo->consumeMarkers(ex, markers);
            });
        });
    }

    // The stored facts text of a projection, and whether it leaves its quotes to the rows.
    struct StoredFactsText {
        std::shared_ptr<const std::string> text;
        bool quotesFromRows = false;
    };
    static StoredFactsText storedFactsTextOf(const CachedProjection* cached) {
        StoredFactsText out;
        if (!cached) return out;
        // Its last owner may be a future let go on the UI thread.
        out.text = freedOnWorker(cached->sharedStoredFactsText());
        out.quotesFromRows = out.text && storedFactsTakeQuotesFromRows(*out.text);
        return out;
    }

    void revalue() {
        revalueMarks_ = " planned=" + msText(since(started_));
        // The check of the stored facts text is a pass over tens of megabytes: made while the facts are
        // patched and valued, not after them.
        QFuture<StoredFactsText> storedText = onWorker([cached = cached_] { return storedFactsTextOf(cached.get()); });
        await(currentPatchOnly(), [this, storedText](std::shared_ptr<const FactsPtr> facts) {
            if (!*facts) return revalueFallback();
            revalueMarks_ += " patched=" + msText(since(started_));
            QuoteChange change;
            change.assetIds.insert(plan_.assets.begin(), plan_.assets.end());
            change.from = plan_.from.value_or(kProjectionEpoch);
            await(revalueQuoteChangeOnWorker(cached_, std::move(change), *facts, coordinator_->lastResult(),
                                             loadedCache_->quoteStepDaysFor(cached_)),
                  [this, storedText](std::shared_ptr<const std::optional<RevalueOutcome>> outcome) {
                      check();
                      if (!*outcome) return revalueFallback();
                      revalueMarks_ += " valued=" + msText(since(started_));
                      const RevalueOutcome& o = **outcome;
                      DirtyAccounts dirty;
                      for (const std::string& id : o.accounts) dirty.put(id, o.from);
                      const LocalDate from = o.from;
                      auto in = in_;
                      std::shared_ptr<KernelResult> revalued = o.result;
                      auto cached = cached_;
                      FactsPtr kept = factsCache_->get(factsKey_);
                      using Revalued = std::pair<ResultPtr, std::shared_ptr<const std::string>>;
                      await(onWorker([in, revalued, cached, kept, storedText]() -> Revalued {
                                // New quotes leave the stored facts text as it is (its quotes come
                                // from the rows): it is written again without encoding the facts.
                                // Told while the flows are made: neither touches what the other reads.
                                auto same = std::async(std::launch::async, [&]() -> std::shared_ptr<const std::string> {
                                    const CanonicalFacts* stored = kept ? kept.get() : cached->facts(*in.quotes);
                                    if (!stored) return nullptr;
                                    // Told ahead on the pool; not waited for without end (a busy pool
                                    // may not have run it), nor taken when it failed: then told here.
                                    const auto until = SteadyClock::now() + std::chrono::seconds(2);
                                    while (!storedText.isFinished() && SteadyClock::now() < until)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                    std::optional<StoredFactsText> told;
                                    if (storedText.isFinished()) {
                                        try {
                                            if (storedText.resultCount() > 0) told = storedText.result();
                                        } catch (...) {
                                        }
                                    }
                                    if (!told) told = storedFactsTextOf(cached.get());
                                    if (told->text && told->quotesFromRows &&
                                        sameStoredFacts(*stored, revalued->facts()))
                                        return told->text;
                                    return nullptr;
                                });
                                applyPortfolioFlows(*revalued);
                                std::shared_ptr<const std::string> storedFacts = same.get();
                                return {in.augment(revalued), std::move(storedFacts)};
                            }),
                            [this, dirty, from](std::shared_ptr<const Revalued> done) {
                                check();
                                revalueMarks_ += " flows=" + msText(since(started_));
                                log_.info("[投影耗时] revalue-steps |" + revalueMarks_);
                                const ResultPtr result = done->first;
                                persistPartial(
                                    result, dirty,
                                    [this, from](const ResultPtr& r) {
                                        log_.info("[投影耗时] revalue | cacheLoad=" + msText(cacheLoad_) +
                                                  " write=" + writeText(repo_->lastWrite()) +
                                                  " accounts=" + intText(r->accountStates().size()) +
                                                  " days=" + intText(r->scopeSeries().points.size()) +
                                                  " assets=" + intText(plan_.assets.size()) +
                                                  " from=" + from.dayKey() + " total=" + msText(since(started_)) +
                                                  " served=" + msText(servedAt_) + revalueMarks_);
                                    },
                                    done->second);
                            });
                  });
        });
    }

    // The patch alone, without the fallback build: a revaluation needs patched facts. It starts from
    // the facts the last run kept in memory for the cached generation, which are the stored ones, so
    // they are decoded only after a launch.
    QFuture<FactsPtr> currentPatchOnly() {
        auto in = in_;
        auto cached = cached_;
        auto holders = holders_;
        auto markers = markers_;
        FactsPtr kept = cached_ ? factsCache_->get(factsKey_) : nullptr;
        return onWorker([in, cached, holders, markers, kept]() -> FactsPtr {
            const CanonicalFacts* facts = kept ? kept.get() : cached ? cached->facts(*in.quotes) : nullptr;
            if (!facts) return nullptr;
            auto out = patchCachedFacts(*in.accounts, *in.activities, *in.assets, *facts, *holders, markers, in.policy,
                                        *in.quotes);
            return out ? madeFreedOnWorker<CanonicalFacts>(std::move(*out)) : nullptr;
        });
    }

    void revalueFallback() {
        auto in = in_;
        auto holders = plannerHolders_;
        auto legs = legs_;
        auto markers = markers_;
        auto accountIds = accountIds_;
        await(onWorker([in, holders, legs, markers, accountIds] {
                  return planWithoutRevalue(accountIds, *holders, markers, legs,
                                            [&in] { return transferLegs(*in.activities, in.timezone); });
              }),
              [this](std::shared_ptr<const RefoldPlan> replanned) {
                  if (replanned->plan.work == ProjectionWork::none) return consumeThenServeCache();
                  legs_ = freedOnWorker(replanned->legs);
                  plan_ = replanned->plan;
                  compute();
              });
    }

    // ---- steps 16 to 18 ----

    void compute() {
        incremental_ = plan_.work == ProjectionWork::refoldAccounts;
        if (!incremental_) {
            runAccounts_ = accountIds_;
            logRecompute();
            return execute();
        }
        prepareMerge();
        seedInOneTask();
    }

    // What the merge needs besides the kernel's result depends on the markers alone: the facts brought
    // up to date, their text to store and, where the portfolio's flows need them, their ledger and
    // surfaces are made while the seeds are read and the kernel runs.
    void prepareMerge() {
        factsAhead_ = currentFacts();
        auto cached = cached_;
        auto quotes = in_.quotes;
        FactsPtr kept = factsCache_->get(factsKey_);
        textAhead_ = continueOn(*factsAhead_, context_, [cached, quotes, kept](const FactsPtr& current) {
            return onWorker([cached, quotes, kept, current]() -> std::shared_ptr<const std::string> {
                // Most of it taken from the stored text.
                const CanonicalFacts* stored = kept ? kept.get() : cached->facts(*quotes);
                auto text = stored ? cached->sharedStoredFactsText() : nullptr;
                if (text == nullptr || !current) return nullptr;
                // Nothing else reads the stored text of a projection a refold replaces: tens of megabytes
                // that need not wait for the refold, the merge and the write (a run that takes this
                // projection over meanwhile encodes its facts itself).
                cached->letStoredFactsTextGo();
                // Decoded, the stored lists let their text go.
                static_cast<void>(stored->activities.size() + stored->fxRates.size());
                // Held here alone (the facts row's text is made as a string that may change), the new
                // text is made in its buffer instead of beside it.
                if (text.use_count() == 1) {
                    std::string& alone = const_cast<std::string&>(*text);
                    return std::make_shared<const std::string>(encodeFactsReusing(*current, *stored, std::move(alone)));
                }
                return std::make_shared<const std::string>(encodeFactsReusing(*current, *stored, *text));
            });
        });
        // The result served last holds the surfaces of the quotes and rates the patch leaves alone.
        ResultPtr previous = coordinator_->lastResult();
        // The result of the cached generation gives the flow shares of the accounts left alone; they
        // are made now (after a launch, from its ledger), while the facts are patched and the kernel runs.
        ResultPtr base = cachedGenerationResult(previous, kept);
        if (base) {
            QThreadPool::globalInstance()->start([base] {
                try {
                    base->portfolioFlowShares();
                } catch (...) {
                    // The merge asks again and meets the failure itself.
                }
            });
        }
        const auto aheadStart = SteadyClock::now();
        auto log = log_;
        ledgerAhead_ = continueOn(*factsAhead_, context_, [previous, base, aheadStart, log](const FactsPtr& current) {
            const auto factsTime = since(aheadStart);
            return onWorker([current, previous, base, factsTime, log]() -> std::shared_ptr<LedgerAhead> {
                if (!current || !hasInternalTransfers(*current)) return nullptr;
                const auto start = SteadyClock::now();
                auto out = std::make_shared<LedgerAhead>();
                const SurfacesInput input{current->activities, current->policy.asOf, current->fxRates,
                                          current->quotes};
                const bool reused = previous && sameSurfaceLists(previous->facts(), *current);
                const bool sharesLikely = base && sameSurfaceLists(base->facts(), *current);
                std::future<CompiledLedger> ledger;
                if (!sharesLikely)
                    ledger = std::async(std::launch::async, [&current] { return compileLedger(*current); });
                out->surfaces = reused ? resolveSurfacesReusing(input, previous->surfaces()) : resolveSurfaces(input);
                const auto surfacesTime = since(start);
                if (sharesLikely && flowSharesCarryOver(base->facts(), base->surfaces(), *current, *out->surfaces)) {
                    out->flowsBase = base;
                } else {
                    out->ledger = ledger.valid() ? ledger.get() : compileLedger(*current);
                }
                log.info("[投影耗时] merge-ahead | facts=" + msText(factsTime) + " surfaces=" + msText(surfacesTime) +
                         (reused ? "(reused)" : "") +
                         (out->flowsBase ? std::string(" ledger=none(flow shares)") : " ledger=" + msText(since(start))));
                return out;
            });
        });
    }

    // The result whose facts are those kept for the cached generation, when one is at hand: the one
    // served last, or the one last hydrated from the stored projection.
    ResultPtr cachedGenerationResult(const ResultPtr& previous, const FactsPtr& kept) const {
        if (!kept) return nullptr;
        if (previous && &previous->facts() == kept.get()) return previous;
        ResultPtr hydrated = loadedCache_->hydratedResult.lock();
        FactsPtr from = loadedCache_->hydratedFacts.lock();
        if (hydrated && from && from.get() == kept.get()) return hydrated;
        return nullptr;
    }

    void logRecompute() {
        log_.info("[投影] 需要重算 | work=" + std::string(memberName(plan_.work)) + " reason=" + plan_.reason +
                  " base=" + in_.baseCurrency + " asOf=" + todayKey_ +
                  " accounts=" + intText(runAccounts_.size()));
    }

    // Each refolded account replays from the day after its seed, which may lie before its start day.
    // A transfer leg it replays needs the other leg's account in the same run, replayed from that leg's
    // day at the latest (the kernel pairs legs within one request), so the set is closed over the
    // groups at the replayed days, and seeds are fetched again until nothing changes.
    void seedRound() {
        if (!std::exchange(seeding_, true)) seedStart_ = SteadyClock::now();
        // Every seed still to fetch in one read, decoded side by side.
        std::vector<std::pair<std::string, LocalDate>> asked;
        for (const std::string& id : plan_.accounts) {
            const LocalDate start = *plan_.startDates.find(id);
            const LocalDate* seededFor = seededFor_.find(id);
            if (seededFor && *seededFor == start) continue;
            seededFor_.put(id, start);
            asked.emplace_back(id, start);
        }
        if (!asked.empty()) {
            await(repo_->keyframeSeeds(asked),
                  [this, asked](std::shared_ptr<const std::vector<std::optional<KeyframeSeed>>> seeds) {
                      for (std::size_t i = 0; i < asked.size(); ++i) seeds_[asked[i].first] = (*seeds)[i];
                      seedRound();
                  });
            return;
        }
        auto replayed = std::make_shared<MarkerProjectionPlan>(replayedPlan(plan_, [this](const std::string& id) {
            const auto& seed = seeds_[id];
            return seed ? std::optional<LocalDate>(seed->date) : std::nullopt;
        }));
        auto legs = legs_;
        auto accountIds = accountIds_;
        auto in = in_;
        await(onWorker([replayed, legs, accountIds, in] {
                  if (legs) return closeOverTransferGroups(accountIds, *replayed, *legs);
                  return closeOverTransferGroups(accountIds, *replayed, transferLegs(*in.activities, in.timezone));
              }),
              [this, replayed](std::shared_ptr<const MarkerProjectionPlan> closed) { grow(*replayed, *closed); });
    }

    void grow(const MarkerProjectionPlan& replayed, const MarkerProjectionPlan& closed) {
        if (takeClosure(plan_, replayed, closed)) return seedRound();
        seeded();
    }

    // The rounds of seedRound in one task: they need only the seeds' days, which are read on the database
    // thread, and the states the last round settles on are decoded once. A state that cannot be read
    // leaves its account without a seed, which the rounds did not know: they are made one by one then.
    void seedInOneTask() {
        if (!std::exchange(seeding_, true)) seedStart_ = SteadyClock::now();
        // The legs, a walk over every activity, are found on a worker: the task holds the database thread.
        if (!legs_) {
            auto in = in_;
            await(onWorker([in] {
                      return freedOnWorker(std::make_shared<const std::vector<TransferLeg>>(
                          transferLegs(*in.activities, in.timezone)));
                  }),
                  [this](std::shared_ptr<const std::shared_ptr<const std::vector<TransferLeg>>> legs) {
                      check();
                      legs_ = *legs;
                      seedInOneTask();
                  });
            return;
        }
        auto rounds = std::make_shared<SeedRounds>();
        auto early = std::make_shared<EarlyRequest>();
        auto choose = [rounds, early, plan = plan_, legs = legs_, accountIds = accountIds_, in = in_,
                       log = log_](const SeedDayOf& dayOf) {
            *rounds = seedRounds(plan, accountIds, *legs, dayOf);
            // The days are read (and kept) by now; the states are read and decoded behind this.
            early->run.insert(rounds->plan.accounts.begin(), rounds->plan.accounts.end());
            for (std::size_t i = 0; i < rounds->asked.size(); ++i) {
                const auto& [id, before] = rounds->asked[i];
                if (!rounds->dated[i]) continue;
                if (const std::optional<LocalDate> day = dayOf(id, before)) early->starts.put(id, day->addDays(1));
            }
            early->request = QtConcurrent::run(
                [in, run = early->run, starts = early->starts, log]() -> std::shared_ptr<KernelRunRequest> {
                    try {
                        return std::make_shared<KernelRunRequest>(refoldRequest(in, run, starts, log));
                    } catch (...) {
                        return nullptr;  // made again once the seeds are read, where a failure fails the run
                    }
                });
            return rounds->asked;
        };
        await(repo_->keyframeSeedsChosen(std::move(choose)),
              [this, rounds, early](std::shared_ptr<const std::vector<std::optional<KeyframeSeed>>> seeds) {
                  check();
                  for (std::size_t i = 0; i < rounds->asked.size(); ++i) {
                      if (rounds->dated[i] && !(*seeds)[i]) {
                          log_.info("[投影] 关键帧无法读取，逐轮读取种子 | account=" + rounds->asked[i].first);
                          return seedRound();
                      }
                  }
                  plan_ = rounds->plan;
                  earlyRequest_ = early;
                  for (std::size_t i = 0; i < rounds->asked.size(); ++i) {
                      seededFor_.put(rounds->asked[i].first, rounds->asked[i].second);
                      seeds_[rounds->asked[i].first] = (*seeds)[i];
                  }
                  seeded();
              });
    }

    void seeded() {
        runAccounts_ = plan_.accounts;
        for (const std::string& id : runAccounts_) {
            // Without a seed the account is projected from its beginning, as in a full run.
            if (const auto& seed = seeds_[id]) {
                seedStates_.put(id, seed->state);
                startDates_.put(id, seed->date.addDays(1));
            }
        }
        seedTime_ = since(seedStart_);
        logRecompute();
        execute();
    }

    void execute() {
        const auto executeStart = SteadyClock::now();
        auto in = in_;
        QFuture<KernelRequestPtr> request;
        if (incremental_) {
            // The write's accounts and days are known from here on; the database thread is free meanwhile.
            readAhead_ = repo_->readAhead(plan_.startDates, cached_);
            const std::unordered_set<std::string> run(runAccounts_.begin(), runAccounts_.end());
            // Copied once, and taken by whichever way makes the request.
            auto seeds = std::make_shared<InsertionOrderedMap<AccountState>>(seedStates_);
            auto starts = startDates_;
            auto log = log_;
            auto build = [in, run, seeds, starts, log] {
                KernelRunRequest request = refoldRequest(in, run, starts, log);
                request.seedStates = std::move(*seeds);
                return madeFreedOnWorker<KernelRunRequest>(std::move(request));
            };
            const std::shared_ptr<EarlyRequest> early = std::exchange(earlyRequest_, nullptr);
            if (early && early->run == run && sameStarts(early->starts, starts)) {
                request = continueOn(early->request, context_,
                                     [seeds, build](const std::shared_ptr<KernelRunRequest>& made)
                                         -> QFuture<KernelRequestPtr> {
                                         if (!made) return onWorker(build);
                                         made->seedStates = std::move(*seeds);
                                         return readyFuture(freedOnWorker(KernelRequestPtr(made)));
                                     });
            } else {
                request = onWorker(build);
            }
        } else if (auto ahead = std::exchange(fullRequestAhead_, std::nullopt)) {
            request = *ahead;
        } else {
            request = onWorker([in] { return in.fullRequest(); });
        }
        auto coordinator = coordinator_;
        await(continueOn(request, context_, [coordinator](const KernelRequestPtr& r) { return coordinator->run(r); }),
              [this, executeStart](std::shared_ptr<const ResultPtr> result) {
                  executeTime_ = since(executeStart);
                  check();
                  generation_ = coordinator_->generation();
                  runResult_ = freedOnWorker(*result);
                  merge();
              });
    }

    void merge() {
        const auto mergeStart = SteadyClock::now();
        if (!incremental_) return afterMerge(runResult_, mergeStart);
        // A refold of recent days has few keyframes: copied out while it merges, they let the refold go
        // before the write.
        keyframesCopy_ = onWorker([runResult = runResult_]() -> std::shared_ptr<const KeyframeMap> {
            std::size_t kept = 0;
            for (const auto& [id, days] : runResult->keyframes()) kept += days.size();
            if (kept > kCopiedKeyframes) return nullptr;
            return std::make_shared<const KeyframeMap>(runResult->keyframes());
        });
        // Their payloads are encoded from the copy meanwhile, for the write to bind.
        keyframeTexts_ = onWorker([copy = *keyframesCopy_, dirty = plan_.startDates] {
            const auto keyframes = valueOf(copy);
            return keyframes ? encodeKeyframesAhead(*keyframes, dirty) : nullptr;
        });
        // The facts text is for the write alone: the merged result is served without waiting for it.
        await(*factsAhead_, [this, mergeStart](std::shared_ptr<const FactsPtr> facts) {
            check();
            await(*ledgerAhead_, [this, mergeStart, facts](std::shared_ptr<const std::shared_ptr<LedgerAhead>> ahead) {
                check();
                mergeWith(*facts, *ahead, mergeStart);
            });
        });
    }

    void mergeWith(FactsPtr current, std::shared_ptr<LedgerAhead> ahead, SteadyClock::time_point mergeStart) {
        auto cached = cached_;
        auto runResult = runResult_;
        auto dirty = plan_.startDates;
        const std::set<std::string> refold(runAccounts_.begin(), runAccounts_.end());
        auto replayStarts = startDates_;
        const auto waited = since(mergeStart);
        auto log = log_;
        await(onWorker([cached, runResult, dirty, current, refold, replayStarts, ahead, log, waited]() -> ResultPtr {
                  const auto partsStart = SteadyClock::now();
                  // What the refold and the reads before it let go of goes back before the merged parts
                  // come on top of it.
                  releaseFreedHeapLater();
                  struct Flows {
                      PortfolioFlowShares shares;
                      std::map<std::int64_t, DailyFlow> combined;
                  };
                  // The portfolio's flows read none of the merged parts: they are made beside the merge.
                  std::future<Flows> flowsBeside;
                  if (ahead && ahead->flowsBase && ahead->surfaces) {
                      flowsBeside = std::async(std::launch::async, [&] {
                          // The untouched accounts' shares as they were; the refolded ones' from the days
                          // the kernel replayed, out of its own ledger.
                          const PortfolioFlowShares replayed = portfolioFlowShares(
                              runResult->facts(), runResult->ledger(), runResult->surfaces(), &refold, &replayStarts);
                          Flows out;
                          out.shares = mergedFlowShares(ahead->flowsBase->portfolioFlowShares(), replayed, *current,
                                                        refold, replayStarts);
                          std::vector<std::string> ids;
                          ids.reserve(current->accounts.size());
                          for (const auto& [id, account] : current->accounts) ids.push_back(id);
                          out.combined = combinedFlows(out.shares, ids);
                          return out;
                      });
                  }
                  // With a ledger ahead the facts have transfers between their accounts: the "@scope"
                  // series is made below with the portfolio's flows, not summed twice.
                  KernelResult merged = mergeProjection(cached, runResult, dirty, current, refold, !ahead);
                  keepEarlierIssues(merged, *cached, replayStarts);
                  const auto mergedAt = since(partsStart);
                  const char* flows = "ledger";
                  if (flowsBeside.valid()) {
                      Flows made = flowsBeside.get();
                      merged.setScopeSeries(
                          portfolioScopeSeries(merged.accountSeries(), current->policy.baseCurrency, made.combined));
                      merged.setPortfolioFlowShares(std::move(made.shares));
                      merged.setSurfaces(std::move(*ahead->surfaces));
                      flows = "shares";
                  } else {
                      if (ahead && ahead->ledger && ahead->surfaces)
                          merged.setLedgerAndSurfaces(std::move(*ahead->ledger), std::move(*ahead->surfaces));
                      applyPortfolioFlows(merged);
                  }
                  log.info("[投影耗时] merge-parts | waited=" + msText(waited) + " parts=" + msText(since(partsStart)) +
                           " merged=" + msText(mergedAt) + " flows=" + flows);
                  return madeFreedOnWorker<KernelResult>(std::move(merged));
              }),
              [this, mergeStart](std::shared_ptr<const ResultPtr> merged) { afterMerge(*merged, mergeStart); });
    }

    void afterMerge(ResultPtr merged, SteadyClock::time_point mergeStart) {
        mergeTime_ = since(mergeStart);
        auto in = in_;
        const auto augmentStart = SteadyClock::now();
        await(onWorker([in, merged] { return in.augment(merged); }),
              [this, augmentStart](std::shared_ptr<const ResultPtr> result) {
                  check();
                  augmentTime_ = since(augmentStart);
                  write(*result);
              });
    }

    void write(ResultPtr result) {
        std::optional<DirtyAccounts> dirty;
        if (incremental_) dirty = plan_.startDates;
        std::shared_ptr<const KeyframeMap> keyframes(runResult_, &runResult_->keyframes());
        std::function<std::shared_ptr<const EncodedKeyframes>()> keyframesAhead;
        loadedCache_->forget();
        // The projection merged into, the result served from it and the facts kept of it (which point
        // into it) are not read from here on: they go now rather than after the write, which needs
        // memory of its own. A failed write leaves the row's generation, whose facts are read again.
        // So does the refold itself (its facts and ledger) once its few keyframes are copied out.
        if (incremental_) {
            factsCache_->store("gen:" + intText(generation_), result->sharedFacts());
            cached_.reset();
            ledgerAhead_.reset();
            factsAhead_.reset();
            if (keyframesCopy_ && keyframesCopy_->isFinished()) {
                if (auto copy = valueOf(*keyframesCopy_); copy && *copy) {
                    keyframes = std::move(*copy);
                    runResult_.reset();
                    // Made from that copy; taken on the database thread and let go of there once bound.
                    if (keyframeTexts_) {
                        auto texts = std::make_shared<QFuture<std::shared_ptr<const EncodedKeyframes>>>(
                            std::move(*keyframeTexts_));
                        keyframesAhead = [texts]() -> std::shared_ptr<const EncodedKeyframes> {
                            const auto value = valueOf(*texts);
                            *texts = {};
                            return value ? *value : nullptr;
                        };
                    }
                }
            }
            keyframesCopy_.reset();
            keyframeTexts_.reset();
        }
        if (incremental_) {
            serveBeforeWrite(result);
            // What the refold and the projection it replaced let go of goes back before the write's
            // reads and texts come on top of it.
            releaseFreedHeapLater();
        }
        const auto persistStart = SteadyClock::now();
        // A refold's facts text is made while it merges and serves. Not done yet, the write is not held
        // back for it (a newer run could drop the wait, and the write with it): its encoding waits a
        // while for the text instead, and encodes the facts itself if the text does not come.
        std::shared_ptr<const std::string> storedFacts;
        std::function<std::shared_ptr<const std::string>()> storedFactsLater;
        if (incremental_ && textAhead_ && textAhead_->isFinished()) {
            if (const auto text = valueOf(*textAhead_)) storedFacts = *text;
        } else if (incremental_ && textAhead_) {
            storedFactsLater = [text = *textAhead_]() -> std::shared_ptr<const std::string> {
                // The text is made by a continuation of this run, which a newer run may drop.
                const auto until = SteadyClock::now() + std::chrono::seconds(2);
                while (!text.isFinished() && SteadyClock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (!text.isFinished()) return nullptr;
                const auto value = valueOf(text);
                return value ? *value : nullptr;
            };
        }
        auto written = persistKept(result, std::move(dirty), generation_, std::move(keyframes), true,
                                   std::move(storedFacts), std::move(storedFactsLater), std::move(readAhead_),
                                   std::move(keyframesAhead));
        if (incremental_) warmNextQuoteStep(*loadedCache_, result, written);
        consumeBehindWriteWhenGone();
        if (!incremental_) {
            // Served once its write is queued: a close of the database from here on lets it land.
            serveBeforeWrite(result);
            log_.info("[投影耗时] served | work=full execute=" + msText(executeTime_) +
                      " augment=" + msText(augmentTime_) + " total=" + msText(servedAt_));
        }
        await(written, [this, result, persistStart] {
            const auto persisted = since(persistStart);
            consumeAndServe(result, generation_, [this, persisted](const ResultPtr& r) {
                log_.info(std::string("[投影耗时] ") + (incremental_ ? "incremental" : "full") +
                          " | cacheLoad=" + msText(cacheLoad_) + " execute=" + msText(executeTime_) +
                          " merge=" + msText(mergeTime_) + " write=" + writeText(repo_->lastWrite()) +
                          " generation=" + intText(generation_) +
                          " accounts=" + intText(r->accountStates().size()) +
                          " days=" + intText(r->scopeSeries().points.size()) +
                          " issues=" + intText(r->issues().size()) + " total=" + msText(since(started_)) +
                          " served=" + msText(servedAt_) + " seeds=" + msText(seedTime_) +
                          " augment=" + msText(augmentTime_) + " persist=" + msText(persisted));
            });
        });
    }

    Ref ref_;
    QObject* context_;
    Flow<> flow_;
    QFutureInterface<ResultPtr> out_;
    bool done_ = false;
    bool guarded_ = false;
    std::exception_ptr failure_;  // the failure the guard records
    std::string failureLine_;

    SteadyClock::time_point started_;
    AppLogger log_{"Quenval.投影"};
    std::shared_ptr<ProjectionRepository> repo_;
    std::shared_ptr<ProjectionCoordinator> coordinator_;
    std::shared_ptr<FactsCache> factsCache_;
    std::shared_ptr<LoadedCache> loadedCache_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<AccountRepository> accountRepository_;
    std::shared_ptr<FxService> fx_;
    std::shared_ptr<FxService> earlyFx_;  // the one that wrote the launch's pairs ahead

    QFuture<std::vector<AccountRecord>> accountsFuture_;
    QFuture<std::vector<AssetRecord>> assetsFuture_;
    QFuture<ActivityRows> activitiesFuture_;
    QFuture<QuoteRows> quotesFuture_;
    QFuture<std::string> baseFuture_;
    QFuture<std::shared_ptr<FxService>> fxFuture_;
    QFuture<std::shared_ptr<const HoldingsData>> holdingsFuture_;
    std::vector<std::string> displayCurrencies_;
    std::vector<std::string> fxCodes_;

    std::optional<QFuture<AheadChecks>> markersAhead_;
    enum class Ahead { none, pending, served, declined };
    Ahead ahead_ = Ahead::none;
    bool resumeAfterAhead_ = false;

    RunInputs in_;
    std::string todayKey_;
    std::shared_ptr<const CachedProjection> cached_;
    std::chrono::microseconds cacheLoad_{0};
    std::vector<ProjectionMarker> markers_;
    std::shared_ptr<const AssetHolders> holders_;
    std::shared_ptr<const HoldersByAsset> plannerHolders_;
    std::vector<std::string> accountIds_;
    MarkerProjectionPlan plan_;
    std::string signature_;
    std::string factsKey_;

    bool incremental_ = false;
    std::vector<std::string> runAccounts_;
    std::shared_ptr<const std::vector<TransferLeg>> legs_;
    InsertionOrderedMap<LocalDate> seededFor_;
    std::unordered_map<std::string, std::optional<KeyframeSeed>> seeds_;
    InsertionOrderedMap<AccountState> seedStates_;
    InsertionOrderedMap<LocalDate> startDates_;
    ResultPtr runResult_;
    std::int64_t generation_ = 0;
    std::chrono::microseconds executeTime_{0};
    std::chrono::microseconds mergeTime_{0};
    std::chrono::microseconds augmentTime_{0};
    std::chrono::microseconds seedTime_{0};
    SteadyClock::time_point seedStart_;
    bool seeding_ = false;
    std::optional<QFuture<FactsPtr>> factsAhead_;
    std::optional<QFuture<std::shared_ptr<const KeyframeMap>>> keyframesCopy_;
    std::optional<QFuture<std::shared_ptr<const EncodedKeyframes>>> keyframeTexts_;
    // A refold's stored rows, read on the database thread while its kernel runs.
    std::shared_ptr<PartialWriteReadAhead> readAhead_;
    std::shared_ptr<EarlyRequest> earlyRequest_;
    // A full run's request, made while it plans (see plan).
    std::optional<QFuture<KernelRequestPtr>> fullRequestAhead_;
    std::optional<QFuture<std::shared_ptr<const std::string>>> textAhead_;
    std::optional<QFuture<std::shared_ptr<LedgerAhead>>> ledgerAhead_;
    bool servedEarly_ = false;
    std::chrono::microseconds servedAt_{0};
    std::shared_ptr<std::atomic<bool>> landed_;  // whether the last write landed
    std::shared_ptr<bool> consumeOnClose_;       // markers still to consume behind the write if the run goes
    bool markersCurrent_ = false;                // the inputs held every write the markers stand for
    std::string revalueMarks_;  // when each step of a revaluation ended, for its log line
};

}  // namespace
}  // namespace qv::kernel_run

namespace qv {

QFuture<std::shared_ptr<const KernelResult>> startKernelRun(Ref& ref) {
    return std::make_shared<kernel_run::KernelRun>(ref)->start();
}

}  // namespace qv
