#include "core/database/app_database.h"

#include "core/database/connection.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/projection_triggers.h"
#include "core/database/schema.h"

#include <sqlite3.h>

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
    bool alive = true;
    bool running = false;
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

MigrationStrategy defaultMigration(const Schema& schema, DatabaseLog& log) {
    MigrationStrategy m;
    m.onCreate = [&schema, &log](Executor& ex) {
        log.info("首次创建数据库结构，正在创建全部数据表");
        schema.createAll(ex);
        installProjectionMarkers(ex);
        log.info("数据库结构创建完成");
    };
    m.onUpgrade = [](Executor&, int from, int to) {
        throw DatabaseException("No upgrade from schema version " + std::to_string(from) + " to " + std::to_string(to) +
                                " is available");
    };
    return m;
}

}  // namespace

struct AppDatabase::Worker {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> queue;
    std::thread thread;
    std::atomic<std::thread::id> id{};  // read from any thread
    bool started = false;
    bool stop = false;
    bool closed = false;  // no new statements are accepted

    // Database thread only.
    Connection conn;
    Executor ex{conn};
    std::exception_ptr failure;  // a failed open, kept for every later statement
    bool connectionClosed = false;
    bool orphaned = false;  // the database was destroyed on this thread; the loop frees the worker
    int depth = 0;
    std::string path;
};

AppDatabase::AppDatabase(std::string name, std::optional<std::string> key, std::shared_ptr<DatabaseLog> log,
                         DatabaseOptions options)
    : name_(std::move(name)),
      key_(std::move(key)),
      log_(std::move(log)),
      options_(std::move(options)),
      worker_(std::make_unique<Worker>()) {
    if (key_ && !isValidDatabaseKey(*key_))
        throw DatabaseKeyException("The database key must be exactly 64 lower-case hexadecimal characters");
    if (!log_) log_ = std::make_shared<NullLog>();
    log_->info("数据库连接已创建 | 类型=本地 SQLite | schema 版本=30");
}

AppDatabase::~AppDatabase() {
    // The last reference can go with a task on the database thread (a lambda holding the database):
    // that thread cannot join itself, so it is left to finish its loop and free the worker.
    const bool onWorker = isOnDatabaseThread();
    std::deque<Task> left;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->closed = true;
        worker_->stop = true;
        worker_->orphaned = onWorker;
        left.swap(worker_->queue);
    }
    worker_->cv.notify_all();
    if (onWorker) {
        worker_->thread.detach();
        worker_.release();
    } else if (worker_->thread.joinable()) {
        worker_->thread.join();
    }
    // Whatever never ran fails rather than hanging its caller.
    for (auto& t : left)
        if (t.done) t.done(std::make_exception_ptr(DatabaseClosedException()));
}

std::string AppDatabase::path() const {
    return options_.path ? options_.path() : defaultDatabasePath(name_);
}

const Schema& AppDatabase::schema() const {
    return appSchema();
}

bool AppDatabase::isOnDatabaseThread() const {
    return std::this_thread::get_id() == worker_->id.load();
}

void AppDatabase::post(Task task) {
    if (isOnDatabaseThread()) {  // already on the database thread: run inline, joining a transaction
        execute(task);
        return;
    }
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->closed) {
            task.done(std::make_exception_ptr(DatabaseClosedException()));
            return;
        }
        worker_->queue.push_back(std::move(task));
        if (!worker_->started) {
            worker_->started = true;
            worker_->thread = std::thread([this, w = worker_.get()] { workerLoop(w); });
            worker_->id = worker_->thread.get_id();
        }
    }
    worker_->cv.notify_one();
}

void AppDatabase::workerLoop(Worker* w) {
    for (;;) {
        {
            Task task;
            {
                std::unique_lock lock(w->mutex);
                w->cv.wait(lock, [&] { return w->stop || !w->queue.empty(); });
                if (w->stop) break;  // the destructor failed what was left
                task = std::move(w->queue.front());
                w->queue.pop_front();
            }
            execute(task);
        }  // the task goes here; it may hold the last reference to this database
        std::lock_guard lock(w->mutex);
        if (w->orphaned) break;
    }
    w->conn.close();
    if (w->orphaned) delete w;
}

void AppDatabase::execute(Task& task) {
    Worker& w = *worker_;
    ++w.depth;
    std::exception_ptr error;
    try {
        if (task.body) {
            openIfNeeded();
            if (task.transactional)
                w.ex.transaction([&] { task.body(w.ex); });
            else
                task.body(w.ex);
        }
    } catch (...) {
        error = std::current_exception();
    }
    --w.depth;
    if (w.depth == 0 && !w.ex.inTransaction()) flushUpdates();
    if (task.done) task.done(error);
}

void AppDatabase::openIfNeeded() {
    Worker& w = *worker_;
    if (w.conn.isOpen()) return;
    if (w.connectionClosed) throw DatabaseClosedException();
    if (w.failure) std::rethrow_exception(w.failure);
    openFile();
}

