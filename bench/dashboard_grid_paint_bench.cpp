// One frame of the dashboard grid in edit mode with 60 widgets (every kind, their default sizes, each with
// its overlay of edit and delete actions and, where the kind has two sizes, the size switcher): the whole
// grid canvas rendered at once, in landscape on a 1440 × 900 window. The budget is 8 ms a frame.
// Run: qv_bench --benchmark_filter=DashboardEditGrid
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_view.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/grid/slot_grid_view.h"
#include "support/dashboard_fixture.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

void BM_DashboardEditGridPaint(benchmark::State& state) {
    using namespace qv;
    testing::DashboardFixture fixture;
    auto controller = fixture.controller();
    const auto& kinds = dashboardWidgetRegistry().definitions();
    for (int i = 0; i < 60; ++i) {
        const auto& kind = kinds[std::size_t(i) % kinds.size()];
        DashboardNewWidget n;
        n.definition = &kind;
        n.orientation = DashboardOrientation::landscape;
        n.tabId = "home";
        n.size = kind.defaultSize;
        n.props = kind.defaultProps ? kind.defaultProps() : DashboardJson::object();
        n.dataSource = kind.defaultDataSource;
        controller->addWidget(n);
    }
    QWidget window;
    window.resize(1440, 900);
    ProviderScope::attach(&window, &fixture.container());
    auto* view = new DashboardView("home", [](ProviderContainer&, const AppLocalizations&, DashboardOrientation) {
        return QStringLiteral("Home");
    });
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.show();
    testing::DashboardFixture::pump([] { return false; }, 200);
    view->setEditing(true);
    testing::DashboardFixture::pump([] { return false; }, 200);

    auto* canvas = view->gridView()->canvas();
    QImage frame(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    double slowest = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        canvas->render(&painter);
        painter.end();
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    state.counters["widgets"] = static_cast<double>(
        fixture.shown().findTab("home")->landscape.widgets.size());
    state.counters["overlays"] = static_cast<double>(canvas->findChildren<QWidget*>("DashboardWidgetOverlay").size());
    state.counters["canvas_px"] = static_cast<double>(canvas->width()) * canvas->height();
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(BM_DashboardEditGridPaint)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
