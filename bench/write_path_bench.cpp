// The write path: a batch of activities written through the activity DAO with their outbox events into an
// existing ledger; reading back ten years of daily valuations of 20 accounts; the import's idempotency check.
#include "core/database/app_database.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/daily_account_valuation_dao.h"
#include "core/database/executor.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace qv;
using namespace qv::db;

constexpr int kAccounts = 20;
constexpr int kLedgerRows = 50'000;
constexpr int kRecorded = 20'000;
constexpr int kDays = 3'650;
constexpr int kKeys = 10'000;
constexpr int64_t kStart = 1'420'070'400;  // 2015-01-01

// CPU time of the whole process (the database thread does the work), in milliseconds: on a busy machine
// it says more than the wall time.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::shared_ptr<AppDatabase> openAt(const std::string& path) {
    DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<AppDatabase>("bench", std::nullopt, nullptr, o);
}

// A row as an import builds it: amounts, a key and a source, spread over accounts and ten years.
ActivityRecord activity(const std::string& prefix, int i) {
    const auto created = DateTime::fromUnixSeconds(kStart, true);
    ActivityRecord a;
    a.id = prefix + std::to_string(i);
    a.accountId = "acc-" + std::to_string(i % kAccounts);
    a.type = i % 3 ? "buy" : "deposit";
    a.status = "posted";
    a.activityDate = DateTime::fromUnixSeconds(kStart + int64_t(i % kDays) * 86400, true);
    a.quantity = Decimal("12.5");
    a.unitPrice = Decimal("101.37");
    a.amount = Decimal("1267.125");
    a.fee = Decimal("1.2");
    a.currency = "USD";
    a.idempotencyKey = "key-" + prefix + std::to_string(i);
    a.sourceSystem = "csv";
    a.createdAt = created;
    a.updatedAt = created;
    return a;
}

ActivityRecordsCompanion companion(const ActivityRecord& a) {
    ActivityRecordsCompanion c = ActivityRecordsCompanion::insert(a.id, a.accountId, a.type, a.activityDate, a.currency,
                                                                  a.createdAt, a.updatedAt);
    c.status = a.status;
    c.quantity = a.quantity;
    c.unitPrice = a.unitPrice;
    c.amount = a.amount;
    c.fee = a.fee;
    c.idempotencyKey = a.idempotencyKey;
    c.sourceSystem = a.sourceSystem;
    return c;
}

// A database file holding the accounts and a 50,000-row ledger; built once, copied for each run.
const std::string& ledgerTemplate() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath("ledger.sqlite").toStdString();
        auto db = openAt(p);
        ActivityDao dao(*db);
        db->transaction([&](Executor& ex) {
              const auto t = DateTime::fromUnixSeconds(kStart, true);
              for (int a = 0; a < kAccounts; ++a)
                  ex.insert(AccountRecordsCompanion::insert("acc-" + std::to_string(a), "Account " + std::to_string(a),
                                                            "securities", "USD", t, t));
              std::vector<ActivityRecordsCompanion> rows;
              rows.reserve(kLedgerRows);
              for (int i = 0; i < kLedgerRows; ++i) rows.push_back(companion(activity("old-", i)));
              dao.insertAll(ex, rows);
              ex.execute("DELETE FROM projection_state_records");  // the pipeline has consumed the markers
          }).waitForFinished();
        db->close().waitForFinished();
        return p;
    }();
    return path;
}

// 20,000 new activities and their 20,000 outbox events and metadata rows, in one transaction, as the import
// commit writes them.
void BM_RecordActivitiesIntoLedger(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<ActivityRecord> records;
    std::vector<ActivityRecordsCompanion> rows;
    double cpuMs = 0;
    for (int i = 0; i < count; ++i) {
        records.push_back(activity("new-", i));
        rows.push_back(companion(records.back()));
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = dir.filePath("run.sqlite").toStdString();
        QFile::copy(QString::fromStdString(ledgerTemplate()), QString::fromStdString(path));
        auto db = openAt(path);
        db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();  // open outside the timing
        ActivityDao dao(*db);
        SyncOutboxService outbox(*db);
        state.ResumeTiming();
        const double cpu = processCpuMs();
        outbox
            .transaction([&](Executor& ex) {
                dao.insertAll(ex, rows);
                outbox.recordActivities(ex, records);
            })
            .waitForFinished();
        cpuMs += processCpuMs() - cpu;
        state.PauseTiming();
        db->close().waitForFinished();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_RecordActivitiesIntoLedger)->Arg(kRecorded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

DailyAccountValuationRecordsCompanion valuation(int account, int day) {
    const Decimal v("10234.56");
    const Decimal zero(0);
    const auto t = DateTime::fromUnixSeconds(kStart, true);
    const std::string acc = "acc-" + std::to_string(account);
    return DailyAccountValuationRecordsCompanion::insert(
        acc + "@" + std::to_string(day), acc, DateTime::fromUnixSeconds(kStart + int64_t(day) * 86400, true), "USD",
        "CNY", Decimal("7.1234"), v, v, v, v, v, v, v, v, v, v, v, v, v, "ok", "ok", zero, zero, "ledger", t, t);
}

// All daily valuations of 20 accounts over ten years (73,000 rows), read and mapped to rows.
void BM_ReadDailyValuations(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openAt(dir.filePath("valuations.sqlite").toStdString());
    DailyAccountValuationDao dao(*db);
    db->transaction([&](Executor& ex) {
          std::vector<DailyAccountValuationRecordsCompanion> rows;
          rows.reserve(kAccounts * kDays);
          for (int a = 0; a < kAccounts; ++a)
              for (int d = 0; d < kDays; ++d) rows.push_back(valuation(a, d));
          dao.replaceAll(ex, rows);
      }).waitForFinished();
    std::size_t read = 0;
    const double cpu = processCpuMs();
    for (auto _ : state) read = db->run([&](Executor& ex) { return dao.getAll(ex).size(); }).result();
    state.counters["cpu_ms"] = (processCpuMs() - cpu) / double(state.iterations());
    if (read != std::size_t(kAccounts) * kDays) state.SkipWithError("wrong row count");
    state.counters["rows"] = double(read);
}
BENCHMARK(BM_ReadDailyValuations)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 10,000 keys of an import checked against the 50,000-row ledger; half of them are already there.
void BM_IdempotencyLookup(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("keys.sqlite").toStdString();
    QFile::copy(QString::fromStdString(ledgerTemplate()), QString::fromStdString(path));
    auto db = openAt(path);
    ActivityDao dao(*db);
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back(i % 2 ? "key-old-" + std::to_string(i * 5) : "key-absent-" + std::to_string(i));
    std::size_t found = 0;
    db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
    const double cpu = processCpuMs();
    for (auto _ : state)
        found = db->run([&](Executor& ex) { return dao.existingIdempotencyKeys(ex, keys).size(); }).result();
    state.counters["cpu_ms"] = (processCpuMs() - cpu) / double(state.iterations());
    if (found != std::size_t(kKeys / 2)) state.SkipWithError("wrong match count");
    state.counters["found"] = double(found);
}
BENCHMARK(BM_IdempotencyLookup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
