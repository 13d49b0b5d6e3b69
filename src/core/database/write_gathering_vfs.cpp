#include "core/database/write_gathering_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qv::db {

namespace {

// Large enough that a commit's runs of pages and a journal's records go in a few calls each, and below the
// 128 KiB that the default layer passes to one system call (it fails a larger write whose size is a multiple
// of that).
constexpr int kGatherBytes = 124 * 1024;

// A journal grows all through its transaction and is synced at the commit, which waits for every byte written
// since the last sync to reach the disk. Synced aside every so many bytes, on a thread of its own while
// the transaction goes on, it leaves the commit's sync little to wait for.
constexpr std::int64_t kJournalSyncBytes = 2 << 20;

// What SQLite sees, followed in the same allocation by the default layer's file.
struct GatheringFile {
    sqlite3_file base{};
    sqlite3_file* real = nullptr;
    bool gathers = false;  // database and journal files; the others go straight through
    char* buffer = nullptr;
    sqlite3_int64 start = 0;
    int held = 0;
    sqlite3_int64 lastEnd = -1;  // where the last write to the file ended
    // A journal's own descriptor for the syncs aside (a journal carries no locks, which closing a second
    // descriptor of a file would drop); -1 for other files.
    int syncFd = -1;
    std::int64_t unsynced = 0;
    std::thread syncer;
    std::atomic<bool> syncing{false};
    std::string name;  // of a database or journal file
};

constexpr std::size_t kRealOffset = (sizeof(GatheringFile) + 15) & ~std::size_t{15};

sqlite3_vfs* gBase = nullptr;
sqlite3_vfs gVfs;

// One file at most holds writes at a time, so that every file sees its writes in the order they were issued
// among the writes to all files. The lock also covers FileSyncAside, which syncs a database file from a
// thread of its own while the database thread writes on.
std::mutex gMutex;
GatheringFile* gPending = nullptr;

// The sync descriptors of closed journals, by name, kept until the journal is deleted: closed then on a thread
// of their own, the last descriptor of the unlinked file frees its pages and blocks there, not in the delete
// that ends the commit. Under gMutex; a journal that is kept gives its descriptor up when it is opened again or
// its database closes.
// Never destroyed: a database that closes while the program exits still reaches it.
std::vector<std::pair<std::string, int>>& gClosing = *new std::vector<std::pair<std::string, int>>();
constexpr std::size_t kMostClosing = 8;

// The kept descriptors of the journal `name`, taken from the list. Under gMutex.
std::vector<int> takeClosing(const std::string& name) {
    std::vector<int> fds;
    for (auto it = gClosing.begin(); it != gClosing.end();) {
        if (it->first == name) {
            fds.push_back(it->second);
            it = gClosing.erase(it);
        } else {
            ++it;
        }
    }
    return fds;
}

void closeAll(const std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
}

// SQLite calls these from C: nothing may leave them as an exception. Without room to keep a descriptor, it is
// closed at once.
void keepUntilDeleted(GatheringFile* f) {
    try {
        const std::lock_guard lock(gMutex);
        if (gClosing.size() >= kMostClosing) {
            ::close(gClosing.front().second);
            gClosing.erase(gClosing.begin());
        }
        gClosing.emplace_back(std::move(f->name), f->syncFd);
    } catch (...) {
        ::close(f->syncFd);
    }
}

void closeKept(const std::string& name) {
    try {
        const std::lock_guard lock(gMutex);
        closeAll(takeClosing(name));
    } catch (...) {
    }
}

void closeKeptAside(const char* name) {
    try {
        std::vector<int> fds;
        {
            const std::lock_guard lock(gMutex);
            fds = takeClosing(name);
        }
        if (fds.empty()) return;
        try {
            std::thread([fds] { closeAll(fds); }).detach();
        } catch (...) {
            closeAll(fds);
        }
    } catch (...) {
    }
}

GatheringFile* asGathering(sqlite3_file* file) {
    return reinterpret_cast<GatheringFile*>(file);
}

// Syncing more often than SQLite asks only makes its bytes durable sooner, which the system may do at any
// moment anyway; what SQLite's own syncs promise stays as it was. A failure here costs nothing: the commit's
// sync reports its own.
void wrote(GatheringFile* f, int amount) {
    if (f->syncFd < 0) return;
    f->unsynced += amount;
    if (f->unsynced < kJournalSyncBytes || f->syncing.load()) return;
    if (f->syncer.joinable()) f->syncer.join();
    f->unsynced = 0;
    f->syncing.store(true);
    try {
        f->syncer = std::thread([f] {
            ::fdatasync(f->syncFd);
            f->syncing.store(false);
        });
    } catch (...) {
        f->syncing.store(false);
    }
}

// The held writes go to the file. A failure keeps them held: the next operation that needs them tries again
// and fails in turn, so that no sync can report them stored. Under gMutex.
int flushPending() {
    GatheringFile* f = gPending;
    if (!f) return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->buffer, f->held, f->start);
    if (rc != SQLITE_OK) return rc;
    wrote(f, f->held);
    f->held = 0;
    gPending = nullptr;
    return SQLITE_OK;
}

