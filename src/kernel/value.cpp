#include "kernel/value.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "core/memory/bulk_memory.h"
#include "core/money/currency_rules.h"
#include "core/text/number_text.h"
#include "kernel/fixed_day_series.h"
#include "kernel/kernel_decimal.h"
#include "kernel/surfaces.h"
#include "kernel/text_map.h"

namespace qv {

namespace {

// Equality of two decimals without a call for values held inline: they are held reduced, so equal
// values have equal unscaled integers and scales.
inline bool sameDecimal(const Decimal& a, const Decimal& b) {
    __int128 x;
    __int128 y;
    if (a.unscaled128(x) && b.unscaled128(y)) return x == y && a.scale() == b.scale();
    return a == b;
}

// a + b + carry on one word, and the carry out.
[[gnu::always_inline]] inline unsigned char addCarry(unsigned char carry, std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t& out) {
#if defined(__x86_64__)
    unsigned long long sum;
    carry = _addcarry_u64(carry, a, b, &sum);
    out = sum;
    return carry;
#else
    const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + carry;
    out = static_cast<std::uint64_t>(sum);
    return static_cast<unsigned char>(sum >> 64);
#endif
}

// a × b on two words: the low one, and the high one in `high`. As assembly on x86-64, where the
// compiler kept 128-bit products of a loop in memory.
[[gnu::always_inline]] inline std::uint64_t multiplyWords(std::uint64_t a, std::uint64_t b, std::uint64_t& high) {
#if defined(__x86_64__)
    std::uint64_t low;
    asm("mulq %[b]" : "=a"(low), "=d"(high) : "a"(a), [b] "rm"(b) : "cc");
    return low;
#else
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    high = static_cast<std::uint64_t>(p >> 64);
    return static_cast<std::uint64_t>(p);
#endif
}

// Rates handed out by the rate tables: one entry never changes, so the same address is the same rate.
inline bool sameRate(const Decimal* a, const Decimal* b) {
    return a == b || (a != nullptr && b != nullptr && sameDecimal(*a, *b));
}

template <class Map>
std::vector<const ValuationSeries*> seriesPointers(const Map& accountSeries) {
    std::vector<const ValuationSeries*> all;
    all.reserve(accountSeries.size());
    for (const auto& [id, s] : accountSeries) all.push_back(&s);
    return all;
}

constexpr std::size_t kFlowSlice = 200;
constexpr std::size_t kSnapshotSlice = 20;
constexpr std::size_t kScopeSlice = 50;
constexpr std::int64_t kStaleQuoteDays = 7;
constexpr std::size_t kQuoteLookahead = 4;

const Decimal& one() {
    static const Decimal value(1);
    return value;
}

// normalizeKernelDecimal, without a call for an inline value of 12 places or fewer: it stays, unless
// it is dust (|u| <= 10^(s-8) at s places; never below 8).
inline Decimal N(const Decimal& value) {
    __int128 u;
    const std::int32_t s = value.scale();
    if (value.unscaled128(u) && s <= kKernelScale) {
        if (s < 8) return value;
        const unsigned __int128 m = u < 0 ? -static_cast<unsigned __int128>(u) : static_cast<unsigned __int128>(u);
        return m <= kernel_detail::kPow10[static_cast<std::size_t>(s - 8)] ? Decimal() : value;
    }
    return normalizeKernelDecimal(value);
}

// A minor-unit amount (pence, cents) in its major unit, as toMajorUnits gives it, with the currency's
// rule looked up once by the caller.
Decimal inMajorUnits(const Decimal& amount, const Decimal& minorPerMajor) {
    return divideDecimal(amount, minorPerMajor, kInverseRateScale);
}

int severity(ValueStatus status) {
    switch (status) {
    case ValueStatus::complete:
        return 0;
    case ValueStatus::partialUnpriced:
        return 1;
    case ValueStatus::unavailable:
        return 2;
    }
    return 2;
}

ValueStatus worse(ValueStatus a, ValueStatus b) {
    return severity(b) > severity(a) ? b : a;
}

bool flowsIn(ActivityType type) {
    return type == ActivityType::deposit || type == ActivityType::transferIn || type == ActivityType::credit;
}

// Account id → epoch day → flow.
using FlowTable = TextMap<std::unordered_map<std::int64_t, DailyFlow>>;

void addFlow(FlowTable& table, const std::string& accountId, std::int64_t day, const DailyFlow& flow) {
    auto& days = table[accountId];
    auto [it, inserted] = days.try_emplace(day, flow);
    if (!inserted) it->second = it->second.combine(flow);
}

// A pair's integer rates r split by 10^k as r = q × 10^k + m: a product x × r rounded by k places is
// x × q plus x × m rounded by k places, each on one word while x × (q + 1) and x × 10^k stay below
// 2^63. Days without a ready rate have q = kNotReady.
struct RateParts {
    std::vector<std::int64_t> quotients;
    std::vector<std::uint64_t> remainders;
    std::int64_t maxQuotient = 0;
};

// The rates of one currency pair by day over the snapshots' days, looked up for all of them at once
// when the pair is first asked for: the threads that value accounts side by side share them, since
// every account has the same days.
struct PairRates {
    std::string from;
    std::string to;
    std::int64_t firstDay = 0;
    std::size_t days = 0;
    std::once_flag filled;
    FxDayRates rates;  // an entry never moves, so its address stands for its value
    // The same rates as integers for the positions' plain path, made once for every day.
    std::once_flag fixedOnce;
    FixedDaySeries fixed;
    // Those integers split by 10^k (k = 1..19), for products rounded by k places: see RateParts.
    std::array<std::once_flag, 20> partsOnce;
    std::array<RateParts, 20> parts;
};

// An asset's unit value by day over the snapshots' days, for positions in one currency: the close
// of the latest quote in its major unit × the split factor × the contract multiplier. Days without a
// fresh quote in that currency are absent: the exact path values them and raises what they call for.
struct UnitSeries {
    std::once_flag once;
    FixedDaySeries fixed;
};

// The unit series of an asset for positions in its quote currency (by canonical code).
struct AssetUnits {
    std::string canonical;
    UnitSeries series;
};

struct RateTables {
    std::mutex mutex;  // guards the lists; a pair or a unit series never moves once made
    std::vector<std::unique_ptr<PairRates>> pairs;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<UnitSeries>> units;  // by asset, currency
    std::optional<std::pair<std::int64_t, std::size_t>> daySpan;  // first snapshot day, days
    // Made before the threads start and only read while they run, so found without the lock: every
    // slot's new holding asks for its series, and the threads queued on the lock for it.
    std::unordered_map<const KernelAsset*, AssetUnits> byAsset;
};

class Valuer {
public:
    Valuer(const ValueRequest& request, YieldingKernelScheduler& scheduler, const KernelProgressCallback& onProgress,
           bool asyncForm, RateTables* sharedRates = nullptr)
        : request_(request),
          asyncForm_(asyncForm),
          facts_(*request.facts),
          ledger_(*request.ledger),
          bundle_(*request.bundle),
          surfaces_(*request.surfaces),
          includeHoldings_(request.includeHoldings && !asyncForm),
          scheduler_(scheduler),
          onProgress_(onProgress),
          base_(facts_.policy.baseCurrency),
          rates_(sharedRates != nullptr ? *sharedRates : ownTables_) {}

    ValueBundle run() {
        FlowTable accountFlows;
        FlowTable portfolioFlows;
        std::vector<AccountJob> jobs;
        jobs.reserve(facts_.accounts.size());
        std::size_t accountDays = 0;
        for (const auto& [id, account] : facts_.accounts) {
            AccountJob job{&id, &account, {}, {}, false};
            const bool legsOnly = request_.legAccounts != nullptr && request_.legAccounts->contains(id);
            if (!account.isArchived && !account.accountingIssue && !legsOnly &&
                (account.trackingMode != KernelTrackingMode::holdings || includeHoldings_)) {
                job.valued = true;
                if (const auto* snapshots = bundle_.accountSnapshots.find(id)) accountDays += snapshots->size();
            }
            jobs.push_back(std::move(job));
        }
        const int threads = threadCount(jobs, accountDays);
        if (threads <= 1) {
            buildFlows(&accountFlows, &portfolioFlows);
            Valuer worker(request_, scheduler_, onProgress_, asyncForm_, &rates_);
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                reportProgress(onProgress_, KernelStage::value, static_cast<int>(i), static_cast<int>(jobs.size()));
                if (jobs[i].valued) worker.valueAccount(jobs[i], accountFlows);
            }
        } else {
            valueInParallel(jobs, accountFlows, portfolioFlows, threads);
        }
        ValueBundle out;
        for (AccountJob& job : jobs) {
            if (!job.valued) continue;
            diagnostics_.insert(diagnostics_.end(), std::make_move_iterator(job.diagnostics.begin()),
                                std::make_move_iterator(job.diagnostics.end()));
            out.accountSeries.put(*job.id, std::move(job.series));
        }
        const int n = static_cast<int>(jobs.size());
        reportProgress(onProgress_, KernelStage::value, n, n);
        out.scope = aggregateScope(seriesPointers(out.accountSeries), flatten(portfolioFlows));
        out.diagnostics = std::move(diagnostics_);
        return out;
    }

    // The "@scope" series of account series valued elsewhere, with the portfolio-level flows of their days.
    ValuationSeries scopeOf(const std::vector<const ValuationSeries*>& accountSeries) {
        for (const ValuationSeries* series : accountSeries) {
            if (!series->points.empty() && (!flowsFrom_ || series->points.front().date < *flowsFrom_))
                flowsFrom_ = series->points.front().date;
        }
        FlowTable portfolioFlows;
        if (flowsFrom_) buildFlows(nullptr, &portfolioFlows);
        ValuationSeries scope = aggregateScope(accountSeries, flatten(portfolioFlows));
        scope.diagnostics.clear();
        return scope;
    }

    // The portfolio-level flows of the facts' accounts (or of `only`), each from its day in `from` on.
    PortfolioFlowShares sharesOf(const std::set<std::string>* only, const InsertionOrderedMap<LocalDate>* from) {
        std::unordered_map<std::string, std::vector<std::uint32_t>> scratch;
        const auto& byAccount = indexedEvents(ledger_, scratch);
        std::vector<std::uint32_t> events;
        for (const auto& [id, account] : facts_.accounts) {
            if (only != nullptr && !only->contains(id)) continue;
            auto list = byAccount.find(id);
            if (list == byAccount.end()) continue;
            auto first = list->second.begin();
            if (const LocalDate* start = from != nullptr ? from->find(id) : nullptr) {
                first = std::partition_point(first, list->second.end(),
                                             [&](std::uint32_t i) { return ledger_.events[i].date < *start; });
            }
            events.insert(events.end(), first, list->second.end());
        }
        // In ledger order, as a run adds them.
        std::sort(events.begin(), events.end());
        PortfolioFlowShares out;
        for (std::uint32_t i : events) flowsOf(ledger_.events[i], nullptr, &out.byAccount, nullptr);
        return out;
    }

private:
    // One account's share of the run: its series and the diagnostics raised while valuing it.
    struct AccountJob {
        const std::string* id = nullptr;
        const KernelAccount* account = nullptr;
        ValuationSeries series;
        std::vector<KernelDiagnostic> diagnostics;
        bool valued = false;
    };

    int threadCount(const std::vector<AccountJob>& jobs, std::size_t accountDays) const {
        if (asyncForm_) return 1;  // the cooperative form stays on its thread
        int valued = 0;
        for (const AccountJob& job : jobs) valued += job.valued ? 1 : 0;
        int wanted = request_.maxThreads;
        if (wanted <= 0) {
            // Threads pay off only on long histories.
            constexpr std::size_t kParallelAccountDays = 4096;
            wanted = accountDays < kParallelAccountDays ? 1 : static_cast<int>(std::thread::hardware_concurrency());
        }
        return std::max(1, std::min(wanted, valued));
    }

