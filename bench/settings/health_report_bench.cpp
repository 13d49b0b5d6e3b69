// The health center's check over a large ledger: how long until the report is there, and the longest
// the UI thread went without serving its event loop meanwhile (the kernel run, the cash audit and the
// checks all run off it): on a cold start, at a launch with the projection the last session stored, and with
// the kernel result already there.
// Run: qv_bench --benchmark_filter=HealthReport
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/tables/activity_records.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "features/settings/data/health_providers.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "kernel/cash_audit.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/ledger_database.h"
#include "portfolio/ui_stall_recorder.h"

namespace {

using namespace qv;

double healthPeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Every issue on a line of its own, to compare the reports of two builds.
void writeHealthIssues(const char* path, const HealthReport& report) {
    QFile out(QString::fromUtf8(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (const HealthIssue& i : report.issues) {
        const std::string line = std::string(healthIssueKindName(i.kind)) + "|" + i.ignoreKey() + "|" +
                                 (i.date ? i.date->toIso8601String() : "") + "|" + i.message + "\n";
        out.write(line.data(), qint64(line.size()));
    }
}

enum class HealthStart { cold, launch, warm };

struct HealthSession {
    std::shared_ptr<db::AppDatabase> database;
    std::unique_ptr<ProviderContainer> container;

    explicit HealthSession(const std::string& path) {
        db::DatabaseOptions options;
        options.path = [path] { return path; };
        database = std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, options);
        std::shared_ptr<PreferencesService> preferences(
            PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置"))
                .release());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            preferencesServiceProvider.overrideWithValue(preferences)});
    }

    // Waits for the kernel result and the projection written behind it, with the tables' notifications handled.
    void awaitStoredResult(const QElapsedTimer& timer) {
        while (!container->read(kernelResultProvider).isData() && timer.elapsed() < 600'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        auto written = database->run([](db::Executor&) {});
        while (!written.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    void close() {
        container.reset();
        database->close().waitForFinished();
    }
};

// Cold: the report and the kernel result are asked for together on a fresh start, as when the program
// opens on the health page of a ledger it never computed (after a restore, say). Launch: the same, on the
// projection an earlier session computed and stored, as on any later start. Warm: the kernel result is there
// and written before the report is asked for, as when the page is opened in a running program (the cash
// audit is not there yet: only its pages keep it).
void runHealthReport(benchmark::State& state, HealthStart start) {
    const bool warm = start == HealthStart::warm;
    const char* const startName =
        start == HealthStart::cold ? "cold start" : start == HealthStart::launch ? "launch on a stored projection"
                                                                                   : "kernel result there";
    setenv("TZ", bench::ledgerTimeZone(), 1);
    tzset();
    const bench::LedgerDatabaseInfo info = bench::ledgerDatabase(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("ledger.sqlite").toStdString();
        QFile::copy(QString::fromStdString(info.path), QString::fromStdString(path));
        if (start == HealthStart::launch) {
            HealthSession earlier(path);
            QElapsedTimer untilStored;
            untilStored.start();
            auto kernel = earlier.container->listen(kernelResultProvider, [](const auto&, const auto&) {});
            earlier.awaitStoredResult(untilStored);
            kernel = {};
            earlier.close();
        }
        HealthSession session(path);
        auto& container = session.container;
        bench::UiStallRecorder stalls(50);
        if (!warm) stalls.start();
        QElapsedTimer timer;
        timer.start();
        auto kernel = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
        double kernelMs = -1, auditMs = -1;
        if (warm) {
            session.awaitStoredResult(timer);
            kernelMs = 0;
            timer.restart();
        }
        if (warm) stalls.start();
        auto report = container->listen(healthReportProvider, [](const auto&, const auto&) {});
        std::size_t issues = 0;
        bool failed = false;
        while (timer.elapsed() < 600'000) {
            if (kernelMs < 0 && container->read(kernelResultProvider).isData()) kernelMs = double(timer.elapsed());
            if (auditMs < 0 && container->read(cashAuditProvider).isData()) auditMs = double(timer.elapsed());
            const auto v = container->read(healthReportProvider);
            if (v.isData()) {
                issues = (*v.valueOrNull())->issues.size();
                if (const char* to = std::getenv("QV_BENCH_HEALTH_ISSUES")) writeHealthIssues(to, **v.valueOrNull());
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
        std::printf("%d activities, %s: report %s after %.0f ms with %zu issues; longest UI stall %.0f ms\n",
                    info.activities, startName, failed ? "failed" : "ready", ms,
                    issues, stalls.longestMs());
        stalls.print(stdout, 12);
        state.counters["report_ms"] = ms;
        state.counters["kernel_ready_ms"] = kernelMs;
        state.counters["audit_ready_ms"] = auditMs;
        state.counters["issues"] = double(issues);
        state.counters["peak_rss_MiB"] = healthPeakRssMiB();
        state.counters["longest_stall_ms"] = stalls.longestMs();
        report = {};
        kernel = {};
        session.close();
    }
}

void BM_HealthReport(benchmark::State& state) {
    runHealthReport(state, HealthStart::cold);
}
BENCHMARK(BM_HealthReport)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealthReportAtLaunch(benchmark::State& state) {
    runHealthReport(state, HealthStart::launch);
}
BENCHMARK(BM_HealthReportAtLaunch)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealthReportWarm(benchmark::State& state) {
    runHealthReport(state, HealthStart::warm);
}
BENCHMARK(BM_HealthReportWarm)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cash audit page's running ledger of one account: its activities mapped for the kernel and the
// balance walked back from the closing cash, at 20,000 and 100,000 rows (deposits, buys, sells, fees, withdrawals).
void BM_CashAuditLedger(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::vector<ActivityRecord> records;
    records.reserve(static_cast<std::size_t>(rows));
    const DateTime created = DateTime::utc(2015, 1, 1);
    static const char* const kTypes[] = {"deposit", "buy", "sell", "fee", "withdrawal"};
    for (int i = 0; i < rows; ++i) {
        ActivityRecord r;
        r.id = "a-" + std::to_string(i);
        r.accountId = "acc";
        r.type = kTypes[i % 5];
        r.activityDate = DateTime::local(2015, 1, 1).addCalendarDays(i / 5);
        r.currency = "USD";
        r.status = "posted";
        r.createdAt = created.addSeconds(i);
        r.updatedAt = created;
        if (i % 5 == 1 || i % 5 == 2) {
            r.assetId = "asset-" + std::to_string(i % 40);
            r.quantity = Decimal(2);
            r.unitPrice = Decimal("10.5");
        }
        r.amount = Decimal(i % 5 == 0 ? 1000 : 21);
        records.push_back(std::move(r));
    }
    std::size_t out = 0;
    for (auto _ : state) {
        const auto ledger = buildCashLedger(mapKernelActivities(records), "USD", Decimal(5000));
        out = ledger.size();
        benchmark::DoNotOptimize(ledger);
    }
    state.counters["rows"] = double(out);
    state.counters["peak_rss_MiB"] = healthPeakRssMiB();
}
BENCHMARK(BM_CashAuditLedger)->Arg(20'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