// Before any operation that is not a plain read: every write issued before it is in its file.
int flushAll() {
    const std::lock_guard lock(gMutex);
    return flushPending();
}

// Before a read of the file: its own writes are in it.
int flushOwn(GatheringFile* f) {
    const std::lock_guard lock(gMutex);
    return gPending == f ? flushPending() : SQLITE_OK;
}

int gatherClose(sqlite3_file* file) {
    GatheringFile* f = asGathering(file);
    int rc = SQLITE_OK;
    {
        const std::lock_guard lock(gMutex);
        if (gPending == f) {
            rc = flushPending();
            gPending = nullptr;  // a file that goes keeps nothing held, written or not
        }
    }
    const int closed = f->real->pMethods->xClose(f->real);
    if (f->syncer.joinable()) f->syncer.join();
    if (f->syncFd >= 0) {
        keepUntilDeleted(f);
    } else if (!f->name.empty()) {
        try {
            closeKept(f->name + "-journal");
        } catch (...) {
        }
    }
    delete[] f->buffer;
    f->~GatheringFile();
    return rc != SQLITE_OK ? rc : closed;
}

int gatherRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushOwn(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int gatherWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringFile* f = asGathering(file);
    const std::lock_guard lock(gMutex);
    if (f->gathers && gPending == f && offset == f->start + f->held && f->held + amount <= kGatherBytes) {
        std::memcpy(f->buffer + f->held, data, static_cast<std::size_t>(amount));
        f->held += amount;
        f->lastEnd = offset + amount;
        return SQLITE_OK;
    }
    if (const int rc = flushPending(); rc != SQLITE_OK) return rc;
    // Held only where the write continues the one before: a page spilled on its own goes out as it came,
    // without a copy.
    const bool continues = offset == f->lastEnd;
    f->lastEnd = -1;
    if (f->gathers && continues && amount < kGatherBytes) {
        if (!f->buffer) f->buffer = new (std::nothrow) char[kGatherBytes];
        if (f->buffer) {
            std::memcpy(f->buffer, data, static_cast<std::size_t>(amount));
            f->start = offset;
            f->held = amount;
            f->lastEnd = offset + amount;
            gPending = f;
            return SQLITE_OK;
        }
    }
    const int rc = f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (rc == SQLITE_OK) {
        f->lastEnd = offset + amount;
        wrote(f, amount);
    }
    return rc;
}

int gatherTruncate(sqlite3_file* file, sqlite3_int64 size) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int gatherSync(sqlite3_file* file, int flags) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int gatherFileSize(sqlite3_file* file, sqlite3_int64* size) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushOwn(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int gatherLock(sqlite3_file* file, int level) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xLock(f->real, level);
}

// Held writes that cannot go out keep the lock: no other process reads the file without them.
int gatherUnlock(sqlite3_file* file, int level) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xUnlock(f->real, level);
}