    // Accounts are independent: each worker values whole accounts with caches of its own (but for
    // the rate tables), and the calling thread reports progress in account order as they finish.
    // The calling thread works the flows out meanwhile: a worker needs them only for its account's
    // points, after the walk over its positions.
    void valueInParallel(std::vector<AccountJob>& jobs, FlowTable& accountFlows, FlowTable& portfolioFlows,
                         int threads) {
        // The split table fills on first use; fill it before it is shared.
        surfaces_.splitPriceFactor(std::string_view(), LocalDate());
        daySpan();
        // The points' storage is taken here, from the calling thread's heap: taken by the workers, it
        // lay in their heaps, which handed its pages back when the result was freed, and the next
        // run's workers faulted them in again.
        for (AccountJob& job : jobs) {
            if (!job.valued) continue;
            if (const auto* snapshots = bundle_.accountSnapshots.find(*job.id))
                job.series.points.reserve(snapshots->size());
        }
        // Every asset's unit series in its quote currency, looked up without the lock from here on.
        rates_.byAsset.reserve(facts_.assets.size());
        for (const auto& [id, asset] : facts_.assets)
            rates_.byAsset.try_emplace(&asset).first->second.canonical = currencyInfo(asset.quoteCurrency).canonical;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable finished;
        std::vector<char> done(jobs.size(), 0);
        bool flowsReady = false;
        std::exception_ptr failure;
        auto work = [&] {
            YieldingKernelScheduler synchronous;
            Valuer worker(request_, synchronous, onProgress_, false, &rates_);
            worker.awaitFlows_ = [&] {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return flowsReady; });
            };
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= jobs.size()) return;
                try {
                    if (jobs[i].valued && !stop.load()) worker.valueAccount(jobs[i], accountFlows);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!failure) failure = std::current_exception();
                    stop.store(true);
                }
                {
                    std::lock_guard lock(mutex);
                    done[i] = 1;
                }
                finished.notify_all();
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        const int n = static_cast<int>(jobs.size());
        // The stage has begun: its first report comes before the flows, not once they are done.
        reportProgress(onProgress_, KernelStage::value, 0, n);
        std::exception_ptr flowFailure;
        try {
            buildFlows(&accountFlows, &portfolioFlows);
        } catch (...) {
            flowFailure = std::current_exception();
            stop.store(true);
        }
        {
            std::lock_guard lock(mutex);
            flowsReady = true;
        }
        finished.notify_all();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (i > 0) reportProgress(onProgress_, KernelStage::value, static_cast<int>(i), n);
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[i] != 0; });
        }
        for (std::thread& t : pool) t.join();
        if (flowFailure) std::rethrow_exception(flowFailure);
        if (failure) std::rethrow_exception(failure);
    }

    void valueAccount(AccountJob& job, const FlowTable& accountFlows) {
        const KernelAccount& account = *job.account;
        const std::string& id = *job.id;
        slots_.clear();
        preparedCash_ = PreparedBalances();
        preparedLiabilities_ = PreparedBalances();
        ValuationSeries& series = job.series;
        series.scopeId = id;
        series.currency = account.currency;
        if (const auto* snapshots = bundle_.accountSnapshots.find(id)) {
            if (!asyncForm_) {
                valueBySlot(account, *snapshots, accountFlows, id, series.points);
                job.diagnostics = std::move(diagnostics_);
                diagnostics_.clear();
                return;
            }
            const auto* flows = findIn(accountFlows, id);
            // The cooperative form walks day by day, so that it can yield between days.
            series.points.reserve(snapshots->size());
            prepareBulkCapacity(series.points);
            for (std::size_t s = 0; s < snapshots->size(); ++s) {
                if (s >= 1 && (s + 1) % kSnapshotSlice == 0) scheduler_.checkpoint();
                const DailyAccountSnapshot& snapshot = (*snapshots)[s];
                DailyFlow flow;
                if (flows != nullptr) {
                    auto f = flows->find(snapshot.date.epochDay());
                    if (f != flows->end()) flow = f->second;
                }
                // Made in place: a point is large, and there is one per account day.
                valueDay(account, flow, snapshot, series.points.emplace_back());
            }
        }
        job.diagnostics = std::move(diagnostics_);
        diagnostics_.clear();
    }

    // ---- flows ----

    // The flows of the account level, of the portfolio level, or of both in one walk over the events
    // (an event's value is worked out once for both). The diagnostics are those of a walk per level,
    // the account level's first.
    void buildFlows(FlowTable* account, FlowTable* portfolio) {
        const std::vector<std::uint32_t>& events = flowEvents();
        std::vector<KernelDiagnostic> portfolioDiagnostics;
        for (std::size_t i = 0; i < events.size(); ++i) {
            flowsOf(ledger_.events[events[i]], account, portfolio,
                    account != nullptr && portfolio != nullptr ? &portfolioDiagnostics : nullptr);
            if ((i + 1) % kFlowSlice == 0 || i + 1 == events.size()) scheduler_.checkpoint();
        }
        diagnostics_.insert(diagnostics_.end(), std::make_move_iterator(portfolioDiagnostics.begin()),
                            std::make_move_iterator(portfolioDiagnostics.end()));
    }

    // The events of the facts' accounts in ledger order (every event of a ledger compiled from the
    // facts), read through the ledger's index so that a run over few accounts stays small.
    const std::vector<std::uint32_t>& flowEvents() {
        if (flowEvents_) return *flowEvents_;
        std::unordered_map<std::string, std::vector<std::uint32_t>> scratch;
        const auto& byAccount = indexedEvents(ledger_, scratch);
        flowEvents_.emplace();
        // Flows count only on days with a snapshot: events before the earliest snapshot of the
        // bundle (the replayed range of an incremental run) are not read.
        std::optional<LocalDate> earliest = flowsFrom_;
        for (const auto& [id, snapshots] : bundle_.accountSnapshots) {
            if (!snapshots.empty() && (!earliest || snapshots.front().date < *earliest))
                earliest = snapshots.front().date;
        }
        if (!earliest) return *flowEvents_;
        for (const auto& [id, account] : facts_.accounts) {
            auto events = byAccount.find(id);
            if (events == byAccount.end()) continue;
            auto first = std::partition_point(events->second.begin(), events->second.end(),
                                              [&](std::uint32_t i) { return ledger_.events[i].date < *earliest; });
            flowEvents_->insert(flowEvents_->end(), first, events->second.end());
        }
        std::sort(flowEvents_->begin(), flowEvents_->end());
        return *flowEvents_;
    }

    // The event's flow into the tables of the levels given (null for a level not asked); the
    // portfolio level's diagnostics go aside when asked for both.
    void flowsOf(const EconomicEvent& e, FlowTable* account, FlowTable* portfolio,
                 std::vector<KernelDiagnostic>* portfolioDiagnostics) {
        const EventFlow& f = e.flow();
        if (e.ignored || f.boundary == FlowBoundary::none) return;
        if (e.pairId) {
            const TransferPair* pair = ledger_.findPair(*e.pairId);
            if (pair != nullptr && pair->sameAccountExchange) return;
        }
        const std::int64_t day = e.date.epochDay();
        auto add = [&](const DailyFlow& flow) {
            if (account != nullptr) addFlow(*account, e.accountId, day, flow);
            if (portfolio != nullptr) addFlow(*portfolio, e.accountId, day, flow);
        };
        if (f.boundary == FlowBoundary::unknown) {
            add(DailyFlow{std::nullopt, std::nullopt, FlowSource::unknownBoundaryTransfer});
            return;
        }
        if (f.boundary == FlowBoundary::internalTransfer) portfolio = nullptr;
        if (account == nullptr && portfolio == nullptr) return;
        Decimal value;
        FlowSource source = FlowSource::noFlow;
        switch (f.valueKind) {
        case FlowValueKind::cash: {
            const Decimal amount = f.cashAmount.value_or(Decimal());
            if (e.currency == base_) {
                value = N(amount);
                source = FlowSource::cashAmount;
            } else if (const Decimal* rate = dayRate(e.currency, base_, e.date)) {
                value = N(amount * *rate);
                source = FlowSource::cashAmount;
            } else {
                const KernelDiagnostic missing =
                    KernelDiagnostic::make(DiagnosticCode::missingFx, DiagnosticSeverity::warning,
                                           "活动 " + e.activityId + " 缺少现金流折算汇率，收益计算将不可用",
                                           {.activityId = e.activityId, .accountId = e.accountId, .date = e.date});
                if (account != nullptr) diagnostics_.push_back(missing);
                if (portfolio != nullptr)
                    (portfolioDiagnostics != nullptr ? *portfolioDiagnostics : diagnostics_).push_back(missing);
                source = FlowSource::unknown;
            }
            break;
        }
        case FlowValueKind::securityAtMarket:
            source = securityFlow(e, value);
            break;
        case FlowValueKind::none:
            break;
        }
        if (source == FlowSource::unknown) {
            add(DailyFlow{std::nullopt, std::nullopt, source});
            return;
        }
        if (flowsIn(e.type)) {
            add(DailyFlow{value, Decimal(), source});
        } else {
            add(DailyFlow{Decimal(), value, source});
        }
    }

    FlowSource securityFlow(const EconomicEvent& e, Decimal& value) {
        const EventFlow& f = e.flow();
        FlowSource source = FlowSource::noFlow;
        const KernelAsset* asset = f.assetId ? facts_.assets.find(*f.assetId) : nullptr;
        const QuoteObservation* quote = asset ? surfaces_.quotes.latestOnOrBefore(asset->id, e.date) : nullptr;
        if (asset != nullptr && quote != nullptr) {
            // Currency rules upper-case through ICU: looked up once per code.
            const std::string& assetCurrency = currencyInfo(asset->quoteCurrency).canonical;
            const CurrencyInfo& closeRules = currencyInfo(quote->currency.view());
            const Decimal major =
                closeRules.minorUnit ? inMajorUnits(quote->close, closeRules.minorPerMajor) : quote->close;
            Decimal v = major * f.quantity.value_or(Decimal()) * surfaces_.splitPriceFactor(asset->id, e.date) *
                        asset->contractMultiplier();
            const std::string& quoteCurrency = closeRules.canonical;
            if (quoteCurrency != assetCurrency) {
                auto converted = surfaces_.fx.convert(v, quoteCurrency, assetCurrency, e.date);
                v = converted ? *converted : Decimal();
            }
            if (auto inBase = convert(v, assetCurrency, base_, e.date)) {
                value = *inBase;
                source = FlowSource::securityAtMarket;
            } else {
                value = Decimal();
                source = FlowSource::unknown;
            }
        }
        if (value.isZero() && f.bookBasis) {
            if (auto fallback = convert(*f.bookBasis, e.currency, base_, e.date)) {
                value = *fallback;
                source = FlowSource::costBasisFallback;
            }
        }
        return source == FlowSource::noFlow ? FlowSource::unknown : source;
    }

    std::optional<Decimal> convert(const Decimal& amount, const std::string& from, const std::string& to,
                                   LocalDate day) const {
        if (from == to) return N(amount);
        return surfaces_.fx.convert(amount, from, to, day);
    }

    static std::map<std::int64_t, DailyFlow> flatten(const FlowTable& table) {
        std::map<std::int64_t, DailyFlow> out;
        for (const auto& [account, days] : table) {
            for (const auto& [day, flow] : days) {
                auto [it, inserted] = out.try_emplace(day, flow);
                if (!inserted) it->second = it->second.combine(flow);
            }
        }
        return out;
    }

    // ---- caches of one account's valuation ----

    // A value ready to be summed: at 12 places on 128 bits when it fits, else as it came.
    struct Amount {
        __int128 aligned = 0;
        bool isAligned = true;
        UnscaledDecimal unscaled;
        bool fits = true;
        Decimal wide;

        void set(const UnscaledDecimal& u) {
            unscaled = u;
            fits = true;
            isAligned = KernelScaleSum::align(u, aligned);
        }
        void setWide(Decimal d) {
            wide = std::move(d);
            fits = false;
            isAligned = false;
        }
        void addTo(KernelScaleSum& sum) const {
            if (isAligned)
                sum.addAligned(aligned);
            else if (fits)
                sum.add(unscaled);
            else
                sum.add(wide);
        }
    };

    // What does not change from day to day for one position slot of the account's books.
    struct PriceCache {
        const QuoteObservation* quote = nullptr;
        Decimal major;          // the close in its major unit
        SharedText currency;    // the close's currency
        std::string canonical;  // and its canonical code
        bool inPositionCurrency = false;  // the canonical code is the position's
        bool minorUnit = false;
        Decimal minorPerMajor{1};
    };
    // A position's value and cost in the account currency, kept while what they come from holds: on
    // weekends and holidays nothing moves, and the cost moves only with the holding or the rate.
    // The unit price and the split factor are known by stamps that move whenever they are worked out
    // again: comparing them as decimals every day cost more than the rest of a memo hit.
    // Rates are known by the address of a day's entry in the rate tables (which never moves) and, when
    // that differs, by value: most days bring a new rate, so a memo holds the value and the cost in
    // the position currency, and only their conversion is worked out again.
    struct ValueMemo {
        // The holding × unit price × split factor × multiplier, exact.
        const PositionSnapshot* entry = nullptr;
        const QuoteObservation* quote = nullptr;
        bool unitConverted = false;
        std::uint64_t unitStamp = 0;
        std::uint64_t splitStamp = 0;
        std::uint64_t productStamp = 0;  // moves whenever the product is worked out
        UnscaledDecimal product;
        bool productFits = true;
        Decimal wideProduct;
        // The value in the account currency: the product at the rate, normalised.
        std::uint64_t valueStamp = 0;  // the productStamp it was worked out from
        bool hasRate = false;
        const Decimal* rate = nullptr;
        Amount value;
        const PositionSnapshot* costEntry = nullptr;
        Decimal costMajor;  // the entry's cost basis in the position's major unit
        bool costReady = false;
        bool costHasRate = false;
        const Decimal* costRate = nullptr;
        Amount cost;
    };
    struct SlotCache {
        const PositionSnapshot* entry = nullptr;  // the entry last seen, known to match
        ValueMemo memo;
        bool ready = false;
        std::string assetId;
        std::string currency;
        const KernelAsset* asset = nullptr;
        std::string canonical;  // of the position currency
        bool inAccountCurrency = false;  // the canonical code is the account's
        bool minorUnit = false;
        Decimal minorPerMajor{1};
        bool placeholder = false;
        Decimal multiplier{1};
        bool multiplierIsOne = true;
        const QuoteObservation* quotesBegin = nullptr;
        const std::int32_t* days = nullptr;  // of the asset's quotes
        std::size_t count = 0;
        std::size_t cursor = 0;  // the first quote after the last day asked
        bool alternative = false;
        PriceCache price;
        PairRates* unitRates = nullptr;  // from the close's currency to the position's; reset when that moves
        const QuoteObservation* convertedQuote = nullptr;
        const Decimal* convertedRate = nullptr;  // a day's entry of unitRates, which never moves
        Decimal converted;                       // the close of convertedQuote in the position currency
        std::uint64_t convertedStamp = 0;        // moves whenever `converted` is worked out
        PairRates* toAccountRates = nullptr;     // from the position currency to the account's
        Decimal splitFactor{1};
        bool splitIsOne = true;
        std::uint64_t splitStamp = 0;  // moves whenever the factor is looked up again
        std::int64_t splitFrom = 1;  // the factor holds for days in [splitFrom, splitUntil)
        std::int64_t splitUntil = 0;
        // The series the plain path values the slot's holdings from (see fastDay).
        bool seriesReady = false;
        const FixedDaySeries* unitSeries = nullptr;
        const FixedDaySeries* rateSeries = nullptr;  // null in the account currency

        // The latest quote on or before the day. Days mostly come in ascending order, so a cursor
        // walks the asset's compact day array.
        [[gnu::always_inline]] const QuoteObservation* quoteOn(LocalDate day) {
            const std::int32_t d = static_cast<std::int32_t>(day.epochDay());
            if (cursor != 0 && days[cursor - 1] > d) cursor = 0;
            while (cursor < count && days[cursor] <= d) ++cursor;
            if (cursor + kQuoteLookahead < count) {
                // The walk reads the slot's quotes one after the other, a few days apart: ask for the
                // memory of a quote some days ahead, so that the walk does not wait on it then.
                const auto* next = reinterpret_cast<const char*>(quotesBegin + cursor + kQuoteLookahead);
                __builtin_prefetch(next);
                __builtin_prefetch(next + sizeof(QuoteObservation) - 1);
                __builtin_prefetch(days + cursor + kQuoteLookahead);
            }
            return cursor == 0 ? nullptr : quotesBegin + (cursor - 1);
        }
        // The epoch day of the quote last returned by quoteOn.
        std::int64_t quoteDay() const { return days[cursor - 1]; }
        [[gnu::always_inline]] const PriceCache& priceOf(const QuoteObservation* quote) {
            if (price.quote != quote) newPrice(quote);
            return price;
        }
        [[gnu::noinline]] void newPrice(const QuoteObservation* quote) {
            {
                price.quote = quote;
                // Currency rules upper-case through ICU: worked out once per quote currency.
                if (!(quote->currency == price.currency)) {
                    price.currency = quote->currency;
                    price.canonical = normalizeCurrencyCode(quote->currency.view());
                    unitRates = nullptr;
                    price.inPositionCurrency = price.canonical == canonical;
                    price.minorUnit = isMinorUnit(quote->currency.view());
                    price.minorPerMajor = Decimal(minorUnitMultiplier(quote->currency.view()));
                }
                price.major = price.minorUnit ? inMajorUnits(quote->close, price.minorPerMajor) : quote->close;
            }
        }
        [[gnu::always_inline]] const Decimal& splitFactorOn(LocalDate day, const ResolvedSurfaces& surfaces) {
            const std::int64_t d = day.epochDay();
            if (d < splitFrom || d >= splitUntil) newSplitFactor(d, day, surfaces);
            return splitFactor;
        }
        [[gnu::noinline]] void newSplitFactor(std::int64_t d, LocalDate day, const ResolvedSurfaces& surfaces) {
            {
                splitFactor = surfaces.splitPriceFactor(assetId, day);
                splitIsOne = splitFactor == one();
                ++splitStamp;
                // The factor changes only on the asset's adjusted split days.
                splitFrom = d;
                splitUntil = d + 1;
                bool ahead = false;
                for (const SplitEvent& split : surfaces.adjustedSplits) {
                    if (split.assetId != assetId) continue;
                    const std::int64_t sd = split.date.epochDay();
                    if (sd > d && (!ahead || sd < splitUntil)) {
                        splitUntil = sd;
                        ahead = true;
                    }
                }
                // With no split day ahead the factor holds from here on.
                if (!ahead) splitUntil = std::numeric_limits<std::int64_t>::max();
            }
        }
    };

    struct CurrencyInfo {
        std::string canonical;
        bool minorUnit = false;
        Decimal minorPerMajor{1};
        // The rates into the currency of the account last valued (known by the address of its code).
        const std::string* ratesInto = nullptr;
        PairRates* rates = nullptr;
    };
    PairRates& ratesInto(CurrencyInfo& info, const std::string& accountCurrency) {
        if (info.ratesInto != &accountCurrency) {
            info.rates = &pairRates(info.canonical, accountCurrency);
            info.ratesInto = &accountCurrency;
        }
        return *info.rates;
    }

    // Currency rules of a code, worked out once per run.
    CurrencyInfo& currencyInfo(std::string_view code) {
        auto it = currencies_.find(code);
        if (it == currencies_.end()) {
            it = currencies_
                     .emplace(std::string(code), CurrencyInfo{normalizeCurrencyCode(code), isMinorUnit(code),
                                                              Decimal(minorUnitMultiplier(code))})
                     .first;
        }
        return it->second;
    }

    [[gnu::always_inline]] SlotCache& slotFor(std::size_t slot, const PositionSnapshot& p,
                                              const std::string& accountCurrency) {
        SlotCache& c = slots_[slot];
        if (c.entry == &p) return c;
        return newSlotEntry(c, p, accountCurrency);
    }
    [[gnu::noinline]] SlotCache& newSlotEntry(SlotCache& c, const PositionSnapshot& p,
                                              const std::string& accountCurrency) {
        if (c.ready && c.assetId == p.assetId && c.currency == p.currency) {
            c.entry = &p;
            return c;
        }
        c = SlotCache();
        c.entry = &p;
        c.ready = true;
        c.assetId = p.assetId;
        c.currency = p.currency;
        c.asset = facts_.assets.find(p.assetId);
        const CurrencyInfo& info = currencyInfo(p.currency);
        c.canonical = info.canonical;
        c.inAccountCurrency = c.canonical == accountCurrency;
        c.minorUnit = info.minorUnit;
        c.minorPerMajor = info.minorPerMajor;
        if (c.asset != nullptr) {
            c.placeholder = isCashPlaceholderSymbol(c.asset->symbol);
            c.multiplier = c.asset->contractMultiplier();
            c.multiplierIsOne = c.multiplier == one();
            c.alternative = c.asset->isAlternative;
            const auto [begin, end] = surfaces_.quotes.observationsOf(p.assetId);
            if (begin != nullptr) {
                c.quotesBegin = begin;
                c.days = surfaces_.quotes.daysOf(begin);
                c.count = static_cast<std::size_t>(end - begin);
            }
        }
        return c;
    }

    PairRates& pairRates(const std::string& from, const std::string& to) {
        if (lastPair_ != nullptr && lastPair_->from == from && lastPair_->to == to) return *lastPair_;
        for (PairRates* pair : pairs_) {
            if (pair->from == from && pair->to == to) return *(lastPair_ = pair);
        }
        PairRates* pair = nullptr;
        {
            std::lock_guard lock(rates_.mutex);
            for (const auto& shared : rates_.pairs) {
                if (shared->from == from && shared->to == to) {
                    pair = shared.get();
                    break;
                }
            }
            if (pair == nullptr) {
                const std::pair<std::int64_t, std::size_t> span = daySpanLocked();
                auto made = std::make_unique<PairRates>();
                made->from = from;
                made->to = to;
                made->firstDay = span.first;
                made->days = span.second;
                rates_.pairs.push_back(std::move(made));
                pair = rates_.pairs.back().get();
            }
        }
        // Outside the tables' lock: other threads go on with other pairs meanwhile.
        std::call_once(pair->filled,
                       [&] { pair->rates = surfaces_.fx.ratesOver(pair->from, pair->to, pair->firstDay, pair->days); });
        pairs_.push_back(pair);
        return *(lastPair_ = pair);
    }

    // The first snapshot day of the bundle and the days from it to the last; with the tables' lock held.
    std::pair<std::int64_t, std::size_t> daySpanLocked() {
        if (!rates_.daySpan) {
            // Every valued day is a snapshot day.
            std::int64_t low = std::numeric_limits<std::int64_t>::max();
            std::int64_t high = std::numeric_limits<std::int64_t>::min();
            for (const auto& [id, snapshots] : bundle_.accountSnapshots) {
                if (snapshots.empty()) continue;
                low = std::min(low, snapshots.front().date.epochDay());
                high = std::max(high, snapshots.back().date.epochDay());
            }
            rates_.daySpan = low <= high ? std::make_pair(low, static_cast<std::size_t>(high - low + 1))
                                         : std::make_pair(std::int64_t{0}, std::size_t{0});
        }
        return *rates_.daySpan;
    }
    std::pair<std::int64_t, std::size_t> daySpan() {
        std::lock_guard lock(rates_.mutex);
        return daySpanLocked();
    }

    // The pair's rates as integers over the table's days, made by the first thread that asks.
    static const FixedDaySeries& fixedRates(PairRates& pair) {
        std::call_once(pair.fixedOnce, [&] {
            const FxDayRates& rates = pair.rates;
            FixedDaySeriesBuilder series(pair.firstDay, rates.size());
            for (std::size_t i = 0; i < rates.size();) {
                const std::uint32_t k = rates.index[i];
                std::size_t end = i + 1;
                while (end < rates.size() && rates.index[end] == k) ++end;
                if (k != FxDayRates::kNone) series.add(i, end, rates.values[k]);
                i = end;
            }
            pair.fixed = series.build();
        });
        return pair.fixed;
    }

    // The pair's integer rates split by 10^k, made by the first thread that asks.
    static const RateParts& rateParts(PairRates& pair, std::size_t k) {
        std::call_once(pair.partsOnce[k], [&] {
            const FixedDaySeries& rates = fixedRates(pair);
            const auto power = static_cast<std::int64_t>(kernel_detail::kPow10[k]);
            RateParts& parts = pair.parts[k];
            parts.quotients.resize(rates.size());
            parts.remainders.resize(rates.size());
            for (std::size_t i = 0; i < rates.size(); ++i) {
                const std::int64_t r = rates.values[i];
                // Only ready rates are 0 or more (a series of no rate below 0).
                const bool ready = rates.states[i] == FixedDaySeries::ready && r >= 0;
                parts.quotients[i] = ready ? r / power : FixedDaySeries::kNotReady;
                parts.remainders[i] = ready ? static_cast<std::uint64_t>(r % power) : 0;
                if (ready) parts.maxQuotient = std::max(parts.maxQuotient, r / power);
            }
        });
        return pair.parts[k];
    }

    // The unit series of the slot's asset for positions in the slot's currency, shared by the threads.
    const FixedDaySeries& unitSeries(const SlotCache& c) {
        UnitSeries* series = nullptr;
        std::pair<std::int64_t, std::size_t> span;
        if (auto it = rates_.byAsset.find(c.asset); it != rates_.byAsset.end() && it->second.canonical == c.canonical) {
            // The day span was fixed before the table was made.
            series = &it->second.series;
            span = *rates_.daySpan;
        } else {
            std::lock_guard lock(rates_.mutex);
            span = daySpanLocked();
            auto& slot = rates_.units[std::make_pair(c.assetId, c.canonical)];
            if (!slot) slot = std::make_unique<UnitSeries>();
            series = slot.get();
        }
        std::call_once(series->once, [&] { series->fixed = makeUnitSeries(c, span.first, span.second); });
        return series->fixed;
    }

    // Walked by quote rather than by day: a quote holds from its day up to the next quote's, while it
    // is fresh, and within that the unit changes only on the asset's adjusted split days.
    FixedDaySeries makeUnitSeries(const SlotCache& c, std::int64_t firstDay, std::size_t days) const {
        FixedDaySeriesBuilder series(firstDay, days);
        if (c.count == 0 || days == 0) return series.build();
        // At most a run per quote and split day: growing the list by doubling churns the threads' heaps.
        series.reserve(c.count + surfaces_.adjustedSplits.size());
        std::vector<std::int64_t> splitDays;
        for (const SplitEvent& split : surfaces_.adjustedSplits) {
            if (split.assetId == c.assetId) splitDays.push_back(split.date.epochDay());
        }
        std::sort(splitDays.begin(), splitDays.end());
        // The factor holds for days in [splitFrom, splitUntil).
        Decimal split(1);
        bool splitIsOne = true;
        std::int64_t splitFrom = 1;
        std::int64_t splitUntil = 0;
        auto splitOn = [&](std::int64_t d) {
            if (d >= splitFrom && d < splitUntil) return;
            split = surfaces_.splitPriceFactor(c.assetId, LocalDate::fromEpochDay(d));
            splitIsOne = split == one();
            const auto after = std::upper_bound(splitDays.begin(), splitDays.end(), d);
            splitUntil = after == splitDays.end() ? std::numeric_limits<std::int64_t>::max() : *after;
            splitFrom = after == splitDays.begin() ? std::numeric_limits<std::int64_t>::min() : *(after - 1);
        };
        SharedText currency;
        bool currencyKnown = false;
        bool sameCurrency = false;
        Decimal minorPerMajor(1);
        bool minorUnit = false;
        Decimal major;  // a close in a minor unit, in its major unit
        const std::int64_t endDay = firstDay + static_cast<std::int64_t>(days);
        // The first quote that reaches the span: the latest on or before its first day, else the first.
        std::size_t k = static_cast<std::size_t>(std::upper_bound(c.days, c.days + c.count, firstDay) - c.days);
        if (k > 0) --k;
        for (; k < c.count; ++k) {
            const std::int64_t quoteDay = c.days[k];
            if (quoteDay >= endDay) break;
            const std::int64_t from = std::max(quoteDay, firstDay);
            std::int64_t to = std::min(quoteDay + kStaleQuoteDays + 1, endDay);
            if (k + 1 < c.count) to = std::min<std::int64_t>(to, c.days[k + 1]);
            if (from >= to) continue;
            const QuoteObservation* quote = c.quotesBegin + k;
            if (!currencyKnown || !(quote->currency == currency)) {
                currency = quote->currency;
                currencyKnown = true;
                sameCurrency = normalizeCurrencyCode(quote->currency.view()) == c.canonical;
                minorUnit = isMinorUnit(quote->currency.view());
                minorPerMajor = Decimal(minorUnitMultiplier(quote->currency.view()));
            }
            if (!sameCurrency) continue;
            const Decimal* close = &quote->close;
            if (minorUnit) {
                major = inMajorUnits(quote->close, minorPerMajor);
                close = &major;
            }
            for (std::int64_t d = from; d < to;) {
                splitOn(d);
                const std::int64_t end = std::min(to, splitUntil);
                const auto first = static_cast<std::size_t>(d - firstDay);
                const auto last = static_cast<std::size_t>(end - firstDay);
                if (splitIsOne && c.multiplierIsOne) {
                    series.add(first, last, *close);
                } else {
                    Decimal v = *close;
                    if (!splitIsOne) v = v * split;
                    if (!c.multiplierIsOne) v = v * c.multiplier;
                    series.add(first, last, v);
                }
                d = end;
            }
        }
        return series.build();
    }

    // The day's rate between two currencies, or null without one.
    const Decimal* dayRate(PairRates& pair, LocalDate day) {
        const std::int64_t d = day.epochDay();
        const auto i = static_cast<std::size_t>(d - pair.firstDay);
        if (d < pair.firstDay || i >= pair.days) [[unlikely]]
            return ownRate(pair, day);
        const std::uint32_t k = pair.rates.index[i];
        return k == FxDayRates::kNone ? nullptr : &pair.rates.values[k];
    }
    // A rate this valuer keeps for itself: days beyond the table.
    const Decimal* ownRate(const PairRates& pair, LocalDate day) {
        auto it = privateRates_.find({&pair, day.epochDay()});
        if (it == privateRates_.end()) {
            it =
                privateRates_.emplace(std::make_pair(&pair, day.epochDay()), surfaces_.fx.rate(pair.from, pair.to, day))
                    .first;
        }
        return it->second ? &*it->second : nullptr;
    }
    const Decimal* dayRate(const std::string& from, const std::string& to, LocalDate day) {
        return dayRate(pairRates(from, to), day);
    }
    PairRates& unitRatesOf(SlotCache& c, const std::string& closeCurrency) {
        if (c.unitRates == nullptr) {
            c.unitRates = &pairRates(closeCurrency, c.canonical);
        }
        return *c.unitRates;
    }

    // ---- one account day ----

    void warn(DiagnosticCode code, std::string message, const KernelAccount& account, LocalDate day,
              const std::optional<std::string>& assetId = std::nullopt,
              DiagnosticSeverity level = DiagnosticSeverity::warning) {
        diagnostics_.push_back(KernelDiagnostic::make(code, level, std::move(message),
                                                      {.accountId = account.id, .assetId = assetId, .date = day}));
        if (ordering_) diagnosticKeys_.push_back(diagnosticKey_);
    }

    // What one account day adds up to while its balances and positions are valued. Sums are exact
    // whatever the order of scales: a running 128-bit integer gives what Decimal sums give.
    struct DayTotals {
        DecimalSum cash;
        DecimalSum liabilities;
        Decimal eligible;
        ValueStatus status = ValueStatus::complete;
        BasisStatus basis = BasisStatus::notApplicable;
    };

    // The day's sums of position values and costs, apart from the other totals: a walk by position
    // adds to them for every position and day, so they are kept small and side by side.
    struct PositionSums {
        KernelScaleSum positions;
        KernelScaleSum cost;
    };
    // The values and costs that the plain path adds for each day apart from PositionSums, each below
    // 2^96 and fewer than 2^30 of them a day (a day's slots): their sums stay within 128 bits, so they
    // are added without a check. Values of more than 12 places are summed as `fine`, at kFineScale.
    // One array each: a walk over a slot's days adds to one or two of them.
    struct WordSums {
        explicit WordSums(std::size_t days) : positions(days), cost(days), fine(days), costFine(days) {}
        std::vector<__int128> positions;
        std::vector<__int128> cost;
        std::vector<__int128> fine;
        std::vector<__int128> costFine;  // costs of more than 12 places, at kFineScale
    };
    // One day's position values of them.
    struct DayWords {
        __int128 positions = 0;
        __int128 fine = 0;
    };
    static constexpr std::int32_t kFineScale = 18;
    // Position values of more than 12 places from the plain path, summed at their own scale: holdings
    // of many places give such a value every day, and summing them as decimals cost more than the rest
    // of the day. Apart from PositionSums, which stays one cache line.
    struct AsideSum {
        __int128 sum = 0;
        std::int32_t scale = 0;
        bool used = false;
    };
    // The day's sum of position values, with what was summed aside.
    static Decimal positionsValue(const PositionSums& sums, const AsideSum* aside, const DayWords* words = nullptr) {
        __int128 total;
        if ((aside == nullptr || !aside->used) && sums.positions.inlineSum(total)) {
            // Summed as one integer: the Decimal sum is exact, so it is the same value.
            __int128 at12;
            const __int128 plain = words != nullptr ? words->positions : 0;
            const __int128 fine = words != nullptr ? words->fine : 0;
            if (!__builtin_add_overflow(total, plain, &at12) && at12 != kernel_detail::kInt128Min) {
                if (fine == 0) return Decimal::fromUnscaled128(at12, kKernelScale);
                constexpr auto kToFine = static_cast<__int128>(kernel_detail::kPow10[kFineScale - kKernelScale]);
                __int128 at18;
                if (!__builtin_mul_overflow(at12, kToFine, &at18) && !__builtin_add_overflow(at18, fine, &at18) &&
                    at18 != kernel_detail::kInt128Min)
                    return Decimal::fromUnscaled128(at18, kFineScale);
            }
        }
        Decimal value = sums.positions.value();
        if (words != nullptr && words->positions != 0)
            value = value + Decimal::fromUnscaled128(words->positions, kKernelScale);
        if (words != nullptr && words->fine != 0) value = value + Decimal::fromUnscaled128(words->fine, kFineScale);
        if (aside == nullptr || !aside->used) return value;
        return value + Decimal::fromUnscaled128(aside->sum, aside->scale);
    }

    // One account day valued on its own: its balances, its positions in slot order, its point.
    void valueDay(const KernelAccount& account, const DailyFlow& flow, const DailyAccountSnapshot& s,
                  DailyValuation& v) {
        DayTotals t;
        PositionSums sums;
        beginDay(account, s, t);
        const PositionSnapshotMap& held = *s.positions;
        if (slots_.size() < held.slotCount()) slots_.resize(held.slotCount());
        for (std::size_t slot = 0; slot < held.slotCount(); ++slot) {
            if (held.slot(slot)) valuePosition(account, s.date, slot, *held.slot(slot), t, sums);
        }
        finishDay(account, flow, s, t, sums, v);
    }

    // Diagnostics of a walk that values an account position by position are put back in the order a
    // day-by-day walk raises them: by day, then balances, positions in slot order, the day's point.
    enum class DayPhase : std::uint8_t { balances, positions, point };
    void atDay(std::size_t dayIndex, DayPhase phase) {
        if (ordering_) diagnosticKey_ = dayIndex * 3 + static_cast<std::size_t>(phase);
    }

    // Every day of an account, walked one position slot at a time: a slot's quotes, rates and caches
    // stay at hand across its days, where a walk across all positions of one day would fetch each
    // anew every day. The points are those valueDay gives, day by day.
    void valueBySlot(const KernelAccount& account, const std::vector<DailyAccountSnapshot>& snapshots,
                     const FlowTable& accountFlows, const std::string& id, std::vector<DailyValuation>& points) {
        const std::size_t days = snapshots.size();
        const std::size_t firstDiagnostic = diagnostics_.size();
        ordering_ = true;
        diagnosticKeys_.clear();
        std::vector<DayTotals> totals(days);
        std::vector<PositionSums> sums(days);
        std::vector<AsideSum> asides(days);
        WordSums words(days);
        std::vector<LocalDate> dates(days);
        // Each day's place in the tables' span of days (past its end when not in it).
        std::vector<std::size_t> dayIndex(days);
        const auto [spanFirst, spanDays] = daySpan();
        std::size_t slotCount = 0;
        for (std::size_t d = 0; d < days; ++d) {
            dates[d] = snapshots[d].date;
            const std::int64_t place = dates[d].epochDay() - spanFirst;
            dayIndex[d] = place >= 0 && static_cast<std::size_t>(place) < spanDays ? static_cast<std::size_t>(place)
                                                                                 : spanDays;
            // The maps of days ahead lie apart: ask for them, then for their entries, some days early.
            if (d + 4 < days) {
                __builtin_prefetch(snapshots[d + 4].cash.get());
                __builtin_prefetch(snapshots[d + 4].positions.get());
            }
            if (d + 2 < days && !snapshots[d + 2].cash->empty()) {
                const auto* entries = reinterpret_cast<const char*>(&*snapshots[d + 2].cash->begin());
                __builtin_prefetch(entries);
                __builtin_prefetch(entries + 64);
            }
            atDay(d, DayPhase::balances);
            beginDay(account, snapshots[d], totals[d]);
            slotCount = std::max(slotCount, snapshots[d].positions->slotCount());
        }
        if (slots_.size() < slotCount) slots_.resize(slotCount);
        wordsFit_ = slotCount < (std::size_t{1} << 30);
        // The end of each day's run of days whose places in the span follow one another.
        std::vector<std::size_t> runEnd(days);
        for (std::size_t d = days; d-- > 0;) {
            runEnd[d] =
                d + 1 < days && dayIndex[d] < spanDays && dayIndex[d + 1] == dayIndex[d] + 1 ? runEnd[d + 1] : d + 1;
        }
        // The chunk being walked, by runs of days that share it: maps of days on which nothing in it
        // changed share the chunk, so a slot's entry is read once per run, not once per day.
        constexpr std::size_t kChunk = PositionSnapshotMap::kChunkSize;
        struct ChunkRun {
            std::size_t firstDay = 0;
            const PositionSnapshotMap::Entry* entries = nullptr;  // null when the days' maps do not reach it
            std::size_t reach = 0;  // of its slots, those below the days' slot count
        };
        std::vector<std::size_t> slotsOf(days);
        for (std::size_t d = 0; d < days; ++d) slotsOf[d] = snapshots[d].positions->slotCount();
        // The runs of every chunk, made in one walk over the days: a day's chunks are side by side in
        // its map, and days on which nothing changed share their map.
        const std::size_t groups = (slotCount + kChunk - 1) / kChunk;
        std::vector<std::vector<ChunkRun>> runsOf(groups);
        const PositionSnapshotMap* lastMap = nullptr;
        for (std::size_t d = 0; d < days; ++d) {
            const PositionSnapshotMap* map = snapshots[d].positions.get();
            if (map == lastMap) continue;
            lastMap = map;
            for (std::size_t g = 0; g < groups; ++g) {
                const std::size_t first = g * kChunk;
                const PositionSnapshotMap::Entry* entries = first < slotsOf[d] ? &map->slot(first) : nullptr;
                const std::size_t reach = entries == nullptr ? 0 : std::min(kChunk, slotsOf[d] - first);
                std::vector<ChunkRun>& runs = runsOf[g];
                if (runs.empty() || runs.back().entries != entries || runs.back().reach != reach)
                    runs.push_back({d, entries, reach});
            }
        }
        // Each slot's stretches of days with one holding, read for all slots of a chunk in one walk
        // over its runs: a run's entries lie side by side, a slot's entries of successive runs apart.
        struct Stretch {
            const PositionSnapshot* entry = nullptr;
            std::size_t from = 0;
            std::size_t to = 0;
        };
        std::vector<std::vector<Stretch>> stretches(kChunk);
        for (std::size_t first = 0; first < slotCount; first += kChunk) {
            const std::vector<ChunkRun>& runs = runsOf[first / kChunk];
            const std::size_t width = std::min(slotCount, first + kChunk) - first;
            for (std::size_t j = 0; j < width; ++j) stretches[j].clear();
            for (std::size_t k = 0; k < runs.size(); ++k) {
                const ChunkRun& run = runs[k];
                // The chunks of runs lie apart: ask early for those of a run ahead.
                constexpr std::size_t kAhead = 4;
                if (k + kAhead < runs.size() && runs[k + kAhead].entries != nullptr) {
                    const auto* ahead = reinterpret_cast<const char*>(runs[k + kAhead].entries);
                    const std::size_t bytes = runs[k + kAhead].reach * sizeof(PositionSnapshotMap::Entry);
                    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(ahead + b);
                }
                const std::size_t end = k + 1 < runs.size() ? runs[k + 1].firstDay : days;
                const std::size_t reach = std::min(run.reach, width);
                for (std::size_t j = 0; j < reach; ++j) {
                    const PositionSnapshot* p = run.entries[j].get();
                    if (p == nullptr) continue;
                    std::vector<Stretch>& list = stretches[j];
                    if (!list.empty() && list.back().entry == p && list.back().to == run.firstDay)
                        list.back().to = end;
                    else
                        list.push_back({p, run.firstDay, end});
                }
            }
            for (std::size_t j = 0; j < width; ++j) {
                FastSlot fast;
                const std::vector<Stretch>& list = stretches[j];
                for (std::size_t i = 0; i < list.size(); ++i) {
                    // A new holding is read from an entry that lies apart: ask for one ahead.
                    constexpr std::size_t kAhead = 2;
                    if (i + kAhead < list.size()) {
                        const auto* ahead = reinterpret_cast<const char*>(list[i + kAhead].entry);
                        for (std::size_t b = 0; b < sizeof(PositionSnapshot); b += 64) __builtin_prefetch(ahead + b);
                    }
                    // The next entry's asset id is compared with the slot's: its text lies apart too.
                    if (i + 1 < list.size()) __builtin_prefetch(list[i + 1].entry->assetId.view().data());
                    const Stretch& s = list[i];
                    valueSlotDays(account, first + j, *s.entry, s.from, s.to, fast, dayIndex, runEnd, dates, totals,
                                  sums, asides, words);
                }
            }
        }
        points.reserve(days);
        prepareBulkCapacity(points);
        if (awaitFlows_) awaitFlows_();
        const auto* flows = findIn(accountFlows, id);
        for (std::size_t d = 0; d < days; ++d) {
            DailyFlow flow;
            if (flows != nullptr) {
                auto f = flows->find(snapshots[d].date.epochDay());
                if (f != flows->end()) flow = f->second;
            }
            atDay(d, DayPhase::point);
            if (words.cost[d] != 0) sums[d].cost.addAligned(words.cost[d]);
            if (words.costFine[d] != 0) sums[d].cost.add(UnscaledDecimal{words.costFine[d], kFineScale});
            const DayWords dayWords{words.positions[d], words.fine[d]};
            // Made in place: a point is large, and there is one per account day.
            finishDay(account, flow, snapshots[d], totals[d], sums[d], points.emplace_back(), &asides[d], &dayWords);
        }
        ordering_ = false;
        restoreDiagnosticOrder(firstDiagnostic);
    }

    void restoreDiagnosticOrder(std::size_t first) {
        if (diagnosticKeys_.empty()) return;
        std::vector<std::size_t> order(diagnosticKeys_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return diagnosticKeys_[a] < diagnosticKeys_[b]; });
        std::vector<KernelDiagnostic> sorted;
        sorted.reserve(order.size());
        for (std::size_t i : order) sorted.push_back(std::move(diagnostics_[first + i]));
        std::move(sorted.begin(), sorted.end(), diagnostics_.begin() + static_cast<std::ptrdiff_t>(first));
        diagnosticKeys_.clear();
    }

    // The day's cash and liabilities in the account currency; a currency without a rate is left out.
    void beginDay(const KernelAccount& account, const DailyAccountSnapshot& s, DayTotals& t) {
        const LocalDate day = s.date;
        const std::string& currency = account.currency;
        t.basis = s.positions->empty() ? BasisStatus::notApplicable : BasisStatus::complete;
        auto addBalances = [&](const DailyAccountSnapshot::AmountMap& balances, PreparedBalances& prepared,
                               DecimalSum& sum, const char* what, bool skipZero) {
            if (prepared.map != &balances || prepared.currency != &currency)
                prepare(balances, currency, skipZero, prepared);
            for (PreparedBalance& b : prepared.items) {
                if (b.inAccountCurrency) {
                    sum.add(b.balance);
                    continue;
                }
                PairRates& pair = ratesInto(*b.info, currency);
                if (integerBalance(b, pair, day)) {
                    sum.add(UnscaledDecimal{b.integerValue, kKernelScale});
                } else if (const Decimal* rate = dayRate(pair, day)) {
                    // Over weekends and holidays the rate stays, and so does the balance at it.
                    if (!sameRate(b.convertedAt, rate)) {
                        b.converted = multiplyNormalized(b.balance, *rate);
                        b.convertedAt = rate;
                    }
                    sum.add(b.converted);
                } else {
                    warn(DiagnosticCode::missingFx,
                         missingPrefix(account, day) + what + *b.code + "→" + currency + " 汇率", account, day);
                    t.status = ValueStatus::unavailable;
                }
            }
        };
        addBalances(*s.cash, preparedCash_, t.cash, "现金 ", false);
        addBalances(*s.liabilities, preparedLiabilities_, t.liabilities, "负债 ", true);
    }

    // A balance map's amounts in their major units with their currencies' rules, made once per map:
    // days on which the balances did not change share their map.
    struct PreparedBalance {
        const std::string* code = nullptr;  // the map's own key
        CurrencyInfo* info = nullptr;
        Decimal balance;
        bool inAccountCurrency = false;
        const Decimal* convertedAt = nullptr;  // the rate `converted` was worked out at
        Decimal converted;
        Decimal amount;  // as the map holds it
        // The balance at the day's rate from the pair's integer series, when the balance is held
        // inline: integerValue (at 12 places) was worked out at the series value rate0.
        const FixedDaySeries* rates = nullptr;  // null until looked up
        bool integer = false;
        __int128 unscaled = 0;
        KernelRounding rounding{};
        std::int64_t rate0 = FixedDaySeries::kNotReady;
        __int128 integerValue = 0;
    };
    // The balance at the day's rate on integers into b.integerValue; false when the day's rate is not
    // in the pair's integer series or the product does not fit (the exact path values it).
    bool integerBalance(PreparedBalance& b, PairRates& pair, LocalDate day) {
        if (b.rates == nullptr) {
            b.rates = &fixedRates(pair);
            UnscaledDecimal u;
            b.integer = UnscaledDecimal::of(b.balance, u);
            b.unscaled = u.unscaled;
            b.rounding = KernelRounding(static_cast<std::int64_t>(u.scale) + b.rates->scale);
        }
        std::int64_t r;
        if (!b.integer || !b.rates->at(day.epochDay(), r)) return false;
        if (r != b.rate0) {
            const __int128 v = b.rounding(b.unscaled, r);
            if (v == kernel_detail::kInt128Min) return false;
            b.integerValue = v;
            b.rate0 = r;
        }
        return true;
    }
    struct PreparedBalances {
        const DailyAccountSnapshot::AmountMap* map = nullptr;  // alive while the bundle is
        const std::string* currency = nullptr;                   // the account currency it was made for
        std::vector<PreparedBalance> items;
        std::vector<PreparedBalance> spare;
    };
    void prepare(const DailyAccountSnapshot::AmountMap& balances, const std::string& currency, bool skipZero,
                 PreparedBalances& prepared) {
        const bool sameCurrency = prepared.currency == &currency;
        prepared.map = &balances;
        prepared.currency = &currency;
        // A new map mostly holds the codes and many of the amounts of the one before, in its order:
        // what an item of the same code and amount worked out is kept.
        // The items of the map before, in the spare list, whose capacity the next map reuses.
        std::swap(prepared.items, prepared.spare);
        std::vector<PreparedBalance>& before = prepared.spare;
        prepared.items.clear();
        std::size_t next = 0;
        for (const auto& [code, amount] : balances) {
            if (skipZero && amount.isZero()) continue;
            const PreparedBalance* old = nullptr;
            if (sameCurrency && next < before.size() && *before[next].code == code) old = &before[next++];
            CurrencyInfo& info = old != nullptr ? *old->info : currencyInfo(code);
            if (old != nullptr && sameDecimal(old->amount, amount)) {
                PreparedBalance kept = std::move(before[next - 1]);
                kept.code = &code;
                prepared.items.push_back(std::move(kept));
                continue;
            }
            prepared.items.push_back(
                PreparedBalance{&code, &info, info.minorUnit ? inMajorUnits(amount, info.minorPerMajor) : amount,
                                code == currency || info.canonical == currency, nullptr, Decimal(), amount});
        }
    }

    static std::string missingPrefix(const KernelAccount& account, LocalDate day) {
        return "账户 " + account.id + " 在 " + day.dayKey() + " 缺少";
    }

    // A rounding to 12 places of products of more places, on one word: half the power added, then the
    // quotient by the power through its reciprocal, on the dividend shifted as the divisor is.
    struct WordRounding {
        kernel_detail::PowerDivisor divisor;
        std::uint64_t power = 1;
        std::uint64_t half = 0;
        unsigned shift = 0;
    };
    // The working values of the plain path over one slot's days, kept while its holding does not
    // change. The walk over days copies them into locals, so that they stay in registers there.
    struct FastSlot {
        const PositionSnapshot* entry = nullptr;
        bool usable = false;  // the holding and the cost are held inline and the basis is known
        std::size_t days = 0;  // of the series
        const std::int64_t* units = nullptr;  // FixedDaySeries::kNotReady on days not ready
        const std::int64_t* rates = nullptr;  // null in the account currency
        __int128 quantity = 0;
        __int128 cost = 0;  // in the position's major unit; at 12 places in the account currency
        // The cost's magnitude and sign, when it fits one word and its products round in registers.
        bool costInWord = false;
        std::uint64_t costMagnitude = 0;
        bool costNegative = false;
        std::int32_t productScale = 0;
        KernelRounding valueRounding;
        KernelRounding costRounding;
        // The holding fits one word, both products round in registers and no close or rate is below 0:
        // the form convertedDays takes, with the holding's magnitude and sign apart. Its last day's
        // value and cost are magnitudes, and its close and rates start at -1 (none is below 0).
        bool split = false;
        std::uint64_t quantityMagnitude = 0;
        bool quantityNegative = false;
        WordRounding valueWord;
        WordRounding costWord;
        bool valuePadded = false;  // products of 12 places or fewer: no rounding (see wordForm)
        bool costPadded = false;
        // What the last day was worked out at (kNotReady: nothing yet), and what it gave.
        std::int64_t unit0 = FixedDaySeries::kNotReady;
        std::int64_t rate0 = FixedDaySeries::kNotReady;
        __int128 product = 0;
        __int128 value = 0;  // at 12 places, or the product at its own scale when summed aside
        __int128 costValue = 0;
        bool valueAside = false;
        std::int64_t costRate0 = -1;  // the rate of costValue, in the split form
        // In the account currency, the form plainDays takes: the holding at 12 places less the
        // close's, or at kFineScale less them when the product has more than 12 (then summed as fine);
        // a close above the limit gives a value of 2^96 or more.
        bool plainWord = false;
        bool plainFine = false;
        std::int64_t plainQuantity = 0;
        std::uint64_t unitLimit = 0;
        bool plainCostFine = false;  // the cost at kFineScale, summed as WordSums::costFine
        // The split form with every product bounded up front by parts of the rate (the value, see
        // RateParts) or of the cost (see partsForm), for each: no memo, no check but for days not ready.
        bool valueParts = false;
        bool costParts = false;
        const RateParts* valueRates = nullptr;
        std::uint64_t costHigh = 0;  // the cost's magnitude by 10^k, and what is left
        std::uint64_t costLow = 0;
        PowerQuotient valueQuotient;
        PowerQuotient costQuotient;
    };

    // fastDays<false> in the form of FastSlot::plainWord, over days whose places follow one another
    // from the series' entry given: the day's value is the holding times the close, the cost stays.
    [[gnu::noinline]] static std::size_t plainDays(FastSlot& f, const std::int64_t* units, __int128* values,
                                                   __int128* costs, std::size_t count) {
        const std::int64_t quantity = f.plainQuantity;
        const std::uint64_t limit = f.unitLimit;
        const __int128 cost = f.cost;
        std::int64_t unit0 = f.unit0;
        __int128 value = f.value;
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::int64_t u = units[n];
            if (u != unit0) {
                // Not ready (below 0) or too large.
                if (static_cast<std::uint64_t>(u) > limit) break;
                value = static_cast<__int128>(quantity) * u;
                unit0 = u;
            }
            values[n] += value;
            costs[n] += cost;
        }
        f.unit0 = unit0;
        f.value = value;
        return n;
    }

    // The common case of a slot's days, valued as valuePosition values them but without its
    // generality: a known priced asset, a fresh quote in the position's currency, a known basis, a
    // rate when one is needed, and values that fit 128 bits at 12 places. Closes and rates come from
    // the integer series of the asset and the currency pair, indexed by each day's place in the
    // tables' span. Returns the days valued from the first on; the day after them (and every
    // diagnostic) is left to valuePosition, with nothing added for it. On weekends and holidays
    // neither the close nor the rate moves, and the day adds what the day before added.
    template <bool kConverted>
    [[gnu::noinline]] static std::size_t fastDays(FastSlot& f, const std::size_t* place, PositionSums* sums,
                                                  std::size_t count, AsideSum* asides) {
        const std::size_t days = f.days;
        const std::int64_t* const units = f.units;
        const std::int64_t* const rates = f.rates;
        const __int128 quantity = f.quantity;
        const __int128 cost = f.cost;
        const std::int32_t productScale = f.productScale;
        const KernelRounding valueRounding = f.valueRounding;
        const KernelRounding costRounding = f.costRounding;
        const bool costInWord = f.costInWord;
        const std::uint64_t costMagnitude = f.costMagnitude;
        const bool costNegative = f.costNegative;
        std::int64_t unit0 = f.unit0;
        std::int64_t rate0 = f.rate0;
        __int128 product = f.product;
        __int128 value = f.value;
        __int128 costValue = f.costValue;
        bool valueAside = f.valueAside;
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::size_t i = place[n];
            if (i >= days) break;
            const std::int64_t u = units[i];
            if (u == FixedDaySeries::kNotReady) break;
            if constexpr (kConverted) {
                const std::int64_t r = rates[i];
                if (r == FixedDaySeries::kNotReady) break;
                if (u != unit0 || r != rate0) {
                    __int128 p = product;
                    if (u != unit0 && !multiplyWide(quantity, u, p)) break;
                    __int128 k = costValue;
                    if (r != rate0) {
                        if (costInWord) {
                            const std::uint64_t mr =
                                r < 0 ? 0 - static_cast<std::uint64_t>(r) : static_cast<std::uint64_t>(r);
                            const unsigned __int128 m = static_cast<unsigned __int128>(costMagnitude) * mr;
                            if ((m >> 127) != 0) break;
                            k = costRounding.roundMagnitude(m, costNegative != (r < 0));
                        } else {
                            k = costRounding(cost, r);
                        }
                        if (k == kernel_detail::kInt128Min) break;
                    }
                    const __int128 v = valueRounding(p, r);
                    if (v == kernel_detail::kInt128Min) break;
                    product = p;
                    costValue = k;
                    value = v;
                    unit0 = u;
                    rate0 = r;
                }
                sums[n].positions.addAligned(value);
            } else {
                if (u != unit0) {
                    __int128 p;
                    if (!multiplyWide(quantity, u, p)) break;
                    // In the account currency the product is summed as it is: with more than 12
                    // places (holdings of many places) it is summed aside.
                    __int128 v;
                    valueAside = !KernelScaleSum::align(UnscaledDecimal{p, productScale}, v);
                    value = valueAside ? p : v;
                    product = p;
                    unit0 = u;
                }
                if (valueAside) [[unlikely]]
                    addAside(sums[n].positions, asides[n], value, productScale);
                else
                    sums[n].positions.addAligned(value);
                costValue = cost;
            }
            sums[n].cost.addAligned(costValue);
        }
        f.unit0 = unit0;
        f.rate0 = rate0;
        f.product = product;
        f.value = value;
        f.costValue = costValue;
        f.valueAside = valueAside;
        return n;
    }
    // The form of a factor's products at `scale`: rounded on one word when they have 13 to 31 places;
    // else padded to 12 places, the factor (its magnitude) brought there when it stays below 2^63.
    static bool wordForm(std::int64_t scale, WordRounding& rounding, bool& padded, std::uint64_t& magnitude) {
        padded = false;
        if (wordRounding(scale, rounding)) return true;
        const std::int64_t places = kKernelScale - scale;
        if (places < 0 || places > 18) return false;
        const unsigned __int128 m = static_cast<unsigned __int128>(magnitude) * kernel_detail::kPow10[places];
        if (m > INT64_MAX) return false;
        magnitude = static_cast<std::uint64_t>(m);
        padded = true;
        return true;
    }
    // The rounding of products at `scale`, false unless it drops 1 to 19 places (as KernelRounding
    // rounds in registers).
    static bool wordRounding(std::int64_t scale, WordRounding& out) {
        const std::int64_t drop = scale - kKernelScale;
        if (drop < 1 || drop > 19) return false;
        const auto k = static_cast<std::size_t>(drop);
        out.divisor = kernel_detail::powerDivisor(k);
        out.power = static_cast<std::uint64_t>(kernel_detail::kPow10[k]);
        out.half = out.power >> 1;
        out.shift = static_cast<unsigned>(out.divisor.shift);
        return true;
    }
    // The quotient of high × 2^64 + low by the rounding's power, for high below the power: on the
    // dividend shifted as the divisor is (a shift below 64), with dust to 0.
    [[gnu::always_inline]] static std::uint64_t quotientWord(std::uint64_t high, std::uint64_t low,
                                                             const WordRounding& w) {
        const unsigned shift = w.shift;
#if defined(__x86_64__)
        asm("shldq %%cl, %[low], %[high]" : [high] "+r"(high) : [low] "r"(low), "c"(shift) : "cc");
#else
        if (shift != 0) high = (high << shift) | (low >> (64 - shift));
#endif
        low <<= shift;
        // kernel_detail::divideByReciprocal, on words: its 128-bit steps kept a loop's values in memory.
        const kernel_detail::PowerDivisor& t = w.divisor;
        std::uint64_t pHigh;
        const std::uint64_t pLow = multiplyWords(t.v, high, pHigh);
        std::uint64_t q0;
        std::uint64_t q1;
        addCarry(addCarry(0, pLow, low, q0), pHigh, high, q1);
        ++q1;
        std::uint64_t rem = low - q1 * t.d;
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(rem > q0);
        q1 += back;
        rem += back & t.d;
        if (rem >= t.d) [[unlikely]]
            ++q1;
        // Dust: at most 10^-8, that is 10^4 at 12 places.
        return q1 <= 10'000 ? 0 : q1;
    }

    // fastDays<true> for the common form (see FastSlot::split), over days whose places follow one
    // another from the series' entries given, in two walks: the values, then the costs, each adding
    // its part (of one word, or below 2^96 when padded) to the days' word sums. Either walk alone keeps
    // its working values in registers. Stops at the first day fastDays<true> stops at, and also at a
    // day whose value or cost leaves that form (the exact path values it); what the value walk added
    // past the cost walk's stop is taken back. The last day's value and cost stay memos: each depends on its close and rate alone.
    static std::size_t convertedDays(FastSlot& f, std::size_t place, __int128* values, __int128* costs,
                                     std::size_t count) {
        const std::int64_t* units = f.units + place;
        const std::int64_t* rates = f.rates + place;
        const std::size_t valued = f.valueParts ? valuesByParts(f, f.quantityNegative, place, values, count)
                                                : convertedValuesOf(f, f.quantityNegative, units, rates, values, count);
        std::size_t costed;
        if (f.costParts)
            costed = f.costNegative ? costsByParts<true>(f, place, costs, valued)
                                    : costsByParts<false>(f, place, costs, valued);
        else if (f.costPadded)
            costed = f.costNegative ? convertedCosts<true, true>(f, rates, costs, valued)
                                    : convertedCosts<false, true>(f, rates, costs, valued);
        else
            costed = f.costNegative ? convertedCosts<true, false>(f, rates, costs, valued)
                                    : convertedCosts<false, false>(f, rates, costs, valued);
        if (costed < valued) [[unlikely]] {
            if (f.valueParts)
                valuesByParts(f, !f.quantityNegative, place + costed, values + costed, valued - costed);
            else
                takeBackValues(f, units + costed, rates + costed, values + costed, valued - costed);
        }
        return costed;
    }
    static std::size_t valuesByParts(const FastSlot& f, bool negative, std::size_t place, __int128* out,
                                     std::size_t count) {
        return negative ? valuesByParts<true>(f, place, out, count) : valuesByParts<false>(f, place, out, count);
    }
    // The values of the split form whose products were bounded up front (FastSlot::valueParts): the
    // holding × the close is x, and x × the rate rounded by k places is x × q plus x × m rounded.
    template <bool kNegative>
    [[gnu::noinline]] static std::size_t valuesByParts(const FastSlot& f, std::size_t place, __int128* out,
                                                       std::size_t count) {
        const std::uint64_t quantity = f.quantityMagnitude;
        const PowerQuotient division = f.valueQuotient;
        const std::int64_t* const units = f.units + place;
        const std::int64_t* const quotients = f.valueRates->quotients.data() + place;
        const std::uint64_t* const remainders = f.valueRates->remainders.data() + place;
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::int64_t u = units[n];
            const std::int64_t q = quotients[n];
            if ((u | q) < 0) break;
            const std::uint64_t x = quantity * static_cast<std::uint64_t>(u);
            unsigned __int128 value = static_cast<unsigned __int128>(x) * static_cast<std::uint64_t>(q) +
                                      division(x * remainders[n] + division.half);
            // Dust: at most 10^-8, that is 10^4 at 12 places.
            if (value <= 10'000) value = 0;
            if constexpr (kNegative)
                out[n] -= static_cast<__int128>(value);
            else
                out[n] += static_cast<__int128>(value);
        }
        return n;
    }
    // The costs of the split form bounded up front (FastSlot::costParts): the cost split by 10^k as
    // c = h × 10^k + l, so that c × r rounded by k places is h × r plus l × r rounded.
    template <bool kNegative>
    [[gnu::noinline]] static std::size_t costsByParts(const FastSlot& f, std::size_t place, __int128* out,
                                                      std::size_t count) {
        const std::uint64_t high = f.costHigh;
        const std::uint64_t low = f.costLow;
        const PowerQuotient division = f.costQuotient;
        const std::int64_t* const rates = f.rates + place;
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::int64_t r = rates[n];
            if (r < 0) break;
            const auto rate = static_cast<std::uint64_t>(r);
            unsigned __int128 value =
                static_cast<unsigned __int128>(high) * rate + division(low * rate + division.half);
            if (value <= 10'000) value = 0;
            if constexpr (kNegative)
                out[n] -= static_cast<__int128>(value);
            else
                out[n] += static_cast<__int128>(value);
        }
        return n;
    }
    static std::size_t convertedValuesOf(FastSlot& f, bool negative, const std::int64_t* units,
                                         const std::int64_t* rates, __int128* out, std::size_t count) {
        if (f.valuePadded)
            return negative ? convertedValues<true, true>(f, units, rates, out, count)
                            : convertedValues<false, true>(f, units, rates, out, count);
        return negative ? convertedValues<true, false>(f, units, rates, out, count)
                        : convertedValues<false, false>(f, units, rates, out, count);
    }
    // Padded: products of 12 places or fewer, whose holding was brought to 12 places less the close's
    // and the rate's; a value must stay below 2^96.
    template <bool kNegative, bool kPadded>
    [[gnu::noinline]] static std::size_t convertedValues(FastSlot& f, const std::int64_t* units,
                                                         const std::int64_t* rates, __int128* out, std::size_t count) {
        using Value = std::conditional_t<kPadded, unsigned __int128, std::uint64_t>;
        const std::uint64_t quantity = f.quantityMagnitude;
        const WordRounding rounding = f.valueWord;
        std::int64_t unit0 = f.unit0;
        std::int64_t rate0 = f.rate0;
        auto value = static_cast<Value>(f.value);
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::int64_t u = units[n];
            const std::int64_t r = rates[n];
            if (u != unit0 || r != rate0) {
                // Neither a close nor a rate is below 0: only kNotReady is.
                if ((u | r) < 0) break;
                // The holding × the close (below 2^126) × the rate, half the power added, on three
                // words: the top one must be 0 and the middle one below the power for the quotient to
                // fit one word.
                std::uint64_t pHigh;
                const std::uint64_t pLow = multiplyWords(quantity, static_cast<std::uint64_t>(u), pHigh);
                std::uint64_t lowHigh;
                const std::uint64_t lowLow = multiplyWords(pLow, static_cast<std::uint64_t>(r), lowHigh);
                std::uint64_t highHigh;
                const std::uint64_t highLow = multiplyWords(pHigh, static_cast<std::uint64_t>(r), highHigh);
                std::uint64_t w0;
                std::uint64_t w1;
                std::uint64_t w2;
                if constexpr (kPadded) {
                    w0 = lowLow;
                    addCarry(addCarry(0, lowHigh, highLow, w1), highHigh, 0, w2);
                    if ((w2 != 0) | (w1 >> 32 != 0)) break;
                    const unsigned __int128 m = (static_cast<unsigned __int128>(w1) << 64) | w0;
                    // Dust: at most 10^-8, that is 10^4 at 12 places.
                    value = m <= 10'000 ? 0 : m;
                } else {
                    unsigned char carry = addCarry(0, lowLow, rounding.half, w0);
                    carry = addCarry(carry, lowHigh, highLow, w1);
                    addCarry(carry, highHigh, 0, w2);
                    if ((w2 != 0) | (w1 >= rounding.power)) break;
                    value = quotientWord(w1, w0, rounding);
                }
                unit0 = u;
                rate0 = r;
            }
            if constexpr (kNegative)
                out[n] -= value;
            else
                out[n] += value;
        }
        f.unit0 = unit0;
        f.rate0 = rate0;
        f.value = static_cast<__int128>(value);
        return n;
    }
    // The costs of days whose rates are all ready.
    template <bool kNegative, bool kPadded>
    [[gnu::noinline]] static std::size_t convertedCosts(FastSlot& f, const std::int64_t* rates, __int128* out,
                                                        std::size_t count) {
        using Value = std::conditional_t<kPadded, unsigned __int128, std::uint64_t>;
        const std::uint64_t magnitude = f.costMagnitude;
        const WordRounding rounding = f.costWord;
        std::int64_t rate0 = f.costRate0;
        auto cost = static_cast<Value>(f.costValue);
        std::size_t n = 0;
        for (; n < count; ++n) {
            const std::int64_t r = rates[n];
            if (r != rate0) {
                // Below 2^127: the cost is below 2^64 and the rate below 2^63, so adding half the
                // power leaves the high word below 2^63.
                std::uint64_t mHigh;
                const std::uint64_t mLow = multiplyWords(magnitude, static_cast<std::uint64_t>(r), mHigh);
                if constexpr (kPadded) {
                    if ((mHigh >> 32) != 0) break;
                    const unsigned __int128 m = (static_cast<unsigned __int128>(mHigh) << 64) | mLow;
                    cost = m <= 10'000 ? 0 : m;
                } else {
                    std::uint64_t w0;
                    const unsigned char carry = addCarry(0, mLow, rounding.half, w0);
                    const std::uint64_t w1 = mHigh + carry;
                    if (w1 >= rounding.power) break;
                    cost = quotientWord(w1, w0, rounding);
                }
                rate0 = r;
            }
            if constexpr (kNegative)
                out[n] -= cost;
            else
                out[n] += cost;
        }
        f.costRate0 = rate0;
        f.costValue = static_cast<__int128>(cost);
        return n;
    }
    // The values convertedValues added for days the costs did not reach, taken back: worked out again
    // (each from its close and rate alone) and added with the other sign.
    [[gnu::noinline]] static void takeBackValues(const FastSlot& f, const std::int64_t* units,
                                                 const std::int64_t* rates, __int128* out, std::size_t count) {
        FastSlot again = f;
        again.unit0 = -1;
        again.rate0 = -1;
        convertedValuesOf(again, !again.quantityNegative, units, rates, out, count);
    }
    // A value of its own scale into the day's aside sum, which takes one scale (the first it is given).
    [[gnu::always_inline]] static void addAside(KernelScaleSum& sum, AsideSum& aside, __int128 value,
                                                std::int32_t scale) {
        __int128 r;
        if ((!aside.used || aside.scale == scale) && !__builtin_add_overflow(aside.sum, value, &r) &&
            r != kernel_detail::kInt128Min) [[likely]] {
            aside.sum = r;
            aside.scale = scale;
            aside.used = true;
            return;
        }
        addWide(sum, value, scale);
    }
    // Apart from the loop, so that the value's address is not taken there.
    [[gnu::noinline]] static void addWide(KernelScaleSum& sum, __int128 value, std::int32_t scale) {
        sum.add(UnscaledDecimal{value, scale});
    }
    // A new holding in the slot: its working values, and the series it is valued from.
    [[gnu::noinline]] void newFastEntry(SlotCache& c, const std::string& accountCurrency, const PositionSnapshot& p,
                                        FastSlot& f) {
        f = FastSlot();
        f.entry = &p;
        UnscaledDecimal quantity;
        UnscaledDecimal cost;
        f.usable = c.asset != nullptr && !c.alternative && !c.placeholder && p.bookCostKnown &&
                   UnscaledDecimal::of(p.quantity, quantity);
        if (f.usable) {
            const Decimal costMajor = c.minorUnit ? inMajorUnits(p.costBasis, c.minorPerMajor) : p.costBasis;
            f.usable = UnscaledDecimal::of(costMajor, cost);
        }
        if (!f.usable) return;
        if (!c.seriesReady) {
            c.unitSeries = &unitSeries(c);
            if (!c.inAccountCurrency) {
                if (c.toAccountRates == nullptr) c.toAccountRates = &pairRates(c.canonical, accountCurrency);
                c.rateSeries = &fixedRates(*c.toAccountRates);
            }
            c.seriesReady = true;
        }
        const FixedDaySeries& units = *c.unitSeries;
        f.days = units.size();
        f.units = units.values.data();
        f.quantity = quantity.unscaled;
        f.productScale = quantity.scale + units.scale;
        if (c.rateSeries != nullptr) {
            f.days = std::min(f.days, c.rateSeries->size());
            f.rates = c.rateSeries->values.data();
            const std::int32_t rateScale = c.rateSeries->scale;
            f.cost = cost.unscaled;
            f.valueRounding = KernelRounding(static_cast<std::int64_t>(f.productScale) + rateScale);
            f.costRounding = KernelRounding(static_cast<std::int64_t>(cost.scale) + rateScale);
            const auto magnitude = static_cast<unsigned __int128>(cost.unscaled < 0 ? -cost.unscaled : cost.unscaled);
            f.costInWord = f.costRounding.roundsInRegisters() && (magnitude >> 64) == 0;
            f.costMagnitude = static_cast<std::uint64_t>(magnitude);
            f.costNegative = cost.unscaled < 0;
            f.quantityNegative = f.quantity < 0;
            f.quantityMagnitude = f.quantityNegative ? 0 - static_cast<std::uint64_t>(f.quantity)
                                                     : static_cast<std::uint64_t>(f.quantity);
            f.split =
                wordsFit_ && c.rateSeries->nonNegative && units.nonNegative && (magnitude >> 64) == 0 &&
                f.quantity >= INT64_MIN && f.quantity <= INT64_MAX &&
                wordForm(static_cast<std::int64_t>(f.productScale) + rateScale, f.valueWord, f.valuePadded,
                         f.quantityMagnitude) &&
                wordForm(static_cast<std::int64_t>(cost.scale) + rateScale, f.costWord, f.costPadded, f.costMagnitude);
            if (f.split) {
                f.unit0 = -1;
                f.rate0 = -1;
                partsForm(units, *c.rateSeries, *c.toAccountRates, cost.scale, f);
            }
        } else {
            // The cost at 12 places, the same every day; one of up to kFineScale places is summed as
            // costFine by plainDays, and left to the exact path by the other walks.
            f.usable = KernelScaleSum::align(cost, f.cost);
            bool fineCost = false;
            if (!f.usable && cost.scale > kKernelScale && cost.scale <= kFineScale) {
                const auto up =
                    static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(kFineScale - cost.scale)]);
                fineCost = !__builtin_mul_overflow(cost.unscaled, up, &f.cost) && f.cost != kernel_detail::kInt128Min;
                f.usable = fineCost;
            }
            plainWordForm(units, f);
            if (fineCost) {
                f.plainCostFine = f.plainWord;
                f.usable = f.plainWord;
            }
        }
    }
    // The parts form of the split form's value and cost, where every day's products stay below 2^63
    // and every value below 2^96 (as WordSums needs): bounded by the largest close and rate.
    static void partsForm(const FixedDaySeries& units, const FixedDaySeries& rates, PairRates& pair,
                          std::int32_t costScale, FastSlot& f) {
        constexpr unsigned __int128 kWord = static_cast<unsigned __int128>(1) << 63;
        constexpr unsigned __int128 kSum = static_cast<unsigned __int128>(1) << 96;
        if (units.maxReady < 0 || rates.maxReady < 0) return;
        const auto maxRate = static_cast<std::uint64_t>(rates.maxReady);
        const std::int64_t rateScale = rates.scale;
        const std::int64_t valueDrop = static_cast<std::int64_t>(f.productScale) + rateScale - kKernelScale;
        if (!f.valuePadded) {
            // x = the holding × a close, q and m the parts of a rate: x × q + (x × m + half) / 10^k.
            const unsigned __int128 x =
                static_cast<unsigned __int128>(f.quantityMagnitude) * static_cast<std::uint64_t>(units.maxReady);
            PowerQuotient& division = f.valueQuotient;
            if (x < kWord && PowerQuotient::of(valueDrop, division) &&
                x * (division.power - 1) + division.half < kWord) {
                const RateParts& parts = rateParts(pair, static_cast<std::size_t>(valueDrop));
                if (x * (static_cast<std::uint64_t>(parts.maxQuotient) + 1) < kSum) {
                    f.valueRates = &parts;
                    f.valueParts = true;
                }
            }
        }
        if (!f.costPadded) {
            PowerQuotient& division = f.costQuotient;
            if (PowerQuotient::of(static_cast<std::int64_t>(costScale) + rateScale - kKernelScale, division) &&
                static_cast<unsigned __int128>(maxRate) * (division.power - 1) + division.half < kWord) {
                f.costHigh = f.costMagnitude / division.power;
                f.costLow = f.costMagnitude % division.power;
                f.costParts = static_cast<unsigned __int128>(maxRate) * (f.costHigh + 1) < kSum;
            }
        }
    }
    // The form plainDays takes, when the holding brought to 12 or kFineScale places fits one word and
    // every value of a unit up to a limit stays below 2^96, as the cost does.
    void plainWordForm(const FixedDaySeries& units, FastSlot& f) const {
        constexpr __int128 kBound = static_cast<__int128>(1) << 96;
        if (!f.usable || !wordsFit_ || !units.nonNegative || f.cost >= kBound || f.cost <= -kBound) return;
        if (f.quantity < -INT64_MAX || f.quantity > INT64_MAX) return;
        const std::int32_t target = f.productScale <= kKernelScale ? kKernelScale : kFineScale;
        const std::int64_t places = static_cast<std::int64_t>(target) - f.productScale;
        if (places < 0 || places > 18) return;
        __int128 quantity;
        if (__builtin_mul_overflow(f.quantity, static_cast<__int128>(kernel_detail::kPow10[places]), &quantity) ||
            quantity < -INT64_MAX || quantity > INT64_MAX)
            return;
        const auto magnitude = static_cast<std::uint64_t>(quantity < 0 ? -quantity : quantity);
        const unsigned __int128 limit =
            magnitude == 0 ? INT64_MAX : (static_cast<unsigned __int128>(kBound) - 1) / magnitude;
        f.plainQuantity = static_cast<std::int64_t>(quantity);
        f.unitLimit = limit > INT64_MAX ? INT64_MAX : static_cast<std::uint64_t>(limit);
        f.plainFine = target == kFineScale;
        f.plainWord = true;
        f.unit0 = -1;
    }

    // A slot's days [first, last) with one holding: the plain path where it can, valuePosition on the others.
    void valueSlotDays(const KernelAccount& account, std::size_t slot, const PositionSnapshot& p, std::size_t first,
                       std::size_t last, FastSlot& fast, const std::vector<std::size_t>& dayIndex,
                       const std::vector<std::size_t>& runEnd, const std::vector<LocalDate>& dates,
                       std::vector<DayTotals>& totals, std::vector<PositionSums>& sums, std::vector<AsideSum>& asides,
                       WordSums& words) {
        if (&p != fast.entry) [[unlikely]]
            newFastEntry(slotFor(slot, p, account.currency), account.currency, p, fast);
        std::size_t d = first;
        while (d < last) {
            if (fast.usable) {
                // Run by run of days whose places follow one another.
                auto byRuns = [&](auto&& walk) {
                    while (d < last && dayIndex[d] < fast.days) {
                        const std::size_t i = dayIndex[d];
                        const std::size_t count = std::min({last, runEnd[d], d + (fast.days - i)}) - d;
                        const std::size_t valued = walk(i, count);
                        d += valued;
                        if (valued < count) break;
                    }
                };
                if (fast.plainWord) {
                    byRuns([&](std::size_t i, std::size_t count) {
                        return plainDays(fast, fast.units + i, fast.plainFine ? &words.fine[d] : &words.positions[d],
                                         fast.plainCostFine ? &words.costFine[d] : &words.cost[d], count);
                    });
                } else if (fast.rates == nullptr) {
                    d += fastDays<false>(fast, &dayIndex[d], &sums[d], last - d, &asides[d]);
                } else if (fast.split) {
                    byRuns([&](std::size_t i, std::size_t count) {
                        return convertedDays(fast, i, &words.positions[d], &words.cost[d], count);
                    });
                } else {
                    d += fastDays<true>(fast, &dayIndex[d], &sums[d], last - d, nullptr);
                }
                if (d == last) break;
            }
            atDay(d, DayPhase::positions);
            const DayWords dayWords{words.positions[d], words.fine[d]};
            valuePosition(account, dates[d], slot, p, totals[d], sums[d], &asides[d], &dayWords);
            ++d;
        }
    }

    // One position of the account on one day, into the day's totals.
    void valuePosition(const KernelAccount& account, LocalDate day, std::size_t slot, const PositionSnapshot& p,
                       DayTotals& t, PositionSums& sums, const AsideSum* aside = nullptr,
                       const DayWords* words = nullptr) {
        const std::string& currency = account.currency;
        // Texts of warnings only, made when one is raised.
        auto dayKey = [&] { return day.dayKey(); };
        auto prefix = [&] { return missingPrefix(account, day); };
        SlotCache& c = slotFor(slot, p, currency);
        const ValueStatus fallback =
            t.status == ValueStatus::unavailable ? ValueStatus::unavailable : ValueStatus::partialUnpriced;
        if (c.asset == nullptr) {
            warn(DiagnosticCode::orphanAsset, "持仓引用了未知资产 " + p.assetId, account, day, p.assetId);
            t.status = fallback;
            return;
        }
        if (c.alternative) return;
        const std::string& positionCurrency = c.canonical;
        if (c.placeholder) {
            const Decimal amount = p.quantity * c.multiplier;
            if (c.inAccountCurrency) {
                t.cash.add(amount);
            } else if (const Decimal* r = dayRate(positionCurrency, currency, day)) {
                t.cash.add(multiplyNormalized(amount, *r));
            } else {
                warn(DiagnosticCode::missingFx, prefix() + "现金 " + p.currency + "→" + currency + " 汇率", account,
                     day, p.assetId);
                t.status = ValueStatus::unavailable;
            }
            return;
        }
        const QuoteObservation* quote = c.quoteOn(day);
        if (quote == nullptr) {
            warn(DiagnosticCode::missingQuote,
                 "账户 " + account.id + " 的 " + c.asset->symbol + " 在 " + dayKey() + " 缺少报价", account, day,
                 p.assetId);
            t.status = fallback;
            return;
        }
        // Whole days are calendar days: a day across a clock change is still one day.
        const std::int64_t age = day.epochDay() - c.quoteDay();
        if (age > kStaleQuoteDays) {
            warn(DiagnosticCode::staleQuote,
                 "账户 " + account.id + " 的 " + c.asset->symbol + " 使用 " + quote->day.dayKey() +
                     " 的报价 （已 " + intText(age) + " 天）",
                 account, day, p.assetId, DiagnosticSeverity::info);
        }
        const PriceCache& price = c.priceOf(quote);
        const Decimal* unitPointer = &price.major;
        if (!price.inPositionCurrency) {
            const Decimal* r = dayRate(unitRatesOf(c, price.canonical), day);
            if (r == nullptr) {
                warn(DiagnosticCode::missingFx, prefix() + " " + quote->currency.str() + "→" + p.currency + " 汇率",
                     account, day, p.assetId);
                t.status = ValueStatus::unavailable;
                return;
            }
            // The converted close holds while neither the quote nor the rate moves.
            if (c.convertedQuote != quote || (c.convertedRate != r && !sameDecimal(*c.convertedRate, *r))) {
                c.converted = multiplyNormalized(price.major, *r);
                c.convertedQuote = quote;
                ++c.convertedStamp;
            }
            c.convertedRate = r;
            unitPointer = &c.converted;
        }
        const Decimal* toAccount = nullptr;
        if (!c.inAccountCurrency) {
            if (c.toAccountRates == nullptr) c.toAccountRates = &pairRates(positionCurrency, currency);
            toAccount = dayRate(*c.toAccountRates, day);
            if (toAccount == nullptr) {
                warn(DiagnosticCode::missingFx, prefix() + " " + p.currency + "→" + currency + " 汇率", account,
                     day, p.assetId);
                t.status = ValueStatus::unavailable;
                return;
            }
        }
        const Decimal& unit = *unitPointer;
        const Decimal& split = c.splitFactorOn(day, surfaces_);
        // A position whose holding, price, split factor and rate are those of the day before
        // (weekends, holidays) is worth what it was worth then.
        ValueMemo& memo = c.memo;
        const bool hasRate = toAccount != nullptr;
        // Without conversion the unit is the quote's own close, which the quote's identity fixes.
        const bool unitConverted = !price.inPositionCurrency;
        const std::uint64_t unitStamp = unitConverted ? c.convertedStamp : 0;
        if (!(memo.entry == &p && memo.quote == quote && memo.unitConverted == unitConverted &&
              memo.unitStamp == unitStamp && memo.splitStamp == c.splitStamp)) {
            UnscaledDecimal factor;
            UnscaledDecimal& product = memo.product;
            bool fits = UnscaledDecimal::of(p.quantity, product) && UnscaledDecimal::of(unit, factor) &&
                        multiplyUnscaled(product, factor, product);
            if (fits && !c.splitIsOne)
                fits = UnscaledDecimal::of(split, factor) && multiplyUnscaled(product, factor, product);
            if (fits && !c.multiplierIsOne)
                fits = UnscaledDecimal::of(c.multiplier, factor) && multiplyUnscaled(product, factor, product);
            memo.productFits = fits;
            if (!fits) {
                Decimal wide = p.quantity * unit;
                if (!c.splitIsOne) wide = wide * split;
                if (!c.multiplierIsOne) wide = wide * c.multiplier;
                memo.wideProduct = std::move(wide);
            }
            memo.entry = &p;
            memo.quote = quote;
            memo.unitConverted = unitConverted;
            memo.unitStamp = unitStamp;
            memo.splitStamp = c.splitStamp;
            ++memo.productStamp;
        }
        if (!(memo.valueStamp == memo.productStamp && memo.hasRate == hasRate &&
              (!hasRate || sameRate(memo.rate, toAccount)))) {
            // The product at the rate, normalised: exactly what the product as a Decimal gives.
            bool fits = memo.productFits;
            if (fits && hasRate) {
                UnscaledDecimal rate;
                UnscaledDecimal converted;
                fits = UnscaledDecimal::of(*toAccount, rate) && multiplyUnscaled(memo.product, rate, converted);
                if (fits) {
                    normalizeUnscaled(converted);
                    memo.value.set(converted);
                }
            } else if (fits) {
                memo.value.set(memo.product);
            }
            if (!fits) {
                const Decimal product = memo.productFits ? memo.product.toDecimal() : memo.wideProduct;
                memo.value.setWide(hasRate ? multiplyNormalized(product, *toAccount) : product);
            }
            memo.valueStamp = memo.productStamp;
            memo.hasRate = hasRate;
            memo.rate = toAccount;
        }
        if (memo.costEntry != &p) {
            memo.costMajor = c.minorUnit ? inMajorUnits(p.costBasis, c.minorPerMajor) : p.costBasis;
            memo.costEntry = &p;
            memo.costReady = false;
        }
        if (!(memo.costReady && memo.costHasRate == hasRate && (!hasRate || sameRate(memo.costRate, toAccount)))) {
            UnscaledDecimal cost;
            bool fits = UnscaledDecimal::of(memo.costMajor, cost);
            if (fits && hasRate) {
                UnscaledDecimal rate;
                fits = UnscaledDecimal::of(*toAccount, rate) && multiplyUnscaled(cost, rate, cost);
                if (fits) normalizeUnscaled(cost);
            }
            if (fits)
                memo.cost.set(cost);
            else
                memo.cost.setWide(hasRate ? multiplyNormalized(memo.costMajor, *toAccount) : memo.costMajor);
            memo.costReady = true;
            memo.costHasRate = hasRate;
            memo.costRate = toAccount;
        }
        // The eligible value is the sum of the positions before the first of unknown basis.
        if (!p.bookCostKnown && t.basis == BasisStatus::complete) t.eligible = positionsValue(sums, aside, words);
        memo.value.addTo(sums.positions);
        if (!p.bookCostKnown) {
            t.basis = combine(t.basis, BasisStatus::partialUnknown);
            warn(DiagnosticCode::basisUnknown,
                 "账户 " + account.id + " 的 " + c.asset->symbol + " 在 " + dayKey() +
                     " 缺少 book basis，book basis 收益不可用",
                 account, day, p.assetId);
        }
        memo.cost.addTo(sums.cost);
    }

    void finishDay(const KernelAccount& account, const DailyFlow& flow, const DailyAccountSnapshot& s, DayTotals& t,
                   const PositionSums& sums, DailyValuation& v, const AsideSum* aside = nullptr,
                   const DayWords* words = nullptr) {
        const LocalDate day = s.date;
        const std::string& currency = account.currency;
        auto prefix = [&] { return missingPrefix(account, day); };
        const Decimal positionsValue = Valuer::positionsValue(sums, aside, words);
        if (t.basis != BasisStatus::partialUnknown) t.eligible = positionsValue;

        Decimal rate(1);
        if (currency != base_) {
            if (const Decimal* r = dayRate(currency, base_, day)) {
                rate = *r;
            } else {
                warn(DiagnosticCode::missingFx, prefix() + " " + currency + "→" + base_ + " 汇率", account, day);
                t.status = ValueStatus::unavailable;
                rate = Decimal();
            }
        }
        if (pointTextsOf_ != &account) {
            pointTextsOf_ = &account;
            pointScope_ = account.id;
            pointCurrency_ = currency;
        }
        v.scopeId = pointScope_;
        v.date = day;
        v.accountCurrency = pointCurrency_;
        v.fxRateToBase = N(rate);
        v.cashBalance = N(t.cash.value());
        v.liabilityBalance = N(t.liabilities.value());
        v.investmentMarketValue = N(positionsValue);
        v.totalValue = N(v.cashBalance + v.investmentMarketValue - v.liabilityBalance);
        v.costBasis = N(sums.cost.value());
        v.bookBasis = N(v.costBasis + v.cashBalance - v.liabilityBalance);
        v.netContribution = N(s.netContribution);
        if (currency == base_) {
            // At the rate of 1 a normalised value stays as it is.
            v.cashBalanceBase = v.cashBalance;
            v.liabilityBalanceBase = v.liabilityBalance;
            v.investmentMarketValueBase = v.investmentMarketValue;
            v.totalValueBase = v.totalValue;
            v.costBasisBase = v.costBasis;
            v.bookBasisBase = v.bookBasis;
            v.performanceEligibleValueBase = N(t.eligible + v.cashBalance - v.liabilityBalance);
        } else {
            // multiplyNormalized at the day's rate, with the rounding worked out once for the day: a value
            // of more than 12 places, or a product past the form, takes the general path.
            __int128 rateUnscaled = 0;
            const bool rateInWord =
                rate.unscaled128(rateUnscaled) && rateUnscaled >= INT64_MIN && rateUnscaled <= INT64_MAX;
            const KernelRounding rounding(static_cast<std::int64_t>(kKernelScale) + rate.scale());
            auto atRate = [&](const Decimal& value) {
                UnscaledDecimal u;
                __int128 aligned;
                if (rateInWord && UnscaledDecimal::of(value, u) && KernelScaleSum::align(u, aligned)) {
                    const __int128 x = rounding(aligned, static_cast<std::int64_t>(rateUnscaled));
                    if (x != kernel_detail::kInt128Min) return Decimal::fromUnscaled128(x, kKernelScale);
                }
                return multiplyNormalized(value, rate);
            };
            v.cashBalanceBase = atRate(v.cashBalance);
            v.liabilityBalanceBase = atRate(v.liabilityBalance);
            v.investmentMarketValueBase = atRate(v.investmentMarketValue);
            v.totalValueBase = atRate(v.totalValue);
            v.costBasisBase = atRate(v.costBasis);
            v.bookBasisBase = atRate(v.bookBasis);
            v.performanceEligibleValueBase = atRate(t.eligible + v.cashBalance - v.liabilityBalance);
        }
        v.netContributionBase = N(s.netContributionBase);
        v.valueStatus = t.status;
        v.basisStatus = t.basis;
        v.flow = DailyFlow{N(flow.inflowBase()), N(flow.outflowBase()), flow.source};
    }

    ValuationSeries aggregateScope(const std::vector<const ValuationSeries*>& accountSeries,
                                   const std::map<std::int64_t, DailyFlow>& flows);

    const ValueRequest& request_;
    bool asyncForm_;
    const CanonicalFacts& facts_;
    const CompiledLedger& ledger_;
    const ProjectionBundle& bundle_;
    const ResolvedSurfaces& surfaces_;
    bool includeHoldings_;
    YieldingKernelScheduler& scheduler_;
    const KernelProgressCallback& onProgress_;
    const std::string& base_;
    std::optional<std::vector<std::uint32_t>> flowEvents_;
    std::optional<LocalDate> flowsFrom_;  // the first day whose flows count, when no bundle says
    std::vector<SlotCache> slots_;
    std::function<void()> awaitFlows_;  // a worker's wait for the flows the calling thread works out
    // The texts of the points of the account valued last, shared by all its points.
    const KernelAccount* pointTextsOf_ = nullptr;
    SharedText pointScope_;
    SharedText pointCurrency_;
    bool wordsFit_ = false;  // the account's slots are few enough for WordSums
    TextMap<CurrencyInfo> currencies_;
    PreparedBalances preparedCash_;
    PreparedBalances preparedLiabilities_;
    RateTables ownTables_;
    RateTables& rates_;
    std::vector<PairRates*> pairs_;  // the shared pairs this valuer has used
    PairRates* lastPair_ = nullptr;
    // Rates this valuer keeps for itself (a map: the pointers handed out stay valid).
    std::map<std::pair<const PairRates*, std::int64_t>, std::optional<Decimal>> privateRates_;
    std::vector<KernelDiagnostic> diagnostics_;
    bool ordering_ = false;  // diagnostics get the key of the day and phase being valued
    std::size_t diagnosticKey_ = 0;
    std::vector<std::size_t> diagnosticKeys_;
};

