// The projection end to end over a real database holding the kernel benchmark ledger (20,000, 50,000,
// 100,000 and 300,000 activities): a provider container over the file with the real worker executor while the Qt
// event loop runs, as in the app. Per size: a cold full run (load, compute, persist); a cache hit (a new
// container on the same file), and when that launch has read the ledger and the quote rows too; one
// activity edited 30 days back, once it has; today's quotes for 100 held assets; the
// longest stall of the event loop during the full run; the peak resident memory, per step and between
// steps (a closed session's write, a launch settling), with when each step's came and which earlier
// results were alive then (QV_BENCH_TRACE=1 adds the resident size through each step). A table of the figures
// and of their growth from the first size goes to standard output after each size, with each step's CPU
// time, the projection's own log lines and every UI-thread event over 50 ms with the code it was in.
// BM_ProjectionInputs times what the provider waits for. QV_BENCH_EXIT_AFTER=<step>, QV_BENCH_EXIT_CLOSING_MS and
// QV_BENCH_EXIT_SETTLING_MS end the process after a step or that far into the closed session's write or the launch
// settling (QV_BENCH_EXIT_STEP and QV_BENCH_EXIT_STEP_MS: into that step), for an allocation profile of what is alive
// then; QV_BENCH_STALL_FROM_MS lists shorter UI-thread events.
//
//   build/bench/qv_bench --benchmark_filter='ProjectionEndToEnd/20000'
//
// Each case gives up after 15 minutes or at 7.5 GiB resident (freed heap is handed back to the system
// above 5 GiB before judging), with a note.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <map>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/executor.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/ids/sync_ids.h"
#include "core/logging/log_facility.h"
#include "core/logging/log_level.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "kernel/memory_probe.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/fx/fx_providers.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_request_builder.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger_database.h"
#include "portfolio/ui_stall_recorder.h"

#if __has_include("portfolio/data/kernel_result_provider.h")
#include "portfolio/data/kernel_result_provider.h"
#define QV_BENCH_HAS_RESULT_PROVIDER 1
#else
#define QV_BENCH_HAS_RESULT_PROVIDER 0
#endif

