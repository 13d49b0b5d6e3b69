// Reading whole tables into typed rows: every live quote (newest day first) and every live activity, as the
// quote and activity streams load them. CPU time per row is the figure; run on a copy of the benchmark ledger
// (QV_ROW_READ_DB names a ready file to copy instead of generating the 20,000-activity ledger).
#include "core/database/app_database.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/quote_dao.h"
#include "portfolio/ledger_database.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

using namespace qv;
using namespace qv::db;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A copy of the ledger file in a temporary directory, opened and warmed (one full read outside the timing).
struct LedgerCopy {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;

    LedgerCopy() {
        setenv("TZ", qv::bench::ledgerTimeZone(), 1);
        tzset();
        const char* given = std::getenv("QV_ROW_READ_DB");
        const std::string source = given ? std::string(given) : qv::bench::ledgerDatabase(20'000).path;
        const std::string path = dir.filePath("ledger.sqlite").toStdString();
        QFile::copy(QString::fromStdString(source), QString::fromStdString(path));
        DatabaseOptions o;
        o.path = [path] { return path; };
        database = std::make_shared<AppDatabase>("bench", std::nullopt, nullptr, o);
    }
};

template <class Read>
void readRows(benchmark::State& state, Read read) {
    LedgerCopy ledger;
    auto& database = *ledger.database;
    std::size_t rows = read(database);  // opens the file and brings its pages into the cache
    double cpu = 0;
    for (auto _ : state) {
        const double started = cpuSeconds();
        rows = read(database);
        cpu += cpuSeconds() - started;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cpu_us_per_row"] = cpu * 1e6 / static_cast<double>(rows * state.iterations());
}

void BM_ReadAllQuotes(benchmark::State& state) {
    readRows(state, [](AppDatabase& database) {
        return database.run([&](Executor& ex) { return database.quoteDao().getAll(ex).size(); }).result();
    });
}
BENCHMARK(BM_ReadAllQuotes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same rows as the quote providers get them: one shared list built straight from the statement.
void BM_ReadAllQuoteRows(benchmark::State& state) {
    std::size_t bytes = 0;
    readRows(state, [&bytes](AppDatabase& database) {
        return database
            .run([&](Executor& ex) {
                const QuoteRows rows = database.quoteDao().getAllRows(ex);
                bytes = rows.bytes();
                return rows.size();
            })
            .result();
    });
    state.counters["bytes_per_row"] =
        static_cast<double>(bytes) / std::max(1.0, static_cast<double>(state.counters["rows"]));
}
BENCHMARK(BM_ReadAllQuoteRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadAllActivities(benchmark::State& state) {
    readRows(state, [](AppDatabase& database) {
        return database.run([&](Executor& ex) { return database.activityDao().getAll(ex).size(); }).result();
    });
}
BENCHMARK(BM_ReadAllActivities)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