// Sums of one portfolio day, exact until the end (on 128 bits while they fit).
struct ScopeDay {
    LocalDate date;
    DecimalSum cash, liabilities, investments, total, cost, book, contribution, eligible;
    ValueStatus status = ValueStatus::complete;
    BasisStatus basis = BasisStatus::notApplicable;
    DailyFlow flow;
    DailyFlow accountFlows;  // the points' own flows combined, when asked for

    void add(const DailyValuation& p, bool withAccountFlows) {
        if (withAccountFlows) accountFlows = accountFlows.combine(p.flow);
        cash.add(p.cashBalanceBase);
        liabilities.add(p.liabilityBalanceBase);
        investments.add(p.investmentMarketValueBase);
        total.add(p.totalValueBase);
        cost.add(p.costBasisBase);
        book.add(p.bookBasisBase);
        contribution.add(p.netContributionBase);
        eligible.add(p.performanceEligibleValueBase);
        status = worse(status, p.valueStatus);
        basis = combine(basis, p.basisStatus);
    }

    DailyValuation point(const SharedText& scope, const SharedText& baseCurrency) const {
        DailyValuation v;
        v.scopeId = scope;
        v.date = date;
        v.accountCurrency = baseCurrency;
        v.fxRateToBase = Decimal(1);
        v.cashBalance = v.cashBalanceBase = N(cash.value());
        v.liabilityBalance = v.liabilityBalanceBase = N(liabilities.value());
        v.investmentMarketValue = v.investmentMarketValueBase = N(investments.value());
        v.totalValue = v.totalValueBase = N(total.value());
        v.costBasis = v.costBasisBase = N(cost.value());
        v.bookBasis = v.bookBasisBase = N(book.value());
        v.netContribution = v.netContributionBase = N(contribution.value());
        v.performanceEligibleValueBase = N(eligible.value());
        v.valueStatus = status;
        v.basisStatus = basis;
        v.flow = flow;
        return v;
    }
};

