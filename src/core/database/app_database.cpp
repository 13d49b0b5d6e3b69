#include "core/database/app_database.h"

#include "core/async/sanitizer_hand_off.h"
#include "core/database/app_database_worker.h"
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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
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
    std::uint64_t dirtyAt = 0;  // the latest commit that made it dirty (the largest value for a rerun asked without one)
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
    const std::uint64_t commit = worker_->notifying;  // 0 outside a commit's notification
    if (!s->alive) return;
    if (s->running) {  // one run at a time; a change meanwhile runs it once more afterwards
        s->dirty = true;
        s->dirtyAt = commit == 0 ? std::numeric_limits<std::uint64_t>::max() : std::max(s->dirtyAt, commit);
        return;
    }
    s->running = true;
    std::weak_ptr<detail::WatchState> weak = s;
    Worker* w = worker_.get();  // outlives every task it runs
    // The commits the read saw: a change told after the read began, but committed before it, is in it.
    auto seen = std::make_shared<std::uint64_t>(0);
    auto deliverOnUi = [w, weak, seen](std::function<void()> result) {
        w->postToOwner([weak, seen, result = std::move(result)](AppDatabase& db) {
            auto st = weak.lock();
            if (!st) return;
            st->running = false;
            if (!st->alive) return;
            if (result) db.deliver(st, result);
            if (st->dirty) {
                st->dirty = false;
                if (st->dirtyAt > *seen) db.rerun(st);
                st->dirtyAt = 0;
            }
        });
    };
    Task t;
    auto produced = std::make_shared<std::function<void()>>();
    t.body = [weak, produced, seen, w](Executor& ex) {
        auto st = weak.lock();
        *seen = w->commits;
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
