// The reports pages' own work: the net worth chart's preparation, the benchmark candidates over a large
// quote table, and what a range switch leaves to the UI thread on the 10-year generated ledger.
// Run: qv_bench --benchmark_filter=Reports
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>

#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/executor.h"
#include "core/database/tables/asset_records.h"
#include "core/widgets/charts/line_chart_geometry.h"
#include "features/reports/data/benchmark_quote_counts.h"
#include "features/reports/domain/benchmark_candidates.h"
#include "features/reports/domain/performance_lines.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/benchmark.h"
#include "kernel/ledger_generator.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/net_worth_chart_points.h"
#include "support/database_fixture.h"

#ifndef QV_BENCH_DATA_DIR
#define QV_BENCH_DATA_DIR "/tmp"
#endif

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ten years of days with a drifting net worth and a few liabilities.
NetWorthHistory longHistory(int days) {
    NetWorthHistory h;
    h.currency = "USD";
    for (int i = 0; i < days; ++i) {
        NetWorthHistoryPoint p;
        p.date = LocalDate::fromYmd(2015, 1, 1).addDays(i);
        p.portfolioValue = Decimal(std::to_string(250000 + (i * 7919) % 50000) + "." + std::to_string(10 + i % 90));
        p.alternativeValue = Decimal(std::to_string(40000 + i % 1000));
        p.liabilities = Decimal(std::to_string(12000 + (i * 31) % 3000) + ".5");
        h.points.push_back(p);
    }
    return h;
}

