// Database layer: bulk insert in one transaction, and commit-to-watched-query delay.
#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <chrono>

namespace {

using namespace qv;
using namespace qv::db;

std::shared_ptr<AppDatabase> openIn(const QTemporaryDir& dir, const char* name) {
    DatabaseOptions o;
    const std::string path = dir.filePath(name).toStdString();
    o.path = [path] { return path; };
    return std::make_shared<AppDatabase>("bench", std::nullopt, nullptr, o);
}

AccountRecordsCompanion accountRow(int i) {
    const auto t = DateTime::fromUnixSeconds(1'700'000'000 + i, true);
    AccountRecordsCompanion rest;
    rest.groupName = std::string("group ") + std::to_string(i % 17);
    rest.metaJson = std::string(R"({"accounting":{"method":"fifo"}})");
    return AccountRecordsCompanion::insert("acc-" + std::to_string(i), "Account " + std::to_string(i), "securities",
                                           i % 2 ? "USD" : "CNY", t, t, rest);
}

// 100,000 validated inserts of one table inside one transaction.
void BM_Insert100kRowsInOneTransaction(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = openIn(dir, ("insert" + std::to_string(round++) + ".sqlite").c_str());
        db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();  // open outside the timing
        state.ResumeTiming();
        db->transaction([](Executor& ex) {
              for (int i = 0; i < 100'000; ++i) ex.insert(accountRow(i));
          }).waitForFinished();
        state.PauseTiming();
        db->close().waitForFinished();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(100'000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Insert100kRowsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From the end of a one-row commit until the watched queries whose value it changed (10 of the 20 open)
// delivered their new values on the UI thread; first_ms until the first did; with_commit_ms includes
// the commit itself.
void BM_CommitToWatchedQuery20Open(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openIn(dir, "watch.sqlite");
    db->transaction([](Executor& ex) {
          for (int i = 0; i < 2000; ++i) ex.insert(accountRow(i));
      }).waitForFinished();
    constexpr int kWatches = 20;
    std::vector<WatchHandle> handles;
    std::vector<int64_t> latest(kWatches, -1);
    int delivered = 0;
    int awaited = kWatches;
    QEventLoop loop;  // the UI thread sleeps until events arrive, as in the program
    std::chrono::steady_clock::time_point first{};
    for (int w = 0; w < kWatches; ++w) {
        handles.push_back(db->watch<int64_t>(
            [w](Executor& ex) {
                return ex
                    .selectValue("SELECT COUNT(*) FROM account_records WHERE currency = ? AND deleted_at IS NULL",
                                 {w % 2 ? "USD" : "CNY"})
                    ->toInt();
            },
            {"account_records"},
            [&, w](const int64_t& v) {
                if (v != latest[w]) {
                    latest[w] = v;
                    if (delivered++ == 0) first = std::chrono::steady_clock::now();
                    if (delivered == awaited) loop.quit();
                }
            }));
    }
    loop.exec();

    int next = 100'000;
    double firstTotal = 0;
    double submitTotal = 0;
    for (auto _ : state) {
        delivered = 0;
        awaited = kWatches / 2;
        const int id = next++;
        const auto start = std::chrono::steady_clock::now();
        // The moment the commit finished, taken on the database thread.
        auto committed = std::make_shared<std::atomic<std::int64_t>>(0);
        db->transaction([id](Executor& ex) { ex.insert(accountRow(id)); }).then(QtFuture::Launch::Sync, [committed] {
            committed->store(std::chrono::steady_clock::now().time_since_epoch().count());
        });
        // Each insert changes one currency's count: 10 of the 20 queries see a new value.
        loop.exec();
        const auto end = std::chrono::steady_clock::now();
        const std::chrono::steady_clock::time_point commitEnd{std::chrono::steady_clock::duration(committed->load())};
        state.SetIterationTime(std::chrono::duration<double>(end - commitEnd).count());
        firstTotal += std::chrono::duration<double, std::milli>(first - commitEnd).count();
        submitTotal += std::chrono::duration<double, std::milli>(end - start).count();
    }
    state.counters["first_ms"] = firstTotal / double(state.iterations());
    state.counters["with_commit_ms"] = submitTotal / double(state.iterations());
}
BENCHMARK(BM_CommitToWatchedQuery20Open)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The commit alone, for comparison: one row in one transaction, waited for.
void BM_CommitOneRow(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openIn(dir, "commit.sqlite");
    db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
    int next = 0;
    for (auto _ : state) {
        const int id = next++;
        db->transaction([id](Executor& ex) { ex.insert(accountRow(id)); }).waitForFinished();
    }
}
BENCHMARK(BM_CommitOneRow)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace
