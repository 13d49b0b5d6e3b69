// The keychain channel's store: calls answered later and in order, the stand-in only where no
// secret store exists, errors and time-outs passed to the caller, the opt-in file store's
// permissions, and deleteAll reaching keys whose names the caller never listed.
#include "plugins/keychain_store.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace qv::host {
namespace {

using json = nlohmann::json;

// A desktop store double: answers on a later turn of the event loop, like QtKeychain's jobs, and
// fails the calls it is told to.
class LateBackend : public MemorySecretBackend {
public:
    // Shared with the test, because the backend itself moves into the store: the test keeps this
    // handle and can order a failure at any later moment.
    struct Script {
        std::exception_ptr nextFailure;  // the next call fails with this, once
        int calls = 0;
    };
    explicit LateBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool keepsSecretsAfterExit() const override { return true; }  // a desktop store

    // The key and the callback are copied into the step, since the caller's references may be gone
    // when it runs. A scripted failure answers without touching the memory store.
    void read(const std::string& key, ReadDone done) override {
        later([this, key, done](std::exception_ptr failure) {
            if (failure) return done(std::nullopt, failure);
            MemorySecretBackend::read(key, done);
        });
    }
    // A scripted failure returns before the memory store is reached, so a failed write leaves the
    // old value in place.
    void write(const std::string& key, const std::string& value, Done done) override {
        later([this, key, value, done](std::exception_ptr failure) {
            if (failure) return done(failure);
            MemorySecretBackend::write(key, value, done);
        });
    }
    void remove(const std::string& key, Done done) override {
        later([this, key, done](std::exception_ptr failure) {
            if (failure) return done(failure);
            MemorySecretBackend::remove(key, done);
        });
    }

private:
    // Takes the failure when the call is made, not when it is answered, and clears it, so exactly
    // one call fails and the next works again. The zero timer answers from the event loop of the
    // calling thread, which must therefore be running, and the backend must live until then.
    void later(std::function<void(std::exception_ptr)> step) {
        ++script_->calls;
        auto failure = std::exchange(script_->nextFailure, nullptr);
        QTimer::singleShot(0, [step, failure] { step(failure); });
    }
    std::shared_ptr<Script> script_;
};

// The answers come through this thread's event loop, so it serves events until the future is
// finished instead of just blocking on it. `result()` rethrows a stored error, so a call that
// fails unexpectedly fails the test.
json answerOf(QFuture<json> future) {
    EXPECT_TRUE(qv::testing::serveEventsUntil([&] { return future.isFinished(); }));
    return future.result();
}

// `waitForFinished()` rethrows the error stored in the future, and its code is returned. A call
// that succeeds gives "no error", which matches none of the expected codes; an exception of
// another type passes through and fails the test.
std::string errorCodeOf(QFuture<json> future) {
    EXPECT_TRUE(qv::testing::serveEventsUntil([&] { return future.isFinished(); }));
    try {
        future.waitForFinished();
    } catch (const ChannelException& e) {
        return e.code();
    }
    return "no error";
}

std::shared_ptr<KeychainStore> memoryStore() {
    return KeychainStore::create([] { return std::make_unique<MemorySecretBackend>(); },
                                 [] { return std::make_unique<MemorySecretBackend>(); });
}

class UnavailableBackend : public SecretBackend {
public:
    void read(const std::string&, ReadDone done) override {
        done(std::nullopt, std::make_exception_ptr(Unavailable()));
    }
    void write(const std::string&, const std::string&, Done done) override {
        done(std::make_exception_ptr(Unavailable()));
    }
    void remove(const std::string&, Done done) override { done(std::make_exception_ptr(Unavailable())); }
};

TEST(KeychainStore, FallsBackOnlyWhereNoSecretStoreExists) {
    auto store = KeychainStore::create([] { return std::make_unique<UnavailableBackend>(); },
                                       [] { return std::make_unique<MemorySecretBackend>(); });
    EXPECT_EQ(answerOf(store->handle("write", {{"key", "db.key"}, {"value", "abc"}})), true);
    EXPECT_EQ(answerOf(store->handle("read", {{"key", "db.key"}})), "abc");
    // A key that was never written is a null answer, not an error.
    EXPECT_EQ(answerOf(store->handle("read", {{"key", "missing"}})), nullptr);

    // No desktop store at all (no session bus): the stand-in from the start.
    auto bare = KeychainStore::create([] { return std::unique_ptr<SecretBackend>(); },
                                      [] { return std::make_unique<MemorySecretBackend>(); });
    EXPECT_EQ(answerOf(bare->handle("write", {{"key", "k"}, {"value", "v"}})), true);
    EXPECT_EQ(answerOf(bare->handle("read", {{"key", "k"}})), "v");
}

TEST(KeychainStore, TellsWhetherSecretsOutliveTheRun) {
    auto script = std::make_shared<LateBackend::Script>();
    auto desktop = KeychainStore::create([script] { return std::make_unique<LateBackend>(script); },
                                         [] { return std::make_unique<MemorySecretBackend>(); });
    EXPECT_EQ(answerOf(desktop->handle("keepsSecretsAfterExit", json::object())), true);
    // A desktop store that cannot answer now: an error, never a guess either way.
    script->nextFailure = std::make_exception_ptr(ChannelException("keychain_timeout", "no answer"));
    // The scripted failure reaches the caller, so the question really goes to the desktop store
    // and is not answered from the earlier yes.
    EXPECT_EQ(errorCodeOf(desktop->handle("keepsSecretsAfterExit", json::object())), "keychain_timeout");

    // No desktop store: the run-only stand-in says so, whether the first call is this one or another.
    auto memory = KeychainStore::create([] { return std::make_unique<UnavailableBackend>(); },
                                        [] { return std::make_unique<MemorySecretBackend>(); });
    // This question is the very first call, so the store has to find out that the desktop store is
    // missing before it answers. The next store has already switched during a write.
    EXPECT_EQ(answerOf(memory->handle("keepsSecretsAfterExit", json::object())), false);
    auto bare = KeychainStore::create([] { return std::unique_ptr<SecretBackend>(); },
                                      [] { return std::make_unique<MemorySecretBackend>(); });
    EXPECT_EQ(answerOf(bare->handle("write", {{"key", "k"}, {"value", "v"}})), true);
    EXPECT_EQ(answerOf(bare->handle("keepsSecretsAfterExit", json::object())), false);

    // The opted-in file lasts.
    qv::testing::TempDir dir;
    const QString path = QString::fromStdString(dir.file("keychain.json"));
    auto file = KeychainStore::create([] { return std::make_unique<UnavailableBackend>(); },
                                      [path] { return std::make_unique<FileSecretBackend>(path); });
    EXPECT_EQ(answerOf(file->handle("keepsSecretsAfterExit", json::object())), true);
}

// Replacing a desktop store that merely failed would make an existing key look missing. So each
// failure must reach the caller, and the stored key must still be readable afterwards.
TEST(KeychainStore, ATimeOutOrErrorIsTheCallersErrorAndNeverAnEmptyStandIn) {
    auto script = std::make_shared<LateBackend::Script>();
    int fallbacks = 0;
    auto store = KeychainStore::create([script] { return std::make_unique<LateBackend>(script); },
                                       [&fallbacks] {
                                           ++fallbacks;
                                           return std::make_unique<MemorySecretBackend>();
                                       });
    // Has to succeed before the failures are scripted: the store has now answered once, and the
    // later case of a vanished store depends on that.
    ASSERT_EQ(answerOf(store->handle("write", {{"key", "database_encryption_key"}, {"value", "k1"}})), true);

    script->nextFailure = std::make_exception_ptr(ChannelException("keychain_timeout", "no answer"));
    EXPECT_EQ(errorCodeOf(store->handle("read", {{"key", "database_encryption_key"}})), "keychain_timeout");
    script->nextFailure = std::make_exception_ptr(ChannelException("keychain_error", "locked"));
    EXPECT_EQ(errorCodeOf(store->handle("read", {{"key", "database_encryption_key"}})), "keychain_error");
    // A store that answered before and now says it is gone is an error too, not a switch.
    script->nextFailure = std::make_exception_ptr(SecretBackend::Unavailable());
    EXPECT_EQ(errorCodeOf(store->handle("read", {{"key", "database_encryption_key"}})), "keychain_error");

    // The desktop store is asked again and still has the key.
    EXPECT_EQ(answerOf(store->handle("read", {{"key", "database_encryption_key"}})), "k1");
    EXPECT_EQ(fallbacks, 0);
}

TEST(KeychainStore, CallsFromManyWorkersRunOneAfterAnotherOnTheGuiThread) {
    auto script = std::make_shared<LateBackend::Script>();
    ChannelRegistry registry;
    auto store = KeychainStore::create([script] { return std::make_unique<LateBackend>(script); },
                                       [] { return std::make_unique<MemorySecretBackend>(); });
    // The handler holds its own shared pointer, so the store lives as long as the registration
    // does.
    registry.registerAsyncHandler(channels::kKeychain, [store](const std::string& method, const json& args) {
        return store->handle(method, args);
    });
    constexpr int kWorkers = 8;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] {
            const std::string key = "sync_root_key.ws-" + std::to_string(i);
            // Each worker writes a key of its own, from ws-0 to ws-7, so a key missing at the end
            // was lost and not overwritten. The counter goes up once the call has returned.
            registry.invoke(channels::kKeychain, "write", {{"key", key}, {"value", "v" + std::to_string(i)}});
            ++done;
        });
    }
    // Events are served before the threads are joined: the answers need this thread's event loop,
    // and joining first would leave both sides waiting for each other.
    EXPECT_TRUE(qv::testing::serveEventsUntil([&] { return done == kWorkers; }));
    for (auto& w : workers) w.join();
    // Interleaved index updates would have lost keys here.
    const json all = answerOf(store->handle("readAll", json::object()));
    // Eight writes give exactly eight entries, so the store's own index does not show up among the
    // secrets.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kWorkers)) << all.dump();
    EXPECT_EQ(answerOf(store->handle("deleteAll", json::object())), true);
    EXPECT_EQ(answerOf(store->handle("readAll", json::object())), json::object());
}

