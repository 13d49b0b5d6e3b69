// Every page of the real shell opened over the generated ledger, as a user clicking through the
// window: first while the launch's projection still runs over a ledger without a stored projection,
// then again once it has settled. For each page it prints the longest time the UI thread was kept
// from its event loop while the page opened and filled, and the stacks of any stall over 50 ms.
// QV_WALK_PAGES (comma-separated location prefixes) walks only those pages; QV_WALK_SETTLED_ONLY=1 walks
// only once the run has settled.
//
//   QT_QPA_PLATFORM=offscreen ./build/bench/qv_bench --benchmark_filter=BM_AppPageWalk

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/time/date_time.h"
#include "core/widgets/async_value_view.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger_database.h"
#include "portfolio/ui_stall_recorder.h"
#include "support/app_shell_fixture.h"

namespace qv::bench {
namespace {

std::shared_ptr<db::AppDatabase> openWalkDatabase(const std::string& path) {
    db::DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<db::AppDatabase>("walk", std::nullopt, nullptr, o);
}

std::string firstId(db::AppDatabase& database, const char* sql) {
    auto f = database.run([sql](db::Executor& ex) {
        auto v = ex.selectValue(sql);
        return v ? v->toText() : std::string();
    });
    f.waitForFinished();
    return f.result();
}

struct PageFigure {
    std::string location;
    double longestMs = 0;
    int widgets = 0;  // a page that builds a widget per row shows here
    std::string mostCommon;
    std::string shows;  // what the page's first state view shows when the dwell ends
};

// "data", "loading", "empty" or "error" of the page's outermost state view; "-" without one.
std::string pageShows(QWidget* page) {
    if (!page) return "-";
    const auto views = page->findChildren<AsyncValueViewBase*>();
    if (views.isEmpty()) return "-";
    switch (views.front()->showing()) {
        case AsyncValueViewBase::Showing::loading: return "loading";
        case AsyncValueViewBase::Showing::error: return "error";
        case AsyncValueViewBase::Showing::empty: return "empty";
        case AsyncValueViewBase::Showing::data: return "data";
    }
    return "-";
}

// The widgets under the page, and its most common widget class with its count.
std::pair<int, std::string> widgetCensus(QWidget* page) {
    if (!page) return {0, ""};
    std::map<std::string, int> byClass;
    const auto all = page->findChildren<QWidget*>();
    for (QWidget* w : all) ++byClass[w->metaObject()->className()];
    std::string top;
    int topCount = 0;
    for (const auto& [name, count] : byClass) {
        if (count > topCount) {
            top = name;
            topCount = count;
        }
    }
    return {static_cast<int>(all.size()), top + " x" + std::to_string(topCount)};
}

std::vector<std::string> walkLocations(const std::string& accountId, const std::string& assetId) {
    return {"/portfolio",
            "/transactions",
            "/transactions/new",
            "/reports",
            "/reports/income",
            "/reports/net-worth",
            "/reports/accounts",
            "/reports/daily-pnl",
            "/reports/realized",
            "/reports/allocation",
            "/reports/symbol?asset=" + assetId,
            "/accounts/" + accountId,
            "/assets/" + assetId,
            "/settings",
            "/settings/accounts",
            "/settings/platforms",
            "/settings/portfolios",
            "/settings/assets",
            "/settings/holdings",
            "/settings/lots",
            "/settings/quotes",
            "/settings/fx-conflicts",
            "/settings/review",
            "/settings/duplicates",
            "/settings/transfers",
            "/settings/limits",
            "/settings/cash-audit",
            "/settings/health",
            "/settings/imports",
            "/settings/logs",
            "/settings/data-sources",
            "/settings/export",
            "/settings/sync",
            "/settings/sync/diagnostics",
            "/settings/profiles",
            "/legacy/overview",
            "/legacy/portfolio",
            "/legacy/reports",
            "/"};
}

// Opens each location and keeps the event loop running while the page loads; the recorder sees every
// event the UI thread handled meanwhile.
std::vector<PageFigure> walk(testing::ShellFixture& shell, const std::vector<std::string>& locations, int dwellMs,
                             bool printStalls) {
    std::vector<PageFigure> figures;
    for (const std::string& location : locations) {
        UiStallRecorder recorder(20);
        recorder.start();
        shell.router().go(location);
        QTest::qWait(dwellMs);
        recorder.stop();
        const auto [widgets, mostCommon] = widgetCensus(shell.page());
        figures.push_back({location, recorder.longestMs(), widgets, mostCommon, pageShows(shell.page())});
        if (printStalls && recorder.longestMs() > 50) {
            std::printf("  stalls opening %s:\n", location.c_str());
            recorder.print(stdout, 3);
        }
    }
    return figures;
}

void BM_AppPageWalk(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    setenv("TZ", ledgerTimeZone(), 1);
    tzset();
    const LedgerDatabaseInfo info = ledgerDatabase(activities);
    QTemporaryDir dir;
    const std::string path = dir.filePath("ledger.sqlite").toStdString();
    QFile::copy(QString::fromStdString(info.path), QString::fromStdString(path));

    double worst = 0;
    for (auto _ : state) {
        auto database = openWalkDatabase(path);
        const std::string accountId = firstId(*database, "SELECT id FROM account_records ORDER BY id LIMIT 1");
        const std::string assetId =
            firstId(*database,
                    "SELECT asset_id FROM activity_records WHERE asset_id IS NOT NULL AND asset_id <> '' "
                    "GROUP BY asset_id ORDER BY count(*) DESC LIMIT 1");
        {
            testing::ShellFixtureOptions options;
            options.overrides.push_back(databaseStateProvider.overrideWithValue(database));
            options.seed = [](testing::AppLockEnvironment& env) {
                env.clock->set(DateTime::fromUnixSeconds(std::time(nullptr), false));
            };
            UiStallRecorder launch(20);
            launch.start();
            QElapsedTimer clock;
            clock.start();
            testing::ShellFixture shell(options);
            const double shownMs = static_cast<double>(clock.elapsed());
            launch.stop();
            std::printf("%d activities: shell shown in %.0f ms, longest stall %.0f ms\n", activities, shownMs,
                        launch.longestMs());
            if (launch.longestMs() > 50) launch.print(stdout, 3);

            auto locations = walkLocations(accountId, assetId);
            const QString only = qEnvironmentVariable("QV_WALK_PAGES");
            if (!only.isEmpty()) {
                const QStringList prefixes = only.split(',');
                std::erase_if(locations, [&](const std::string& l) {
                    return std::none_of(prefixes.begin(), prefixes.end(),
                                        [&](const QString& p) { return QString::fromStdString(l).startsWith(p); });
                });
            }
            // While the launch's full run computes: each page shows its loading state and then its data.
            // QV_WALK_SETTLED_ONLY=1 skips this pass, so that pages whose lists the run writes (lots)
            // are first read complete.
            const bool settledOnly = qEnvironmentVariableIntValue("QV_WALK_SETTLED_ONLY") == 1;
            const auto during = settledOnly ? std::vector<PageFigure>(locations.size()) : walk(shell, locations, 400, true);
            // Settle: the dashboard waits for the projection (the holdings page asks for it when nothing
            // before did).
            if (settledOnly) shell.router().go("/portfolio");
            QTest::qWait(15000);
            const auto after = walk(shell, locations, 1200, true);

            std::printf("%-36s %12s %12s %8s  %-8s %-8s %s\n", "page", "during run", "settled", "widgets", "during",
                        "settled", "most common");
            for (std::size_t i = 0; i < locations.size(); ++i) {
                std::printf("%-36s %9.0f ms %9.0f ms %8d  %-8s %-8s %s\n", locations[i].substr(0, 36).c_str(),
                            during[i].longestMs, after[i].longestMs, after[i].widgets, during[i].shows.c_str(),
                            after[i].shows.c_str(), after[i].mostCommon.c_str());
                worst = std::max({worst, during[i].longestMs, after[i].longestMs});
            }
            std::fflush(stdout);
        }
        database->close().waitForFinished();
    }
    state.counters["worst_stall_ms"] = worst;
}
BENCHMARK(BM_AppPageWalk)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::bench
