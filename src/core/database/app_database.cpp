#include "core/database/app_database.h"

#include "core/async/sanitizer_hand_off.h"
#include "core/database/connection.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/projection_triggers.h"
#include "core/database/schema.h"
#include "core/database/schema_migration.h"
#include "core/error/exception_text.h"
#include "core/files/owner_only_files.h"
#include "core/text/number_text.h"

#include <sqlite3.h>

#include <QCoreApplication>

#include <chrono>
#include <QDir>
#include <QStandardPaths>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace qv::db {

namespace detail {
struct WatchState {
    std::set<std::string> tables;
    std::function<std::function<void()>(Executor&)> job;
    std::function<void(const std::exception_ptr&)> onError;
    std::atomic<bool> alive = true;  // cleared on the owner's thread, read on the database thread
    bool running = false;            // owner's thread only
    bool dirty = false;
};
}  // namespace detail

WatchHandle& WatchHandle::operator=(WatchHandle&& o) noexcept {
    if (this != &o) {
        cancel();
        state_ = std::move(o.state_);
    }
    return *this;
}
WatchHandle::~WatchHandle() {
    cancel();
}
void WatchHandle::cancel() {
    if (state_) state_->alive = false;
    state_.reset();
}

bool isValidDatabaseKey(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string defaultDatabasePath(const std::string& name) {
    QString dir = qEnvironmentVariable("QUENVALE_DATA_DIR");
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return (std::filesystem::path(dir.toStdString()) / (name + ".sqlite")).string();
}

namespace {

// An import run still "running" when the file opens was cut short: its assets, activities, row records and
// final counts are written in one transaction, so none of them were kept. It becomes "failed".
void failInterruptedImportRuns(Executor& ex) {
    // A file made by other means may lack the table.
    if (ex.selectValue("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'import_run_records'")
            ->toInt() == 0)
        return;
    ex.execute("UPDATE import_run_records SET status = 'failed' WHERE status = 'running'");
}

class NullLog : public DatabaseLog {
public:
    void debug(const std::string&) override {}
    void info(const std::string&) override {}
    void warning(const std::string&) override {}
};

// SQLite keeps one process-wide directory for temporary files; set it once, before the first open.
void setTempDirectoryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray dir = QDir::tempPath().toUtf8();
        sqlite3_temp_directory = sqlite3_mprintf("%s", dir.constData());
    });
}

// Threads of destroyed databases that were still finishing a statement. They are joined later, so that
// destroying a database never waits for its thread, and at the latest when the program ends, so that a
// running transaction is never cut off.
class FinishingThreads {
public:
    static FinishingThreads& instance() {
        static FinishingThreads threads;
        return threads;
    }
    FinishingThreads() {
        // Joined while the application object goes, before the thread pool and other statics they may
        // use are torn down; a write still under way when the program ends then lands.
        if (QCoreApplication::instance()) qAddPostRoutine([] { instance().joinAll(); });
    }
    void joinAll() {
        std::vector<Entry> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(entries_);
        }
        for (auto& e : left)
            if (e.thread.joinable() && e.thread.get_id() != std::this_thread::get_id()) e.thread.join();
            else if (e.thread.joinable()) e.thread.detach();
    }
    void adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> finished) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](Entry& e) {
            if (!e.finished->load()) return false;
            e.thread.join();  // its loop is over: returns at once
            return true;
        });
        entries_.push_back({std::move(thread), std::move(finished)});
    }
    // A database may still be going on another thread while the program ends.
    ~FinishingThreads() { joinAll(); }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace

// The connection, its queue and its thread. The thread holds it too, so that a statement still running
// when the database object goes can finish without it.
struct AppDatabase::Worker : std::enable_shared_from_this<Worker> {
    Worker(std::string n, std::optional<std::string> k, std::shared_ptr<DatabaseLog> l, DatabaseOptions o,
           AppDatabase* db)
        : name(std::move(n)), key(std::move(k)), log(std::move(l)), options(std::move(o)), owner(db) {}

    const std::string name;
    const std::optional<std::string> key;
    const std::shared_ptr<DatabaseLog> log;
    const DatabaseOptions options;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> queue;
    std::thread thread;
    std::atomic<std::thread::id> id{};  // read from any thread
    bool started = false;
    bool stop = false;
    bool closed = false;  // no new statements are accepted
    bool running = false;  // a task is under way
    std::condition_variable idle;  // told when a task is over
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

    // The database object while it lives; calls to it are posted under this lock.
    std::mutex ownerMutex;
    AppDatabase* owner;

    // Database thread only.
    Connection conn;
    Executor ex{conn};
    std::exception_ptr failure;  // a failed open, kept for every later statement
    bool connectionClosed = false;
    int depth = 0;
    std::string path;