// Points of the series grouped by epoch day, ascending; a day's date is that of its first point.
// Each day sums its points in the order of the series, whatever the container. The points' own flows
// are combined only when asked for: a series with the portfolio's flows replaces them.
std::vector<ScopeDay> sumByDay(const std::vector<const ValuationSeries*>& series, bool withAccountFlows = false) {
    std::size_t total = 0;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    for (const ValuationSeries* s : series) {
        for (const DailyValuation& p : s->points) {
            low = std::min(low, p.date.epochDay());
            high = std::max(high, p.date.epochDay());
        }
        total += s->points.size();
    }
    std::vector<ScopeDay> out;
    if (total == 0) return out;
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    if (span <= 4 * total + 64) {
        // Dense days (the usual case): one slot per calendar day of the range.
        std::vector<ScopeDay> days(span);
        std::vector<char> used(span, 0);
        for (const ValuationSeries* s : series) {
            for (const DailyValuation& p : s->points) {
                const auto i = static_cast<std::size_t>(p.date.epochDay() - low);
                if (!used[i]) {
                    used[i] = 1;
                    days[i].date = p.date;
                }
                days[i].add(p, withAccountFlows);
            }
        }
        // Close the gaps in place: a second array of days would be fresh memory.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < span; ++i) {
            if (!used[i]) continue;
            if (kept != i) days[kept] = std::move(days[i]);
            ++kept;
        }
        days.resize(kept);
        return days;
    }
    std::map<std::int64_t, ScopeDay> days;
    for (const ValuationSeries* s : series) {
        for (const DailyValuation& p : s->points) {
            auto [it, inserted] = days.try_emplace(p.date.epochDay());
            if (inserted) it->second.date = p.date;
            it->second.add(p, withAccountFlows);
        }
    }
    for (auto& [day, sums] : days) out.push_back(std::move(sums));
    return out;
}

