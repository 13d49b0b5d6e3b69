#pragma once

#include "core/database/executor.h"
#include "core/database/read_beside.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qv::db {

class DatabaseLog;
class Schema;
class AppKvDao;
class AccountDao;
class AssetDao;
class ActivityDao;
class QuoteDao;
class QuoteSyncStateDao;
class DailyAccountValuationDao;
class ProjectionStateDao;
class LotDao;
class PlatformDao;

// How a file is brought to the current schema; the default creates a new file and refuses to upgrade.
struct MigrationStrategy {
    std::function<void(Executor&)> onCreate;
    std::function<void(Executor&, int from, int to)> onUpgrade;
};

struct DatabaseOptions {
    // The database file; by default the data directory, the name and ".sqlite".
    std::function<std::string()> path;
    std::optional<MigrationStrategy> migration;
};

namespace detail {
struct WatchState;
}

// Keeps a watched query alive; dropping it stops the query.
class WatchHandle {
public:
    WatchHandle() = default;
    explicit WatchHandle(std::shared_ptr<detail::WatchState> s) : state_(std::move(s)) {}
    WatchHandle(WatchHandle&&) noexcept = default;
    WatchHandle& operator=(WatchHandle&& o) noexcept;
    ~WatchHandle();
    void cancel();

private:
    std::shared_ptr<detail::WatchState> state_;
};

// The one open database. Statements run on its own thread; callers get futures. The file is opened by
// the first statement (key, schema creation or upgrade, foreign keys). After a commit the names of the
// tables written reach this object's thread, where watched queries that read them run again.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 30;

    // key: null for a plain file, or 64 lower-case hexadecimal characters (a raw key). Any other key is
    // refused here with DatabaseKeyException, before any file is touched or any SQL runs.
    AppDatabase(std::string name, std::optional<std::string> key, std::shared_ptr<DatabaseLog> log,
                DatabaseOptions options = {});
    ~AppDatabase() override;

    const std::string& name() const { return name_; }
    bool encrypted() const { return key_.has_value(); }
    // The file path (resolved on first use).
    std::string path() const;
    const Schema& schema() const;
    // The logger the database was created with; data-access objects log through it.
    DatabaseLog& log() const;

    // The data-access objects of this database. They hold no state and live as long as the database.
    AppKvDao& appKvDao() const;
    AccountDao& accountDao() const;
    AssetDao& assetDao() const;
    ActivityDao& activityDao() const;
    QuoteDao& quoteDao() const;
    QuoteSyncStateDao& quoteSyncStateDao() const;
    DailyAccountValuationDao& dailyAccountValuationDao() const;
    ProjectionStateDao& projectionStateDao() const;
    LotDao& lotDao() const;
    PlatformDao& platformDao() const;

    // The whole read the ledger's first read takes along (the quote rows' live list), held weakly.
    void setReadBeside(std::weak_ptr<ReadBeside> beside) {
        std::lock_guard lock(besideMutex_);
        beside_ = std::move(beside);
    }
    std::shared_ptr<ReadBeside> readBeside() const {
        std::lock_guard lock(besideMutex_);
        return beside_.lock();
    }

    template <class Fn>
    auto run(Fn&& fn) {
        return submit<Fn>(std::forward<Fn>(fn), false);
    }
    // Runs fn in one transaction: committed when fn returns, rolled back when it throws. Inside a
    // transaction (on the database thread) it joins the running one.
    template <class Fn>
    auto transaction(Fn&& fn) {
        return submit<Fn>(std::forward<Fn>(fn), true);
    }

    // Runs query now and again after every commit that wrote one of `tables` (or a table whose deletes
    // reach them through foreign keys); results and errors arrive on this object's thread.
    template <class T>
    WatchHandle watch(std::function<T(Executor&)> query, std::vector<std::string> tables,
                      std::function<void(const T&)> onData,
                      std::function<void(const std::exception_ptr&)> onError = {}) {
        return watchImpl(
            std::move(tables),
            [query = std::move(query), onData = std::move(onData), onError](Executor& ex) -> std::function<void()> {
                try {
                    auto value = std::make_shared<T>(query(ex));
                    return [onData, value] { onData(*value); };
                } catch (...) {
                    auto e = std::current_exception();
                    return [onError, e] {
                        if (onError) onError(e);
                    };
                }
            },
            onError);
    }

    // Closes the file after the statements already queued; later statements fail. Destroying the database
    // does not wait for a running statement: it finishes (a transaction commits or rolls back) on its own
    // thread, and statements still queued fail.
    QFuture<void> close();
    bool isOnDatabaseThread() const;
    // Whether no watched query is being read again or waits to be: every change whose tables were
    // reported here has reached the listeners of the queries it touched. This object's thread only.
    bool watchesSettled() const;

signals:
    // After a commit: the tables written, with those reached by foreign-key actions.
    void tablesUpdated(const QStringList& tables);

private:
    struct Task {
        std::function<void(Executor&)> body;
        std::function<void(std::exception_ptr)> done;  // null exception on success
        bool transactional = false;
    };

    template <class Fn>
    auto submit(Fn&& fn, bool transactional) {
        using R = std::invoke_result_t<std::decay_t<Fn>&, Executor&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        Task t;
        t.transactional = transactional;
        if constexpr (std::is_void_v<R>) {
            t.body = [f = std::decay_t<Fn>(std::forward<Fn>(fn))](Executor& ex) mutable { f(ex); };
            t.done = [promise](std::exception_ptr e) {
                if (e) promise->setException(e);
                promise->finish();
            };
        } else {
            // The value is kept until the transaction has committed; a failed commit fails the future.
            auto value = std::make_shared<std::optional<R>>();
            t.body = [value, f = std::decay_t<Fn>(std::forward<Fn>(fn))](Executor& ex) mutable {
                value->emplace(f(ex));
            };
            t.done = [promise, value](std::exception_ptr e) {
                if (e)
                    promise->setException(e);
                else
                    promise->addResult(std::move(**value));
                promise->finish();
            };
        }
        post(std::move(t));
        return future;
    }

    // On the database thread the task runs at once; inside a transaction it joins it, and its failure is
    // rethrown so that the whole transaction fails.
    void post(Task task);
    struct Worker;
    WatchHandle watchImpl(std::vector<std::string> tables, std::function<std::function<void()>(Executor&)> job,
                          std::function<void(const std::exception_ptr&)> onError);
    void onTablesUpdated(const std::vector<std::string>& tables);
    void rerun(const std::shared_ptr<detail::WatchState>& w);
    void deliver(const std::shared_ptr<detail::WatchState>& w, const std::function<void()>& result);

    struct Daos;
    static std::shared_ptr<Daos> makeDaos(AppDatabase& db);

    std::string name_;
    mutable std::mutex besideMutex_;
    std::weak_ptr<ReadBeside> beside_;
    std::optional<std::string> key_;
    std::shared_ptr<Worker> worker_;  // shared with its thread, which may outlive this object
    std::shared_ptr<Daos> daos_;
    std::vector<std::weak_ptr<detail::WatchState>> watches_;
};

// Where the database named `name` lies: QUENVALE_DATA_DIR or the application data directory, then
// the name and ".sqlite".
std::string defaultDatabasePath(const std::string& name);

// True for exactly 64 characters from 0-9 and a-f.
bool isValidDatabaseKey(std::string_view key);

}  // namespace qv::db
