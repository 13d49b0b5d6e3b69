// Projection markers: 20,000 activities inserted into a 50,000-row ledger, plain and in transfer groups.
// Every grouped insert also marks the other accounts of its group, which looks up the group's rows.
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>

namespace {

using namespace qv;
using namespace qv::db;

constexpr int kAccounts = 20;
constexpr int kLedgerRows = 50'000;
constexpr int kInserted = 20'000;
constexpr int64_t kStart = 1'420'070'400;  // 2015-01-01

// Rows in pairs share a transfer group when grouped; the legs sit in two accounts a day apart.
ActivityRecordsCompanion activityRow(const std::string& prefix, int i, bool grouped) {
    const auto created = DateTime::fromUnixSeconds(kStart, true);
    const int pair = i / 2;
    const std::string account = "acc-" + std::to_string((pair + (i % 2) * 7) % kAccounts);
    const auto day = DateTime::fromUnixSeconds(kStart + int64_t(pair % 3650) * 86400 + (i % 2) * 86400, true);
    auto row = ActivityRecordsCompanion::insert(prefix + std::to_string(i), account,
                                                i % 2 ? "transfer_in" : "transfer_out", day, "USD", created, created);
    row.amount = Decimal("100.25");
    if (grouped) row.sourceGroupId = prefix + "g-" + std::to_string(pair);
    return row;
}

void BM_InsertActivitiesIntoLedger(benchmark::State& state) {
    const bool grouped = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        DatabaseOptions o;
        const std::string path = dir.filePath("ledger.sqlite").toStdString();
        o.path = [path] { return path; };
        auto db = std::make_shared<AppDatabase>("bench", std::nullopt, nullptr, o);
        // The existing ledger: a tenth of it in transfer groups, as in a real one.
        db->transaction([](Executor& ex) {
              const auto t = DateTime::fromUnixSeconds(kStart, true);
              for (int a = 0; a < kAccounts; ++a)
                  ex.insert(AccountRecordsCompanion::insert("acc-" + std::to_string(a), "Account " + std::to_string(a),
                                                            "securities", "USD", t, t));
              for (int i = 0; i < kLedgerRows; ++i) ex.insert(activityRow("old-", i, i % 10 < 2));
          }).waitForFinished();
        state.ResumeTiming();
        db->transaction([grouped](Executor& ex) {
              for (int i = 0; i < kInserted; ++i) ex.insert(activityRow("new-", i, grouped));
          }).waitForFinished();
        state.PauseTiming();
        db->close().waitForFinished();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kInserted) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertActivitiesIntoLedger)
    ->ArgName("grouped")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
