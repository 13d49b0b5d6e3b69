// The keychain channel's store: fallbacks when no secret store answers, the opt-in file store's
// permissions, and deleteAll reaching keys whose names the caller never listed.
#include "plugins/keychain_store.h"

#include "platform/channels/channel_registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

namespace qv::host {
namespace {

using json = nlohmann::json;

class UnavailableBackend : public SecretBackend {
public:
    std::optional<std::string> read(const std::string&) override { throw Unavailable{}; }
    void write(const std::string&, const std::string&) override { throw Unavailable{}; }
    void remove(const std::string&) override { throw Unavailable{}; }
};

TEST(KeychainStore, FallsBackWhenNoSecretStoreAnswers) {
    KeychainStore store([] { return std::make_unique<UnavailableBackend>(); },
                        [] { return std::make_unique<MemorySecretBackend>(); });
    EXPECT_EQ(store.handle("write", {{"key", "db.key"}, {"value", "abc"}}), true);
    EXPECT_EQ(store.handle("read", {{"key", "db.key"}}), "abc");
    EXPECT_EQ(store.handle("read", {{"key", "missing"}}), nullptr);
}

TEST(KeychainStore, DeleteAllReachesEveryWrittenKey) {
    KeychainStore store([] { return std::make_unique<MemorySecretBackend>(); },
                        [] { return std::make_unique<MemorySecretBackend>(); });
    for (const char* k : {"db.key", "sync.root.ws-1", "auth.tokens.user-9"})
        store.handle("write", {{"key", k}, {"value", "secret"}});
    store.handle("delete", {{"key", "db.key"}});
    EXPECT_EQ(store.handle("readAll", json::object()).size(), 2u);
    store.handle("deleteAll", json::object());
    EXPECT_EQ(store.handle("readAll", json::object()), json::object());
    EXPECT_EQ(store.handle("containsKey", {{"key", "sync.root.ws-1"}}), false);
}

TEST(KeychainStore, RejectsBadArguments) {
    KeychainStore store([] { return std::make_unique<MemorySecretBackend>(); },
                        [] { return std::make_unique<MemorySecretBackend>(); });
    const std::vector<std::pair<std::string, json>> cases = {
        {"read", json::object()},
        {"write", {{"key", "k"}}},
        {"write", {{"key", "k"}, {"value", 5}}},
        {"read", {{"key", KeychainStore::kIndexKey}}},
    };
    for (const auto& [method, args] : cases) {
        EXPECT_THROW(store.handle(method, args), ChannelException) << method << " " << args.dump();
    }
    try {
        store.handle("frobnicate", {{"key", "k"}});
        FAIL();
    } catch (const ChannelException& e) {
        EXPECT_TRUE(e.isNotImplemented());
    }
}

TEST(FileSecretBackend, WritesOwnerOnlyFileAndReloads) {
    qv::testing::TempDir dir;
    const QString path = QString::fromStdString(dir.file("keys/keychain.json"));
    {
        FileSecretBackend backend(path);
        backend.write("db.key", "00ff");
    }
    struct stat st {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    FileSecretBackend reloaded(path);
    EXPECT_EQ(reloaded.read("db.key"), "00ff");
    reloaded.remove("db.key");
    EXPECT_EQ(FileSecretBackend(path).read("db.key"), std::nullopt);
}

TEST(FileSecretBackend, OnlyWhenTheUserOptsIn) {
    qv::testing::TempDir dir;
    qputenv("QUENVALE_DATA_DIR", QByteArray::fromStdString(dir.path().string()));
    qunsetenv("QUENVALE_INSECURE_FILE_KEYCHAIN");
    makeFallbackSecretBackend()->write("k", "v");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("keychain.json"))));
    qputenv("QUENVALE_INSECURE_FILE_KEYCHAIN", "1");
    makeFallbackSecretBackend()->write("k", "v");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("keychain.json"))));
    qunsetenv("QUENVALE_INSECURE_FILE_KEYCHAIN");
    qunsetenv("QUENVALE_DATA_DIR");
}

}  // namespace
}  // namespace qv::host
