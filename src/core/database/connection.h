#pragma once

#include "core/text/ascii.h"

#include <memory>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::db {

// One SQLite connection with its prepared statements; used on the database thread only.
class Connection {
public:
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        std::shared_ptr<const std::vector<std::string>> names;
        bool busy = false;  // stepping right now; a nested use of the same SQL gets its own statement
    };

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const std::string& path);  // throws SqliteException
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // A cached prepared statement for a single SQL statement.
    Prepared& prepare(std::string_view sql);
    // A statement of its own, for the caller to finalize.
    Prepared prepareUncached(std::string_view sql);
    [[noreturn]] void fail(int rc, std::string_view sql) const;

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Prepared, TransparentStringHash, std::equal_to<>> cache_;
};

}  // namespace qv::db
