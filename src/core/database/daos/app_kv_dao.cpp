/*
 * Reads, writes and watches the pairs of a key-value table and logs what it did. Calls that take
 * an executor run on it directly, while the two watches hand a query and the table's name to the
 * database, which runs it again after changes. The log lines carry keys, counts and lengths, but
 * not the values themselves.
 */
#include "core/database/daos/app_kv_dao.h"

#include "core/database/database_log.h"
#include "core/database/tables/app_kv.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

// An absent key gives nullopt, which callers can tell apart from a stored empty text.
std::optional<std::string> readValue(Executor& ex, const std::string& key) {
    auto row = ex.selectOne<AppKvData>("WHERE key = ?", {key});
    if (!row) return std::nullopt;
    return std::move(row->value);
}

std::map<std::string, std::string> readMap(Executor& ex) {
    std::map<std::string, std::string> out;
    for (auto& row : ex.selectRows<AppKvData>()) out.emplace(std::move(row.key), std::move(row.value));
    return out;
}

const char* hit(bool found) {
    return found ? "true" : "false";
}

}  // namespace

// Uses the system clock; the other constructor lets a test supply its own. Both the database and
// the clock are held by reference and must outlive the dao.
AppKvDao::AppKvDao(AppDatabase& db) : AppKvDao(db, systemClock()) {}
AppKvDao::AppKvDao(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::optional<std::string> AppKvDao::read(Executor& ex, const std::string& key) const {
    auto value = readValue(ex, key);
    db_.log().debug("读取键值 | key=" + key + " | 命中=" + hit(value.has_value()));
    return value;
}

std::map<std::string, std::string> AppKvDao::readAll(Executor& ex) const {
    auto rows = ex.selectRows<AppKvData>();
    db_.log().debug("读取全部键值 | 数量=" + intText(rows.size()));
    std::map<std::string, std::string> out;
    for (auto& row : rows) out.emplace(std::move(row.key), std::move(row.value));
    return out;
}

WatchHandle AppKvDao::watch(const std::string& key, std::function<void(const std::optional<std::string>&)> onData,
                            std::function<void(const std::exception_ptr&)> onError) const {
    // The query runs again after this call has returned, so it copies the key and refers to the
    // log directly. It doesn't use the dao itself.
    DatabaseLog& log = db_.log();
    return db_.watch<std::optional<std::string>>(
        [key, &log](Executor& ex) {
            auto value = readValue(ex, key);
            log.debug("监听到键值变化 | key=" + key + " | 命中=" + hit(value.has_value()));
            return value;
        },
        {AppKvTable::info().name()}, std::move(onData), std::move(onError));
}

WatchHandle AppKvDao::watchAll(std::function<void(const std::map<std::string, std::string>&)> onData,
                               std::function<void(const std::exception_ptr&)> onError) const {
    // Uses readMap instead of readAll, so these repeated reads write no log line.
    return db_.watch<std::map<std::string, std::string>>(readMap, {AppKvTable::info().name()}, std::move(onData),
                                                         std::move(onError));
}

void AppKvDao::write(Executor& ex, const std::string& key, const std::string& value) const {
    AppKvCompanion c;
    c.key = key;
    c.value = value;
    c.updatedAt = clock_.nowUtc();
    ex.upsert(c);
    // Counts UTF-16 units, so two Chinese characters give 2 although they take 6 bytes in UTF-8.
    db_.log().info("写入键值成功 | key=" + key + " | 内容长度=" + intText(utf16Length(value)));
}

void AppKvDao::deleteByKey(Executor& ex, const std::string& key) const {
    // Deleting an absent key is no error: it affects 0 rows, and that count is logged.
    const int n = ex.deleteWhere<AppKvTable>("key = ?", {key});
    db_.log().info("删除键值 | key=" + key + " | 影响行数=" + intText(n));
}

}  // namespace qv::db
