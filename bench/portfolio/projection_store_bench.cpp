// Persisting and loading the projection of the generated kernel ledger (100,000 activities over 10
// years; QV_BENCH_ACTIVITIES picks another size): a full write, the size of the stored cache text and
// snapshot payloads, load with hydrate, a keyframe seed, and a partial write of one account from 30
// days before the as-of day. Times are wall and process CPU (the database works on its own thread).

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/projection_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/time/clock.h"
#include "kernel/ledger_generator.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/value.h"
#include "portfolio/application/quote_revalue.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/facts_patch_service.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_request_builder.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/projection_repository.h"

namespace qv::bench {
namespace {

// State the benchmarks share: a projection database in a temporary directory, one kernel result,
// and the quote rows it was computed from. Since each benchmark writes to the same database, one
// that needs a given stored state must write it itself before its loop.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<db::AppDatabase> db;
    SystemClock clock;
    std::unique_ptr<ProjectionRepository> repo;
    std::unique_ptr<KernelResult> result;
    QuoteRows quotes;  // the ledger's quotes as the rows a load takes them from
    // Wall time of the single compute call in store(), reported as the kernel_s counter. It is
    // measured outside the benchmark loops, so it is not part of their times.
    double kernelSeconds = 0;
};

// Builds the store on the first call and returns the same one afterwards. The benchmarks call it
// before entering their loops, which keeps ledger generation and the kernel run off the clock. The
// object is never deleted, so the destructor of its temporary directory does not run.
Store& store() {
    static Store* s = [] {
        auto* st = new Store;
        LedgerSpec spec;
        // The value has to be a plain number, since atoi gives 0 for text that does not start with
        // one.
        if (const char* n = std::getenv("QV_BENCH_ACTIVITIES")) spec.activities = std::atoi(n);
        // The zone is set for the whole process and stays set for the benchmarks that follow.
        // tzset makes the C library pick it up before the ledger is generated.
        setenv("TZ", spec.timezone, 1);
        tzset();
        const GeneratedLedger ledger = generateLedger(spec);
        KernelRunRequest request;
        request.input = ledger.input;
        std::vector<QuoteRecord> quotes;
        quotes.reserve(ledger.input.quotes.size());
        for (const KernelQuote& q : ledger.input.quotes) {
            QuoteRecord r;
            // Asset id plus day key gives one id per asset and day. BM_ProjectionRevalueToday
            // builds the ids of its added rows the same way.
            r.id = q.assetId + q.day.dayKey();
            r.assetId = q.assetId;
            r.day = q.day;
            r.close = q.close;
            r.currency = q.currency;
            r.source = q.source;
            // A generated quote may carry no creation time, while the row gets one in either case.
            r.createdAt = q.createdAt.value_or(DateTime::utc(2015, 1, 1));
            quotes.push_back(std::move(r));
        }
        st->quotes = QuoteRows(std::move(quotes));
        // The kernel input is mapped back from the rows instead of keeping the generator's quotes,
        // so the result rests on the same rows that later loads pass to facts(). st->quotes must
        // therefore be filled first.
        request.input.quotes = mapKernelQuotes(st->quotes);
        // Only the compute call is timed; generating the ledger and building the rows are left
        // out.
        const auto started = std::chrono::steady_clock::now();
        st->result = std::make_unique<KernelResult>(PortfolioKernel::compute(request, nullptr, nullptr));
        st->kernelSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        db::DatabaseOptions o;
        const std::string path = st->dir.filePath("projection.sqlite").toStdString();
        // The path is captured by value, because the callback is stored in the options and must
        // not refer to a local of this lambda.
        o.path = [path] { return path; };
        st->db = std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
        st->repo = std::make_unique<ProjectionRepository>(*st->db, st->clock);
        // The account and asset rows go in as one transaction. The callback reads the local ledger
        // by reference, so the wait below has to finish before this lambda returns.
        // BM_ProjectionRevalueToday reads these rows back to patch the facts.
        st->db
            ->transaction([&](db::Executor& ex) {
                const DateTime t = DateTime::utc(2015, 1, 1);
                // Names and symbols are cut to 64, 32 and 128 bytes here; substr leaves shorter
                // ones as they are.
                for (const KernelAccount& a : ledger.input.accounts) {
                    ex.insert(
                        AccountRecordsCompanion::insert(a.id, a.name.substr(0, 64), "securities", a.currency, t, t));
                }
                for (const KernelAsset& a : ledger.input.assets) {
                    ex.insert(AssetRecordsCompanion::insert(a.id, a.symbol.substr(0, 32), a.name.substr(0, 128),
                                                            a.quoteCurrency, t, t));
                }
            })
            .waitForFinished();
        // The store lives to the end of the process: its files go with it rather than stay behind.
        std::atexit([] { store().dir.remove(); });
        return st;
    }();
    return *s;
}

// The texts a full write makes, without the database: the cache text and every account's
// compacted snapshot payload in its stored form.
void BM_ProjectionEncodeTexts(benchmark::State& state) {
    Store& s = store();
    std::size_t cacheBytes = 0;
    std::size_t payloadBytes = 0;
    std::size_t kept = 0;
    std::size_t days = 0;
    for (auto _ : state) {
        cacheBytes = encodeProjectionSnapshot(*s.result, s.result->facts().policy.asOf.dayKey(), "USD").size();
        // The totals start again in each iteration, so the counters describe one pass over the
        // accounts and not the sum of several.
        payloadBytes = 0;
        kept = 0;
        days = 0;
        for (const auto& [id, list] : s.result->accountSnapshots()) {
            // Compaction may leave fewer entries than there are days. Comparing snapshots_kept
            // with snapshot_days shows how much it saves before encoding.
            const auto compacted = compactSnapshots(list);
            kept += compacted.size();
            days += list.size();
            payloadBytes += encodeStoredSnapshotList(compacted).size();
        }
    }
    state.counters["kernel_s"] = s.kernelSeconds;
    // Sizes are reported in MiB: 3,145,728 bytes become 3.0.
    state.counters["cache_text_MiB"] = static_cast<double>(cacheBytes) / (1024.0 * 1024.0);
    state.counters["snapshot_payloads_MiB"] = static_cast<double>(payloadBytes) / (1024.0 * 1024.0);
    state.counters["snapshot_days"] = static_cast<double>(days);
    state.counters["snapshots_kept"] = static_cast<double>(kept);
    // The keyframe payloads as a full write stores them, and what they hold.
    std::size_t keyframes = 0;
    std::size_t keyframeBytes = 0;
    std::size_t positions = 0;
    std::size_t lots = 0;
    for (const auto& [id, days] : s.result->keyframes()) {
        // Each account gets a new encoder, and its keyframes go through that one encoder in the
        // order of the map. This part runs after the timed loop, so it adds to the counters but
        // not to the benchmark's time.
        KeyframeStateEncoder encoder;
        for (const auto& [day, kept] : days) {
            ++keyframes;
            keyframeBytes += encoder.encode(kept).size();
            for (const PositionState& p : kept.positions()) {
                ++positions;
                lots += p.lots.size();
            }
        }
    }
    state.counters["keyframes"] = static_cast<double>(keyframes);
    state.counters["keyframe_payloads_MiB"] = static_cast<double>(keyframeBytes) / (1024.0 * 1024.0);
    state.counters["keyframe_positions"] = static_cast<double>(positions);
    state.counters["keyframe_lots"] = static_cast<double>(lots);
}
BENCHMARK(BM_ProjectionEncodeTexts)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// Without the daily snapshot payloads (several GiB for this ledger; see BM_ProjectionEncodeTexts):
// keyframes, lots, valuations, the cache row and the issue rows.
void persistFull(Store& s) {
    s.db->run([&](db::Executor& ex) {
            // The nullopt stands where the partial writes pass their dirty accounts, so this call
            // covers the whole projection. The options are the keyframes to store, then the
            // switches for lots and for daily snapshot payloads; the last is off here.
            s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, *s.result,
                            PersistOptions{&s.result->keyframes(), true, false});
        })
        .waitForFinished();
}

