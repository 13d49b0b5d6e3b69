// Whole-database maintenance: upgrading a version-25 file with 100,000 activities, and encrypting,
// decrypting and exporting a database of about 100 MB. One iteration each; the files are made outside
// the timing. Run: build/bench/qv_bench --benchmark_filter=Maintenance
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/maintenance/database_maintenance_io.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace qv::db;

// Prepares database files with raw SQL through the SQLite C API and times the application's own
// open, conversion and export code on them. The migration makes a fresh file for its pass, while
// the other three benchmarks share one database whose state carries over from one to the next.
// Encrypting leaves it under this key, exporting reads it with the key, and decrypting turns it
// back, so the encryption has to run first.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// sqlite3_exec runs the statements of one string in turn, so a caller can pass a whole BEGIN to
// COMMIT block. No key is set, so the file must still be unencrypted.
void exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The recursive query counts from 1 to n and yields one row per number, with ids x1, x2 and so on.
// hex() writes two characters a byte, so noteBytes = 330 gives notes of 660 characters, about 66
// MB over 100,000 rows. The text has no closing semicolon; callers add it.
std::string activities(int n, int noteBytes) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
           ") INSERT INTO activity_records (id, account_id, asset_id, type, activity_date, quantity, unit_price, "
           "currency, notes, created_at, updated_at) SELECT 'x' || i, 'acc1', 'as1', 'buy', 1700000000 + i, '1', "
           "'10.5', 'USD', hex(randomblob(" +
           std::to_string(noteBytes) + ")), 1, 1 FROM n";
}

// The query needs no table and only makes sure the file is open. Waiting for it and for close()
// means the work is finished on return, so the migration can time this call as a whole.
void openOnce(const std::string& file, const std::optional<std::string>& key = std::nullopt) {
    DatabaseOptions o;
    o.path = [file] { return file; };
    AppDatabase db("bench", key, nullptr, o);
    db.run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
    db.close().waitForFinished();
}

void BM_MaintenanceMigrateVersion25With100kActivities(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string file = dir.filePath("v25.sqlite").toStdString();
        std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/database/schema_v25.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        // One transaction around schema and rows spares a commit for each statement.
        exec(file, "BEGIN;\n" + sql.str() + "\n" + activities(100'000, 8) + ";\nCOMMIT;");
        state.ResumeTiming();
        openOnce(file);
    }
}
BENCHMARK(BM_MaintenanceMigrateVersion25With100kActivities)->Iterations(1)->Unit(benchmark::kMillisecond);

// One database of about 100 MB for the three operations, which run in this order.
struct Big {
    // Must stay above root, whose initialiser reads it: members are initialised in the order of
    // declaration.
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    Big() {
        const std::string live = databasePath("quenval", root);
        // The application creates the file and its tables first, since the raw inserts below need
        // them.
        openOnce(live);
        exec(live,
             "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES ('acc1', "
             "'B', 'securities', 'USD', 1, 1); INSERT INTO asset_records (id, symbol, name, quote_currency, "
             "created_at, updated_at) VALUES ('as1', 'A', 'A', 'USD', 1, 1); BEGIN; " +
                 activities(100'000, 330) + "; COMMIT;");
    }
};
Big& big() {
    static Big b;
    return b;
}

void BM_MaintenanceEncrypt100MB(benchmark::State& state) {
    auto& b = big();
    for (auto _ : state) convertDatabaseEncryption(std::nullopt, "quenval", kKey, b.root);
    state.counters["MB"] = double(std::filesystem::file_size(databasePath("quenval", b.root))) / 1e6;
}
// A single pass, because it changes the shared file: a second one would start from a database that
// is already encrypted.
BENCHMARK(BM_MaintenanceEncrypt100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MaintenanceExportEncrypted100MB(benchmark::State& state) {
    auto& b = big();
    for (auto _ : state) benchmark::DoNotOptimize(exportPortableDatabaseImage(kKey, "quenval", b.root).size());
}
BENCHMARK(BM_MaintenanceExportEncrypted100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MaintenanceDecrypt100MB(benchmark::State& state) {
    auto& b = big();
    for (auto _ : state) convertDatabaseEncryption(kKey, "quenval", std::nullopt, b.root);
}
BENCHMARK(BM_MaintenanceDecrypt100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
