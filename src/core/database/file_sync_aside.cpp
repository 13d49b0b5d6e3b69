#include "core/database/file_sync_aside.h"

#include "core/database/connection.h"
#include "core/database/executor.h"

#include <sqlite3.h>

#include <system_error>

namespace qv::db {

FileSyncAside::FileSyncAside(Executor& ex) {
    sqlite3* db = ex.conn_.handle();
    sqlite3_file* file = nullptr;
    if (db && sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods)
        file_ = file;
}

FileSyncAside::~FileSyncAside() {
    join();
}

void FileSyncAside::start() {
    if (!file_ || running_.load()) return;
    join();
    running_.store(true);
    // A failed sync here, or none for want of a thread, costs nothing: the commit syncs the file again and
    // reports its own failure.
    try {
        thread_ = std::thread([this] {
            file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL);
            running_.store(false);
        });
    } catch (const std::system_error&) {
        running_.store(false);
    }
}

void FileSyncAside::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace qv::db