void BM_ProjectionPersistFull(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) persistFull(s);
    // The sizes are read back after the loop, off the clock. The cache row is dereferenced without
    // a check, which relies on the loop having written it.
    const auto sizes = s.db->run([](db::Executor& ex) {
                               auto cache = ex.selectOne<ProjectionStateRecord>("WHERE scope = '@cache'");
                               std::size_t payloads = 0;
                               // This selects the whole table, so the sum covers whatever snapshot
                               // rows the database holds at this point.
                               for (const auto& r : ex.selectRows<ProjectionSnapshotRecord>()) {
                                   payloads += r.payloadJson.size();
                               }
                               return std::pair<std::size_t, std::size_t>(cache->snapshotJson->size(), payloads);
                           })
                           .result();
    // The count comes from the series in memory, not from the rows in the database.
    std::size_t points = 0;
    for (const auto& [id, series] : s.result->accountSeries()) points += series.points.size();
    state.counters["kernel_s"] = s.kernelSeconds;
    state.counters["cache_text_MiB"] = static_cast<double>(sizes.first) / (1024.0 * 1024.0);
    state.counters["snapshot_payloads_MiB"] = static_cast<double>(sizes.second) / (1024.0 * 1024.0);
    state.counters["valuation_rows"] = static_cast<double>(points);
    state.counters["activities"] = static_cast<double>(s.result->facts().activities.size());
}
BENCHMARK(BM_ProjectionPersistFull)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// The full write as the pipeline makes it, daily snapshot payloads included.
void BM_ProjectionPersistFullWithSnapshots(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        s.db->run([&](db::Executor& ex) {
                // This differs from persistFull only in the last option, which turns the daily
                // snapshot payloads on.
                s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, *s.result,
                                PersistOptions{&s.result->keyframes(), true, true});
            })
            .waitForFinished();
    }
}
BENCHMARK(BM_ProjectionPersistFullWithSnapshots)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// Reads the length of the cache text on the database thread and blocks for the answer. A missing
// row or a row without text gives 0.
std::size_t cacheTextBytes(Store& s) {
    return s.db
        ->run([](db::Executor& ex) {
            auto cache = ex.selectOne<ProjectionStateRecord>("WHERE scope = '@cache'");
            return cache && cache->snapshotJson ? cache->snapshotJson->size() : std::size_t(0);
        })
        .result();
}

