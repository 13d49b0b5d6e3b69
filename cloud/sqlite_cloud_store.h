#pragma once

#include "cloud_store.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace qv::cloud {

class ObjectFiles;

// The store in one SQLite file (WAL), its snapshot objects in files beside it ("<file>-objects"). Writes go one at
// a time through one connection, each a short transaction; reads run side by side, each on a connection of its
// own taken from a small pool. A store in memory (":memory:") has the one connection for both.
class SqliteCloudStore : public CloudStore {
public:
    // Opens or creates the file. Throws on failure. A call that finds the file busy longer than `busyTimeoutMs`
    // (another process writing) throws StoreUnavailable.
    explicit SqliteCloudStore(const std::string& path, int busyTimeoutMs = 5000);
    ~SqliteCloudStore() override;
    SqliteCloudStore(const SqliteCloudStore&) = delete;
    SqliteCloudStore& operator=(const SqliteCloudStore&) = delete;

#define QV_CLOUD_STORE_OPERATION(result, name, parameters) result name parameters override;
#include "cloud_store_operations.inc"
#undef QV_CLOUD_STORE_OPERATION

    class Connection;

private:
    std::unique_ptr<Connection> open() const;
    void migrate();
    void startCheckpoints();
    void stopCheckpoints();
    static int onWalCommit(void* self, sqlite3* db, const char* name, int pages);
    template <typename F>
    auto write(F&& work);
    template <typename F>
    auto read(F&& work);

    std::string path_;
    int busyTimeoutMs_;
    bool shared_ = false;  // a file: readers get connections of their own
    std::unique_ptr<ObjectFiles> objects_;
    std::mutex writeMutex_;
    std::unique_ptr<Connection> writer_;
    std::mutex readMutex_;
    std::vector<std::unique_ptr<Connection>> readers_;
    // A file's checkpoints run on a thread of their own, so that no write waits for one (see startCheckpoints).
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool checkpointDue_ = false;
    bool checkpointsStopping_ = false;
    std::thread checkpointer_;
};

}  // namespace qv::cloud
