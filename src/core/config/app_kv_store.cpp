/*
 * Reads, writes and watches text values by key, handing the work to the database as tasks that run
 * on its thread. The static helpers do the row access on a given executor, so a caller already
 * inside a transaction can use them directly.
 */
#include "core/config/app_kv_store.h"

#include "core/database/app_database.h"
#include "core/database/tables/app_kv.h"
#include "core/logging/app_logger.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

namespace qv {

DatabaseAppKvStore::DatabaseAppKvStore(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<AppLogger> logger)
    : database_(std::move(database)), logger_(std::move(logger)) {}

void DatabaseAppKvStore::writeIn(db::Executor& ex, const std::string& key, const std::string& value,
                                 const DateTime& updatedAt) {
    AppKvCompanion row = AppKvCompanion::insert(key, value);
    // The time is stored in UTC whatever zone the caller's value carries.
    row.updatedAt = updatedAt.toUtc();
    ex.upsert(row);
}

std::optional<std::string> DatabaseAppKvStore::readIn(db::Executor& ex, const std::string& key) {
    auto row = ex.selectOne<AppKvData>("WHERE key = ?", {key});
    if (!row) return std::nullopt;
    return row->value;
}

QFuture<std::optional<std::string>> DatabaseAppKvStore::read(const std::string& key) {
    // The task captures its own copies of the logger and key, not this object, so it can still run
    // after the store is gone.
    auto logger = logger_;
    return database_->run([key, logger](db::Executor& ex) {
        auto value = readIn(ex, key);
        if (logger) logger->debug("读取键值 | key=" + key + " | 命中=" + (value ? "true" : "false"));
        return value;
    });
}

QFuture<void> DatabaseAppKvStore::write(const std::string& key, const std::string& value) {
    auto logger = logger_;
    return database_->run([key, value, logger](db::Executor& ex) {
        writeIn(ex, key, value, systemClock().nowUtc());
        // Only the key and the value's length are logged, not the value itself.
        if (logger) logger->info("写入键值成功 | key=" + key + " | 内容长度=" + intText(value.size()));
    });
}

Stream<std::optional<std::string>> DatabaseAppKvStore::watch(const std::string& key) {
    // Held weakly so that a stream kept by a listener does not keep the database open. If the
    // database is gone at subscription, the listener gets an empty subscription and no callback.
    std::weak_ptr<db::AppDatabase> weak = database_;
    using Value = std::optional<std::string>;
    return Stream<Value>(
        [weak, key](Stream<Value>::DataFn onData, Stream<Value>::ErrorFn onError, Stream<Value>::DoneFn) {
            auto database = weak.lock();
            if (!database) return Subscription([] {});
            // A WatchHandle can only be moved, so a shared pointer lets the cancel function hold
            // it. That function's hold also keeps the query alive, since destroying the handle
            // cancels it.
            auto handle = std::make_shared<db::WatchHandle>(
                database->watch<Value>([key](db::Executor& ex) { return readIn(ex, key); }, {"app_kv"},
                                       [onData](const Value& v) {
                                           if (onData) onData(v);
                                       },
                                       [onError](const std::exception_ptr& e) {
                                           if (onError) onError(e);
                                       }));
            return Subscription([handle] { handle->cancel(); });
        });
}

}  // namespace qv
