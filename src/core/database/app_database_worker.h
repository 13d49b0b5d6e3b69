#pragma once

// The database object's connection, queue and thread; only the database files use it.

#include "core/database/app_database.h"
#include "core/database/connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::db {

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
    std::uint64_t commits = 0;  // the commits that notified anyone so far
    // The owner's thread only: the commit whose notification is being handled, 0 when none.
    std::uint64_t notifying = 0;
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

}  // namespace qv::db