    std::string resolvePath() const { return options.path ? options.path() : defaultDatabasePath(name); }
    bool onThread() const { return std::this_thread::get_id() == id.load(); }
    void startLocked();
    // At the program's end: lets the tasks posted so far end, then stops and joins the thread.
    void finishForExit();
    void loop();
    std::exception_ptr execute(Task& task);
    void openIfNeeded();
    void openFile();
    void flushUpdates();
    // Runs fn on the database object's thread if the object still exists then; what it throws is logged.
    void postToOwner(std::function<void(AppDatabase&)> fn);
};

namespace {

// The threads of databases still open when the program ends. A write posted last (a projection being
// stored after its result was served) may still be under way then; it is let finish, and the thread
// joined, while the application object goes, before the thread pool and the statics it uses are torn
// down.
class LiveWorkers {
public:
    static LiveWorkers& instance() {
        static LiveWorkers workers;
        return workers;
    }
    // `finish` lets the worker's tasks end and joins its thread; it is called once, if the worker lives.
    void add(std::weak_ptr<const void> worker, std::function<void()> finish) {
        std::lock_guard lock(mutex_);
        std::erase_if(workers_, [](const Entry& e) { return e.worker.expired(); });
        workers_.push_back({std::move(worker), std::move(finish)});
    }
    void finishAll() {
        std::vector<Entry> live;
        {
            std::lock_guard lock(mutex_);
            live.swap(workers_);
        }
        for (const Entry& e : live)
            if (!e.worker.expired()) e.finish();
    }

private:
    LiveWorkers() {
        if (QCoreApplication::instance()) qAddPostRoutine([] { instance().finishAll(); });
    }
    struct Entry {
        std::weak_ptr<const void> worker;
        std::function<void()> finish;
    };
    std::mutex mutex_;
    std::vector<Entry> workers_;
};

}  // namespace

AppDatabase::AppDatabase(std::string name, std::optional<std::string> key, std::shared_ptr<DatabaseLog> log,
                         DatabaseOptions options)
    : name_(std::move(name)), key_(std::move(key)) {
    if (key_ && !isValidDatabaseKey(*key_))
        throw DatabaseKeyException("The database key must be exactly 64 lower-case hexadecimal characters");
    if (!log) log = std::make_shared<NullLog>();
    worker_ = std::make_shared<Worker>(name_, key_, std::move(log), std::move(options), this);
    daos_ = makeDaos(*this);
    worker_->log->info("数据库连接已创建 | 类型=本地 SQLite | schema 版本=30");
}

AppDatabase::~AppDatabase() {
    Worker& w = *worker_;
    {
        std::lock_guard lock(w.ownerMutex);
        w.owner = nullptr;
    }
    std::deque<Task> left;
    std::thread thread;
    {
        std::lock_guard lock(w.mutex);
        w.closed = true;
        w.stop = true;
        left.swap(w.queue);
        thread = std::move(w.thread);
    }
    w.cv.notify_all();
    // The thread ends after the statement it is running, if any. The last reference may go on that very
    // thread (a task holding the database), which cannot join itself.
    if (thread.joinable()) {
        // On its own thread it cannot be joined here, but it still must be before the program ends.
        FinishingThreads::instance().adopt(std::move(thread), w.finished);
    }
    // Whatever never ran fails rather than hanging its caller.
    for (auto& t : left)
        if (t.done) t.done(std::make_exception_ptr(DatabaseClosedException()));
}

std::string AppDatabase::path() const {
    return worker_->resolvePath();
}

DatabaseLog& AppDatabase::log() const {
    return *worker_->log;
}

const Schema& AppDatabase::schema() const {
    return appSchema();
}

bool AppDatabase::isOnDatabaseThread() const {
    return worker_->onThread();
}

void AppDatabase::post(Task task) {
    Worker& w = *worker_;
    if (w.onThread()) {
        const bool joined = w.ex.inTransaction();
        if (auto error = w.execute(task); error && joined) std::rethrow_exception(error);
        return;
    }
    {
        std::lock_guard lock(w.mutex);
        if (w.closed) {
            task.done(std::make_exception_ptr(DatabaseClosedException()));
            return;
        }
        w.queue.push_back(std::move(task));
        w.startLocked();
    }
    w.cv.notify_one();
}

void AppDatabase::Worker::startLocked() {
    if (started) return;
    started = true;
    thread = std::thread([self = shared_from_this()] { self->loop(); });
    id = thread.get_id();
    LiveWorkers::instance().add(weak_from_this(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finishForExit();
    });
}

