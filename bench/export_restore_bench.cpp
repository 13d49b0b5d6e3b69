// The migration bundle on a large ledger: 200 accounts, 5,000 assets, 200,000 activities and 500,000
// quotes. Export, read the file back, preview against the same database, merge into it (everything
// present) and replace into an empty one. PreviewFromFile is the wait the user sees on the page: from the
// chosen file on disk to the preview, as the page reads, checks and previews it. One iteration each; each step reports its own peak RSS (the
// high-water mark is reset before it), with the file's text held throughout as the page holds it.
// Run: build/bench/qv_bench --benchmark_filter=ExportRestore
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/time/clock.h"
#include "features/export/data/json_export_service.h"
#include "features/export/data/json_restore_service.h"
#include "features/export/data/restore_file_picker.h"
#include "features/export/domain/bundle_document.h"
#include "features/export/domain/export_models.h"
#include "features/export/presentation/export_page_model.h"
#include "large_ledger_seed.h"

#include <benchmark/benchmark.h>

#include <QFuture>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace qv;

// Starts a new high-water mark of the resident set.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakRssMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::shared_ptr<db::AppDatabase> open(const std::string& file) {
    db::DatabaseOptions o;
    o.path = [file] { return file; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

struct Ledger {
    QTemporaryDir dir;
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<db::AppDatabase> live = open(dir.filePath("live.sqlite").toStdString());
    std::shared_ptr<db::AppDatabase> empty = open(dir.filePath("empty.sqlite").toStdString());
    std::shared_ptr<const QByteArray> file;
    std::shared_ptr<const BundleDocument> bundle;
    QString path = dir.filePath("bundle.json");  // the exported file, for the reads from disk
    Ledger() {
        live->transaction([](db::Executor& ex) {
            bench::seedLargeLedger(ex);
            ex.execute(bench::sqlSeries(500000) +
                       "INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at) "
                       "SELECT 'q' || i, 'as' || (i % 5000 + 1), 1500000000 + (i / 5000) * 86400, '12.5', 'USD', "
                       "'YAHOO', 1700000000 FROM n");
        }).waitForFinished();
    }
};

Ledger& ledger() {
    static Ledger l;
    return l;
}

JsonRestoreService restorer(const std::shared_ptr<db::AppDatabase>& database) {
    return JsonRestoreService(database, ledger().clock, {});
}

void BM_ExportRestore1Export(benchmark::State& state) {
    Ledger& l = ledger();
    resetPeakRss();
    for (auto _ : state) {
        l.file = std::make_shared<const QByteArray>(JsonExportService(l.live, l.clock).exportFile().result().bytes);
        state.counters["MB"] = double(l.file->size()) / 1e6;
    }
    state.counters["peakRssMB"] = peakRssMb();
    QFile out(l.path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*l.file) != l.file->size()) state.SkipWithError("cannot write the file");
}
BENCHMARK(BM_ExportRestore1Export)->Iterations(1)->Unit(benchmark::kMillisecond);

// The one pass over the file that checks its text and finds its lists (the page does it before the preview).
void BM_ExportRestore1ReadBundle(benchmark::State& state) {
    Ledger& l = ledger();
    resetPeakRss();
    for (auto _ : state)
        l.bundle = BundleDocument::read(std::string_view(l.file->constData(), std::size_t(l.file->size())), l.file,
                                        l.clock->now());
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore1ReadBundle)->Iterations(1)->Unit(benchmark::kMillisecond);

// The file's bytes from disk and their UTF-8 check, as the page has them before the bundle is read.
void BM_ExportRestore1ReadFile(benchmark::State& state) {
    Ledger& l = ledger();
    resetPeakRss();
    for (auto _ : state) {
        const QByteArray bytes = readRestoreFile(l.path, kMaxRestoreBundleBytes);
        benchmark::DoNotOptimize(bundleTextStrictView(bytes).size());
    }
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore1ReadFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportRestore2Preview(benchmark::State& state) {
    resetPeakRss();
    for (auto _ : state) benchmark::DoNotOptimize(restorer(ledger().live).preview(ledger().bundle).result());
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore2Preview)->Iterations(1)->Unit(benchmark::kMillisecond);

// From the chosen file to the preview shown: the file read, the bundle read on a worker, and the
// preview, which reads the stored rows while the bundle is read. The text held so far is let go first, so
// the peak is the page's; the bundle read here serves the steps after it.
void BM_ExportRestore2PreviewFromFile(benchmark::State& state) {
    Ledger& l = ledger();
    l.bundle.reset();
    l.file.reset();
    resetPeakRss();
    for (auto _ : state) {
        const QByteArray bytes = readRestoreFile(l.path, kMaxRestoreBundleBytes);
        const DateTime now = l.clock->now();
        const QFuture<std::shared_ptr<const BundleDocument>> read = QtConcurrent::run([bytes, now] {
            auto owner = std::make_shared<const QByteArray>(bytes);
            return BundleDocument::read(bundleTextStrictView(*owner), owner, now);
        });
        benchmark::DoNotOptimize(restorer(l.live).preview(read).result());
        l.bundle = read.result();
    }
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore2PreviewFromFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportRestore3MergeAllPresent(benchmark::State& state) {
    resetPeakRss();
    for (auto _ : state)
        benchmark::DoNotOptimize(restorer(ledger().live).restore(ledger().bundle, RestoreMode::merge, {}).result());
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore3MergeAllPresent)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportRestore4ReplaceIntoEmpty(benchmark::State& state) {
    resetPeakRss();
    for (auto _ : state)
        benchmark::DoNotOptimize(restorer(ledger().empty).restore(ledger().bundle, RestoreMode::replace, {}).result());
    state.counters["peakRssMB"] = peakRssMb();
}
BENCHMARK(BM_ExportRestore4ReplaceIntoEmpty)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