void AppDatabase::openFile() {
    Worker& w = *worker_;
    setTempDirectoryOnce();
    w.path = path();
    // Opening and keying: a failure here closes the file, and the next statement tries again.
    try {
        const auto dir = std::filesystem::path(w.path).parent_path();
        if (!dir.empty()) std::filesystem::create_directories(dir);
        w.conn.open(w.path);
        if (key_) {
            // The key was checked to be 64 hexadecimal characters, so this text is always well formed.
            const std::string pragma = "PRAGMA key = \"x'" + *key_ + "'\"";
            if (sqlite3_exec(w.conn.handle(), pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                throw DatabaseException("The database key could not be applied");
            // Without the cipher, PRAGMA key is silently ignored and data would be written in the clear.
            auto version = w.ex.selectValue("PRAGMA cipher_version");
            if (!version || version->toText().empty())
                throw DatabaseException("This build has no SQLCipher; an encrypted database cannot be opened");
            w.ex.execute("PRAGMA temp_store = MEMORY");
        }
    } catch (const std::filesystem::filesystem_error& e) {
        w.conn.close();
        throw DatabaseException(std::string("Cannot create the database directory: ") + e.what());
    } catch (...) {
        w.conn.close();
        throw;
    }
    // Schema and foreign keys: a failure here stays with this instance.
    try {
        const int version = static_cast<int>(w.ex.selectValue("PRAGMA user_version")->toInt());
        const MigrationStrategy m = options_.migration ? *options_.migration : defaultMigration(schema(), *log_);
        // The version goes into the same transaction as the schema work: a creation or upgrade cut short
        // leaves the old version with the old schema, and the next open starts it again.
        const std::string writeVersion = "PRAGMA user_version = " + std::to_string(schemaVersion);
        if (version == 0) {
            w.ex.transaction([&] {
                m.onCreate(w.ex);
                w.ex.execute(writeVersion);
            });
        } else if (version < schemaVersion) {
            w.ex.transaction([&] {
                m.onUpgrade(w.ex, version, schemaVersion);
                w.ex.execute(writeVersion);
            });
        } else if (version > schemaVersion) {
            // A newer program's version is kept: lowering it would migrate that schema again.
            log_->warning("数据库版本高于本程序 | 版本=" + std::to_string(version) +
                          " | 支持=" + std::to_string(schemaVersion) + " | 不做结构变更");
        }
        w.ex.execute("PRAGMA foreign_keys = ON");
        log_->debug("数据库已打开，已启用外键约束 | 版本=30");
        w.ex.pending_.clear();  // schema work notifies nobody
    } catch (...) {
        w.failure = std::current_exception();
        w.conn.close();
        w.ex.pending_.clear();
        throw;
    }
}

void AppDatabase::flushUpdates() {
    Worker& w = *worker_;
    if (w.ex.pending_.empty()) return;
    const auto affected = schema().affectedTables(w.ex.pending_);
    w.ex.pending_.clear();
    std::vector<std::string> names(affected.begin(), affected.end());
    QMetaObject::invokeMethod(
        this, [this, names = std::move(names)] { onTablesUpdated(names); }, Qt::QueuedConnection);
}

QFuture<void> AppDatabase::close() {
    auto promise = std::make_shared<QPromise<void>>();
    auto future = promise->future();
    promise->start();
    Task t;
    t.body = nullptr;
    t.done = [w = worker_.get(), promise](std::exception_ptr) {
        w->conn.close();
        w->connectionClosed = true;
        promise->finish();
    };
    if (isOnDatabaseThread()) {
        {
            std::lock_guard lock(worker_->mutex);
            worker_->closed = true;
        }
        t.done(nullptr);
        return future;
    }
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->closed) {
            promise->finish();
            return future;
        }
        worker_->closed = true;
        worker_->queue.push_back(std::move(t));
        if (!worker_->started) {
            worker_->started = true;
            worker_->thread = std::thread([this, w = worker_.get()] { workerLoop(w); });
            worker_->id = worker_->thread.get_id();
        }
    }
    worker_->cv.notify_one();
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

void AppDatabase::rerun(const std::shared_ptr<detail::WatchState>& s) {
    if (!s->alive) return;
    if (s->running) {  // one run at a time; a change meanwhile runs it once more afterwards
        s->dirty = true;
        return;
    }
    s->running = true;
    std::weak_ptr<detail::WatchState> weak = s;
    auto deliverOnUi = [this, weak](std::function<void()> deliver) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, deliver = std::move(deliver)] {
                auto st = weak.lock();
                if (!st) return;
                st->running = false;
                if (!st->alive) return;
                if (deliver) deliver();
                if (st->dirty) {
                    st->dirty = false;
                    rerun(st);
                }
            },
            Qt::QueuedConnection);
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