// `deleteAll` is given no names, so the store has to know every key itself. The three names share
// no prefix, and one is deleted beforehand to show that the record of keys follows single
// deletions: 3 - 1 = 2.
TEST(KeychainStore, DeleteAllReachesEveryWrittenKey) {
    auto store = memoryStore();
    for (const char* k : {"db.key", "sync.root.ws-1", "auth.tokens.user-9"})
        answerOf(store->handle("write", {{"key", k}, {"value", "secret"}}));
    answerOf(store->handle("delete", {{"key", "db.key"}}));
    EXPECT_EQ(answerOf(store->handle("readAll", json::object())).size(), 2u);
    answerOf(store->handle("deleteAll", json::object()));
    EXPECT_EQ(answerOf(store->handle("readAll", json::object())), json::object());
    EXPECT_EQ(answerOf(store->handle("containsKey", {{"key", "sync.root.ws-1"}})), false);
}

// Covers a missing key, a missing value, a value that is not a string, and the name the store
// reserves for its index, which a caller may not read as a secret.
TEST(KeychainStore, RejectsBadArguments) {
    auto store = memoryStore();
    const std::vector<std::pair<std::string, json>> cases = {
        {"read", json::object()},
        {"write", {{"key", "k"}}},
        {"write", {{"key", "k"}, {"value", 5}}},
        {"read", {{"key", KeychainStore::kIndexKey}}},
    };
    for (const auto& [method, args] : cases)
        EXPECT_EQ(errorCodeOf(store->handle(method, args)), "invalid_arguments") << method << " " << args.dump();
    // The key is valid here, so the error is about the method alone and has a different code.
    EXPECT_EQ(errorCodeOf(store->handle("frobnicate", {{"key", "k"}})), ChannelException::kNotImplemented);
}

