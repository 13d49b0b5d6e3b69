// A snapshot of a large ledger (200 accounts, 5,000 assets, 200,000 activities) created on one device and
// uploaded to quenvale-cloud on loopback, then restored on an empty second device (download, checks, opening,
// parsing, the replacing transaction and the catch-up pull). Reports the file size against the upload cap and
// the peak memory. One iteration each.
// Run: build/bench/qv_bench --benchmark_filter=SyncSnapshot
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "features/sync/data/dio_snapshot_transfer.h"
#include "large_ledger_seed.h"
#include "support/fake_clock.h"
#include "support/sync_cloud_device.h"
#include "testing/cloud_test_kit.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace qv;

// Takes the peak from the VmHWM line, given in kB. substr(6) drops the label, and stod skips the
// blanks and stops at the unit: "VmHWM:  204800 kB" gives 200. Without such a line the result is
// 0.
double snapshotBenchPeakRssMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The order of the members matters: the clock and the URL read from the running cloud, and both
// devices need the directory, the URL and the clock. Destruction runs in reverse, so the devices
// go before the cloud and the directory.
struct SnapshotBenchWorld {
    QTemporaryDir dir;
    cloud::testing::RunningCloud cloud;
    qv::testing::FakeClock clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)};
    std::string baseUrl = "http://127.0.0.1:" + std::to_string(cloud.port);
    qv::testing::SyncCloudDevice a{dir.filePath("a.sqlite").toStdString(), baseUrl, cloud.signIn("bench", "laptop"), clock};
    qv::testing::SyncCloudDevice b{dir.filePath("b.sqlite").toStdString(), baseUrl, cloud.signIn("bench", "desktop"), clock};
    SnapshotBenchWorld() {
        a.keys->rootKey();
        a.keys->markTrusted();
        // Both devices must hold the same root key, or b could not open what a sealed. Only a is
        // seeded; b stays empty for the restore.
        b.keys->setRootKey(a.keys->rootKey());
        a.db->transaction([](db::Executor& ex) { bench::seedLargeLedger(ex); }).waitForFinished();
    }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timing loops,
// so the seeding is not timed.
SnapshotBenchWorld& snapshotBenchWorld() {
    static SnapshotBenchWorld world;
    return world;
}

// Must run before the restore benchmark, which needs the snapshot uploaded here.
void BM_SyncSnapshot1Create(benchmark::State& state) {
    auto& world = snapshotBenchWorld();
    for (auto _ : state) benchmark::DoNotOptimize(world.a.snapshots->createSnapshot().result());
    // The size comes from the cloud's store, so it is that of the file as it arrived, or 0 if
    // there is none.
    const auto latest = world.cloud.store->latestSnapshot(world.a.workspaceId);
    const double bytes = latest ? double(latest->size) : 0;
    state.counters["fileMB"] = bytes / 1e6;
    state.counters["ofCapPct"] = 100.0 * bytes / double(DioSnapshotTransfer::kMaxBytes);
    state.counters["peakRssMB"] = snapshotBenchPeakRssMb();
}
BENCHMARK(BM_SyncSnapshot1Create)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Limited to one iteration because b is empty only once.
void BM_SyncSnapshot2RestoreOnEmpty(benchmark::State& state) {
    auto& world = snapshotBenchWorld();
    for (auto _ : state) benchmark::DoNotOptimize(world.b.snapshots->bootstrapIfNeeded().result());
    state.counters["activities"] = double(world.b.db->run([](db::Executor& ex) {
                                             return ex.selectValue("SELECT COUNT(*) FROM activity_records")->toInt();
                                         }).result());
    // This peak also covers the seeding and the snapshot's creation, which ran earlier in the same
    // process.
    state.counters["peakRssMB"] = snapshotBenchPeakRssMb();
}
BENCHMARK(BM_SyncSnapshot2RestoreOnEmpty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
