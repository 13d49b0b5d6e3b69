// One frame of the dashboard grid in edit mode with 60 widgets (every kind at its default size, each with
// its overlay of edit and delete actions and, where the kind has two sizes, the size switcher), landscape on
// a 1440 × 900 window. The budget is 8 ms a frame. Two figures: the visible frame (the grid's viewport, as
// the window repaints it) and the whole canvas with all 60 widgets at once. ui_thread_ms is the painting
// thread's own processor time per frame, which other load on the machine does not inflate.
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
#include <ctime>
#include <memory>

namespace {

double dashboardGridThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sixty widgets of every kind in the home tab's landscape layout, shown in edit mode.
struct DashboardGridBenchScene {
    qv::testing::DashboardFixture fixture;
    QWidget window;
    qv::DashboardView* view = nullptr;

    DashboardGridBenchScene() {
        using namespace qv;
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
        window.resize(1440, 900);
        ProviderScope::attach(&window, &fixture.container());
        view = new DashboardView("home", [](ProviderContainer&, const AppLocalizations&, DashboardOrientation) {
            return QStringLiteral("Home");
        });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.show();
        testing::DashboardFixture::pump([] { return false; }, 200);
        view->setEditing(true);
        testing::DashboardFixture::pump([] { return false; }, 200);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

template <class Frame>
void runDashboardGridFrames(benchmark::State& state, DashboardGridBenchScene& scene, Frame&& frame) {
    frame();  // the first frame draws the widgets' cached looks
    double slowest = 0;
    double threadMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double start = dashboardGridThreadMs();
        frame();
        threadMs += dashboardGridThreadMs() - start;
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    auto* canvas = scene.view->gridView()->canvas();
    state.counters["widgets"] =
        static_cast<double>(scene.fixture.shown().findTab("home")->landscape.widgets.size());
    state.counters["overlays"] = static_cast<double>(canvas->findChildren<QWidget*>("DashboardWidgetOverlay").size());
    state.counters["slowest_ms"] = slowest;
    state.counters["ui_thread_ms"] = threadMs / static_cast<double>(state.iterations());
}

void BM_DashboardEditGridVisibleFrame(benchmark::State& state) {
    DashboardGridBenchScene scene;
    auto* viewport = scene.view->gridView()->viewport();
    runDashboardGridFrames(state, scene, [&] { benchmark::DoNotOptimize(viewport->grab()); });
}
BENCHMARK(BM_DashboardEditGridVisibleFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_DashboardEditGridWholeCanvas(benchmark::State& state) {
    DashboardGridBenchScene scene;
    auto* canvas = scene.view->gridView()->canvas();
    QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    runDashboardGridFrames(state, scene, [&] {
        QPainter painter(&image);
        canvas->render(&painter);
    });
    state.counters["canvas_px"] = static_cast<double>(canvas->width()) * canvas->height();
}
BENCHMARK(BM_DashboardEditGridWholeCanvas)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