int gatherCheckReservedLock(sqlite3_file* file, int* out) {
    GatheringFile* f = asGathering(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int gatherFileControl(sqlite3_file* file, int op, void* arg) {
    GatheringFile* f = asGathering(file);
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int gatherSectorSize(sqlite3_file* file) {
    GatheringFile* f = asGathering(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int gatherDeviceCharacteristics(sqlite3_file* file) {
    GatheringFile* f = asGathering(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int gatherShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    GatheringFile* f = asGathering(file);
    if (f->real->pMethods->iVersion < 2 || !f->real->pMethods->xShmMap) return SQLITE_IOERR_SHMMAP;
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int gatherShmLock(sqlite3_file* file, int offset, int n, int flags) {
    GatheringFile* f = asGathering(file);
    if (f->real->pMethods->iVersion < 2 || !f->real->pMethods->xShmLock) return SQLITE_IOERR_SHMLOCK;
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void gatherShmBarrier(sqlite3_file* file) {
    GatheringFile* f = asGathering(file);
    if (f->real->pMethods->iVersion >= 2 && f->real->pMethods->xShmBarrier)
        f->real->pMethods->xShmBarrier(f->real);
}

int gatherShmUnmap(sqlite3_file* file, int deleteFlag) {
    GatheringFile* f = asGathering(file);
    if (f->real->pMethods->iVersion < 2 || !f->real->pMethods->xShmUnmap) return SQLITE_OK;
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// A mapped page is read without asking: the file's writes go first.
int gatherFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    GatheringFile* f = asGathering(file);
    *out = nullptr;
    if (f->real->pMethods->iVersion < 3 || !f->real->pMethods->xFetch) return SQLITE_OK;
    if (const int rc = flushOwn(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int gatherUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    GatheringFile* f = asGathering(file);
    if (f->real->pMethods->iVersion < 3 || !f->real->pMethods->xUnfetch) return SQLITE_OK;
    return f->real->pMethods->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods gMethods = {
    3,
    gatherClose,
    gatherRead,
    gatherWrite,
    gatherTruncate,
    gatherSync,
    gatherFileSize,
    gatherLock,
    gatherUnlock,
    gatherCheckReservedLock,
    gatherFileControl,
    gatherSectorSize,
    gatherDeviceCharacteristics,
    gatherShmMap,
    gatherShmLock,
    gatherShmBarrier,
    gatherShmUnmap,
    gatherFetch,
    gatherUnfetch,
};

int gatherOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    auto* f = new (file) GatheringFile{};
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    const int rc = gBase->xOpen(gBase, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->~GatheringFile();
        file->pMethods = nullptr;
        return rc;
    }
    f->gathers = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) && name) {
        try {
            f->name = name;
        } catch (...) {
            f->name.clear();
        }
    }
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && !f->name.empty()) {
        closeKept(f->name);
        f->syncFd = ::open(name, O_RDONLY | O_CLOEXEC);
    }
    file->pMethods = &gMethods;
    return SQLITE_OK;
}

// Removing a journal is what ends a commit: the writes before it are in their files first.
int gatherDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (const int rc = flushAll(); rc != SQLITE_OK) return rc;
    const int rc = gBase->xDelete(gBase, name, syncDir);
    if (name) closeKeptAside(name);
    return rc;
}

}  // namespace

void installWriteGatheringVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        gBase = sqlite3_vfs_find(nullptr);
        if (!gBase) return;
        // The rest of the default layer's methods ignore which layer they are called through.
        gVfs = *gBase;
        gVfs.pNext = nullptr;
        gVfs.zName = "qv-gather";
        gVfs.szOsFile = static_cast<int>(kRealOffset) + gBase->szOsFile;
        gVfs.xOpen = gatherOpen;
        gVfs.xDelete = gatherDelete;
        sqlite3_vfs_register(&gVfs, 1);
    });
}

}  // namespace qv::db
