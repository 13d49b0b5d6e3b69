/*
 * Queues operations that work on the whole live database and runs them on one worker thread. A
 * public method wraps an Impl method in exclusive(), which posts it and at once returns a future
 * for its outcome. An operation that replaces the file settles its keys first, closes the live
 * instance, does the file work, then opens a new instance and swaps it in before asking for a
 * rebuild. Inspection and the handling of local backups go past the queue.
 */
#include "core/database/maintenance/database_maintenance_controller.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/executor.h"
#include "core/database/maintenance/database_maintenance_exception.h"

#include <QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::db {

namespace {

const char* const kMissingKey = "数据库已加密，但本机缺少密钥。";

// File work reports its failure as a maintenance error carrying the error's text.
template <class Fn>
auto fileWork(Fn&& fn) {
    try {
        return fn();
    } catch (const DatabaseMaintenanceException&) {
        // Rethrown as it is, so that a subtype such as NotADatabaseImageException reaches the
        // future; the handler below would flatten it to the base type.
        throw;
    } catch (const std::exception& e) {
        throw DatabaseMaintenanceException(e.what());
    }
}

}  // namespace

// Shared by the controller, the worker thread and the queued operations, so it outlives the
// controller for as long as work remains.
struct DatabaseMaintenanceController::Impl : std::enable_shared_from_this<Impl> {
    std::shared_ptr<DatabaseMaintenanceHost> host;
    std::shared_ptr<DatabaseEncryptionKeyService> keys;
    std::shared_ptr<ProjectionRebuildRequest> rebuilder;

    // Guards queue, worker and stopping. The three pointers above are set in the controller's
    // constructor, before anything can be posted.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::thread worker;
    bool stopping = false;

