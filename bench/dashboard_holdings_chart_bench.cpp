// The holdings detail and P&L charts with 500 holdings in the scrolling view mode on a medium card: one
// scroll step of 7 px (what a trackpad sends), with and without painting the frame it leads to. The
// budget is 2 ms a scroll event; the charts compute their geometry again only when the window of
// holdings in view changes, counted as rebuilds per scroll; slowest_ms is the slowest single event in
// the thread's processor time.
// Run: qv_bench --benchmark_filter=DashboardHoldingsChart
#include "features/dashboard/presentation/holdings/holdings_charts.h"
#include "support/thread_cpu_timer.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

qv::HoldingsScrollChart::Data holdingsChartBenchData() {
    using namespace qv;
    HoldingsScrollChart::Data data;
    data.currency = "USD";
    data.accent = QColor(0x3b, 0x82, 0xf6);
    data.mode = HoldingsViewMode::detail;
    for (int i = 0; i < 500; ++i) {
        HoldingChartEntry e;
        e.item.assetId = "asset_" + std::to_string(i);
        e.item.symbol = "S" + std::to_string(i);
        e.item.name = "Holding number " + std::to_string(i);
        e.item.quantity = Decimal(10 + i % 7);
        e.item.costBasis = Decimal(1000 + 37 * i);
        e.item.marketValue = Decimal(900 + 41 * i);
        e.item.unrealizedPnl = *e.item.marketValue - e.item.costBasis;
        e.item.unrealizedRatio = Decimal((i % 11) - 5) * Decimal("0.05");
        if (i % 3 == 0) e.targets[HoldingTargetKind::build] = Decimal(1500 + 40 * i);
        if (i % 2 == 0) e.targets[HoldingTargetKind::takeProfit] = Decimal(200 + i);
        if (i % 5 == 0) e.targets[HoldingTargetKind::stopLoss] = Decimal(60 + i / 10);
        e.color = QColor::fromHsv((i * 37) % 360, 160, 200);
        data.entries.push_back(std::move(e));
    }
    return data;
}

template <class Chart>
void holdingsChartBenchScroll(benchmark::State& state, Chart& chart, bool paint) {
    chart.resize(420, 150);
    chart.show();
    chart.finishAnimation();
    QImage frame(chart.size(), QImage::Format_ARGB32_Premultiplied);
    const double maxOffset = chart.maxScrollOffset();
    const int buildsBefore = chart.geometryBuilds();
    double offset = 0;
    std::int64_t scrolls = 0;
    double slowestMs = 0;
    for (auto _ : state) {
        offset += 7;
        if (offset > maxOffset) offset = 0;
        const qv::testing::ThreadCpuTimer timer;
        chart.setScrollOffset(offset);
        if (paint) chart.render(&frame);
        slowestMs = std::max(slowestMs, timer.nsecsElapsed() / 1e6);
        ++scrolls;
    }
    state.counters["slowest_ms"] = slowestMs;
    const int rebuilds = chart.geometryBuilds() - buildsBefore;
    state.counters["rebuilds"] = rebuilds;
    state.counters["rebuilds_per_scroll"] = scrolls ? double(rebuilds) / double(scrolls) : 0;
}

void BM_DashboardHoldingsChartDetailScroll(benchmark::State& state) {
    qv::HoldingsDetailChart chart(holdingsChartBenchData(), true);
    holdingsChartBenchScroll(state, chart, state.range(0) != 0);
}
BENCHMARK(BM_DashboardHoldingsChartDetailScroll)->Arg(0)->Arg(1)->ArgName("paint")->Unit(benchmark::kMicrosecond);

void BM_DashboardHoldingsChartPnlScroll(benchmark::State& state) {
    qv::HoldingsPnlChart chart(holdingsChartBenchData(),
                               {qv::HoldingTargetKind::takeProfit, qv::HoldingTargetKind::stopLoss});
    holdingsChartBenchScroll(state, chart, state.range(0) != 0);
}
BENCHMARK(BM_DashboardHoldingsChartPnlScroll)->Arg(0)->Arg(1)->ArgName("paint")->Unit(benchmark::kMicrosecond);

}  // namespace
