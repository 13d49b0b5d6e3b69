#include "core/database/app_database_worker.h"

#include "core/async/sanitizer_hand_off.h"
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
#include <QDir>

#include <chrono>
#include <filesystem>
#include <vector>

namespace qv::db {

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

// SQLite keeps one process-wide directory for temporary files; set it once, before the first open.
void setTempDirectoryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray dir = QDir::tempPath().toUtf8();
        sqlite3_temp_directory = sqlite3_mprintf("%s", dir.constData());
    });
}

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
    // Large reads may be split over connections of their own; opened with the same key, read-only.
    ex.sideOpener_ = [file = path, key = key](Connection& side) {
        side.open(file, true);
        if (!key) return;
        const std::string pragma = "PRAGMA key = \"x'" + *key + "'\"";
        if (sqlite3_exec(side.handle(), pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw DatabaseException("The database key could not be applied");
        // As on the main connection: a sort spilled to a temporary file would be written in the clear.
        if (sqlite3_exec(side.handle(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw DatabaseException("The database key could not be applied");
    };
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
    postToOwner([names = std::move(names), commit = ++commits](AppDatabase& db) {
        struct Notifying {
            std::uint64_t& at;
            ~Notifying() { at = 0; }
        } notifying{db.worker_->notifying};
        notifying.at = commit;
        db.onTablesUpdated(names);
    });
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

}  // namespace qv::db
