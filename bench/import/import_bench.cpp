// The CSV import: reading a file of 50,000 rows of about 20 MiB (UTF-8 and GBK, delimiter found automatically, 24
// mapped columns), and the preview and the commit of 10,000 and 50,000 rows into an account that already holds
// 20,000 activities. The commit reports the time of each phase, the longest stretch the calling (UI) thread spent
// in one turn of its event loop, and the process's peak resident memory.
#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/time/clock.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/data/csv_parser.h"
#include "platform/compute/kernel_executor_io.h"
#include "portfolio/ledger/asset_repository.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <ctime>

#include <map>
#include <string>

namespace {

using namespace qv;

// The stored rows run 20 a day from 2015-01-01, so 20,000 of them fill 1,000 days and end in
// September 2017. The imported rows start in 2020, so no stored activity shares a day with an
// imported one.
constexpr int kStoredActivities = 20'000;
const DateTime kCreated = DateTime::utc(2015, 1, 1);

// The columns come in the order of allActivityFields(), while csvFile writes its cells as fixed
// text. A field added, removed or moved there needs the same change in the row text, or cells land
// under the wrong header.
std::string header() {
    std::string h;
    for (ActivityField f : allActivityFields()) {
        if (!h.empty()) h += ',';
        h += headerKey(f);
    }
    return h + "\n";
}

// Deposits and buys of 40 symbols, day by day from 2020; padded notes bring a 50,000-row file to about 20 MiB.
std::string csvFile(int rows, std::size_t noteLength) {
    std::string out = header();
    out.reserve(static_cast<std::size_t>(rows) * (noteLength + 160));
    const std::string note(noteLength, 'n');
    // Every fourth row is a deposit and the others are buys. Row 5 buys S5 on the first day; row
    // 44 is a deposit on the third day (44 / 20 = 2) and leaves the symbol empty. Both forms must
    // put the same number of commas before the note, since the cells after it are shared. The
    // minute, 10 + i % 50, always has two digits and differs among the 20 rows of a day, so no two
    // rows have the same date and time.
    for (int i = 0; i < rows; ++i) {
        const DateTime day = DateTime::local(2020, 1, 1).addCalendarDays(i / 20);
        const bool buy = i % 4 != 0;
        const std::string symbol = "S" + std::to_string(i % 40);
        // date,type,status,subtype,symbol,name,quantity,unit_price,amount,fee,tax,split_ratio,currency,exchange_mic,
        // instrument_type,notes,provider_symbol,charges,account,source_group_id,activity_type_override,fx_rate,
        // settlement_date,time
        out += day.dayKey() + (buy ? ",buy,posted,," + symbol + ",Name " + symbol + ",2,10.5,,0.5,0,,USD,XNAS,equity,"
                                   : ",deposit,posted,,,,,,1000,,,,USD,,,") +
               note + ",," + (buy ? "fee:commission:0.5" : "") + ",,,,1," + day.dayKey() + ",09:" +
               std::to_string(10 + i % 50) + "\n";
    }
    return out;
}

std::string toGbk(const std::string& text) {
    // Every character is ASCII, so the GBK bytes are the UTF-8 bytes; each line's notes start with a name in
    // GBK ("茅台"), which is not valid UTF-8.
    std::string out;
    // Each row gains four bytes. With notes of 310 characters a row averages about 410 bytes, so
    // one per cent more is just enough to avoid growing the string.
    out.reserve(text.size() + text.size() / 100);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // Finds the comma before the note: in the rows, only that cell begins with "nn", so the
        // note must be at least two characters long. The comma is already in out, which makes
        // out[out.size() - 2] the character before it.
        if (text[i] == ',' && text.compare(i + 1, 2, "nn") == 0 && (out.size() < 3 || out[out.size() - 2] != 'n'))
            out += "\xc3\xa9\xcc\xa8";
    }
    return out;
}