namespace qv::bench {
namespace {

constexpr int kTickMs = 5;
constexpr qint64 kCaseBudgetMs = 15 * 60 * 1000;
// Below 8 GiB: the check runs every 100 ms and a run can grow by gigabytes in between.
constexpr std::int64_t kMemoryCeilingKiB = 7ll * 1024 * 1024 + 512 * 1024;
constexpr std::int64_t kTrimAboveKiB = 5ll * 1024 * 1024;

class Aborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A timer ticking on the event loop: the longest gap between two ticks is the longest time the loop
// served nothing.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longestMs_ = 0;
        clock_.start();
        lastMs_ = 0;
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return longestMs_;
    }

private:
    void tick() {
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        longestMs_ = std::max(longestMs_, now - lastMs_);
        lastMs_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double lastMs_ = 0;
    double longestMs_ = 0;
};

// Events from this long are listed with where they were (QV_BENCH_STALL_FROM_MS), besides those over 50 ms.
double stallsListedFromMs() {
    const char* v = std::getenv("QV_BENCH_STALL_FROM_MS");
    return v && std::atof(v) > 0 ? std::atof(v) : 30;
}

// The whole case shares one deadline and one memory ceiling.
struct Budget {
    QElapsedTimer started;
    std::int64_t peakSeenKiB = 0;
};

// Runs the event loop until done() holds; throws Aborted past the case's deadline or memory ceiling.
void serveUntil(Budget& budget, const std::function<bool()>& done, const char* what) {
    if (done()) return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    std::exception_ptr failure;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
            return;
        }
        if (sinceCheck.elapsed() < 100) return;
        sinceCheck.restart();
        std::int64_t rss = MemoryProbe::currentKiB();
        budget.peakSeenKiB = std::max(budget.peakSeenKiB, rss);
        if (rss > kTrimAboveKiB) {
            // Much of it can be freed heap the allocator keeps: hand that back before judging.
            malloc_trim(0);
            rss = MemoryProbe::currentKiB();
        }
        if (rss > kMemoryCeilingKiB) {
            failure = std::make_exception_ptr(
                Aborted(std::string(what) + ": resident memory over 8 GiB (" + std::to_string(rss / 1024) + " MiB)"));
            loop.quit();
        } else if (budget.started.elapsed() > kCaseBudgetMs) {
            failure = std::make_exception_ptr(Aborted(std::string(what) + ": over 15 minutes"));
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    if (failure) std::rethrow_exception(failure);
}

template <class T>
T awaitFuture(Budget& budget, QFuture<T> future, const char* what) {
    serveUntil(
        budget, [&] { return future.isFinished(); }, what);
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();  // rethrows a failure
    else
        return future.result();
}

// Milliseconds of the process so far at `t` (from about its start), for lining a step up with a
// profile's timeline.
const std::chrono::steady_clock::time_point processStarted = std::chrono::steady_clock::now();
double msOfProcess(const std::chrono::steady_clock::time_point& t) {
    return std::chrono::duration<double, std::milli>(t - processStarted).count();
}

double msSince(const std::chrono::steady_clock::time_point& t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string dayKeyToday() {
    return SyncIds::dayKey(DateTime::fromUnixSeconds(std::time(nullptr), false));
}

std::shared_ptr<db::AppDatabase> openAt(const std::string& path) {
    db::DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

// A container as the app builds it over one database file, with preferences in memory.
struct Session {
    explicit Session(const std::string& path)
        : database(openAt(path)),
          preferences(
              PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置"))
                  .release()),
          container(std::make_unique<ProviderContainer>(
              std::vector<ProviderOverride>{databaseStateProvider.overrideWithValue(database),
                                            preferencesServiceProvider.overrideWithValue(preferences)})) {}
    ~Session() {
        container.reset();
        database->close().waitForFinished();
    }
    std::shared_ptr<db::AppDatabase> database;
    std::shared_ptr<PreferencesService> preferences;
    std::unique_ptr<ProviderContainer> container;
};

double loadAverage() {
    double l[1] = {-1};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// CPU time of the whole process (every thread), in milliseconds: on a busy machine it says more than
// the wall time.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Page faults of the whole process so far, in thousands: on a virtual machine each costs microseconds,
// and fresh memory costs one per page.
double processFaultsK() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt + u.ru_majflt) / 1e3;
}

// The projection's own log lines (which work each run chose, where its time went), each with the time
// since the step began.
class ProjectionLog {
public:
    ProjectionLog() {
        previousLevel_ = LogFacility::globalLevel();
        LogFacility::setGlobalLevel(log_level::kInfo);
        id_ = LogFacility::subscribe([this](const LogRecord& r) {
            // The kernel's stage lines come through the projection's logger without the bracket.
            if (r.message.rfind("[投影", 0) != 0 && r.loggerName.find("投影") == std::string::npos) return;
            if (r.message.find(" 进度 |") != std::string::npos) return;  // a stage's progress, forty lines a run
            const double cpu = processCpuMs();
            const double faults = processFaultsK();
            std::lock_guard lock(mutex_);
            lines_.push_back({msSince(started_), cpu - cpuStarted_, faults - faultsStarted_, r.message.substr(0, 200)});
        });
    }
    ~ProjectionLog() {
        LogFacility::unsubscribe(id_);
        LogFacility::setGlobalLevel(previousLevel_);
    }
    ProjectionLog(const ProjectionLog&) = delete;
    ProjectionLog& operator=(const ProjectionLog&) = delete;

    void restart() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        started_ = std::chrono::steady_clock::now();
        cpuStarted_ = processCpuMs();
        faultsStarted_ = processFaultsK();
    }
    void print() const {
        std::lock_guard lock(mutex_);
        for (const Line& l : lines_)
            std::printf("    %+8.0f ms (cpu %7.0f, faults %6.0fk)  %s\n", l.ms, l.cpuMs, l.faultsK, l.text.c_str());
        std::fflush(stdout);
    }

private:
    long id_ = 0;
    int previousLevel_ = 0;
    mutable std::mutex mutex_;
    struct Line {
        double ms;
        double cpuMs;    // of the whole process since the step began
        double faultsK;  // the same for page faults
        std::string text;
    };
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    double cpuStarted_ = 0;
    double faultsStarted_ = 0;
    std::vector<Line> lines_;
};

// Hands the heap freed by a closed session back, so that resident memory shows what is alive.
void releaseFreedMemory() {
    malloc_trim(0);
}

// Copies the generated file of that many activities into `dir` and sets the ledger's time zone.
std::string preparedCopy(const QTemporaryDir& dir, int activities) {
    setenv("TZ", ledgerTimeZone(), 1);
    tzset();
    const LedgerDatabaseInfo info = ledgerDatabase(activities);
    if (info.generateSeconds > 0)
        std::printf("generated %s (%d quotes) in %.1f s\n", info.path.c_str(), info.quotes, info.generateSeconds);
    const std::string path = dir.filePath("ledger.sqlite").toStdString();
    QFile::copy(QString::fromStdString(info.path), QString::fromStdString(path));
    return path;
}

#if QV_BENCH_HAS_RESULT_PROVIDER

struct Figures {
    int activities = 0;
    double coldMs = -1;
    double hitMs = -1;
    double settledMs = -1;  // from the new container until the launch read the ledger and the quote rows too
    double editMs = -1;
    double revalueMs = -1;
    double stallMs = -1;  // during the cold full run
    double peakMiB = -1;
    double loadAvg = -1;
    std::string notes;
};

std::map<int, Figures>& table() {
    static std::map<int, Figures> rows;
    return rows;
}

void printTable() {
    const auto& rows = table();
    if (rows.empty()) return;
    const Figures& first = rows.begin()->second;
    auto cell = [](double v) {
        char b[32];
        if (v < 0)
            std::snprintf(b, sizeof b, "%10s", "-");
        else
            std::snprintf(b, sizeof b, "%10.0f", v);
        return std::string(b);
    };
    auto growth = [](double v, double base) {
        char b[32];
        if (v < 0 || base <= 0)
            std::snprintf(b, sizeof b, "%7s", "");
        else
            std::snprintf(b, sizeof b, " (x%4.2f)", v / base);
        return std::string(b);
    };
    std::printf("\nProjection end to end (times in ms; growth from %d activities in brackets)\n", first.activities);
    std::printf("%10s %18s %18s %18s %18s %18s %18s %18s %6s\n", "activities", "cold full", "cache hit",
                "hit settled", "edit -30d", "100 quotes", "longest stall", "peak MiB", "load");
    for (const auto& [n, f] : rows) {
        std::printf("%10d %s%s %s%s %s%s %s%s %s%s %s%s %s%s %6.2f\n", n, cell(f.coldMs).c_str(),
                    growth(f.coldMs, first.coldMs).c_str(), cell(f.hitMs).c_str(), growth(f.hitMs, first.hitMs).c_str(),
                    cell(f.settledMs).c_str(), growth(f.settledMs, first.settledMs).c_str(), cell(f.editMs).c_str(),
                    growth(f.editMs, first.editMs).c_str(), cell(f.revalueMs).c_str(),
                    growth(f.revalueMs, first.revalueMs).c_str(), cell(f.stallMs).c_str(),
                    growth(f.stallMs, first.stallMs).c_str(), cell(f.peakMiB).c_str(),
                    growth(f.peakMiB, first.peakMiB).c_str(), f.loadAvg);
    }
    for (const auto& [n, f] : rows)
        if (!f.notes.empty()) std::printf("  %d: %s\n", n, f.notes.c_str());
    std::fflush(stdout);
}

// The latest activity of a plain cash kind, not part of a transfer, at least 30 days before today.
std::optional<ActivityRecord> activityToEdit(db::AppDatabase& database) {
    const DateTime before = DateTime::fromUnixSeconds(std::time(nullptr), false).startOfDay().addCalendarDays(-30);
    return database
        .run([&](db::Executor& ex) {
            return ex.selectOne<ActivityRecord>(
                "WHERE deleted_at IS NULL AND source_group_id IS NULL AND type IN ('INTEREST', 'DEPOSIT', 'FEE') "
                "AND activity_date < ? ORDER BY activity_date DESC LIMIT 1",
                {before.toUnixSeconds()});
        })
        .result();
}

// One more cent on the activity's amount, an update of its row.
QFuture<void> editActivity(db::AppDatabase& database, const ActivityRecord& row) {
    return database.run([row](db::Executor& ex) {
        ActivityRecordsCompanion c;
        c.amount = *row.amount + Decimal::fromUnscaled(1, 2);
        c.updatedAt = DateTime::fromUnixSeconds(std::time(nullptr), true);
        c.isUserModified = true;
        if (ex.update(c, "id = ?", {row.id}) != 1) throw std::runtime_error("the activity to edit is gone");
    });
}

// A quote dated today for each asset, 1 % above its latest close.
QFuture<void> writeTodaysQuotes(db::AppDatabase& database, std::vector<std::string> assetIds) {
    return database.run([&database, assetIds = std::move(assetIds)](db::Executor& ex) {
        const db::QuoteDao quotes(database);
        const DateTime now = DateTime::fromUnixSeconds(std::time(nullptr), false);
        const DateTime today = now.startOfDay();
        std::vector<QuoteRecordsCompanion> rows;
        for (const std::string& id : assetIds) {
            const auto latest = quotes.latestForAssetBefore(ex, id, today.addSeconds(-1));
            if (!latest) continue;
            auto c = QuoteRecordsCompanion::insert(id + "|" + SyncIds::dayKey(today), id, today,
                                                   (latest->close * Decimal("1.01")).round(4), latest->currency, now);
            c.source = latest->source;
            rows.push_back(std::move(c));
        }
        quotes.upsertAll(ex, rows);
    });
}

// Up to `count` assets that some account holds at the end of the result (no exchange-rate assets).
std::vector<std::string> heldAssets(const KernelResult& result, std::size_t count) {
    std::vector<std::string> ids;
    for (const auto& [accountId, state] : result.accountStates()) {
        for (const PositionState& p : state.positions()) {
            if (ids.size() >= count) return ids;
            if (p.quantity().isZero() || std::find(ids.begin(), ids.end(), p.assetId) != ids.end()) continue;
            ids.push_back(p.assetId);
        }
    }
    return ids;
}

using ResultValue = AsyncValue<std::shared_ptr<const KernelResult>>;

// Follows the provider's value; counts the results it delivers.
struct ResultWatch {
    explicit ResultWatch(ProviderContainer& c) {
        sub = c.listen(
            kernelResultProvider,
            [this](const auto&, const ResultValue& v) {
                if (v.isData()) {
                    latest = v.requireValue();
                    ++results;
                } else if (v.isError()) {
                    try {
                        std::rethrow_exception(v.error());
                    } catch (const std::exception& e) {
                        error = e.what();
                    } catch (...) {
                        error = "unknown error";
                    }
                }
            },
            true);
    }
    // The next result after the `seen`-th; a failure of the provider aborts the case.
    std::shared_ptr<const KernelResult> next(Budget& budget, int seen, const char* what) {
        serveUntil(
            budget, [&] { return results > seen || !error.empty(); }, what);
        if (!error.empty()) throw Aborted(std::string(what) + ": the provider failed: " + error);
        return latest;
    }
    ProviderSubscription sub;
    std::shared_ptr<const KernelResult> latest;
    int results = 0;
    std::string error;
};

// The results of earlier steps, followed without holding them: a sampler says which were still alive
// when a step's resident memory peaked.
struct Survivors {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::weak_ptr<const KernelResult>>> results;
    void follow(std::string name, const std::shared_ptr<const KernelResult>& r) {
        std::lock_guard lock(mutex);
        results.emplace_back(std::move(name), r);
    }
    std::string alive() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& [name, weak] : results) {
            if (weak.expired()) continue;
            out += (out.empty() ? "" : ", ") + name + " (" + std::to_string(weak.use_count()) + " owners)";
        }
        return out.empty() ? "none" : out;
    }
    static Survivors& instance() {
        static Survivors s;
        return s;
    }
};

