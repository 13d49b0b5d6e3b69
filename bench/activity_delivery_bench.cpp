// The activity list on its way to the UI thread: a list of N activity rows (as the ledger's watch reads
// them) delivered to a stream provider (whose value goes into its future and its state shares it) with a listener,
// then replaced by the next read, then the container disposed. "copied" is a provider of the plain row
// vector (the rows copied into the provider, the old list freed where it ends), "shared" the app's shared
// list. Per phase it prints the UI thread's CPU time; the delivery itself is the UI thread's one event.
//
//   build/bench/qv_bench --benchmark_filter='ActivityDelivery'

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/async/stream.h"
#include "core/database/activity_rows.h"
#include "platform/state/provider.h"
#include "platform/state/provider_container.h"

namespace qv::bench {
namespace {

double uiCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Rows shaped like the ledger's: uuid-sized ids, an asset, decimals, two times.
std::vector<ActivityRecord> activityRows(int count, int read) {
    std::vector<ActivityRecord> rows;
    rows.reserve(static_cast<std::size_t>(count));
    const DateTime first = DateTime::utc(2020, 1, 2);
    for (int i = 0; i < count; ++i) {
        ActivityRecord r;
        r.id = "6f1c2b4e-0000-4000-8000-" + std::to_string(100000000000 + i);
        r.accountId = "a7d3e9f0-1111-4000-8000-" + std::to_string(100000000000 + i % 20);
        r.assetId = "asset-" + std::to_string(i % 500);
        r.type = i % 3 ? "BUY" : "DIVIDEND";
        r.status = "posted";
        r.activityDate = first.addSeconds(static_cast<std::int64_t>(i) * 3600);
        r.quantity = Decimal(std::to_string(i % 97 + 1));
        r.unitPrice = Decimal(std::to_string(100 + i % 53) + ".25");
        r.amount = Decimal(std::to_string((i % 97 + 1) * (100 + i % 53)) + ".5");
        r.fee = Decimal("1.5");
        r.currency = "USD";
        r.createdAt = r.activityDate.addSeconds(read);
        r.updatedAt = r.createdAt;
        rows.push_back(std::move(r));
    }
    return rows;
}

StreamController<std::vector<ActivityRecord>>* copiedFeed = nullptr;
const StreamProvider<std::vector<ActivityRecord>> copiedActivitiesProvider{"copiedActivitiesProvider",
                                                                           [](Ref&) { return copiedFeed->stream(); }};
StreamController<ActivityRows>* sharedFeed = nullptr;
const StreamProvider<ActivityRows> sharedActivitiesProvider{"sharedActivitiesProvider",
                                                            [](Ref&) { return sharedFeed->stream(); }};

// One read arriving as the database's watch hands it over: the read is the watch's to free once delivered.
template <class T, class Rows>
double deliver(StreamController<T>& feed, Rows rows) {
    const double cpu = uiCpuMs();
    {
        const T read(std::move(rows));
        feed.add(read);
    }
    return uiCpuMs() - cpu;
}

template <class T, class P>
void runVariant(benchmark::State& state, const char* name, StreamController<T>& feed, const P& provider) {
    const int count = static_cast<int>(state.range(0));
    auto first = activityRows(count, 1);
    auto second = activityRows(count, 2);
    auto container = std::make_unique<ProviderContainer>();
    std::size_t seen = 0;
    auto stateSub = container->listen(provider, [&](const auto&, const auto& v) {
        if (v.isData()) seen = v.requireValue().size();
    });
    const double firstMs = deliver(feed, std::move(first));
    const double nextMs = deliver(feed, std::move(second));
    const double cpu = uiCpuMs();
    stateSub.close();
    container.reset();
    const double disposeMs = uiCpuMs() - cpu;
    if (seen != static_cast<std::size_t>(count)) state.SkipWithError("the provider did not deliver the rows");
    std::printf("%-7s %7d rows | UI cpu ms: first %7.1f  next %7.1f  disposal %7.1f\n", name, count, firstMs, nextMs,
                disposeMs);
    std::fflush(stdout);
    const std::string prefix(name);
    state.counters[prefix + "_first_ui_ms"] = firstMs;
    state.counters[prefix + "_next_ui_ms"] = nextMs;
    state.counters[prefix + "_dispose_ui_ms"] = disposeMs;
}

void BM_ActivityDelivery(benchmark::State& state) {
    StreamController<std::vector<ActivityRecord>> copied;
    StreamController<ActivityRows> shared;
    copiedFeed = &copied;
    sharedFeed = &shared;
    for (auto _ : state) {
        runVariant(state, "copied", copied, copiedActivitiesProvider);
        runVariant(state, "shared", shared, sharedActivitiesProvider);
    }
    copiedFeed = nullptr;
    sharedFeed = nullptr;
}
BENCHMARK(BM_ActivityDelivery)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qv::bench