    // Runs queued operations strictly one after another; after the controller goes, the rest still runs.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(task));
            // The first post starts the thread. Doing it under the lock keeps two callers from
            // both starting one.
            if (!worker.joinable()) worker = std::thread([self = shared_from_this()] { self->loop(); });
        }
        cv.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || !queue.empty(); });
                // An empty queue gets past the wait only when stopping is set. With two operations
                // still queued at that moment, both run and the third pass returns.
                if (queue.empty()) return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without the lock, so further operations can be posted meanwhile.
            task();
        }
    }

    std::string livePath() { return databasePath(host->databaseName(), host->rootDirectory()); }

    // The key the live file needs now, decided by the file's header: nullopt for a plaintext or
    // missing file, the stored key for an encrypted one. Throws when the file is encrypted and no
    // key is stored, so callers use it before they close anything.
    std::optional<std::string> effectiveKey() {
        const bool encrypted = databaseFileStateAt(livePath()) == DatabaseFileState::encrypted;
        const auto stored = keys->readKey().result();
        if (!encrypted) return std::nullopt;
        if (!stored) throw DatabaseMaintenanceException(kMissingKey);
        return stored;
    }

    // A failed open is rethrown by the wait, so the swap happens only with an instance that has
    // already answered a query.
    void openAndSwap(const std::optional<std::string>& key) {
        auto db = host->createDatabase(key);
        // Opens the file and brings its schema up to date before any reader sees it.
        db->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
        host->swapDatabase(std::move(db));
    }

    // Tries `next` first, because the converted file may already be in place when the failure
    // comes, then `before` for a file that was left as it was. Its own errors are swallowed so
    // that the caller can rethrow the first one.
    void reopenAfterFailure(const std::optional<std::string>& before, const std::optional<std::string>& next) {
        try {
            openAndSwap(next);
        } catch (...) {
            try {
                openAndSwap(before);
            } catch (...) {  // the holder keeps the closed instance; a later operation may open again
            }
        }
    }

    void rebuild() {
        if (rebuilder) rebuilder->rebuildAll().waitForFinished();
    }

    // Waits until the close is done, because the file work that follows renames another file over
    // the live path.
    void closeLive() {
        if (auto live = host->liveDatabase()) live->close().waitForFinished();
    }

    DatabaseOperationResult changeEncryption(bool enabled) {
        const std::string name = host->databaseName();
        const auto current = effectiveKey();
        // Already in the wanted state: returns before the key store, the files or the live
        // instance are touched.
        if (enabled == current.has_value()) return {enabled, std::nullopt};
        std::optional<std::string> next;
        // Must come before closeLive(): when the key is refused, the live database is still open
        // and unchanged.
        if (enabled) next = keys->ensureKey().result();
        const std::string root = host->rootDirectory();
        closeLive();
        try {
            fileWork([&] { convertDatabaseEncryption(current, name, next, root); });
            openAndSwap(next);
        } catch (...) {
            reopenAfterFailure(current, next);
            throw;
        }
        // The new database is live: a failure from here on is only reported, never followed by a second
        // open beside it.
        keys->setEnabled(enabled).waitForFinished();
        rebuild();
        return {enabled, std::nullopt};
    }

    DatabaseOperationResult restore(const QByteArray& bytes) {
        const std::string name = host->databaseName();
        const auto current = effectiveKey();
        // Differs from `current` when the live file is plain but a key is stored. An encrypted
        // backup can then still be opened with `stored`, and is re-keyed to plain before it is
        // installed.
        const auto stored = keys->readKey().result();
        const std::string root = host->rootDirectory();
        closeLive();
        std::string copy;
        try {
            copy = fileWork([&] { return restoreSqliteDatabase(bytes, current, name, root, stored); });
            // The restored file has been brought under the live file's key, so a restore leaves
            // the encryption state as it was.
            openAndSwap(current);
        } catch (...) {
            reopenAfterFailure(current, current);
            throw;
        }
        rebuild();
        return {current.has_value(), copy};
    }

    // Leaves the live instance open: the image is made through a connection of its own, and it is
    // plaintext even when the live file is encrypted.
    QByteArray exportImage() {
        const std::string name = host->databaseName();
        const auto current = effectiveKey();
        const std::string root = host->rootDirectory();
        return fileWork([&] { return exportPortableDatabaseImage(current, name, root); });
    }

    template <class T>
    QFuture<T> exclusive(std::function<T()> action) {
        // Held by shared_ptr because std::function needs a copyable callable and QPromise can only
        // be moved.
        auto promise = std::make_shared<QPromise<T>>();
        auto future = promise->future();
        promise->start();
        post([self = shared_from_this(), promise, action = std::move(action)] {
            self->host->setInProgress(true);
            try {
                T value = action();
                // Cleared before the result is published, so whoever waits on the future finds the
                // flag already down.
                self->host->setInProgress(false);
                promise->addResult(std::move(value));
            } catch (...) {
                self->host->setInProgress(false);
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }
};

DatabaseMaintenanceController::DatabaseMaintenanceController(std::shared_ptr<DatabaseMaintenanceHost> host,
                                                             std::shared_ptr<DatabaseEncryptionKeyService> keys,
                                                             std::shared_ptr<ProjectionRebuildRequest> rebuild)
    : impl_(std::make_shared<Impl>()) {
    impl_->host = std::move(host);
    impl_->keys = std::move(keys);
    impl_->rebuilder = std::move(rebuild);
}

DatabaseMaintenanceController::~DatabaseMaintenanceController() {
    std::thread worker;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Moved out because the last reference to Impl may be dropped on the worker itself, and
        // destroying a joinable std::thread ends the program.
        worker = std::move(impl_->worker);
    }
    impl_->cv.notify_all();
    // An operation may be waiting for this thread (a swap); it finishes on its own.
    if (worker.joinable()) worker.detach();
}

QFuture<DatabaseOperationResult> DatabaseMaintenanceController::setEncryptionEnabled(bool enabled) {
    auto impl = impl_;
    return impl_->exclusive<DatabaseOperationResult>([impl, enabled] { return impl->changeEncryption(enabled); });
}

QFuture<DatabaseOperationResult> DatabaseMaintenanceController::restoreSqlite(QByteArray bytes) {
    auto impl = impl_;
    return impl_->exclusive<DatabaseOperationResult>([impl, bytes = std::move(bytes)] { return impl->restore(bytes); });
}

QFuture<QByteArray> DatabaseMaintenanceController::exportPortableImage() {
    auto impl = impl_;
    return impl_->exclusive<QByteArray>([impl] { return impl->exportImage(); });
}

QFuture<SqliteBackupPreview> DatabaseMaintenanceController::inspectSqlite(QByteArray bytes) {
    auto impl = impl_;
    // The inspection runs in whichever thread completes the key read, or in the caller's if the
    // key is already there. Errors reach the future unwrapped, since fileWork is not used here.
    return impl_->keys->readKey().then(
        QtFuture::Launch::Sync, [impl, bytes = std::move(bytes)](const std::optional<std::string>& key) {
            return inspectSqliteBackup(bytes, impl->host->databaseName(), key, impl->host->rootDirectory());
        });
}

std::vector<DatabaseBackupInfo> DatabaseMaintenanceController::localBackups() {
    return listLocalBackups(impl_->host->databaseName(), impl_->host->rootDirectory());
}

void DatabaseMaintenanceController::deleteLocalBackup(const std::string& path) {
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    db::deleteLocalBackup(path, impl_->host->rootDirectory());
}

bool DatabaseMaintenanceController::isEncryptionEnabled() {
    return databaseFileStateAt(impl_->livePath()) == DatabaseFileState::encrypted;
}

}  // namespace qv::db
