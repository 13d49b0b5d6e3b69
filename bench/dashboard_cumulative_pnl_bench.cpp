// The cumulative P&L bar list with 1,000 groups in a large widget (404 × 404): one scroll step and the frame
// it paints (budget 16 ms a frame), a pointer move to the next row with its hover card, and a refresh
// that replaces the data (the rows are rebuilt). slowest_ms is the slowest single iteration.
// Run: qv_bench --benchmark_filter=CumulativePnl
#include "core/widgets/overlay_host.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_dashboard_widget.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives a live widget with direct calls and synthetic events and times each step by itself. A
// deterministic generator supplies the groups, a scene shows them in a window, and each benchmark
// builds its own scene and passes one step to a shared runner that keeps the slowest. The seed
// changes the amounts but not the keys or labels, so a refresh brings the same groups with new
// values.
qv::CumulativePnlMetrics cumulativeBenchMetrics(int count, int seed) {
    qv::CumulativePnlMetrics m;
    m.currency = "USD";
    m.accountCount = 3;
    for (int i = 0; i < count; ++i) {
        qv::CumulativePnlGroup g;
        g.key = "asset:bench_" + std::to_string(i);
        g.label = "Asset " + std::to_string(i);
        // Profit lies in 10 to 9009 and loss in -5999 to 0. For i = 1 and seed 1 they are 7930 and
        // -2730, so net is 5200. The products fit an int for the 1,000 groups used here, but the
        // loss product would overflow beyond about 20,000.
        const int profit = ((i * 7919 + seed) % 9000) + 10;
        const int loss = -(((i * 104729 + seed) % 6000));
        g.profit = *qv::Decimal::parse(std::to_string(profit));
        g.loss = *qv::Decimal::parse(std::to_string(loss));
        g.net = g.profit + g.loss;
        g.realizedProfit = g.profit;
        g.realizedLoss = g.loss;
        m.groups.push_back(std::move(g));
    }
    return m;
}

struct CumulativePnlBenchScene {
    // Declared before the window, so it is destroyed after the widgets attached to it.
    qv::ProviderContainer container;
    QWidget window;
    // Neither pointer is owned here: the window is the overlay's parent, and becomes the view's
    // when the layout takes it in.
    qv::OverlayHost* overlay = nullptr;
    qv::CumulativePnlView* view = nullptr;

    CumulativePnlBenchScene() {
        window.resize(404, 404);
        qv::ProviderScope::attach(&window, &container);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new qv::CumulativePnlView({}, cumulativeBenchMetrics(1000, 1), qv::DashboardWidgetSize::large,
                                         QColor("#3F6FD8"), QStringLiteral("empty"), true);
        layout->addWidget(view);
        overlay = new qv::OverlayHost(&window);
        window.show();
        // Several passes, because handling one round of events can post more, and the benchmarks
        // read the viewport and scroll range straight afterwards.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    qv::CumulativePnlChart* chart() const { return view->chart(); }
};

template <class Step>
void runCumulativePnlSteps(benchmark::State& state, Step&& step) {
    double slowest = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        step();
        // The library reports an average over the iterations, which would hide a single slow
        // frame.
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    state.counters["slowest_ms"] = slowest;
}

void BM_CumulativePnlScrollFrame1000Groups(benchmark::State& state) {
    CumulativePnlBenchScene scene;
    auto* bar = scene.chart()->list()->verticalScrollBar();
    auto* viewport = scene.chart()->viewport();
    int value = 0;
    runCumulativePnlSteps(state, [&] {
        // Wraps at the end: with a maximum of 1000, 990 is followed by 1080 % 1000 = 80. The lower
        // bound of 1 avoids a modulo by zero when nothing scrolls.
        value = (value + 90) % std::max(1, bar->maximum());
        bar->setValue(value);
        // grab() paints before it returns, so the frame falls inside the timed step; update()
        // would only schedule it.
        benchmark::DoNotOptimize(viewport->grab());
    });
    state.counters["groups"] = static_cast<double>(scene.chart()->groups().size());
}
BENCHMARK(BM_CumulativePnlScrollFrame1000Groups)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CumulativePnlHoverNextRow(benchmark::State& state) {
    CumulativePnlBenchScene scene;
    auto* viewport = scene.chart()->viewport();
    const double extent = scene.chart()->scale().rowExtent;
    // Rounded down to whole rows, so the pointer stays inside the viewport: a height of 380 with
    // rows of 36 gives 10.
    const int rows = static_cast<int>(viewport->height() / extent);
    int row = 0;
    runCumulativePnlSteps(state, [&] {
        row = (row + 1) % std::max(1, rows);
        const QPointF at(viewport->width() / 2.0, extent * row + extent / 2);
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // Sent rather than posted, so the handler has run before the step's timer is read.
        QCoreApplication::sendEvent(viewport, &move);
    });
    state.counters["shown"] = scene.chart()->tooltip().isShown() ? 1 : 0;
}
BENCHMARK(BM_CumulativePnlHoverNextRow)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_CumulativePnlRefresh1000Groups(benchmark::State& state) {
    CumulativePnlBenchScene scene;
    std::vector<qv::CumulativePnlMetrics> refreshes;  // new values every time
    // Built ahead to keep generation out of the timing. The seeds run from 2 to 393, so none
    // equals the scene's seed of 1.
    for (int i = 0; i < 24; ++i) refreshes.push_back(cumulativeBenchMetrics(1000, 17 * i + 2));
    std::size_t i = 0;
    runCumulativePnlSteps(state, [&] {
        scene.view->setInputs({}, refreshes[i++ % refreshes.size()], true);
        // Objects released with deleteLater() wait for an event loop, which the runner does not
        // enter. Flushing them here charges their destruction to the refresh that caused it and
        // stops them piling up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
}
BENCHMARK(BM_CumulativePnlRefresh1000Groups)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