ValuationSeries Valuer::aggregateScope(const std::vector<const ValuationSeries*>& all,
                                       const std::map<std::int64_t, DailyFlow>& flows) {
    ValuationSeries scope;
    scope.scopeId = kScopeId;
    scope.currency = base_;
    std::size_t index = 0;
    std::vector<ScopeDay> days = sumByDay(all);
    scope.points.reserve(days.size());
    const SharedText scopeText(kScopeId), currencyText(base_);
    for (ScopeDay& sums : days) {
        if (index++ % kScopeSlice == 0) scheduler_.checkpoint();
        auto flow = flows.find(sums.date.epochDay());
        if (flow != flows.end()) sums.flow = flow->second;
        scope.points.push_back(sums.point(scopeText, currencyText));
    }
    scope.diagnostics = diagnostics_;
    return scope;
}

}  // namespace

ValueBundle valuePortfolio(const ValueRequest& request, const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return Valuer(request, synchronous, onProgress, false).run();
}

ValueBundle valuePortfolioAsync(const ValueRequest& request, YieldingKernelScheduler& scheduler,
                                const KernelProgressCallback& onProgress) {
    return Valuer(request, scheduler, onProgress, true).run();
}

ValuationSeries portfolioScopeSeries(const InsertionOrderedMap<ValuationSeries>& accountSeries,
                                     const CanonicalFacts& facts, const CompiledLedger& ledger,
                                     const ResolvedSurfaces& surfaces) {
    return portfolioScopeSeries(seriesPointers(accountSeries), facts, ledger, surfaces);
}