// What the chart computes before it paints: the kept points, the shared range, the pixels, the curve
// and the bottom labels of a 900-pixel chart.
void BM_ReportsNetWorthChartPreparation3650(benchmark::State& state) {
    const NetWorthHistory history = longHistory(3650);
    std::size_t kept = 0;
    for (auto _ : state) {
        const NetWorthChartPoints points = netWorthChartPoints(history);
        const auto range = line_chart::sharedRange({points.values}, 0.08);
        const line_chart::Rect plot{4, 4, 892, 190};
        const auto pixels = line_chart::toPixels(points.values, *range, plot);
        const auto curve = line_chart::smoothSegments(pixels, 0.15);
        const auto grid = line_chart::gridValues(*range);
        const auto labels = line_chart::bottomLabelPositions(points.values.size());
        benchmark::DoNotOptimize(curve.data());
        benchmark::DoNotOptimize(grid.data());
        benchmark::DoNotOptimize(labels.data());
        kept = points.values.size();
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ReportsNetWorthChartPreparation3650)->Unit(benchmark::kMillisecond);

// 1,000,000 quote rows over 400 assets (2,500 days each; every 50th day soft-deleted, and one asset's first
// thousand days), made once.
std::shared_ptr<db::AppDatabase> quoteDatabase() {
    static std::shared_ptr<db::AppDatabase> database = [] {
        QDir().mkpath(QV_BENCH_DATA_DIR);
        const std::string path = std::string(QV_BENCH_DATA_DIR) + "/reports_quotes_1m_v2.sqlite";
        const bool fresh = !QFile::exists(QString::fromStdString(path));
        auto db = db::testing::openDatabase(path);
        if (fresh) {
            const auto started = Clock::now();
            db::testing::await(db->transaction([](db::Executor& ex) {
                for (int i = 0; i < 400; ++i) {
                    AssetRecord a;
                    a.id = "asset" + std::to_string(i);
                    a.symbol = "SYM" + std::to_string(i);
                    a.name = "Asset " + std::to_string(i);
                    a.quoteCurrency = "USD";
                    a.createdAt = DateTime::utc(2015, 1, 1);
                    a.updatedAt = a.createdAt;
                    ex.insertRow(a);
                }
                ex.execute(
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
                    "INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at, deleted_at) "
                    "SELECT 'q' || i, 'asset' || (i % 400), 1420070400 + (i / 400) * 86400, '101.25', 'USD', "
                    "'manual', 1420070400, CASE WHEN (i / 400) % 50 = 7 OR (i % 400 = 3 AND i < 400000) THEN 1420070400 END FROM n",
                    {}, {});
            }));
            std::printf("generated 1,000,000 quote rows in %.1f s\n", msSince(started) / 1000);
        }
        return db;
    }();
    return database;
}

std::vector<AssetRecord> assetList() {
    std::vector<AssetRecord> assets(420);  // twenty without quotes
    for (std::size_t i = 0; i < assets.size(); ++i) assets[i].id = "asset" + std::to_string(i);
    return assets;
}

// The one query and the choice of candidates, as the page gets them on every rebuild of the counts.
void BM_ReportsBenchmarkCandidatesOneQuery1M(benchmark::State& state) {
    auto database = quoteDatabase();
    const auto assets = assetList();
    std::size_t candidates = 0;
    for (auto _ : state) {
        const QuoteCounts counts = db::testing::await(database->run([](db::Executor& ex) { return readQuoteCounts(ex); }));
        candidates = benchmarkCandidates(assets, counts).size();
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_ReportsBenchmarkCandidatesOneQuery1M)->Unit(benchmark::kMillisecond)->Iterations(10);

// For comparison: every row read into a list and counted one by one.
void BM_ReportsBenchmarkCandidatesRowByRow1M(benchmark::State& state) {
    auto database = quoteDatabase();
    const auto assets = assetList();
    std::size_t candidates = 0;
    for (auto _ : state) {
        const QuoteRows rows =
            db::testing::await(database->run([&](db::Executor& ex) { return database->quoteDao().getAllRows(ex); }));
        candidates = benchmarkCandidates(assets, countQuotesPerAsset(rows)).size();
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_ReportsBenchmarkCandidatesRowByRow1M)->Unit(benchmark::kMillisecond)->Iterations(3);

const KernelResult& tenYears() {
    static const KernelResult result = [] {
        KernelRunRequest request;
        request.input = generateLedger().input;
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }();
    return result;
}

// One switch between ranges on the 100,000-activity, 10-year ledger: what the providers' workers and the
// card's worker compute, and what the UI thread itself does with their results (the chart points, the
// figures, the candidates). Only the last must stay far below 50 ms.
void BM_ReportsRangeSwitch(benchmark::State& state) {
    const KernelResult& result = tenYears();
    const LocalDate asOf = result.facts().policy.asOf;
    const QuoteCounts counts = [&] {
        QuoteCounts c;
        for (const QuoteObservation& q : result.facts().quotes) ++c[q.assetId.str()];
        return c;
    }();
    std::vector<AssetRecord> assets;
    for (const std::string& id : result.facts().assets.keys()) {
        AssetRecord a;
        a.id = id;
        assets.push_back(a);
    }
    const std::string benchmarkId = assets.front().id;
    const int ranges[] = {30, 90, 180, 365, 3650};
    double worker = 0;
    double ui = 0;
    double longestUi = 0;
    int switches = 0;
    for (auto _ : state) {
        for (int days : ranges) {
            const DateTime start = DateTime::fromEpochDay(asOf.addDays(-days).epochDay());
            const DateTime end = DateTime::fromEpochDay(asOf.epochDay());
            auto t = Clock::now();
            const PerformanceMetrics metrics =
                buildPerformanceMetrics(result, std::nullopt, std::nullopt, start, end, {}, MeasureProfile::full);
            const NetWorthHistory history = buildNetWorthHistory(result, asOf.addDays(-days), asOf);
            const auto comparison =
                buildBenchmarkComparison(benchmarkId, benchmarkPortfolioPoints(metrics.points), result);
            worker += msSince(t);
            t = Clock::now();
            const NetWorthChartPoints points = netWorthChartPoints(history);
            const auto lines = performanceLines(metrics, MeasureProfile::full);
            const auto candidates = benchmarkCandidates(assets, counts);
            const auto chosen = selectedBenchmark(candidates, benchmarkId);
            std::vector<double> a;
            std::vector<double> b;
            if (comparison)
                for (const auto& p : comparison->points) {
                    a.push_back(p.portfolioReturn * 100);
                    b.push_back(p.benchmarkReturn * 100);
                }
            const auto range = line_chart::sharedRange({a, b}, 0);
            benchmark::DoNotOptimize(points.values.data());
            benchmark::DoNotOptimize(lines.data());
            benchmark::DoNotOptimize(chosen);
            benchmark::DoNotOptimize(range);
            const double spent = msSince(t);
            ui += spent;
            longestUi = std::max(longestUi, spent);
            ++switches;
        }
    }
    state.counters["worker_ms_per_switch"] = worker / switches;
    state.counters["ui_ms_per_switch"] = ui / switches;
    state.counters["ui_ms_longest"] = longestUi;
}
BENCHMARK(BM_ReportsRangeSwitch)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qv::bench
