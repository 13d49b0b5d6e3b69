// The transactions list over a large ledger: the view-model's re-filter on each keystroke of the search box
// (50,000 activities), the rows of one page, and the page itself at 100,000 activities, scrolled from top to
// bottom in steps, with the longest single step of the UI thread printed (the list must never stall it for
// more than 50 ms).
//
//   build/bench/qv_bench --benchmark_filter='Transactions'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/localization/l10n_ext.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "features/activities/data/activity_view_provider.h"
#include "features/activities/presentation/transactions_page.h"
#include "features/activities/presentation/transactions_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"

namespace qv::bench {
namespace {

const char* const kTxnTypes[] = {"buy", "sell", "dividend", "deposit", "withdrawal", "fee", "interest", "split"};
const char* const kTxnNotes[] = {"Monthly plan", "Rebalance", "工资", "Quarterly dividend", "", "Broker fee",
                                 "Savings sweep", "补仓"};

// A ledger of `count` activities over 20 accounts and 500 assets, newest first, a few a day.
ActivityViewDataPtr txnLedger(int count) {
    std::vector<AccountRecord> accounts;
    for (int i = 0; i < 20; ++i) {
        AccountRecord a;
        a.id = "acc-" + std::to_string(i);
        a.name = "Account " + std::to_string(i);
        a.type = "securities";
        a.currency = i % 3 ? "USD" : "CNY";
        accounts.push_back(a);
    }
    std::vector<AssetRecord> assets;
    for (int i = 0; i < 500; ++i) {
        AssetRecord a;
        a.id = "asset-" + std::to_string(i);
        a.symbol = "SYM" + std::to_string(i);
        a.name = (i % 4 ? "Holding Company " : "控股集团 ") + std::to_string(i);
        a.quoteCurrency = "USD";
        assets.push_back(a);
    }
    std::vector<ActivityRecord> rows;
    rows.reserve(std::size_t(count));
    const DateTime newest = DateTime::utc(2025, 6, 30, 12);
    for (int i = 0; i < count; ++i) {
        ActivityRecord r;
        r.id = "6f1c2b4e-0000-4000-8000-" + std::to_string(100000000000 + i);
        r.accountId = accounts[std::size_t(i % 20)].id;
        r.type = kTxnTypes[i % 8];
        if (r.type == "buy" || r.type == "sell" || r.type == "dividend" || r.type == "split")
            r.assetId = assets[std::size_t(i % 500)].id;
        r.status = i % 50 ? "posted" : "pending";
        r.activityDate = newest.addSeconds(-std::int64_t(i) * 7 * 3600);
        if (r.type == "buy" || r.type == "sell") {
            r.quantity = Decimal(std::to_string(i % 97 + 1));
            r.unitPrice = Decimal(std::to_string(100 + i % 53) + ".25");
        } else if (r.type == "split") {
            r.splitRatio = Decimal(2);
        } else {
            r.amount = Decimal(std::to_string(i % 997 + 1) + ".50");
        }
        r.currency = "USD";
        if (*kTxnNotes[i % 8]) r.notes = std::string(kTxnNotes[i % 8]) + " " + std::to_string(i % 31);
        r.createdAt = r.activityDate;
        r.updatedAt = r.createdAt;
        rows.push_back(std::move(r));
    }
    QElapsedTimer t;
    t.start();
    auto data = std::make_shared<ActivityViewData>(ActivityViewData::build(ActivityRows(std::move(rows)), accounts, assets));
    std::printf("transactions view data of %d activities built (on a worker in the app) in %.1f ms\n", count,
                double(t.nsecsElapsed()) / 1e6);
    return data;
}

const ActivityViewDataPtr& ledgerOf(int count) {
    static std::vector<std::pair<int, ActivityViewDataPtr>> built;
    for (const auto& [n, data] : built)
        if (n == count) return data;
    built.emplace_back(count, txnLedger(count));
    return built.back().second;
}

// One keystroke: the query grows by a letter, then shrinks again, as a user types and corrects.
void BM_TransactionsFilterKeystroke(benchmark::State& state) {
    const int count = int(state.range(0));
    TransactionsViewModel model;
    model.setExtraTypesVisible(true);
    const ActivityViewDataPtr& ledger = ledgerOf(count);
    QElapsedTimer first;
    first.start();
    model.setData(ledger);
    model.setQuery("h");
    (void)model.kept();  // the first search also lower-cases the search texts once
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    const std::vector<std::string> typed = {"h", "ho", "hol", "hold", "holdi", "holding", "holdin", "hold 1",
                                            "控", "控股", "sym4", "sym42", "plan", "", "rebalance 3"};
    std::size_t next = 0;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        model.setQuery(typed[next++ % typed.size()]);
        benchmark::DoNotOptimize(model.kept().size());
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
    }
    state.counters["first_ms"] = firstMs;
    state.counters["worst_ms"] = worst;
    std::printf("transactions filter over %d activities: first search %.2f ms (with the text index), worst "
                "keystroke %.2f ms\n",
                count, firstMs, worst);
}
BENCHMARK(BM_TransactionsFilterKeystroke)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The rows of one page of fifty, from pages across the whole list.
void BM_TransactionsPageRows(benchmark::State& state) {
    TransactionsViewModel model;
    model.setData(ledgerOf(50'000));
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    const l10n::Locale locale(u"en");
    const int total = int(model.kept().size());
    int from = 0;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto rows = model.rows(l10n, locale, from, from + TransactionsViewModel::kPageSize);
        benchmark::DoNotOptimize(rows.data());
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
        from = (from + 997 * TransactionsViewModel::kPageSize) % (total - TransactionsViewModel::kPageSize);
    }
    state.counters["worst_ms"] = worst;
    std::printf("transactions page of 50 rows: worst %.3f ms\n", worst);
}
BENCHMARK(BM_TransactionsPageRows)->Unit(benchmark::kMicrosecond);

// Runs the UI thread's queued work (layout, paint) and returns how long it took in ms.
double txnDrain() {
    QElapsedTimer t;
    t.start();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return double(t.nsecsElapsed()) / 1e6;
}

// The page over 100,000 activities: opening it, then scrolling to the end of 2,000 rows in steps of about a
// screen, each step timed with the layout, paging and painting it causes. Each iteration is one whole scroll.
void BM_TransactionsPageScroll(benchmark::State& state) {
    const int count = int(state.range(0));
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        state.SkipWithError("needs a QApplication");
        return;
    }
    ProviderContainer container({
        activityViewProvider.overrideWithValue(ledgerOf(count)),
        projectionIssuesProvider.overrideWithValue(std::vector<ActivityIssue>{}),
    });
    double worstOpen = 0, worstWarmOpen = 0, worstStep = 0, worstKey = 0;
    bool cold = true;
    int steps = 0;
    for (auto _ : state) {
        QWidget host;
        host.resize(1280, 820);
        ProviderScope::attach(&host, &container);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        QElapsedTimer open;
        open.start();
        auto* page = new TransactionsPage;
        layout->addWidget(page);
        host.show();
        page->ensureBuilt();
        txnDrain();
        worstOpen = std::max(worstOpen, double(open.nsecsElapsed()) / 1e6);
        // The first page of the process also pays for fonts, the style sheet and the formatters once.
        if (!cold) worstWarmOpen = std::max(worstWarmOpen, double(open.nsecsElapsed()) / 1e6);
        cold = false;
        if (std::getenv("QV_BENCH_VERBOSE")) std::printf("  open: %.1f ms\n", double(open.nsecsElapsed()) / 1e6);
        LazyDayList* list = page->list();
        QScrollBar* bar = list->verticalScrollBar();
        // Down to the 2,000th row: forty pages loaded on the way.
        while (page->viewModel().shownCount() < 2000) {
            QElapsedTimer step;
            step.start();
            bar->setValue(std::min(bar->maximum(), bar->value() + 700));
            host.repaint();
            txnDrain();
            worstStep = std::max(worstStep, double(step.nsecsElapsed()) / 1e6);
            ++steps;
        }
        // Keystrokes in the search box: each re-filters all activities and shows the first page again.
        if (auto* search = page->findChild<QLineEdit*>("transactionsSearch")) {
            for (const char* text : {"h", "ho", "hol", "sym4", "sym42", ""}) {
                QElapsedTimer key;
                key.start();
                search->setText(QString::fromUtf8(text));
                host.repaint();
                txnDrain();
                worstKey = std::max(worstKey, double(key.nsecsElapsed()) / 1e6);
                if (std::getenv("QV_BENCH_VERBOSE")) std::printf("  key %s: %.1f ms\n", text, double(key.nsecsElapsed()) / 1e6);
            }
        }
    }
    state.counters["open_ms"] = worstOpen;
    state.counters["warm_open_ms"] = worstWarmOpen;
    state.counters["worst_step_ms"] = worstStep;
    state.counters["worst_key_ms"] = worstKey;
    std::printf("transactions page over %d activities: first open %.1f ms, later opens %.1f ms, worst scroll step %.1f "
                "ms over %d steps, worst keystroke %.1f ms\n",
                count, worstOpen, worstWarmOpen, worstStep, steps, worstKey);
}
BENCHMARK(BM_TransactionsPageScroll)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::bench