// Relies on the backend calling back before `write` returns, as the stores used here do. An error
// is rethrown from the callback and so ends the test.
void writeNow(SecretBackend& backend, const std::string& key, const std::string& value) {
    backend.write(key, value, [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
}

// The callback fills a local variable by reference, so this is only for backends that answer
// within the call. One that answers later would write to a variable that no longer exists.
std::optional<std::string> readNow(SecretBackend& backend, const std::string& key) {
    std::optional<std::string> out;
    backend.read(key, [&](std::optional<std::string> value, std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
        out = std::move(value);
    });
    return out;
}

TEST(FileSecretBackend, WritesOwnerOnlyFileAndReloads) {
    qv::testing::TempDir dir;
    const QString path = QString::fromStdString(dir.file("keys/keychain.json"));
    // Under this mask a plainly created file would be 0644 and a directory 0755, so the modes
    // checked below can only come from the backend itself.
    const mode_t oldMask = ::umask(022);
    {
        // The block ends the first backend before the file is opened again, so the reloaded value
        // comes from disk and not from shared memory.
        FileSecretBackend backend(path);
        writeNow(backend, "db.key", "00ff");
    }
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(stat(dir.file("keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    FileSecretBackend reloaded(path);
    EXPECT_EQ(readNow(reloaded, "db.key"), "00ff");
    reloaded.remove("db.key", [](std::exception_ptr) {});
    // A third instance shows that the removal reached the file, and not just the memory of the
    // second one.
    FileSecretBackend again(path);
    EXPECT_EQ(readNow(again, "db.key"), std::nullopt);
}

TEST(FileSecretBackend, OnlyWhenTheUserOptsIn) {
    qv::testing::TempDir dir;
    qputenv("QUENVALE_DATA_DIR", QByteArray::fromStdString(dir.path().string()));
    // The variable may be set in the environment the tests run in, so it is cleared before the
    // default is checked.
    qunsetenv("QUENVALE_INSECURE_FILE_KEYCHAIN");
    writeNow(*makeFallbackSecretBackend(), "k", "v");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("keychain.json"))));
    qputenv("QUENVALE_INSECURE_FILE_KEYCHAIN", "1");
    // The backend is made anew, because the choice between file and memory follows the variable at
    // the time of creation. The same write now leaves a file.
    writeNow(*makeFallbackSecretBackend(), "k", "v");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("keychain.json"))));
    // The environment belongs to the whole process, so both variables are removed again for the
    // tests that run after this one.
    qunsetenv("QUENVALE_INSECURE_FILE_KEYCHAIN");
    qunsetenv("QUENVALE_DATA_DIR");
}

}  // namespace
}  // namespace qv::host
