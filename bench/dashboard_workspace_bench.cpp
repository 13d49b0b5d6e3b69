// The dashboard workspace document at its largest: 4 tabs × 2 orientations × 60 widgets with props of the
// size the holdings widgets store. The keeper and the pending flag fingerprint it on every workspace
// change, and the backup merge builds and resolves a plan of two such workspaces.
// Run: qv_bench --benchmark_filter=DashboardWorkspace
#include "features/dashboard/domain/dashboard_backup.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Fills every layout of a default workspace with 60 generated widgets and times parsing, encoding,
// fingerprinting and merging it. The workspaces are built before each timed loop, so only the
// operation itself is measured. The variant changes one thing, the x of widget 7 in each layout,
// which gives the merge a local side that differs from its base in a known way.
qv::DashboardWorkspace largeDashboardWorkspace(int variant) {
    using namespace qv;
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2025, 1, 1));
    for (auto& tab : ws.tabs) {
        // The list holds pointers so that the widgets land in the tab itself; a list of layouts
        // would fill copies.
        for (auto* layout : {&tab.portrait, &tab.landscape}) {
            layout->configured = true;
            for (int i = 0; i < 60; ++i) {
                DashboardWidgetInstance w;
                w.id = "w_17339904001234" + std::to_string(i) + "_" + tab.id;
                w.logicalId = "tg:holdings_detail:" + std::to_string(i);
                w.type = "holdings_detail";
                w.size = i % 3 == 0 ? "medium" : "small";
                // Four columns and rows, each 3 apart: i = 7 gives x = 9 and y = 7 / 4 * 3 = 3,
                // and variant 1 moves it to x = 10. The integer division must come before the
                // multiplication.
                w.x = (i % 4) * 3 + variant * (i == 7 ? 1 : 0);
                w.y = i / 4 * 3;
                w.accentColor = "teal";
                w.dataSource = DashboardJson{{"kind", "accounts"}, {"all", true}};
                w.props = DashboardJson{{"showTitle", true},
                                        {"defaultGrouping", "risk"},
                                        {"riskThresholds",
                                         {{"lowMax", dashboardRawNumber("0.15")},
                                          {"mediumMax", dashboardRawNumber("0.25")},
                                          {"highMax", dashboardRawNumber("0.4")}}},
                                        {"showBuildTargetLine", true},
                                        {"displayCurrency", "USD"},
                                        {"defaultViewMode", "detail"}};
                // The index serves as the seconds, 0 to 59, so it fits one minute. The variant
                // plays no part here, so the time doesn't count as a difference between two
                // variants.
                w.updatedAt = DateTime::utc(2025, 1, 1, 0, 0, i);
                layout->widgets.push_back(std::move(w));
            }
        }
    }
    return ws;
}

void BM_DashboardWorkspaceParse(benchmark::State& state) {
    const auto text = largeDashboardWorkspace(0).encode();
    for (auto _ : state) benchmark::DoNotOptimize(qv::DashboardWorkspace::tryParse(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DashboardWorkspaceParse)->Unit(benchmark::kMicrosecond);

void BM_DashboardWorkspaceEncode(benchmark::State& state) {
    const auto ws = largeDashboardWorkspace(0);
    for (auto _ : state) benchmark::DoNotOptimize(ws.encode());
}
BENCHMARK(BM_DashboardWorkspaceEncode)->Unit(benchmark::kMicrosecond);

void BM_DashboardWorkspaceFingerprint(benchmark::State& state) {
    const auto ws = largeDashboardWorkspace(0);
    for (auto _ : state) benchmark::DoNotOptimize(ws.contentFingerprint());
}
BENCHMARK(BM_DashboardWorkspaceFingerprint)->Unit(benchmark::kMicrosecond);

void BM_DashboardWorkspaceMergeBuildResolve(benchmark::State& state) {
    const auto base = largeDashboardWorkspace(0);
    const auto local = largeDashboardWorkspace(1);
    auto remote = largeDashboardWorkspace(0);
    // Widget 3 moves from x = 9 to 12. Local moved widget 7, so the two sides change different
    // widgets of this layout.
    remote.tabs[2].landscape.widgets[3].x = 12;
    for (auto _ : state) {
        // The plan is built anew in each pass, so the figure is the sum of building and resolving.
        const auto plan = qv::DashboardMergePlan::build(base, local, remote);
        benchmark::DoNotOptimize(plan.resolve({}, qv::DateTime::utc(2025, 2, 1)));
    }
}
BENCHMARK(BM_DashboardWorkspaceMergeBuildResolve)->Unit(benchmark::kMicrosecond);

}  // namespace