// Samples the resident size every few milliseconds on a thread of its own: when a step's peak came and
// which earlier results were alive then.
class PeakSampler {
public:
    // `exitVariable` names the variable that, set to a number of milliseconds, ends the process that far
    // into the sampling: for an allocation profile of what is alive then.
    explicit PeakSampler(const char* exitVariable = nullptr) {
        started_ = std::chrono::steady_clock::now();
        if (const char* off = std::getenv("QV_BENCH_NO_SAMPLER"); off && *off == '1') return;
        thread_ = std::thread([this, exitVariable] {
            const bool trace = std::getenv("QV_BENCH_TRACE") != nullptr;
            const bool heapTrace = trace && std::string(std::getenv("QV_BENCH_TRACE")) == "heap";
            const char* exitAt = exitVariable ? std::getenv(exitVariable) : nullptr;
            int tick = 0;
            while (!stop_.load()) {
                if (exitAt && msSince(started_) > std::atof(exitAt)) std::exit(0);
                const std::int64_t rss = currentKiB();
                if (trace && tick++ % 3 == 0) {
                    char b[128];
                    std::snprintf(b, sizeof b, "      %+6.0f ms %6lld MiB (anon %6lld, file %5lld)  ",
                                  msSince(started_), static_cast<long long>(rss / 1024),
                                  static_cast<long long>(MemoryProbe::readKiB("RssAnon") / 1024),
                                  static_cast<long long>(MemoryProbe::readKiB("RssFile") / 1024));
                    std::string line = b;
                    if (heapTrace) {
                        // Takes every arena's lock: a diagnosis, not a measure of time.
                        const struct mallinfo2 heap = mallinfo2();
                        char h[96];
                        std::snprintf(h, sizeof h, "heap in use %5zu, free %5zu MiB  ", (heap.uordblks + heap.hblkhd) >> 20,
                                      heap.fordblks >> 20);
                        line += h;
                    }
                    line += Survivors::instance().alive();
                    std::lock_guard lock(mutex_);
                    trace_.push_back(std::move(line));
                }
                if (rss > maxKiB_ + 1024) {
                    std::string alive = Survivors::instance().alive();
                    std::lock_guard lock(mutex_);
                    maxKiB_ = rss;
                    atMs_ = msSince(started_);
                    alive_ = std::move(alive);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakSampler() { stopped(); }
    std::string stopped() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        std::lock_guard lock(mutex_);
        char b[96];
        std::snprintf(b, sizeof b,
                      "sampled peak %lld MiB at %+.0f ms; alive then: ", static_cast<long long>(maxKiB_ / 1024), atMs_);
        std::string out = b + alive_;
        for (const std::string& line : trace_) out += "\n" + line;
        return out;
    }

private:
    // VmRSS from statm: cheaper than the status file.
    static std::int64_t currentKiB() {
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        if (!f) return -1;
        long long size = 0, resident = 0;
        const int n = std::fscanf(f, "%lld %lld", &size, &resident);
        std::fclose(f);
        return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
    }
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::int64_t maxKiB_ = 0;
    double atMs_ = 0;
    std::string alive_;
    std::vector<std::string> trace_;
    std::thread thread_;
};

// One step: its time from the write (or the new container) to the provider's next result, the CPU
// time of the process meanwhile, the longest stall of the event loop, the resident memory at its end
// and the projection's log lines.
class Step {
public:
    Step(const char* name, ProjectionLog& log) : name_(name), log_(log), events_(50, stallsListedFromMs()) {
        events_.setLabel(name);
        // Each step has a peak window of its own; what came between two steps counts towards the case.
        betweenSteps(name);
        MemoryProbe::resetPeak();
        log_.restart();
        const char* exitStep = std::getenv("QV_BENCH_EXIT_STEP");
        sampler_.emplace(exitStep && std::string(exitStep) == name ? "QV_BENCH_EXIT_STEP_MS" : nullptr);
        stalls_.start();
        events_.start();
        cpuStarted_ = processCpuMs();
        started_ = std::chrono::steady_clock::now();
    }
    double finish() {
        const double ms = msSince(started_);
        longestStallMs = stalls_.stop();
        events_.stop();
        const double cpu = processCpuMs() - cpuStarted_;
        const std::int64_t peak = MemoryProbe::peakKiB();
        foldPeak();
        MemoryProbe::resetPeak();  // what comes before the next step has a window of its own
        // The heap the program holds at the end of the step, and what the allocator keeps freed.
        const struct mallinfo2 heap = mallinfo2();
        std::printf("  %-9s %8.0f ms (cpu %8.0f ms), longest stall %6.0f ms, resident %6lld MiB (step peak %6lld "
                    "MiB; heap in use %6zu MiB, kept free %6zu MiB)\n",
                    name_, ms, cpu, longestStallMs, static_cast<long long>(MemoryProbe::currentKiB() / 1024),
                    static_cast<long long>(peak / 1024), (heap.uordblks + heap.hblkhd) >> 20, heap.fordblks >> 20);
        std::printf("    %s; the step ran from %.0f to %.0f ms of the process\n", sampler_->stopped().c_str(),
                    msOfProcess(started_), msOfProcess(std::chrono::steady_clock::now()));
        log_.print();
        events_.print(stdout);
        // For an allocation profile of what is alive as the step's result comes: what a profiler
        // reports as never freed then.
        if (const char* at = std::getenv("QV_BENCH_EXIT_AFTER"); at && std::string(at) == name_) {
            std::fflush(stdout);
            std::exit(0);
        }
        return ms;
    }
    double longestStallMs = 0;
    // The highest resident size of the case's steps and what came between them.
    static std::int64_t& casePeakKiB() {
        static std::int64_t peak = 0;
        return peak;
    }

private:
    static void foldPeak() { casePeakKiB() = std::max(casePeakKiB(), MemoryProbe::peakKiB()); }

public:
    // The peak since the last step ended (a closed session's writes, a launch settling), folded in.
    static void betweenSteps(const char* before) {
        std::printf("  (before %s: peak %lld MiB)\n", before, static_cast<long long>(MemoryProbe::peakKiB() / 1024));
        foldPeak();
    }

private:
    const char* name_;
    ProjectionLog& log_;
    StallProbe stalls_;
    UiStallRecorder events_;
    std::optional<PeakSampler> sampler_;
    double cpuStarted_ = 0;
    std::chrono::steady_clock::time_point started_;
};

void runProviderCase(const std::string& path, Figures& f, Budget& budget) {
    std::printf("%d activities:\n", f.activities);
    {
        std::lock_guard lock(Survivors::instance().mutex);
        Survivors::instance().results.clear();
    }
    ProjectionLog log;
    std::vector<std::string> held;
    std::optional<PeakSampler> closing;
    {
        Step step("cold", log);
        Session s(path);
        ResultWatch watch(*s.container);
        const auto result = watch.next(budget, 0, "cold full run");
        Survivors::instance().follow("cold", result);
        f.coldMs = step.finish();
        f.stallMs = step.longestStallMs;
        held = heldAssets(*result, 100);
        // Its write goes on while the session closes.
        closing.emplace("QV_BENCH_EXIT_CLOSING_MS");
    }
    std::printf("  closed    %s\n", closing->stopped().c_str());
    releaseFreedMemory();
    // A launch is a new process: work the closed session left on the pool (large values freed on
    // workers) would be counted in the cache hit. Shown, not waited for.
    std::printf("  pool threads still busy from the closed session: %d\n",
                QThreadPool::globalInstance()->activeThreadCount());
    std::optional<Step> step;
    const auto launched = std::chrono::steady_clock::now();
    step.emplace("cache-hit", log);
    Session s(path);
    ResultWatch watch(*s.container);
    Survivors::instance().follow("cache hit", watch.next(budget, 0, "cache hit"));
    f.hitMs = step->finish();
    // The UI thread stays served while the launch reads on behind the stored projection.
    StallProbe settleStalls;
    UiStallRecorder settleEvents(50, stallsListedFromMs());
    settleEvents.setLabel("settling");
    std::optional<PeakSampler> settleSampler;
    settleSampler.emplace("QV_BENCH_EXIT_SETTLING_MS");
    log.restart();
    settleStalls.start();
    settleEvents.start();
    // A stored projection is served ahead of the ledger and the quote rows, which are still read behind
    // it: the edit is timed from a settled launch, as a user's edit comes.
    serveUntil(
        budget,
        [&] {
            const auto rows = s.container->read(quotesProvider);
            return (rows.hasValue() || rows.hasError()) && watch.latest->facts().quotes.ready();
        },
        "launch settles");
    awaitFuture(budget, s.database->run([](db::Executor&) {}), "launch settles");
    f.settledMs = msSince(launched);
    const double settleStallMs = settleStalls.stop();
    settleEvents.stop();
    std::printf("  settled   %8.0f ms after the launch, longest stall %6.0f ms, resident %6lld MiB (peak since the hit "
                "was served %6lld MiB)\n",
                f.settledMs, settleStallMs, static_cast<long long>(MemoryProbe::currentKiB() / 1024),
                static_cast<long long>(MemoryProbe::peakKiB() / 1024));
    std::printf("    %s\n", settleSampler->stopped().c_str());
    log.print();
    settleEvents.print(stdout);

    if (const auto row = activityToEdit(*s.database)) {
        const int seen = watch.results;
        step.emplace("edit", log);
        awaitFuture(budget, editActivity(*s.database, *row), "edit");
        Survivors::instance().follow("edit", watch.next(budget, seen, "edit"));
        f.editMs = step->finish();
    } else {
        f.notes += "no activity to edit 30 days back; ";
    }

    if (held.size() < 100) f.notes += std::to_string(held.size()) + " held assets only; ";
    const int seen = watch.results;
    step.emplace("quotes", log);
    awaitFuture(budget, writeTodaysQuotes(*s.database, held), "quotes");
    Survivors::instance().follow("quotes", watch.next(budget, seen, "quotes"));
    f.revalueMs = step->finish();
}

void BM_ProjectionEndToEnd(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    Figures& f = table()[activities];
    f = Figures{};
    f.activities = activities;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        f.loadAvg = loadAverage();
        MemoryProbe::resetPeak();
        Step::casePeakKiB() = 0;
        state.ResumeTiming();
        Budget budget;
        budget.started.start();
        try {
            runProviderCase(path, f, budget);
        } catch (const Aborted& e) {
            f.notes += std::string("aborted: ") + e.what() + "; ";
            state.SkipWithError(e.what());
        }
        Step::betweenSteps("the end (the last write and the close)");
        f.peakMiB =
            static_cast<double>(std::max({MemoryProbe::peakKiB(), budget.peakSeenKiB, Step::casePeakKiB()})) / 1024.0;
    }
    state.counters["cold_ms"] = f.coldMs;
    state.counters["hit_ms"] = f.hitMs;
    state.counters["settled_ms"] = f.settledMs;
    state.counters["edit_ms"] = f.editMs;
    state.counters["quotes_ms"] = f.revalueMs;
    state.counters["stall_ms"] = f.stallMs;
    state.counters["peak_MiB"] = f.peakMiB;
    printTable();
}
BENCHMARK(BM_ProjectionEndToEnd)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The time before the first plan of a new container over a fresh copy of the file (no cached projection):
// when each input the provider waits for has its first value, and when the plan comes, with the CPU time of
// the process at that moment. The kernel run is held back, so that the case stays short and small.
// Marks, by name, the first value or error each ledger input of the provider delivers.
template <class Mark>
void followInputs(ProviderContainer& container, std::vector<ProviderSubscription>& subs, Mark& mark) {
    auto follow = [&](const char* name, const auto& provider) {
        auto seen = std::make_shared<bool>(false);
        subs.push_back(container.listen(
            provider,
            [&mark, name, seen](const auto&, const auto& v) {
                if (*seen || !(v.isData() || v.isError())) return;
                *seen = true;
                mark(name);
            },
            true));
    };
    follow("accounts", accountsProvider);
    follow("assets", assetsProvider);
    follow("activities", activitiesProvider);
    follow("quotes", quotesProvider);
    follow("fx service", fxServiceProvider);
    follow("holdings data", holdingsDataProvider);
}

void BM_ProjectionColdTimeline(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        releaseFreedMemory();
        state.ResumeTiming();
        Budget budget;
        budget.started.start();
        struct Mark {
            double ms;
            double cpuMs;
            std::string what;
        };
        std::vector<Mark> marks;
        const double cpu0 = processCpuMs();
        const auto started = std::chrono::steady_clock::now();
        auto mark = [&](std::string what) {
            marks.push_back({msSince(started), processCpuMs() - cpu0, std::move(what)});
        };
        bool planned = false;
        const long logId = LogFacility::subscribe([&](const LogRecord& r) {
            if (r.message.rfind("[投影影响]", 0) != 0) return;
            planned = true;
        });
        const int previousLevel = LogFacility::globalLevel();
        LogFacility::setGlobalLevel(log_level::kInfo);
        try {
            Session s(path);
            // The kernel run the plan asks for waits, so that the case ends at the plan.
            s.container->read(projectionCoordinatorProvider)->suspend();
            std::vector<ProviderSubscription> subs;
            subs.push_back(s.container->listen(
                kernelResultProvider, [](const auto&, const auto&) {}, true));
            followInputs(*s.container, subs, mark);
            serveUntil(
                budget, [&] { return planned; }, "first plan");
            mark("first plan");
            std::printf("%d activities, before the first plan (no cache):\n", activities);
            for (const Mark& m : marks) std::printf("  %+8.0f ms (cpu %8.0f ms)  %s\n", m.ms, m.cpuMs, m.what.c_str());
            std::fflush(stdout);
            std::printf("  resident %lld MiB\n", static_cast<long long>(MemoryProbe::currentKiB() / 1024));
            state.counters["first_plan_ms"] = marks.back().ms;
            state.counters["first_plan_cpu_ms"] = marks.back().cpuMs;
        } catch (const Aborted& e) {
            state.SkipWithError(e.what());
        }
        LogFacility::setGlobalLevel(previousLevel);
        LogFacility::unsubscribe(logId);
    }
}
BENCHMARK(BM_ProjectionColdTimeline)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The edit step alone, as a timeline: a cold run writes the cache, a new container serves it, then one
// activity 30 days back is edited. Each mark (the write's commit, every new activities list, every
// projection log line, the result) shows the time since the write and the CPU time spent meanwhile
// on the UI thread, the database thread and every other thread.
void BM_ProjectionEditTimeline(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        state.ResumeTiming();
        Budget budget;
        budget.started.start();
        try {
            {
                Session cold(path);
                ResultWatch watch(*cold.container);
                watch.next(budget, 0, "cold full run");
            }
            releaseFreedMemory();
            Session s(path);
            ResultWatch watch(*s.container);
            watch.next(budget, 0, "cache hit");
            const auto row = activityToEdit(*s.database);
            if (!row) throw Aborted("no activity to edit 30 days back");
            clockid_t dbClock{};
            const pthread_t dbThread = s.database->run([](db::Executor&) { return pthread_self(); }).result();
            pthread_getcpuclockid(dbThread, &dbClock);
            auto cpuOf = [](clockid_t c) {
                timespec t{};
                clock_gettime(c, &t);
                return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
            };
            clockid_t uiClock{};
            pthread_getcpuclockid(pthread_self(), &uiClock);
            struct Mark {
                double ms, ui, db, other;
                std::string what;
            };
            std::mutex mutex;
            std::vector<Mark> marks;
            const auto started = std::chrono::steady_clock::now();
            const double ui0 = cpuOf(uiClock), db0 = cpuOf(dbClock), all0 = processCpuMs();
            auto mark = [&](std::string what) {
                const double ui = cpuOf(uiClock) - ui0, dbc = cpuOf(dbClock) - db0, all = processCpuMs() - all0;
                std::lock_guard lock(mutex);
                marks.push_back({msSince(started), ui, dbc, all - ui - dbc, std::move(what)});
            };
            const int previousLevel = LogFacility::globalLevel();
            LogFacility::setGlobalLevel(log_level::kInfo);
            const long logId = LogFacility::subscribe([&](const LogRecord& r) {
                if (r.loggerName.find("投影") == std::string::npos && r.message.rfind("[投影", 0) != 0) return;
                mark(r.message.substr(0, 160));
            });
            auto sub = s.container->listen(
                activitiesProvider,
                [&](const auto&, const auto& v) {
                    if (v.isData()) mark("activities delivered");
                },
                false);
            UiStallRecorder events;
            events.start();
            const int seen = watch.results;
            auto edit = editActivity(*s.database, *row);
            edit.then([&] { mark("write committed (db thread)"); });
            awaitFuture(budget, edit, "edit");
            watch.next(budget, seen, "edit");
            mark("result");
            events.stop();
            LogFacility::unsubscribe(logId);
            LogFacility::setGlobalLevel(previousLevel);
            std::printf(
                "%d activities, edit 30 days back (ms since the write; cpu ms of the ui / db / other threads):\n",
                activities);
            std::lock_guard lock(mutex);
            for (const Mark& m : marks)
                std::printf("  %+8.0f  ui %6.0f  db %6.0f  other %7.0f  %s\n", m.ms, m.ui, m.db, m.other,
                            m.what.c_str());
            events.print(stdout);
            std::fflush(stdout);
            state.counters["edit_ms"] = marks.back().ms;
            state.counters["edit_cpu_ms"] = marks.back().ui + marks.back().db + marks.back().other;
        } catch (const Aborted& e) {
            state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_ProjectionEditTimeline)->Arg(20'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cache hit of a new container over a file whose projection is stored and current (a cold run of an
// earlier container stored it, untimed): when each input has its first value, each projection log
// line and the result, with the CPU time of the UI thread, the database thread and the others at each. QV_BENCH_REPEAT rounds (default 3) over the
// same file; the counters are those of the fastest.
void BM_ProjectionCacheHitTimeline(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    int repeat = 3;
    if (const char* n = std::getenv("QV_BENCH_REPEAT")) repeat = std::max(1, std::atoi(n));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        Budget budget;
        budget.started.start();
        const int previousLevel = LogFacility::globalLevel();
        LogFacility::setGlobalLevel(log_level::kInfo);
        try {
            {
                Session s(path);
                ResultWatch watch(*s.container);
                watch.next(budget, 0, "cold full run");
            }
            releaseFreedMemory();
            state.ResumeTiming();
            double bestMs = 1e300;
            double bestCpuMs = 0;
            for (int round = 0; round < repeat; ++round) {
                struct Mark {
                    double ms, ui, db, other;
                    std::string what;
                };
                std::mutex mutex;
                std::vector<Mark> marks;
                auto cpuOf = [](clockid_t c) {
                    timespec t{};
                    clock_gettime(c, &t);
                    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
                };
                clockid_t uiClock{};
                pthread_getcpuclockid(pthread_self(), &uiClock);
                clockid_t dbClock{};
                double ui0 = 0, db0 = 0, all0 = 0;
                std::chrono::steady_clock::time_point started;
                auto mark = [&](std::string what) {
                    const double ui = cpuOf(uiClock) - ui0, db = cpuOf(dbClock) - db0, all = processCpuMs() - all0;
                    std::lock_guard lock(mutex);
                    marks.push_back({msSince(started), ui, db, all - ui - db, std::move(what)});
                };
                const long logId = LogFacility::subscribe([&](const LogRecord& r) {
                    if (r.message.rfind("[投影", 0) == 0) mark(r.message);
                });
                {
                    Session s(path);
                    const pthread_t dbThread = s.database->run([](db::Executor&) { return pthread_self(); }).result();
                    pthread_getcpuclockid(dbThread, &dbClock);
                    started = std::chrono::steady_clock::now();
                    ui0 = cpuOf(uiClock);
                    db0 = cpuOf(dbClock);
                    all0 = processCpuMs();
                    ResultWatch watch(*s.container);
                    std::vector<ProviderSubscription> subs;
                    followInputs(*s.container, subs, mark);
                    watch.next(budget, 0, "cache hit");
                    mark("result");
                }
                LogFacility::unsubscribe(logId);
                std::printf("%d activities, cache hit, round %d (ms; cpu ms of the ui / db / other threads):\n",
                            activities, round + 1);
                for (const Mark& m : marks)
                    std::printf("  %+8.0f  ui %6.0f  db %6.0f  other %7.0f  %s\n", m.ms, m.ui, m.db, m.other,
                                m.what.c_str());
                std::fflush(stdout);
                for (const Mark& m : marks) {
                    if (m.what == "result" && m.ms < bestMs) {
                        bestMs = m.ms;
                        bestCpuMs = m.ui + m.db + m.other;
                    }
                }
                releaseFreedMemory();
            }
            state.counters["hit_ms"] = bestMs;
            state.counters["hit_cpu_ms"] = bestCpuMs;
        } catch (const Aborted& e) {
            state.SkipWithError(e.what());
        }
        LogFacility::setGlobalLevel(previousLevel);
    }
}
BENCHMARK(BM_ProjectionCacheHitTimeline)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

// What the provider waits for before its first plan, each alone in a new container over a run's file:
// the time until it has a value and the resident memory it adds.
void BM_ProjectionInputs(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        state.ResumeTiming();
        Budget budget;
        budget.started.start();
        auto measure = [&](const char* name, const auto& provider) {
            releaseFreedMemory();
            const std::int64_t before = MemoryProbe::currentKiB();
            const double cpu = processCpuMs();
            const auto started = std::chrono::steady_clock::now();
            StallProbe stalls;
            stalls.start();
            Session s(path);
            bool ready = false;
            auto sub = s.container->listen(
                provider, [&](const auto&, const auto& v) { ready = ready || v.isData() || v.isError(); }, true);
            serveUntil(
                budget, [&] { return ready; }, name);
            const double ms = msSince(started);
            const double stall = stalls.stop();
            std::printf("  %-22s %8.0f ms (cpu %8.0f ms), longest stall %6.0f ms, +%6lld MiB\n", name, ms,
                        processCpuMs() - cpu, stall,
                        static_cast<long long>((MemoryProbe::currentKiB() - before) / 1024));
            std::fflush(stdout);
            state.counters[std::string(name) + "_ms"] = ms;
        };
        try {
            std::printf("%d activities, inputs:\n", activities);
            measure("accounts", accountsProvider);
            measure("assets", assetsProvider);
            measure("activities", activitiesProvider);
            measure("quotes", quotesProvider);
            measure("fx service", fxServiceProvider);
            measure("holdings data", holdingsDataProvider);
        } catch (const Aborted& e) {
            state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_ProjectionInputs)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Makes the ledger database of that size when it is missing (a rerun finds it): generate_s is 0 for a
// file made earlier. Run it alone to prepare the files before timing anything.
void BM_ProjectionLedgerDatabase(benchmark::State& state) {
    setenv("TZ", ledgerTimeZone(), 1);
    tzset();
    LedgerDatabaseInfo info;
    for (auto _ : state) info = ledgerDatabase(static_cast<int>(state.range(0)));
    state.counters["generate_s"] = info.generateSeconds;
    state.counters["file_MiB"] =
        static_cast<double>(QFile(QString::fromStdString(info.path)).size()) / (1024.0 * 1024.0);
    state.counters["shift_days"] = info.shiftDays;
}
BENCHMARK(BM_ProjectionLedgerDatabase)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The cold full run done by hand as its steps go (load the ledger rows, run the kernel in the
// coordinator's worker, persist, consume the markers): a baseline for the provider's own run.
void BM_ProjectionCoordinatorFullRun(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = preparedCopy(dir, activities);
        const double load = loadAverage();
        MemoryProbe::resetPeak();
        Step::casePeakKiB() = 0;
        state.ResumeTiming();
        Budget budget;
        budget.started.start();
        try {
            ProjectionLog log;
            log.restart();
            StallProbe stalls;
            stalls.start();
            const auto opened = std::chrono::steady_clock::now();
            Session s(path);
            auto coordinator = s.container->read(projectionCoordinatorProvider);
            auto repository = s.container->read(projectionRepositoryProvider);
            auto database = s.database;
            struct Rows {
                std::vector<AccountRecord> accounts;
                std::vector<AssetRecord> assets;
                std::vector<ActivityRecord> activities;
            };
            auto started = std::chrono::steady_clock::now();
            const auto rows = awaitFuture(budget, database->run([database](db::Executor& ex) {
                return Rows{db::AccountDao(*database).getAll(ex, true), db::AssetDao(*database).getAll(ex),
                            db::ActivityDao(*database).getAll(ex)};
            }),
                                          "load");
            const auto markers = awaitFuture(budget, repository->pendingMarkers(), "markers");
            state.counters["load_ledger_ms"] = msSince(started);
            started = std::chrono::steady_clock::now();
            const auto quotes = awaitFuture(
                budget, database->run([database](db::Executor& ex) { return db::QuoteDao(*database).getAllRows(ex); }),
                "quotes");
            state.counters["load_quotes_ms"] = msSince(started);
            const DateTime now = DateTime::fromUnixSeconds(std::time(nullptr), false);
            started = std::chrono::steady_clock::now();
            const KernelRunRequest request = buildKernelRequest(rows.accounts, rows.activities, now, rows.assets, "USD",
                                                                quotes, std::string(ledgerTimeZone()));
            state.counters["request_ms"] = msSince(started);
            started = std::chrono::steady_clock::now();
            const auto result = awaitFuture(budget, coordinator->run(request), "kernel run");
            state.counters["execute_ms"] = msSince(started);
            started = std::chrono::steady_clock::now();
            std::shared_ptr<const KeyframeMap> keyframes(result, &result->keyframes());
            awaitFuture(budget,
                        repository->persist(dayKeyToday(), "USD", std::nullopt, "clean", coordinator->generation(),
                                            result, keyframes),
                        "persist");
            awaitFuture(budget, repository->consumeMarkers(markers), "consume");
            state.counters["persist_ms"] = msSince(started);
            state.counters["total_ms"] = msSince(opened);
            state.counters["stall_ms"] = stalls.stop();
            state.counters["quotes"] = static_cast<double>(quotes.size());
            state.counters["accounts"] = static_cast<double>(result->accountStates().size());
            state.counters["issues"] = static_cast<double>(result->issues().size());
            state.counters["markers"] = static_cast<double>(markers.size());
            log.print();
        } catch (const Aborted& e) {
            state.SkipWithError(e.what());
        }
        state.counters["peak_MiB"] = static_cast<double>(std::max(MemoryProbe::peakKiB(), budget.peakSeenKiB)) / 1024.0;
        state.counters["load_avg"] = load;
    }
}
BENCHMARK(BM_ProjectionCoordinatorFullRun)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qv::bench
