#pragma once

#include "cloud_store.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace qv::cloud {

// The store on a PostgreSQL server, for a service with many users: a few connections shared by the request
// threads; per-workspace order comes from row locks, so pushes of different workspaces run side by side.
class PgCloudStore : public CloudStore {
public:
    // `conninfo`: a libpq connection string or URI. Creates the tables when missing. Throws on failure.
    explicit PgCloudStore(const std::string& conninfo, int connections = 4);
    ~PgCloudStore() override;
    PgCloudStore(const PgCloudStore&) = delete;
    PgCloudStore& operator=(const PgCloudStore&) = delete;

    static bool isConnectionString(const std::string& store);

#define QV_CLOUD_STORE_OPERATION(result, name, parameters) result name parameters override;
#include "cloud_store_operations.inc"
#undef QV_CLOUD_STORE_OPERATION

    class Session;

private:
    template <typename F>
    auto withSession(F&& work, bool transaction = true);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<pg_conn*> idle_;
    std::vector<pg_conn*> all_;
};

}  // namespace qv::cloud
