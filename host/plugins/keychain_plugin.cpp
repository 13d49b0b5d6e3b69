// The keychain channel: the desktop secret store through QtKeychain, whose jobs run and answer on
// the keychain's own thread. Where this machine has no secret store, secrets live in memory for the run, or in a 0600
// file when the user opted in with QUENVALE_INSECURE_FILE_KEYCHAIN=1.
#include "plugins.h"
#include "plugins/keychain_store.h"

#include "core/files/owner_only_files.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <system_error>
#include <vector>

namespace qv::host {

// Our own notices go out under a "quenvale." category, which App's message handler logs at their level
// instead of as toolkit errors.
Q_LOGGING_CATEGORY(lcKeychain, "quenvale.keychain")

using json = nlohmann::json;

// A missing key is an answer without a value, not an error. The callback runs before this method
// returns, which is the case KeychainStore::pump() has to allow for.
void MemorySecretBackend::read(const std::string& key, ReadDone done) {
    auto it = values_.find(key);
    done(it == values_.end() ? std::nullopt : std::optional(it->second), nullptr);
}

void MemorySecretBackend::write(const std::string& key, const std::string& value, Done done) {
    // The whole map is copied so that a failing persist() can be undone: the caller gets the
    // error, and later reads still see the old value. The success callback stands outside the try,
    // so an exception from it is not taken for a failed write.
    auto before = values_;
    values_[key] = value;
    try {
        persist();
    } catch (...) {
        values_ = std::move(before);
        return done(std::current_exception());
    }
    done(nullptr);
}

void MemorySecretBackend::remove(const std::string& key, Done done) {
    auto before = values_;
    // Erasing an absent key changes nothing and still succeeds.
    values_.erase(key);
    try {
        persist();
    } catch (...) {
        values_ = std::move(before);
        return done(std::current_exception());
    }
    done(nullptr);
}

FileSecretBackend::FileSecretBackend(QString path) : path_(std::move(path)) {
    QFile f(path_);
    if (f.open(QIODevice::ReadOnly)) {
        // With exceptions turned off, malformed text yields a discarded value that is not an
        // object, so the map starts empty, just as with a missing file. Members that are not
        // strings are skipped.
        auto doc = json::parse(f.readAll().toStdString(), nullptr, false);
        if (doc.is_object())
            for (auto& [k, v] : doc.items())
                if (v.is_string()) values_[k] = v.get<std::string>();
    }
}

void FileSecretBackend::persist() {
    try {
        createOwnerOnlyDirectories(QFileInfo(path_).absolutePath().toStdString());
    } catch (const std::system_error&) {
        throw ChannelException("keychain_error", "Cannot create the key file's directory");
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure part-way
    // leaves the previous key file as it was.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) throw ChannelException("keychain_error", "Cannot write the key file");
    // Restrict before any secret is written.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no check here: QSaveFile remembers a write error and commit() then returns
    // false.
    f.write(QByteArray::fromStdString(json(values_).dump()));
    if (!f.commit()) throw ChannelException("keychain_error", "Cannot write the key file");
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {

constexpr const char* kService = "Quenvale";

// Each operation starts one QtKeychain job and reports through its callback later. Jobs and timers
// both depend on the event loop of the calling thread, so this class must be used on a thread that
// runs one.
class SystemSecretBackend : public SecretBackend {
public:
    explicit SystemSecretBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    void read(const std::string& key, ReadDone done) override {
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(QString::fromStdString(key));
        run(job, [job, done](std::exception_ptr error) {
            // The time-out comes first because the job is then still running and its own error
            // says nothing yet. After that, EntryNotFound is told apart from real failures and
            // becomes an empty answer.
            if (error) return done(std::nullopt, error);
            if (job->error() == QKeychain::EntryNotFound) return done(std::nullopt, nullptr);
            if (auto failure = errorOf(*job)) return done(std::nullopt, failure);
            done(job->textData().toStdString(), nullptr);
        });
    }
    void write(const std::string& key, const std::string& value, Done done) override {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setKey(QString::fromStdString(key));
        job->setTextData(QString::fromStdString(value));
        run(job, [job, done](std::exception_ptr error) { done(error ? error : errorOf(*job)); });
    }
    void remove(const std::string& key, Done done) override {
        auto* job = new QKeychain::DeletePasswordJob(kService);
        job->setKey(QString::fromStdString(key));
        run(job, [job, done](std::exception_ptr error) {
            // Deleting what is not there counts as done, which lets a deletion that broke off
            // half-way be repeated.
            if (!error && job->error() == QKeychain::EntryNotFound) return done(nullptr);
            done(error ? error : errorOf(*job));
        });
    }

private:
    // Starts the job; `finish` runs once, with the job's outcome or a time-out error. The job deletes
    // itself when it finishes, even after a time-out.
    void run(QKeychain::Job* job, std::function<void(std::exception_ptr)> finish) {
        // Both callbacks share this flag, and exchange() returns its old value, so whichever comes
        // first runs `finish` and the other returns. If the timer fires and the job answers a
        // second later, that answer is dropped.
        auto settled = std::make_shared<bool>(false);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [settled, finish](QKeychain::Job*) {
            if (std::exchange(*settled, true)) return;
            finish(nullptr);
        });
        // Copied out so that the timer callback does not need `this`: the backend may be replaced
        // while a job is under way.
        const auto ms = timeout_.count();
        // The job is the timer's context object: once it has deleted itself the timer callback can
        // no longer run, so `finish` never touches a deleted job.
        QTimer::singleShot(timeout_, job, [settled, finish, ms] {
            if (std::exchange(*settled, true)) return;
            finish(std::make_exception_ptr(ChannelException(
                "keychain_timeout", "The secret store did not answer within " + std::to_string(ms) + " ms")));
        });
        job->start();
    }
    // Unavailable is kept apart from other failures because KeychainStore::start() changes to the
    // fallback on that type alone; a locked store or a refused request must surface as an error.
    static std::exception_ptr errorOf(QKeychain::Job& job) {
        switch (job.error()) {
        case QKeychain::NoError:
            return nullptr;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return std::make_exception_ptr(Unavailable());
        default:
            return std::make_exception_ptr(ChannelException("keychain_error", job.errorString().toStdString()));
        }
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretBackend> makeSystemSecretBackend(std::chrono::milliseconds timeout) {
    // The desktop secret stores are reached over the session bus: without one there is none.
    if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
    // A bus connection does not prove that a secret store answers on it; that shows only when the
    // first job reports back.
    return std::make_unique<SystemSecretBackend>(timeout);
}

std::unique_ptr<SecretBackend> makeFallbackSecretBackend() {
    // Only the exact value "1" selects the file; "true", for instance, still gives the memory
    // store.
    if (qEnvironmentVariable("QUENVALE_INSECURE_FILE_KEYCHAIN") == "1") {
        QString dir = qEnvironmentVariable("QUENVALE_DATA_DIR");
        if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return std::make_unique<FileSecretBackend>(QDir(dir).filePath("keychain.json"));
    }
    return std::make_unique<MemorySecretBackend>();
}

// ---- KeychainStore ----

struct KeychainStore::Pending {
    // The work and the promise it settles travel together. They are held through a shared_ptr
    // because QPromise cannot be copied, while the std::function callbacks that capture them must
    // be copyable.
    Task task;
    QPromise<json> promise;
};

std::shared_ptr<KeychainStore> KeychainStore::create(Factory primary, Factory fallback) {
    // The store has to be owned by a shared_ptr from the start, since start() relies on
    // weak_from_this().
    return std::shared_ptr<KeychainStore>(new KeychainStore(std::move(primary), std::move(fallback)));
}

KeychainStore::KeychainStore(Factory primary, Factory fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

SecretBackend& KeychainStore::backend() {
    // The backend is made on first use, on the thread that handles the first call. A null from the
    // primary factory means there is no store; the fallback factory must not return null, as its
    // result is dereferenced.
    if (!backend_) backend_ = primary_();
    if (!backend_) useFallback();
    return *backend_;
}

void KeychainStore::useFallback() {
    fellBack_ = true;
    // This can destroy the system backend while one of its job callbacks is still on the stack.
    // That works because those callbacks hold the job and their own copies, not the backend; keep
    // it so when changing run().
    backend_ = fallback_();
    qCWarning(lcKeychain, "%s",
              backend_->keepsSecretsAfterExit()
                  ? "No desktop secret store; secrets are kept in an owner-only file"
                  : "No desktop secret store; secrets are kept for this run only, and database encryption "
                    "cannot be turned on");
}

QFuture<json> KeychainStore::handle(const std::string& method, const json& args) {
    // Errors in the arguments travel through the returned future like any other failure, and such
    // a call never enters the queue. Valid arguments are copied into the task, so the caller's
    // references need not outlive this call.
    auto pending = std::make_shared<Pending>();
    pending->promise.start();
    auto future = pending->promise.future();
    try {
        pending->task = taskFor(method, args);
    } catch (...) {
        pending->promise.setException(std::current_exception());
        pending->promise.finish();
        return future;
    }
    enqueue(std::move(pending));
    return future;
}

void KeychainStore::enqueue(std::shared_ptr<Pending> pending) {
    queue_.push_back(std::move(pending));
    pump();
}

// Starts the next call once the one before has answered. Backends that answer at once finish
// inside start(): the loop goes on instead of recursing.
void KeychainStore::pump() {
    // A backend that answers at once calls back here from inside start(). That inner call returns,
    // and the outer loop finds busy_ cleared and takes the next entry. With a slow backend the
    // loop ends while busy_ is set, and the later answer calls pump() again.
    if (pumping_) return;
    pumping_ = true;
    while (!busy_ && !queue_.empty()) {
        auto next = std::move(queue_.front());
        queue_.pop_front();
        // One call at a time protects the index, which is read, changed and written back in
        // separate steps. If writes of "a" and "b" overlapped, both could read an empty index and
        // the later one would save only its own key.
        busy_ = true;
        start(std::move(next));
    }
    pumping_ = false;
}

void KeychainStore::start(std::shared_ptr<Pending> pending) {
    // The reply does not keep the store alive, yet the promise is settled even when the store is
    // gone, so a waiting caller still gets an answer.
    std::weak_ptr<KeychainStore> weak = weak_from_this();
    pending->task([weak, pending](json value, std::exception_ptr error) {
        auto self = weak.lock();
        if (error && self) {
            bool unavailable = false;
            try {
                // An exception_ptr can only be examined by rethrowing it.
                std::rethrow_exception(error);
            } catch (const SecretBackend::Unavailable&) {
                unavailable = true;
            } catch (...) {
            }
            // The change is allowed only before the first success. After the system store has
            // answered once, moving to an empty fallback would make the secrets saved there seem
            // to have vanished, so the call fails instead.
            if (unavailable && !self->fellBack_ && !self->answered_) {
                // This machine has no secret store: the documented stand-in, decided once.
                self->useFallback();
                // busy_ stays set during the second attempt, so queued calls keep their order.
                // Tasks must therefore be able to run twice from the beginning.
                return self->start(pending);  // the same call again, over the stand-in
            }
            if (unavailable)
                error = std::make_exception_ptr(ChannelException("keychain_error", "No secret store is available"));
        }
        // A missing key counts as an answer too, as it carries no error. A time-out does not, so a
        // later Unavailable can still lead to the fallback.
        if (!error && self && !self->fellBack_) self->answered_ = true;
        if (error)
            pending->promise.setException(error);
        else
            pending->promise.addResult(std::move(value));
        pending->promise.finish();
        // Settling comes before the queue moves on, so results appear in the order of the calls.
        if (!self) return;
        self->busy_ = false;
        self->pump();
    });
}

// The index is a secret of its own that holds the stored key names as a JSON array. A missing or
// malformed index gives an empty set without an error; on an error the set is empty as well, so
// callers check the error first.
void KeychainStore::readIndex(std::function<void(std::set<std::string>, std::exception_ptr)> done) {
    backend().read(kIndexKey, [done](std::optional<std::string> text, std::exception_ptr error) {
        std::set<std::string> keys;
        if (text) {
            auto doc = json::parse(*text, nullptr, false);
            if (doc.is_array())
                for (const auto& k : doc)
                    if (k.is_string()) keys.insert(k.get<std::string>());
        }
        done(std::move(keys), error);
    });
}

void KeychainStore::writeIndex(const std::set<std::string>& keys, SecretBackend::Done done) {
    backend().write(kIndexKey, json(keys).dump(), std::move(done));
}

namespace {

// Runs `step` for each key in turn, then `done`; the first failure ends it.
void forEachKey(std::shared_ptr<std::vector<std::string>> keys, std::size_t i,
                std::function<void(const std::string&, SecretBackend::Done)> step, SecretBackend::Done done) {
    // An empty list succeeds straight away. The list is shared because a step may answer long
    // after the caller has returned; for keys a and b, a failure at a means b is never tried.
    if (i == keys->size()) return done(nullptr);
    step((*keys)[i], [keys, i, step, done](std::exception_ptr error) {
        if (error) return done(error);
        forEachKey(keys, i + 1, step, done);
    });
}

}  // namespace

// Checks the arguments now and returns the work for later: a bad call throws here, before any
// backend is touched.
KeychainStore::Task KeychainStore::taskFor(const std::string& method, const json& args) {
    std::string key;
    if (args.is_object() && args.contains("key") && args["key"].is_string()) key = args["key"].get<std::string>();
    const bool keyless = method == "deleteAll" || method == "readAll" || method == "keepsSecretsAfterExit";
    if (!keyless && key.empty()) throw ChannelException("invalid_arguments", "Missing key");
    // The index lies beside the user's secrets under this name, so a caller allowed to write or
    // delete it could make other keys unreachable for readAll and deleteAll.
    if (key == kIndexKey) throw ChannelException("invalid_arguments", "Reserved key");
    // Tasks run later, while the store lives: `this` is safe inside them.
    if (method == "read" || method == "containsKey") {
        const bool contains = method == "containsKey";
        return [this, key, contains](Reply reply) {
            // A missing key answers null for "read" and false for "containsKey"; neither is an
            // error.
            backend().read(key, [reply, contains](std::optional<std::string> v, std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                if (contains) return reply(v.has_value(), nullptr);
                reply(v ? json(*v) : json(nullptr), nullptr);
            });
        };
    }
    if (method == "write") {
        if (!args.contains("value") || !args["value"].is_string())
            throw ChannelException("invalid_arguments", "Missing value");
        const std::string value = args["value"].get<std::string>();
        return [this, key, value](Reply reply) {
            auto writeValue = [this, key, value, reply] {
                backend().write(key, value, [reply](std::exception_ptr error) { reply(true, error); });
            };
            // The index first: a key that is written is always reachable by deleteAll.
            readIndex([this, key, reply, writeValue](std::set<std::string> index, std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                // With index ["a"], writing "a" goes straight to the value, while writing "b"
                // first saves ["a","b"]. If the value then fails to save, the index names a key
                // without a value, which readAll skips and deleteAll tolerates.
                if (!index.insert(key).second) return writeValue();
                writeIndex(index, [reply, writeValue](std::exception_ptr e) {
                    if (e) return reply(nullptr, e);
                    writeValue();
                });
            });
        };
    }
    if (method == "delete") {
        return [this, key](Reply reply) {
            // The reverse of "write": the secret goes first and its name after it. A failure in
            // between leaves a name without a secret, not a secret that no index entry leads to.
            backend().remove(key, [this, key, reply](std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                readIndex([this, key, reply](std::set<std::string> index, std::exception_ptr e) {
                    if (e) return reply(nullptr, e);
                    if (!index.erase(key)) return reply(true, nullptr);
                    writeIndex(index, [reply](std::exception_ptr w) { reply(true, w); });
                });
            });
        };
    }
    if (method == "readAll") {
        return [this](Reply reply) {
            readIndex([this, reply](std::set<std::string> index, std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                auto keys = std::make_shared<std::vector<std::string>>(index.begin(), index.end());
                auto all = std::make_shared<json>(json::object());
                forEachKey(
                    keys, 0,
                    [this, all](const std::string& k, SecretBackend::Done next) {
                        backend().read(k, [all, k, next](std::optional<std::string> v, std::exception_ptr e) {
                            // A name without a stored value is left out of the result instead of
                            // appearing as null.
                            if (v) (*all)[k] = *v;
                            next(e);
                        });
                    },
                    [all, reply](std::exception_ptr e) { reply(e ? json(nullptr) : *all, e); });
            });
        };
    }
    if (method == "keepsSecretsAfterExit") {
        // A read first: only an answer (or the lack of a store) tells which store is in use.
        return [this](Reply reply) {
            backend().read(kIndexKey, [this, reply](std::optional<std::string>, std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                // Reached only after a read without error. Had the system store been unavailable,
                // start() would have run the whole task again, so backend() here is the one that
                // answered.
                reply(backend().keepsSecretsAfterExit(), nullptr);
            });
        };
    }
    if (method == "deleteAll") {
        return [this](Reply reply) {
            readIndex([this, reply](std::set<std::string> index, std::exception_ptr error) {
                if (error) return reply(nullptr, error);
                auto keys = std::make_shared<std::vector<std::string>>(index.begin(), index.end());
                keys->push_back(kIndexKey);  // last: while any key is left, the index still names it
                // If removal fails at b in the list a, b, index, the index is still there and a
                // second deleteAll starts over; removing a again succeeds although it is already
                // gone.
                forEachKey(
                    keys, 0, [this](const std::string& k, SecretBackend::Done next) { backend().remove(k, next); },
                    [reply](std::exception_ptr e) { reply(true, e); });
            });
        };
    }
    throwNotImplemented(channels::kKeychain, method);
}

namespace {

// The keychain's own thread with its own (not nested) event loop: QtKeychain's jobs and the store
// live there, so an answer never needs the GUI thread, and a GUI-thread caller that cannot wait
// for a future may block on it, bounded by the jobs' time-out.
class KeychainThread {
public:
    KeychainThread() {
        thread_.setObjectName("keychain");
        // Work posted to this object runs on the thread it belongs to, so the move is what brings
        // the calls onto the keychain thread.
        context_->moveToThread(&thread_);
        thread_.start();
    }
    ~KeychainThread() {
        // The loop has to end and the thread be joined before the members go, so that no callback
        // is running in the store while it is destroyed.
        thread_.quit();
        thread_.wait();
    }
    QFuture<json> handle(const std::string& method, const json& args) {
        auto promise = std::make_shared<QPromise<json>>();
        promise->start();
        auto future = promise->future();
        QMetaObject::invokeMethod(
            context_.get(),
            [store = store_, method, args, promise] {
                auto settle = [promise](QFuture<json> done) {
                    try {
                        // Rethrows a stored exception, which the catch below hands to the caller's
                        // promise. A finished future with neither exception nor result was
                        // cancelled, and result() must not be called on it.
                        done.waitForFinished();
                        if (done.resultCount() == 0)
                            throw ChannelException(ChannelRegistry::kCancelled, "The keychain call was cancelled");
                        promise->addResult(done.result());
                    } catch (...) {
                        promise->setException(std::current_exception());
                    }
                    promise->finish();
                };
                // The store has no lock of its own: it is used on this thread only, and callers
                // elsewhere see just the outer promise.
                auto answer = store->handle(method, args);
                if (answer.isFinished())
                    settle(answer);
                else
                    answer.then(QtFuture::Launch::Sync, settle);
            },
            Qt::QueuedConnection);
        return future;
    }

private:
    QThread thread_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    // Only the factories are stored at this point. The first call makes the backend, so the bus
    // check and the jobs happen on the keychain thread and not where this object is built.
    std::shared_ptr<KeychainStore> store_ =
        KeychainStore::create([] { return makeSystemSecretBackend(); }, makeFallbackSecretBackend);
};

}  // namespace

void registerKeychain(ChannelRegistry& registry) {
    // The handler shares ownership, so the thread lives as long as a copy of the handler does and
    // is stopped and joined when the last one goes.
    auto keychain = std::make_shared<KeychainThread>();
    registry.registerAsyncHandler(
        channels::kKeychain,
        [keychain](const std::string& method, const json& args) { return keychain->handle(method, args); },
        /*answersOffHomeThread=*/true);
}

}  // namespace qv::host