void AppDatabase::Worker::finishForExit() {
    std::thread ending;
    {
        std::unique_lock lock(mutex);
        if (onThread()) return;
        // What was posted before the end still runs; a task that never ends is not waited for forever.
        idle.wait_for(lock, std::chrono::seconds(60), [&] { return queue.empty() && !running; });
        closed = true;
        stop = true;
        ending = std::move(thread);
    }
    cv.notify_all();
    if (ending.joinable()) ending.join();
}

void AppDatabase::Worker::loop() {
    id = std::this_thread::get_id();  // before the first task, which may post again
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) break;  // the destructor failed what was left
            task = std::move(queue.front());
            queue.pop_front();
            running = true;
        }
        execute(task);
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        idle.notify_all();
    }  // a task goes with its iteration; it may hold the last reference to the database object
    conn.close();
    finished->store(true);
}

std::exception_ptr AppDatabase::Worker::execute(Task& task) {
    ++depth;
    std::exception_ptr error;
    try {
        if (task.body) {
            openIfNeeded();
            // Inside a running transaction every statement joins it: its failure fails the whole.
            if (task.transactional || ex.inTransaction())
                ex.transaction([&] { task.body(ex); });
            else
                task.body(ex);
        }
    } catch (...) {
        error = std::current_exception();
    }
    --depth;
    if (depth == 0 && !ex.inTransaction()) flushUpdates();
    if (task.done) task.done(error);
    return error;
}

void AppDatabase::Worker::openIfNeeded() {
    if (conn.isOpen()) return;
    if (connectionClosed) throw DatabaseClosedException();
    if (failure) std::rethrow_exception(failure);
    openFile();
}

