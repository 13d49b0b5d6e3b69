// The activities CSV streamed from a ledger of 200,000 activities into a file, as the export page saves
// it: rows per second, the longest gap the main thread spent inside one chunk, and how far the resident
// memory rose above where it stood when the stream began. Argument 0: rows stored in date order;
// 1: stored shuffled, so every page reads rows scattered over the file.
// Run: build/bench/qv_bench --benchmark_filter=CsvActivityStream
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/time/clock.h"
#include "features/export/data/csv_export_service.h"
#include "platform/channels/export_file_saver_io.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace qv;

// Seeds two ledgers through SQL, streams one of them as CSV into a file in the ledger's temporary
// directory, and samples rows, time and resident memory as the chunks arrive. The ledgers live in
// static locals, so seeding stays outside the timed loop. Each iteration subscribes to the stream,
// then waits in a local event loop until the end or error callback sets a flag and quits it; the
// writer is closed and the counters are set after that. Memory is read by field name from Linux's
// process status file, and a missing field reads as 0.
double csvBenchMemoryMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // For "VmRSS:   20480 kB" the text after the field name goes to stod, which skips the blanks
    // and stops at the unit, so the result is 20.0. The field must be passed with its colon, since
    // the match is a plain prefix.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

struct CsvBenchLedger {
    // Declared before the database, so it is destroyed after it and the directory outlasts this
    // reference to the database.
    QTemporaryDir dir;
    std::shared_ptr<db::AppDatabase> database;
    // `shuffled`: rows stored out of date order, the worst case for reading them in date order.
    explicit CsvBenchLedger(bool shuffled) {
        db::DatabaseOptions o;
        const std::string file = dir.filePath("csv.sqlite").toStdString();
        o.path = [file] { return file; };
        database = std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
        database
            ->transaction([shuffled](db::Executor& ex) {
                // Makes a table n holding i = 1 to n inside SQLite, so each insert below is one
                // statement.
                const auto series = [](int n) {
                    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(n) + ") ";
                };
                ex.execute(series(200) +
                           "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) "
                           "SELECT 'acc' || i, 'Account ' || i, 'securities', 'USD', 1700000000, 1700000000 FROM n");
                ex.execute(series(5000) +
                           "INSERT INTO asset_records (id, symbol, name, quote_currency, created_at, updated_at) "
                           "SELECT 'as' || i, 'S' || i, 'Asset, ' || i, 'USD', 1700000000, 1700000000 FROM n");
                // 7919 shares no factor with 200000, so the shuffled slots are all different: i =
                // 1 gives 7919, i = 26 gives 205894 - 200000 = 5894. Either way the dates are
                // distinct and a minute apart.
                const std::string day = shuffled ? "((i * 7919) % 200000)" : "i";
                // The moduli match the row counts above: i % 200 + 1 stays within acc1 to acc200
                // and i % 5000 + 1 within as1 to as5000. Change them together, or activities point
                // at missing rows.
                ex.execute(series(200000) +
                           "INSERT INTO activity_records (id, account_id, asset_id, type, activity_date, quantity, "
                           "unit_price, amount, fee, currency, notes, metadata_json, created_at, updated_at) "
                           "SELECT 'act' || i, 'acc' || (i % 200 + 1), 'as' || (i % 5000 + 1), 'buy', "
                           "1600000000 + " + day + " * 60, '3', '10.25', '30.75', '0.5', 'USD', "
                           "'note \"' || i || '\"', '{\"charges\":[{\"kind\":\"fee\",\"amount\":\"0.5\"}]}', "
                           "1700000000, 1700000000 FROM n");
            })
            .waitForFinished();
    }
};

void BM_CsvActivityStream(benchmark::State& state) {
    static CsvBenchLedger inOrder(false);
    static CsvBenchLedger shuffled(true);
    CsvBenchLedger& ledger = state.range(0) ? shuffled : inOrder;
    CsvExportService service(ledger.database, std::make_shared<SystemClock>());
    for (auto _ : state) {
        const std::string path = ledger.dir.filePath("activities.csv").toStdString();
        export_io::ChunkWriter writer(path);
        const double rssBefore = csvBenchMemoryMb("VmRSS:");
        double rssMax = rssBefore;
        qint64 rows = -1;  // the header
        qint64 longestChunkUs = 0;
        qint64 firstPageMs = -1;
        bool finished = false;
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        auto sub = service.activityCsvStream({}, true).listen(
            [&](const QByteArray& chunk) {
                QElapsedTimer inside;
                inside.start();
                writer.append(chunk);
                // The header's line end lifts the count from -1 to 0. This relies on each line end
                // lying within one chunk.
                rows += chunk.count("\r\n");
                if (firstPageMs < 0 && rows > 0) firstPageMs = clock.elapsed();
                // Taken before the memory reading below, so that cost stays out of the chunk
                // figure, though it still counts in the total time.
                longestChunkUs = std::max<qint64>(longestChunkUs, inside.nsecsElapsed() / 1000);
                rssMax = std::max(rssMax, csvBenchMemoryMb("VmRSS:"));
            },
            [&](std::exception_ptr) {
                // An error has to quit the loop as well, or the wait below would not end.
                finished = true;
                loop.quit();
            },
            [&] {
                finished = true;
                loop.quit();
            });
        // The stream may finish before listen returns. A quit() sent before exec() has no effect,
        // so entering the loop then would wait forever.
        if (!finished) loop.exec();
        // Closed before the clock is read, so the rate includes finishing the file.
        writer.close();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.counters["rows"] = double(rows);
        state.counters["rows_per_s"] = double(rows) / seconds;
        state.counters["first_page_ms"] = double(firstPageMs);
        state.counters["longest_chunk_ms"] = double(longestChunkUs) / 1000.0;
        state.counters["rss_rise_mb"] = rssMax - rssBefore;
        // VmHWM is the peak of the whole process so far, seeding included, unlike the rise
        // measured from this iteration's start.
        state.counters["peak_rss_mb"] = csvBenchMemoryMb("VmHWM:");
    }
}
BENCHMARK(BM_CsvActivityStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