ValuationSeries portfolioScopeSeries(const SharedPartsMap<ValuationSeries>& accountSeries, const CanonicalFacts& facts,
                                     const CompiledLedger& ledger, const ResolvedSurfaces& surfaces) {
    return portfolioScopeSeries(seriesPointers(accountSeries), facts, ledger, surfaces);
}

namespace {

// A valuer over the facts alone (no stored snapshots), run at once on this thread.
template <class F>
auto withPlainValuer(const CanonicalFacts& facts, const CompiledLedger& ledger, const ResolvedSurfaces& surfaces,
                     F&& fn) {
    const ProjectionBundle noSnapshots;
    ValueRequest request;
    request.facts = &facts;
    request.ledger = &ledger;
    request.bundle = &noSnapshots;
    request.surfaces = &surfaces;
    YieldingKernelScheduler synchronous;
    const KernelProgressCallback noProgress;
    Valuer valuer(request, synchronous, noProgress, false);
    return fn(valuer);
}

}  // namespace

ValuationSeries portfolioScopeSeries(const std::vector<const ValuationSeries*>& accountSeries,
                                     const CanonicalFacts& facts, const CompiledLedger& ledger,
                                     const ResolvedSurfaces& surfaces) {
    return withPlainValuer(facts, ledger, surfaces, [&](Valuer& v) { return v.scopeOf(accountSeries); });
}

