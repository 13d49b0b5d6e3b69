#pragma once

// Helpers for tests of the database layer.
#include "core/database/app_database.h"
#include "core/database/database_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::db::testing {

class RecordingLog : public DatabaseLog {
public:
    void debug(const std::string& m) override { add("debug: " + m); }
    void info(const std::string& m) override { add("info: " + m); }
    void warning(const std::string& m) override { add("warning: " + m); }
    void error(const std::string& m) override { add("error: " + m); }
    std::vector<std::string> lines() const {
        std::lock_guard l(mutex_);
        return lines_;
    }

private:
    void add(std::string s) {
        std::lock_guard l(mutex_);
        lines_.push_back(std::move(s));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::shared_ptr<AppDatabase> openDatabase(const std::string& file, std::optional<std::string> key = std::nullopt,
                                                 std::shared_ptr<DatabaseLog> log = nullptr,
                                                 std::optional<MigrationStrategy> migration = std::nullopt) {
    DatabaseOptions o;
    o.path = [file] { return file; };
    o.migration = std::move(migration);
    return std::make_shared<AppDatabase>("test", std::move(key), std::move(log), std::move(o));
}

// The value of a future, waiting for it; a failure is thrown.
template <class T>
T await(QFuture<T> f) {
    if constexpr (std::is_void_v<T>)
        f.waitForFinished();
    else
        return f.result();
}

// Runs the event loop until pred holds or the time is up.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Lets queued events run for a while, for checks that something does not happen.
inline void settle(int ms = 150) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// The ids of rows, in their order.
template <class Row>
std::vector<std::string> idsOf(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// A test over one database file in a temporary directory, its log recorded: `run` gives the result of a
// transaction, `exec` waits for one.
class DatabaseTest : public ::testing::Test {
protected:
    explicit DatabaseTest(const std::string& fileName) : db(openDatabase(dir.file(fileName), std::nullopt, log)) {}

    template <class Fn>
    auto run(Fn fn) {
        return db->transaction(fn).result();
    }
    void exec(std::function<void(Executor&)> fn) { db->transaction(fn).waitForFinished(); }

    qv::testing::TempDir dir;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<AppDatabase> db;
};

}  // namespace qv::db::testing
