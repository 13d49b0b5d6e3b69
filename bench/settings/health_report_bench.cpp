// The health center's check over a large ledger: how long until the report is there, and the longest
// the UI thread went without serving its event loop meanwhile (the kernel run, the cash audit and the
// checks all run off it). Run: qv_bench --benchmark_filter=HealthReport
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/database/app_database.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/settings/data/health_providers.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger_database.h"
#include "portfolio/ui_stall_recorder.h"

namespace {

using namespace qv;

void BM_HealthReport(benchmark::State& state) {
    setenv("TZ", bench::ledgerTimeZone(), 1);
    tzset();
    const bench::LedgerDatabaseInfo info = bench::ledgerDatabase(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("ledger.sqlite").toStdString();
        QFile::copy(QString::fromStdString(info.path), QString::fromStdString(path));
        db::DatabaseOptions options;
        options.path = [path] { return path; };
        auto database = std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, options);
        std::shared_ptr<PreferencesService> preferences(
            PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置"))
                .release());
        auto container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            preferencesServiceProvider.overrideWithValue(preferences)});
        bench::UiStallRecorder stalls(50);
        stalls.start();
        QElapsedTimer timer;
        timer.start();
        auto kernel = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
        auto report = container->listen(healthReportProvider, [](const auto&, const auto&) {});
        std::size_t issues = 0;
        bool failed = false;
        while (timer.elapsed() < 600'000) {
            const auto v = container->read(healthReportProvider);
            if (v.isData()) {
                issues = (*v.valueOrNull())->issues.size();
                break;
            }
            if (v.isError()) {
                failed = true;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double ms = double(timer.elapsed());
        stalls.stop();
        std::printf("%d activities: report %s after %.0f ms with %zu issues; longest UI stall %.0f ms\n",
                    info.activities, failed ? "failed" : "ready", ms, issues, stalls.longestMs());
        stalls.print(stdout, 12);
        state.counters["report_ms"] = ms;
        state.counters["longest_stall_ms"] = stalls.longestMs();
        report = {};
        kernel = {};
        container.reset();
        database->close().waitForFinished();
    }
}
BENCHMARK(BM_HealthReport)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