void AppDatabase::Worker::openFile() {
    setTempDirectoryOnce();
    path = resolvePath();
    // Opening and keying: a failure here closes the file, and the next statement tries again.
    try {
        const auto dir = std::filesystem::path(path).parent_path();
        try {
            createOwnerOnlyDirectories(dir.string());
            // SQLite gives its journal, WAL and shared-memory files the mode of the database file.
            makeOwnerOnlyFile(path);
        } catch (const std::system_error& e) {
            throw DatabaseException(std::string("Cannot create the database file: ") + e.what());
        }
        conn.open(path);
        if (key) {
            // The key was checked to be 64 hexadecimal characters, so this text is always well formed.
            const std::string pragma = "PRAGMA key = \"x'" + *key + "'\"";
            if (sqlite3_exec(conn.handle(), pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                throw DatabaseException("The database key could not be applied");
            // Without the cipher, PRAGMA key is silently ignored and data would be written in the clear.
            auto version = ex.selectValue("PRAGMA cipher_version");
            if (!version || version->toText().empty())
                throw DatabaseException("This build has no SQLCipher; an encrypted database cannot be opened");
            ex.execute("PRAGMA temp_store = MEMORY");
        }
    } catch (...) {
        conn.close();
        throw;
    }
    // Schema and foreign keys: a failure here stays with this instance.
    try {
        const int version = static_cast<int>(ex.selectValue("PRAGMA user_version")->toInt());
        const MigrationStrategy m = options.migration ? *options.migration : appMigration(*log);
        // The version goes into the same transaction as the schema work: a creation or upgrade cut short
        // leaves the old version with the old schema, and the next open starts it again.
        const std::string writeVersion = "PRAGMA user_version = " + intText(schemaVersion);
        if (version == 0) {
            ex.transaction([&] {
                m.onCreate(ex);
                ex.execute(writeVersion);
            });
        } else if (version < schemaVersion) {
            ex.transaction([&] {
                m.onUpgrade(ex, version, schemaVersion);
                ex.execute(writeVersion);
            });
        } else if (version > schemaVersion) {
            // A newer program's version is kept: lowering it would migrate that schema again.
            log->warning("数据库版本高于本程序 | 版本=" + intText(version) +
                         " | 支持=" + intText(schemaVersion) + " | 不做结构变更");
        }
        if (version <= schemaVersion && !options.migration) {
            ensureLookupIndexes(ex);
            ensureProjectionTriggers(ex);
            // Opening is the start of a session: no import of this process can be running yet.
            failInterruptedImportRuns(ex);
        }
        ex.execute("PRAGMA foreign_keys = ON");
        log->debug("数据库已打开，已启用外键约束 | 版本=30");
        ex.pending_.clear();  // schema work notifies nobody
    } catch (...) {
        failure = std::current_exception();
        conn.close();
        ex.pending_.clear();
        throw;
    }
}

void AppDatabase::Worker::flushUpdates() {
    if (ex.pending_.empty()) return;
    const auto affected = appSchema().affectedTables(ex.pending_);
    ex.pending_.clear();
    std::vector<std::string> names(affected.begin(), affected.end());
    postToOwner([names = std::move(names)](AppDatabase& db) { db.onTablesUpdated(names); });
}

void AppDatabase::Worker::postToOwner(std::function<void(AppDatabase&)> fn) {
    std::lock_guard lock(ownerMutex);
    if (!owner) return;
    // Posted events die with their receiver, so the call never reaches a destroyed database.
    handOffRelease(owner);
    QMetaObject::invokeMethod(
        owner,
        [db = owner, log = log, fn = std::move(fn)] {
            handOffAcquire(db);
            try {  // nothing may cross the event loop
                fn(*db);
            } catch (...) {
                log->warning("数据库通知处理失败 | " + describeException(std::current_exception()));
            }
        },
        Qt::QueuedConnection);
}

QFuture<void> AppDatabase::close() {
    auto promise = std::make_shared<QPromise<void>>();
    auto future = promise->future();
    promise->start();
    Worker& w = *worker_;
    Task t;
    t.body = nullptr;
    t.done = [w = &w, promise](std::exception_ptr) {
        w->conn.close();
        w->connectionClosed = true;
        promise->finish();
    };
    if (w.onThread()) {
        {
            std::lock_guard lock(w.mutex);
            w.closed = true;
        }
        t.done(nullptr);
        return future;
    }
    {
        std::lock_guard lock(w.mutex);
        if (w.closed) {
            promise->finish();
            return future;
        }
        w.closed = true;
        w.queue.push_back(std::move(t));
        w.startLocked();
    }
    w.cv.notify_one();
    return future;
}

WatchHandle AppDatabase::watchImpl(std::vector<std::string> tables, std::function<std::function<void()>(Executor&)> job,
                                   std::function<void(const std::exception_ptr&)> onError) {
    auto state = std::make_shared<detail::WatchState>();
    state->tables.insert(tables.begin(), tables.end());
    state->job = std::move(job);
    state->onError = std::move(onError);
    watches_.push_back(state);
    rerun(state);
    return WatchHandle(state);
}

bool AppDatabase::watchesSettled() const {
    for (const auto& weak : watches_) {
        const auto s = weak.lock();
        if (s && s->alive && (s->running || s->dirty)) return false;
    }
    return true;
}

void AppDatabase::rerun(const std::shared_ptr<detail::WatchState>& s) {
    if (!s->alive) return;
    if (s->running) {  // one run at a time; a change meanwhile runs it once more afterwards
        s->dirty = true;
        return;
    }
    s->running = true;
    std::weak_ptr<detail::WatchState> weak = s;
    Worker* w = worker_.get();  // outlives every task it runs
    auto deliverOnUi = [w, weak](std::function<void()> result) {
        w->postToOwner([weak, result = std::move(result)](AppDatabase& db) {
            auto st = weak.lock();
            if (!st) return;
            st->running = false;
            if (!st->alive) return;
            if (result) db.deliver(st, result);
            if (st->dirty) {
                st->dirty = false;
                db.rerun(st);
            }
        });
    };
    Task t;
    auto produced = std::make_shared<std::function<void()>>();
    t.body = [weak, produced](Executor& ex) {
        auto st = weak.lock();
        if (st && st->alive) *produced = st->job(ex);
    };
    t.done = [weak, produced, deliverOnUi](std::exception_ptr e) {
        if (e) {
            // The database could not run the query at all (closed, failed open): the query's error.
            auto st = weak.lock();
            if (!st) return;
            deliverOnUi([e, onError = st->onError] {
                if (onError) onError(e);
            });
            return;
        }
        deliverOnUi(std::move(*produced));
    };
    post(std::move(t));
}

void AppDatabase::deliver(const std::shared_ptr<detail::WatchState>& s, const std::function<void()>& result) {
    // A callback that throws is the watcher's error; it never crosses the event loop.
    try {
        result();
        return;
    } catch (...) {
        const auto e = std::current_exception();
        worker_->log->warning("监听查询回调失败 | " + describeException(e));
        if (!s->onError) return;
        try {
            s->onError(e);
        } catch (...) {
            worker_->log->warning("监听查询错误回调失败 | " + describeException(std::current_exception()));
        }
    }
}

void AppDatabase::onTablesUpdated(const std::vector<std::string>& tables) {
    QStringList list;
    for (const auto& t : tables) list << QString::fromStdString(t);
    emit tablesUpdated(list);
    std::erase_if(watches_, [](const std::weak_ptr<detail::WatchState>& w) {
        auto s = w.lock();
        return !s || !s->alive;
    });
    const auto snapshot = watches_;
    for (const auto& weak : snapshot) {
        auto s = weak.lock();
        if (!s) continue;
        for (const auto& t : tables) {
            if (s->tables.count(t)) {
                rerun(s);
                break;
            }
        }
    }
}

}  // namespace qv::db
