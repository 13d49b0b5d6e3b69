// The quote list on its way to the UI thread: a table of 200,000 quote rows (500 assets, 400 days) watched
// by the two quote providers and the fx service, as the projection watches them. Two variants over the same
// file: "shared" is the app's providers; "copied" rebuilds the former ones (one watched query per provider,
// the rows copied into each provider state, its future and the fx service's continuation). Per phase (first
// arrival, one old quote changed, one new quote, disposal) it prints the UI thread's CPU time, the longest gap
// of a 1 ms timer on the event loop, and how often the whole list was read.
//
//   build/bench/qv_bench --benchmark_filter='QuoteDelivery/2'

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/executor.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/fx/fx_service.h"
#include "platform/database/database_providers.h"
#include "platform/fx/fx_providers.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/asset_providers.h"

namespace qv::bench {
namespace {

constexpr int kAssets = 500;
constexpr int kDays = 400;

// The providers as they were: each its own watched query, the rows copied on every hand-over.
Stream<std::vector<QuoteRecord>> copiedQuoteStream(const std::shared_ptr<db::AppDatabase>& database) {
    return Stream<std::vector<QuoteRecord>>([database](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(
            db::QuoteDao(*database).watchAll(onData, [onError](const std::exception_ptr& e) {
                if (onError) onError(e);
            }));
        return Subscription([handle] { handle->cancel(); });
    });
}
const StreamProvider<std::vector<QuoteRecord>> copiedQuotesProvider{
    "copiedQuotesProvider", [](Ref& ref) { return copiedQuoteStream(ref.watch(appDatabaseProvider)); }};
const StreamProvider<std::vector<QuoteRecord>> copiedFxQuotesProvider{
    "copiedFxQuotesProvider", [](Ref& ref) { return copiedQuoteStream(ref.watch(appDatabaseProvider)); }};
const FutureProvider<std::shared_ptr<FxService>> copiedFxServiceProvider{
    "copiedFxServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return continueOn(ref.watch(copiedFxQuotesProvider.future()), ref.context(),
                          [database](const std::vector<QuoteRecord>&) {
                              return database->run([database](db::Executor& ex) {
                                  return std::make_shared<FxService>(*database, FxService::loadRates(*database, ex));
                              });
                          });
    }};

double uiCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest time the event loop served nothing, from a 1 ms timer's gaps (on a loaded machine this includes
// waits for a core), and the most UI-thread CPU time spent between two ticks: the longest piece of work the
// event loop ran, whatever the machine's load.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        lastCpuMs_ = uiCpuMs();
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return longestMs_;
    }
    double longestBusyMs() const { return longestBusyMs_; }

private:
    void tick() {
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        longestMs_ = std::max(longestMs_, now - lastMs_);
        lastMs_ = now;
        const double cpu = uiCpuMs();
        longestBusyMs_ = std::max(longestBusyMs_, cpu - lastCpuMs_);
        lastCpuMs_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double lastMs_ = 0;
    double longestMs_ = 0;
    double lastCpuMs_ = 0;
    double longestBusyMs_ = 0;
};

void serveUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 600'000) throw std::runtime_error("no delivery within ten minutes");
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::shared_ptr<db::AppDatabase> openAt(const std::string& path) {
    db::DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

const DateTime kFirstDay = DateTime::utc(2023, 1, 2);

void writeQuotes(db::AppDatabase& database) {
    database
        .transaction([](db::Executor& ex) {
            for (int a = 0; a < kAssets; ++a) {
                const std::string asset = "asset-" + std::to_string(a);
                ex.insert(
                    AssetRecordsCompanion::insert(asset, "S" + std::to_string(a), asset, "USD", kFirstDay, kFirstDay));
                for (int d = 0; d < kDays; ++d) {
                    const DateTime day = kFirstDay.addCalendarDays(d);
                    ex.insert(QuoteRecordsCompanion::insert(asset + "-" + std::to_string(d), asset, day,
                                                            Decimal(std::to_string(100 + (a * 7 + d) % 53) + ".25"),
                                                            "USD", day));
                }
            }
        })
        .waitForFinished();
}

struct Phase {
    double uiCpuMs = 0;
    double stallMs = 0;
    double busyMs = 0;
    int listReads = 0;
};

// Runs `step`, then serves the event loop until `done`, measuring the UI thread meanwhile.
Phase measure(std::atomic<int>& listReads, const std::function<void()>& step, const std::function<bool()>& done) {
    listReads = 0;
    StallProbe probe;
    const double cpu = uiCpuMs();
    step();
    serveUntil(done);
    Phase p;
    p.uiCpuMs = uiCpuMs() - cpu;
    p.stallMs = probe.stop();
    p.busyMs = probe.longestBusyMs();
    p.listReads = listReads;
    return p;
}

template <class QuotesP, class FxQuotesP, class FxP>
void runVariant(benchmark::State& state, const char* name, int variant, const std::string& path, const QuotesP& quotes,
                const FxQuotesP& fxQuotes, const FxP& fx) {
    auto database = openAt(path);
    std::atomic<int> listReads = 0;
    database
        ->run([&](db::Executor& ex) {
            ex.observeStatements([&](std::string_view sql) {
                if (sql.starts_with("SELECT") && !sql.starts_with("SELECT count(") &&
                    sql.find("FROM quote_records") != std::string_view::npos &&
                    sql.find("asset_id IN") == std::string_view::npos)
                    ++listReads;
            });
        })
        .waitForFinished();
    auto container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{databaseStateProvider.overrideWithValue(database)});
    int quoteEvents = 0;
    int fxQuoteEvents = 0;
    int fxEvents = 0;
    std::size_t rows = 0;
    std::vector<ProviderSubscription> subs;
    auto arrived = [&](int wanted) { return quoteEvents >= wanted && fxQuoteEvents >= wanted && fxEvents >= wanted; };
    const Phase first = measure(
        listReads,
        [&] {
            subs.push_back(container->listen(quotes, [&](const auto&, const auto& v) {
                if (!v.isData()) return;
                ++quoteEvents;
                rows = v.requireValue().size();
            }));
            subs.push_back(
                container->listen(fxQuotes, [&](const auto&, const auto& v) { fxQuoteEvents += v.isData(); }));
            subs.push_back(container->listen(fx, [&](const auto&, const auto& v) { fxEvents += v.isData(); }));
        },
        [&] { return arrived(1); });
    // The oldest row changes: a list of the same length, equal up to its very end.
    const Phase changed = measure(
        listReads,
        [&] {
            database
                ->run([&](db::Executor& ex) {
                    ex.execute("UPDATE quote_records SET close = ? WHERE id = ?",
                               {std::to_string(variant + 1) + ".5", std::string("asset-0-0")},
                               {{QuoteRecordsTable::info().name(), db::UpdateKind::Update}});
                })
                .waitForFinished();
        },
        [&] { return arrived(2); });
    const Phase added = measure(
        listReads,
        [&] {
            database
                ->run([&](db::Executor& ex) {
                    const DateTime day = kFirstDay.addCalendarDays(kDays + variant);
                    ex.insert(QuoteRecordsCompanion::insert(std::string("new-") + name, "asset-1", day, Decimal("9"),
                                                            "USD", day));
                })
                .waitForFinished();
        },
        [&] { return arrived(3); });
    listReads = 0;
    const double cpu = uiCpuMs();
    QElapsedTimer disposal;
    disposal.start();
    subs.clear();
    container.reset();
    const double disposeCpu = uiCpuMs() - cpu;
    const double disposeMs = static_cast<double>(disposal.nsecsElapsed()) / 1e6;
    database->run([](db::Executor& ex) { ex.observeStatements({}); }).waitForFinished();
    database->close().waitForFinished();

    std::printf("%-7s %zu rows | phase: UI cpu ms / longest UI busy stretch, cpu ms / longest stall ms / list reads\n",
                name, rows);
    const auto line = [](const char* what, const Phase& p) {
        std::printf("  %-12s %8.1f %8.1f %8.1f %3d\n", what, p.uiCpuMs, p.busyMs, p.stallMs, p.listReads);
    };
    line("first", first);
    line("old changed", changed);
    line("new quote", added);
    std::printf("  %-12s %8.1f %8.1f\n", "disposal", disposeCpu, disposeMs);
    std::fflush(stdout);
    const std::string prefix(name);
    state.counters[prefix + "_first_ui_ms"] = first.uiCpuMs;
    state.counters[prefix + "_change_ui_ms"] = changed.uiCpuMs;
    state.counters[prefix + "_add_ui_ms"] = added.uiCpuMs;
    state.counters[prefix + "_longest_stall_ms"] = std::max({first.stallMs, changed.stallMs, added.stallMs});
    state.counters[prefix + "_longest_busy_ms"] = std::max({first.busyMs, changed.busyMs, added.busyMs});
    state.counters[prefix + "_reads_per_change"] = changed.listReads;
}

void BM_QuoteDelivery(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("quotes.sqlite").toStdString();
    {
        auto database = openAt(path);
        writeQuotes(*database);
        database->close().waitForFinished();
    }
    for (auto _ : state) {
        if (state.range(0) != 1)
            runVariant(state, "copied", 0, path, copiedQuotesProvider, copiedFxQuotesProvider, copiedFxServiceProvider);
        if (state.range(0) != 0)
            runVariant(state, "shared", 1, path, quotesProvider, fxQuotesProvider, fxServiceProvider);
    }
}
// 0: the former providers only, 1: the app's only, 2: both over the same file.
BENCHMARK(BM_QuoteDelivery)->Arg(2)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::bench