PortfolioFlowShares portfolioFlowShares(const CanonicalFacts& facts, const CompiledLedger& ledger,
                                        const ResolvedSurfaces& surfaces, const std::set<std::string>* accounts,
                                        const InsertionOrderedMap<LocalDate>* from) {
    return withPlainValuer(facts, ledger, surfaces, [&](Valuer& v) { return v.sharesOf(accounts, from); });
}

std::map<std::int64_t, DailyFlow> combinedFlows(const PortfolioFlowShares& shares,
                                                const std::vector<std::string>& accountIds) {
    // A day's flow does not depend on the order its accounts are combined in.
    std::map<std::int64_t, DailyFlow> out;
    for (const std::string& id : accountIds) {
        const auto* days = findIn(shares.byAccount, id);
        if (days == nullptr) continue;
        for (const auto& [day, flow] : *days) {
            auto [it, inserted] = out.try_emplace(day, flow);
            if (!inserted) it->second = it->second.combine(flow);
        }
    }
    return out;
}

ValuationSeries portfolioScopeSeries(const SharedPartsMap<ValuationSeries>& accountSeries,
                                     const std::string& baseCurrency, const std::map<std::int64_t, DailyFlow>& flows) {
    ValuationSeries scope;
    scope.scopeId = kScopeId;
    scope.currency = baseCurrency;
    const SharedText scopeText(kScopeId), currencyText(baseCurrency);
    for (ScopeDay& sums : sumByDay(seriesPointers(accountSeries))) {
        auto flow = flows.find(sums.date.epochDay());
        if (flow != flows.end()) sums.flow = flow->second;
        scope.points.push_back(sums.point(scopeText, currencyText));
    }
    return scope;
}

ValuationSeries aggregateSeries(const std::vector<const ValuationSeries*>& series, const std::string& baseCurrency) {
    ValuationSeries scope;
    scope.scopeId = kScopeId;
    scope.currency = baseCurrency;
    const SharedText scopeText(kScopeId), currencyText(baseCurrency);
    for (ScopeDay& sums : sumByDay(series, true)) {
        sums.flow = sums.accountFlows;
        scope.points.push_back(sums.point(scopeText, currencyText));
    }
    return scope;
}

}  // namespace qv
