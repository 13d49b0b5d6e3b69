#pragma once

#include "cloud_store.h"

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace qv::cloud {

// The store in one SQLite file (WAL). One connection behind a mutex: every call is one short transaction.
class SqliteCloudStore : public CloudStore {
public:
    // Opens or creates the file (":memory:" for a store that lives as long as the object). Throws on failure.
    explicit SqliteCloudStore(const std::string& path);
    ~SqliteCloudStore() override;
    SqliteCloudStore(const SqliteCloudStore&) = delete;
    SqliteCloudStore& operator=(const SqliteCloudStore&) = delete;

#define QV_CLOUD_STORE_OPERATION(result, name, parameters) result name parameters override;
#include "cloud_store_operations.inc"
#undef QV_CLOUD_STORE_OPERATION

private:
    class Statement;
    void exec(const char* sql);
    void migrate();
    template <typename F>
    auto transaction(F&& work);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace qv::cloud