// Times the steps from stored text to a usable result one by one. Decoding the facts text and
// building the quotes are also run on their own, ahead of facts(), to show what each costs. These
// extra passes count in the benchmark's overall time, so the counters are the figures to compare.
void BM_ProjectionLoadHydrate(benchmark::State& state) {
    Store& s = store();
    // Writes the projection first, so that the load in the loop finds one.
    persistFull(s);
    double loadMs = 0;
    double factsMs = 0;
    double loadCpuMs = 0;
    double factsCpuMs = 0;
    // std::clock counts CPU time of the whole process, the database thread included, so it can
    // exceed the wall time when threads run at once.
    auto cpuSince = [](std::clock_t t) { return 1000.0 * static_cast<double>(std::clock() - t) / CLOCKS_PER_SEC; };
    double decodeMs = 0;
    double quotesMs = 0;
    double hydrateMs = 0;
    double snapshotsMs = 0;
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    };
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        std::clock_t cpu = std::clock();
        auto cached = s.db->run([&](db::Executor& ex) { return s.repo->load(ex); }).result();
        loadMs = since(started);
        loadCpuMs = cpuSince(cpu);
        started = std::chrono::steady_clock::now();
        const auto decoded = decodeCanonicalFactsText(cached->factsText);
        decodeMs = since(started);
        started = std::chrono::steady_clock::now();
        // DoNotOptimize keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(buildCanonicalQuotes(*decoded, s.quotes).size());
        quotesMs = since(started);
        started = std::chrono::steady_clock::now();
        cpu = std::clock();
        // facts is a plain pointer obtained from cached, so cached must stay alive until hydration
        // is done with it.
        const CanonicalFacts* facts = cached->facts(s.quotes);
        factsMs = since(started);
        factsCpuMs = cpuSince(cpu);
        started = std::chrono::steady_clock::now();
        KernelResult hydrated = hydrateCachedProjection(cached, *facts);
        hydrateMs = since(started);
        started = std::chrono::steady_clock::now();
        // The first access to the snapshots is timed apart from hydration, so that work put off
        // until then shows up as expand_snapshots_ms.
        benchmark::DoNotOptimize(hydrated.accountSnapshots().size());
        snapshotsMs = since(started);
    }
    state.counters["load_ms"] = loadMs;
    state.counters["facts_ms"] = factsMs;
    state.counters["load_cpu_ms"] = loadCpuMs;
    state.counters["facts_cpu_ms"] = factsCpuMs;
    state.counters["cache_text_MiB"] = static_cast<double>(cacheTextBytes(s)) / (1024.0 * 1024.0);
    state.counters["facts_decode_ms"] = decodeMs;
    state.counters["facts_quotes_ms"] = quotesMs;
    state.counters["quote_rows"] = static_cast<double>(s.quotes.size());
    state.counters["hydrate_ms"] = hydrateMs;
    state.counters["expand_snapshots_ms"] = snapshotsMs;
}
BENCHMARK(BM_ProjectionLoadHydrate)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// The provider's own work on a cache hit after a relaunch: load the stored projection, decode its
// facts (quotes from the rows), hydrate with the portfolio's flows. Stored as a full run writes it,
// snapshots included. Per step, the least wall and process CPU time of QV_BENCH_REPEAT rounds
// (default 1): the machine is often busy with other work.
void BM_ProjectionCacheHit(benchmark::State& state) {
    Store& s = store();
    s.db->run([&](db::Executor& ex) {
            s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, *s.result,
                            PersistOptions{&s.result->keyframes(), true, true});
        })
        .waitForFinished();
    // Both fields start at a huge value so that the first measured round replaces them.
    struct Step {
        double wallMs = 1e300;
        double cpuMs = 1e300;
    };
    Step load, facts, hydrate, total;
    // Runs fn and keeps the least times seen for the step. Wall and CPU minima are taken
    // separately and may come from different rounds: 12 ms wall with 9 ms CPU, then 10 ms with 11
    // ms, leaves 10 and 9. Calls nest, as total wraps the other three.
    auto timed = [](Step& step, auto&& fn) {
        const auto wall = std::chrono::steady_clock::now();
        const std::clock_t cpu = std::clock();
        fn();
        step.cpuMs = std::min(step.cpuMs, 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
        step.wallMs = std::min(
            step.wallMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
    };
    int repeat = 1;
    // Zero, a negative number or text that is not a number becomes 1, so at least one round runs
    // and the huge starting values are never reported.
    if (const char* n = std::getenv("QV_BENCH_REPEAT")) repeat = std::max(1, std::atoi(n));
    std::size_t points = 0;
    for (auto _ : state) {
        // The rounds run inside a single benchmark iteration, so the benchmark's own time is their
        // sum while the counters hold the best round.
        for (int round = 0; round < repeat; ++round) {
            timed(total, [&] {
                // Declared inside the round, so each round loads afresh, and letting go of the
                // projection counts towards total.
                std::shared_ptr<const CachedProjection> cached;
                const CanonicalFacts* decoded = nullptr;
                timed(load, [&] { cached = s.db->run([&](db::Executor& ex) { return s.repo->load(ex); }).result(); });
                // Setting QV_BENCH_SIZES prints the size of each part of the facts text to stderr,
                // in the first round only. The printing falls within total, so a repeat count
                // above 1 gives total a round without it.
                if (round == 0 && std::getenv("QV_BENCH_SIZES")) {
                    auto parts = splitJsonObject(cached->factsText, false);
                    for (const auto& [k, v] : *parts) std::fprintf(stderr, "facts.%s %zu\n", k.c_str(), v.size());
                }
                timed(facts, [&] { decoded = cached->facts(s.quotes); });
                timed(hydrate, [&] {
                    // The result is local to this step, so hydrate_ms also includes destroying it.
                    KernelResult result = hydrateCachedProjection(cached, *decoded);
                    result.setScopeSeries(portfolioScopeSeries(result.accountSeries(), result.facts(), result.ledger(),
                                                               result.surfaces()));
                    points = result.scopeSeries().points.size();
                });
            });
        }
    }
    // The list holds pointers to the steps, so the measured values are read without copying them.
    for (const auto& [name, step] :
         {std::pair<const char*, Step*>{"load", &load}, {"facts", &facts}, {"hydrate", &hydrate}, {"total", &total}}) {
        state.counters[std::string(name) + "_ms"] = step->wallMs;
        state.counters[std::string(name) + "_cpu_ms"] = step->cpuMs;
    }
    state.counters["scope_days"] = static_cast<double>(points);
}
BENCHMARK(BM_ProjectionCacheHit)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// The state a refold of one account starts from: its latest keyframe before 30 days back.
void BM_ProjectionKeyframeSeed(benchmark::State& state) {
    Store& s = store();
    persistFull(s);
    const std::string id = s.result->facts().accounts.begin()->first;
    // Thirty days back from the as-of day: for 2024-12-31 that is 2024-12-01.
    const LocalDate before = s.result->facts().policy.asOf.addDays(-30);
    std::size_t positions = 0;
    for (auto _ : state) {
        auto seed = s.db->run([&](db::Executor& ex) { return s.repo->keyframeSeed(ex, id, before); }).result();
        positions = 0;
        // Without a seed the count stays 0. Positions that have no lots are not counted.
        if (seed) {
            for (const PositionState& p : seed->state.positions()) positions += p.lots.empty() ? 0 : 1;
        }
    }
    state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK(BM_ProjectionKeyframeSeed)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// Times a partial write of the first account in map order, laid over a complete projection that is
// written beforehand, off the clock.
void BM_ProjectionPersistOneAccount(benchmark::State& state) {
    Store& s = store();
    persistFull(s);
    const std::string id = s.result->facts().accounts.begin()->first;
    DirtyAccounts dirty;
    // The dirty set maps an account to the day from which its stored data is to be written again.
    dirty.put(id, s.result->facts().policy.asOf.addDays(-30));
    KeyframeMap keyframes;
    // The account's full set of keyframes is passed, not just the recent ones. The dereference
    // needs the kernel result to hold keyframes for this account.
    keyframes.put(id, *s.result->keyframes().find(id));
    for (auto _ : state) {
        s.db->run([&](db::Executor& ex) {
                s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", dirty, "clean", 2, *s.result,
                                PersistOptions{&keyframes, true, true});
            })
            .waitForFinished();
    }
    // lastWrite describes the latest persist alone, so the three iterations do not add up here.
    state.counters["valuation_rows"] = static_cast<double>(s.repo->lastWrite()->rows);
}
BENCHMARK(BM_ProjectionPersistOneAccount)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The partial write after one edit whose transfers reach every account: all accounts from 30 days
// back, each with the keyframes a refold from there emits, snapshots and lots included.
void BM_ProjectionPersistEveryAccountPartial(benchmark::State& state) {
    Store& s = store();
    persistFull(s);
    const LocalDate from = s.result->facts().policy.asOf.addDays(-30);
    DirtyAccounts dirty;
    KeyframeMap keyframes;
    for (const auto& [id, account] : s.result->facts().accounts) {
        dirty.put(id, from);
        std::map<std::int64_t, AccountState> emitted;
        if (const auto* days = s.result->keyframes().find(id)) {
            for (const auto& [day, kept] : *days) {
                // Keyframes from 31 days before the start day onwards are kept: with a start at
                // epoch day 20,000, those of day 19,969 and later.
                if (day >= from.epochDay() - 31) emitted.emplace(day, kept);
            }
        }
        // An account without keyframes still gets an entry, with an empty map.
        keyframes.put(id, std::move(emitted));
    }
    for (auto _ : state) {
        s.db->run([&](db::Executor& ex) {
                s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", dirty, "clean", 2, *s.result,
                                PersistOptions{&keyframes, true, true});
            })
            .waitForFinished();
    }
    state.counters["accounts"] = static_cast<double>(dirty.size());
    state.counters["valuation_rows"] = static_cast<double>(s.repo->lastWrite()->rows);
}
BENCHMARK(BM_ProjectionPersistEveryAccountPartial)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

