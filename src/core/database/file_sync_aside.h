#pragma once

#include <atomic>
#include <thread>

struct sqlite3_file;

namespace qv::db {

class Executor;

// Inside a long write transaction: brings the disk copy of the database file up to what the transaction has
// written to it so far (the pages the page cache let go of), on a thread of its own while the caller writes
// on, so that the commit's sync finds less left to write. It only syncs what is already in the file, which
// the system may write out at any moment anyway. Make it inside the transaction: it is joined when it goes,
// which must be before the commit or the rollback.
class FileSyncAside {
public:
    explicit FileSyncAside(Executor& ex);
    ~FileSyncAside();
    FileSyncAside(const FileSyncAside&) = delete;
    FileSyncAside& operator=(const FileSyncAside&) = delete;

    // Starts a sync, unless one is still running (the next one would wait for it) or the database has no
    // file of its own.
    void start();
    // Waits for the running sync, if any.
    void join();

private:
    sqlite3_file* file_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace qv::db