// The argument picks the encoding: 0 leaves the text as built, 1 passes it through toGbk. The file
// is built before the loop, so only the parse is timed.
void BM_CsvParse(benchmark::State& state) {
    // 50,000 rows with the header, the most a file may hold.
    std::string bytes = csvFile(49'999, 310);
    if (state.range(0) == 1) bytes = toGbk(bytes);
    const auto config = CsvImportConfig::forPreset(CsvFormatPreset::auto_);
    for (auto _ : state) {
        auto r = CsvParser::parse(bytes, config);
        // A parse that stops early or rejects rows would look fast, so the row count, the file's
        // issues and the first row are checked in each iteration. On a mismatch the run is skipped
        // with the size, the row count and the issue codes as its message.
        if (r.rows.size() != 49'999 || !r.issues.empty() || !r.rows.front().isValid()) {
            std::string why = std::to_string(bytes.size()) + " bytes, " + std::to_string(r.rows.size()) + " rows";
            for (const auto& i : r.issues) why += std::string(", ") + std::string(memberName(i.code));
            if (!r.rows.empty())
                for (const auto& i : r.rows.front().issues) why += std::string(", row ") + std::string(memberName(i.code)) + (i.field ? std::string(memberName(*i.field)) : "");
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["MiB"] = double(bytes.size()) / (1024.0 * 1024.0);
    state.SetLabel(state.range(0) == 1 ? "GBK" : "UTF-8");
}
BENCHMARK(BM_CsvParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The path is captured by value because the options keep the callback after the caller's string
// may be gone.
std::shared_ptr<db::AppDatabase> openAt(const std::string& path) {
    db::DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

// One ledger file, written once: the account with 20,000 deposits and buys of the same 40 symbols.
const std::string& ledgerTemplate() {
    // Declared before path, whose initialiser writes into it. Being static, the directory lasts
    // until the process exits, so every later copy still finds the file.
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath("import-template.sqlite").toStdString();
        auto database = openAt(p);
        database->transaction([](db::Executor& ex) {
                    ex.insert(AccountRecordsCompanion::insert("acc", "Main", "securities", "USD", kCreated, kCreated));
                    for (int s = 0; s < 40; ++s) {
                        const std::string id = "asset-" + std::to_string(s);
                        ex.insert(AssetRecordsCompanion::insert(id, "S" + std::to_string(s), "S", "USD", kCreated,
                                                                kCreated));
                    }
                    for (int i = 0; i < kStoredActivities; ++i) {
                        // Odd rows are buys, each naming an asset inserted above, so the assets
                        // have to go in first. Row 41 buys asset-1. The amount of a buy is its
                        // quantity times its price, 1 × 10; a deposit is 100.
                        const bool buy = i % 2;
                        auto a = ActivityRecordsCompanion::insert(
                            "stored-" + std::to_string(i), "acc", buy ? "buy" : "deposit",
                            DateTime::local(2015, 1, 1).addCalendarDays(i / 20), "USD", kCreated.addSeconds(i),
                            kCreated);
                        if (buy) {
                            a.assetId = "asset-" + std::to_string(i % 40);
                            a.quantity = Decimal(1);
                            a.unitPrice = Decimal(10);
                        }
                        a.amount = Decimal(buy ? 10 : 100);
                        ex.insert(a);
                    }
                })
            .waitForFinished();
        // The file is copied by path later, so the database is closed, and the close waited for,
        // before the path is handed out.
        database->close().waitForFinished();
        return p;
    }();
    return path;
}

// CPU time used so far by the calling thread, in milliseconds: 1 s and 500,000,000 ns give 1,500.
// Only the difference between two readings on the same thread means anything.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process and never falls, so
// it includes whatever ran earlier, and the larger import cannot report less than the smaller one
// before it.
long peakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void BM_ImportPreviewAndCommit(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    // Parsed once, outside the loop, and shared by the preview and the commit, so neither figure
    // includes reading the CSV.
    const auto parsed = std::make_shared<const ImportParseResult>(CsvParser::parse(csvFile(rows, 40), CsvImportConfig{}));
    std::map<ImportCommitPhase, double> phaseMs;
    double previewMs = 0, longestTurnMs = 0, callMs = 0, totalMs = 0;
    int longestTurnPhase = -1;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = dir.filePath("ledger.sqlite").toStdString();
        // Each iteration imports into its own copy, so rows written by one never meet the next.
        // The first call also writes the template, which the paused timer leaves out.
        QFile::copy(QString::fromStdString(ledgerTemplate()), QString::fromStdString(path));
        auto database = openAt(path);
        auto executor = std::make_shared<IsolateKernelExecutor>();
        auto assets = std::make_shared<AssetRepository>(*database, systemClock());
        ActivityImportService service(database, assets, executor, systemClock());
        auto account = database->run([](db::Executor& ex) {
                                   return *ex.selectOne<AccountRecord>("WHERE id = 'acc'");
                               }).result();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        auto preview = service.preview(account, {}, parsed);
        // Waits here without turning the event loop; the commit below is polled instead, so that
        // its turns can be measured.
        const auto stats = preview.result();
        previewMs += double(clock.nsecsElapsed()) / 1e6;
        if (stats.errors != 0) {
            state.SkipWithError(("preview found errors: " + std::to_string(stats.errors)).c_str());
            break;
        }

        ImportCommitPhase phase = ImportCommitPhase::resolvingAssets;
        QElapsedTimer phaseClock;
        phaseClock.start();
        ImportCommitOptions options;
        // Time is booked to the phase being left, when progress first names a different one;
        // repeated reports of the same phase add nothing. Starting at resolvingAssets charges the
        // time before the first change to that phase. The lambda refers to locals of this
        // iteration, which the loop below keeps alive until the commit has finished.
        options.onProgress = [&](const ImportCommitProgress& p) {
            if (p.phase == phase) return;
            phaseMs[phase] += double(phaseClock.nsecsElapsed()) / 1e6;
            phaseClock.restart();
            phase = p.phase;
        };
        QElapsedTimer commitClock;
        commitClock.start();
        auto future = service.commit(account, parsed, options);
        // Measures the work commit does on this thread before it hands back the future, which the
        // turns below do not cover. The largest value of the runs is kept.
        callMs = std::max(callMs, double(commitClock.nsecsElapsed()) / 1e6);
        // Events for this thread are delivered while the commit runs, as in the application.
        // Blocking on the future here would deliver none.
        while (!future.isFinished()) {
            // CPU time of this thread: on a loaded machine the wall time of a turn also counts the time the
            // thread waited for a core.
            const double before = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double spent = threadCpuMs() - before;
            if (spent > longestTurnMs) {
                longestTurnMs = spent;
                // The phase as it stands when the turn ends; -1 remains if no turn used measurable
                // CPU time.
                longestTurnPhase = static_cast<int>(phase);
            }
        }
        const auto result = future.result();
        totalMs += double(commitClock.nsecsElapsed()) / 1e6;
        // Failed rows are allowed but must be counted: for 10,000 rows, 9,990 imported and 10
        // failed passes, while 9,990 and 9 stops the run.
        if (result.imported + result.failed != rows) {
            state.SkipWithError(("rows lost: " + std::to_string(result.imported) + " + " + std::to_string(result.failed)).c_str());
            break;
        }
        ++runs;
        state.PauseTiming();
        // The executor is shut down and the database closed before dir goes out of scope and
        // deletes the file, all of it untimed.
        executor->dispose();
        database->close().waitForFinished();
        state.ResumeTiming();
    }
    // The preview, commit and phase times are averages over the completed runs, while the longest
    // turn and the commit call are maxima. A phase that was never booked reads 0, because
    // operator[] creates its entry.
    state.counters["preview_ms"] = previewMs / runs;
    state.counters["commit_ms"] = totalMs / runs;
    state.counters["assets_ms"] = phaseMs[ImportCommitPhase::resolvingAssets] / runs;
    state.counters["check_ms"] = phaseMs[ImportCommitPhase::validating] / runs;
    state.counters["write_ms"] = phaseMs[ImportCommitPhase::writing] / runs;
    state.counters["link_ms"] = phaseMs[ImportCommitPhase::linking] / runs;
    state.counters["longest_ui_turn_ms"] = longestTurnMs;
    state.counters["commit_call_ms"] = callMs;
    state.counters["longest_turn_phase"] = longestTurnPhase;
    state.counters["peak_rss_MiB"] = double(peakRssMiB());
}
// 49,999 data rows and the header: the largest file the reader accepts.
BENCHMARK(BM_ImportPreviewAndCommit)->Arg(10'000)->Arg(49'999)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
