#pragma once

#include "cloud_store.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::cloud {

class ObjectFiles;

// The store on a PostgreSQL server, for a service with many users: a pool of connections shared by the request
// threads, each with its statements prepared; per-workspace order comes from row locks, so pushes of different
// workspaces run side by side. The service keeps nothing of its own in memory, so any number of instances can
// serve one database; snapshot objects are files in `objectDir`, which they then share.
class PgCloudStore : public CloudStore {
public:
    // `conninfo`: a libpq connection string or URI. Creates the tables when missing. Throws on failure
    // (StoreUnavailable when the server cannot be reached). `objectDir` empty: a temporary directory, removed with
    // the store (tests).
    explicit PgCloudStore(const std::string& conninfo, int connections = 4, const std::string& objectDir = "");
    ~PgCloudStore() override;
    PgCloudStore(const PgCloudStore&) = delete;
    PgCloudStore& operator=(const PgCloudStore&) = delete;

    static bool isConnectionString(const std::string& store);

#define QV_CLOUD_STORE_OPERATION(result, name, parameters) result name parameters override;
#include "cloud_store_operations.inc"
#undef QV_CLOUD_STORE_OPERATION

    class Session;
    class Connection;

private:
    template <typename F>
    auto withSession(F&& work, bool transaction = true);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Connection*> idle_;
    std::vector<std::unique_ptr<Connection>> all_;
    std::unique_ptr<ObjectFiles> objects_;
};

}  // namespace qv::cloud
