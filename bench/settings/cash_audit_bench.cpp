// The cash audit's detail of an account with a long cash history: the UI-thread time until the page's
// first paint (the ledger is built on a worker meanwhile), the longest UI stall until the ledger is on
// screen, the time until then, and the process's peak resident memory.
//
//   build/bench/qv_bench --benchmark_filter=CashAudit
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "features/settings/presentation/cash_audit_page.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ui_stall_recorder.h"
#include "support/cash_ledger_seed.h"

namespace qv::bench {
namespace {

// The figure is the high-water mark of the whole process and never falls, so a run with 20,000
// activities also reports whatever the 5,000 run before it reached.
double cashAuditPeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_CashAuditLedgerFirstPaint(benchmark::State& state) {
    // The cast also fails on a null instance or a plain QCoreApplication, and widgets can't be
    // created without a QApplication. SkipWithError doesn't leave the function, hence the return.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        state.SkipWithError("needs a QApplication");
        return;
    }
    const int count = int(state.range(0));
    const std::vector<ActivityRecord> activities = testing::cashLedgerSeedActivities(count);
    // Fixed values replace the providers, so loading accounts and activities or running the kernel
    // is not part of the measured time. The container is declared outside the loop and outlives
    // each host attached to it.
    ProviderContainer container({
        accountsProvider.overrideWithValue(testing::cashLedgerSeedAccounts()),
        activitiesProvider.overrideWithValue(ActivityRows(activities)),
        cashAuditProvider.overrideWithValue({testing::cashLedgerSeedInterval(activities, count)}),
        kernelResultProvider.overrideWithValue(nullptr),
    });
    double worstFirstPaint = 0, worstStall = 0, worstShown = 0;
    for (auto _ : state) {
        // A new host for each iteration owns its page through the layout and destroys it at the
        // end of the pass, so each iteration opens the page from nothing.
        QWidget host;
        host.resize(1280, 820);
        ProviderScope::attach(&host, &container);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        UiStallRecorder stalls(50);
        stalls.setLabel("cash audit detail of " + std::to_string(count) + " activities");
        stalls.start();
        // The clock starts before the page is constructed, so construction, layout, show and build
        // all count towards the first paint.
        QElapsedTimer open;
        open.start();
        auto* page = new CashAuditPage(std::string("big"));
        layout->addWidget(page);
        host.show();
        page->ensureBuilt();
        // Pending posted events, such as layout requests, are delivered before the frame is
        // painted. repaint() paints before it returns, whereas update() would only schedule it and
        // the clock would be read too early.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        host.repaint();  // the first frame, painted now
        const double firstPaint = double(open.nsecsElapsed()) / 1e6;
        // Then serve the event loop until the ledger's rows are on screen.
        while (page->ledgerState() != "list" && open.elapsed() < 600'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // The state can turn to "list" before the rows are painted. One more pass and a
        // synchronous repaint of the viewport put that painting inside the shown time.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        page->ledgerList()->viewport()->repaint();
        const double shown = double(open.nsecsElapsed()) / 1e6;
        // Stopped before the printing below, so console output can't count as a stall.
        stalls.stop();
        const int rows = page->ledgerModel() ? page->ledgerModel()->rowCount() : 0;
        // The slowest iteration is kept rather than a mean: first paints of 40, 55 and 48 ms
        // report 55.
        worstFirstPaint = std::max(worstFirstPaint, firstPaint);
        worstStall = std::max(worstStall, stalls.longestMs());
        worstShown = std::max(worstShown, shown);
        std::printf("cash audit over %d activities: first paint after %.1f ms of UI-thread time; %d ledger rows shown "
                    "after %.1f ms; longest UI stall %.1f ms; peak RSS %.0f MB\n",
                    count, firstPaint, rows, shown, stalls.longestMs(), cashAuditPeakRssMb());
        stalls.print(stdout, 4);
    }
    state.counters["first_paint_ms"] = worstFirstPaint;
    state.counters["longest_stall_ms"] = worstStall;
    state.counters["ledger_shown_ms"] = worstShown;
    state.counters["peak_rss_mb"] = cashAuditPeakRssMb();
}
// Real time is used because the ledger is built on a worker, whose work the main thread's CPU time
// would miss.
BENCHMARK(BM_CashAuditLedgerFirstPaint)->Arg(5'000)->Arg(20'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::bench