// CPU time of the calling thread alone, whereas std::clock covers the process. Seconds and
// nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give 2500.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Today's quotes for 100 held assets as the provider takes them: the facts patched for the quote
// markers, the value stage over the holders from today, the whole-portfolio flows and the partial
// write. Each step's wall time is a counter.
void BM_ProjectionRevalueToday(benchmark::State& state) {
    Store& s = store();
    s.db->run([&](db::Executor& ex) {
            s.repo->persist(ex, s.result->facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, *s.result,
                            PersistOptions{&s.result->keyframes(), true, true});
        })
        .waitForFinished();
    const auto rows = s.db->run([](db::Executor& ex) {
                              return std::pair(ex.selectRows<AccountRecord>(), ex.selectRows<AssetRecord>());
                          })
                          .result();
    // Today is the ledger's as-of day, not the date of the machine's clock.
    const LocalDate today = s.result->facts().policy.asOf;
    std::vector<std::string> held;
    for (const auto& [id, st] : s.result->accountStates()) {
        // Collects up to 100 distinct assets in account order. Once the list is full, the
        // remaining accounts add nothing.
        for (std::size_t i = 0; i < st.positionCount() && held.size() < 100; ++i) {
            const std::string& asset = st.positionAt(i).assetId;
            if (std::find(held.begin(), held.end(), asset) == held.end()) held.push_back(asset);
        }
    }
    std::vector<QuoteRecord> withToday = s.quotes.records();
    std::vector<std::string> scopes;
    for (const std::string& asset : held) {
        // Each asset gets a marker made of "q:" and its id; the patch step takes these as the list
        // of what changed.
        scopes.push_back("q:" + asset);
        const QuoteRecord* last = nullptr;
        for (const QuoteRecord& q : withToday) {
            // Finds the asset's latest quote. On equal days the first row stays, because the
            // comparison is strict. Rows added for earlier assets do not interfere, as the held
            // ids are distinct.
            if (q.assetId == asset && (!last || last->day < q.day)) last = &q;
        }
        // An asset without a quote gets no new row, though its marker stays in the list.
        if (!last) continue;
        // last points into withToday, and push_back may move that storage. The copy and the new
        // close must therefore be made before the row is appended.
        QuoteRecord r = *last;
        r.id = asset + today.dayKey();
        r.day = DateTime::fromEpochDay(today.epochDay(), false);
        // Adds 1.25 to the last close, so 40.00 becomes 41.25 and the revaluation has a real
        // change to work on.
        r.close = last->close + Decimal::fromUnscaled(125, 2);
        withToday.push_back(std::move(r));
    }
    const QuoteRows quotes(std::move(withToday));
    // Maps an asset to the accounts with a position in it. It is built from the full account
    // states, not just from the 100 assets being requoted.
    AssetHolders holders;
    for (const auto& [id, st] : s.result->accountStates()) {
        for (std::size_t i = 0; i < st.positionCount(); ++i) {
            auto* list = holders.find(st.positionAt(i).assetId);
            if (!list) list = &holders.put(st.positionAt(i).assetId, {});
            list->push_back(id);
        }
    }
    std::map<std::string, double> ms;
    // A lap timer: it returns the time since t and moves t to now, so successive steps join
    // without a gap. Each step must call it once, in order, or its time falls into the next step.
    auto since = [](std::chrono::steady_clock::time_point& t) {
        const auto now = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double, std::milli>(now - t).count();
        t = now;
        return d;
    };
    std::size_t accounts = 0;
    for (auto _ : state) {
        // Loading and decoding come before the first lap, so they count in the benchmark's time
        // but in none of the step counters.
        auto cached = s.db->run([&](db::Executor& ex) { return s.repo->load(ex); }).result();
        const CanonicalFacts* stored = cached->facts(s.quotes);
        auto t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cached->hasStoredSnapshots());
        ms["snapshots"] = since(t);
        // The CPU count starts after the snapshots step, so it covers patch, revalue, flows and
        // write.
        std::clock_t cpu = std::clock();
        const double threadCpu = threadCpuMs();
        auto patched = patchCachedFacts(rows.first, {}, rows.second, *stored, holders, scopes, stored->policy, quotes);
        ms["patch"] = since(t);
        ms["patch_thread_cpu"] = threadCpuMs() - threadCpu;
        QuoteChange change;
        change.assetIds.insert(held.begin(), held.end());
        change.from = today;
        // The patched facts are moved into the worker's task and must not be used afterwards.
        // result() blocks until the worker is done, so the lap includes the hand-over between
        // threads.
        auto outcome = revalueQuoteChangeOnWorker(cached, change, std::move(*patched)).result();
        ms["revalue"] = since(t);
        KernelResult& r = *outcome->result;
        // The whole-portfolio series is built from the revalued account series, so it has to
        // follow the revaluation and come before the write.
        r.setScopeSeries(portfolioScopeSeries(r.accountSeries(), r.facts(), r.ledger(), r.surfaces()));
        ms["flows"] = since(t);
        DirtyAccounts dirty;
        // Only the accounts reported by the revaluation are written, and only from today on.
        for (const std::string& id : outcome->accounts) dirty.put(id, today);
        accounts = dirty.size();
        s.db->run([&](db::Executor& ex) {
                // No keyframes are passed, and lots and daily snapshot payloads are switched off,
                // so this write is lighter than the other partial ones.
                s.repo->persist(ex, today.dayKey(), "USD", dirty, "clean", 2, r, PersistOptions{nullptr, false, false});
            })
            .waitForFinished();
        ms["write"] = since(t);
        ms["cpu"] = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    }
    // The suffix is added here, so patch_thread_cpu is reported as patch_thread_cpu_ms and cpu as
    // cpu_ms.
    for (const auto& [k, v] : ms) state.counters[k + "_ms"] = v;
    state.counters["accounts"] = static_cast<double>(accounts);
    state.counters["assets"] = static_cast<double>(held.size());
}
// One iteration matters here: a second would load the projection the first had already revalued
// and written.
BENCHMARK(BM_ProjectionRevalueToday)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace
}  // namespace qv::bench
