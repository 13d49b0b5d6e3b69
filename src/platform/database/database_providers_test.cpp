/*
 * Tests the database holder, its derived reader and the key service through real containers with
 * overridden providers. The first tests cover the missing override, a swap between two files and
 * where the key is stored. The later ones put a keychain that answers asynchronously behind the
 * secure storage and compare the exact list of calls it received, which shows whether a key was
 * written. Those tests must serve events on their own thread, because the answers come from timers
 * there.
 */
#include "platform/database/database_providers.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/tables/portfolio_records.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "support/in_memory_secure_store.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/channels/keychain_channel_store.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QTimer>

namespace qv {
namespace {

using db::Executor;

PortfolioRecordsCompanion portfolio(const std::string& id) {
    const auto t = DateTime::fromUnixSeconds(1000, true);
    return PortfolioRecordsCompanion::insert(id, "P " + id, t, t);
}

TEST(DatabaseProvidersTest, WithoutStartUpTheDatabaseIsNotProvided) {
    ProviderContainer c;
    try {
        c.read(appDatabaseProvider);
        // Reached only if the read did not throw. FAIL records the failure and returns, so the
        // catch below does not swallow it.
        FAIL();
    } catch (const db::DatabaseNotProvidedException& e) {
        EXPECT_STREQ(e.what(), "databaseStateProvider must be overridden during bootstrap.");
    }
}

TEST(DatabaseProvidersTest, ASwapMovesEveryReaderToTheNewFile) {
    qv::testing::TempDir dir;
    // Two separate files with different rows, so the id found after the swap tells which database
    // was read.
    auto first = db::testing::openDatabase(dir.file("first.sqlite"));
    first->run([](Executor& ex) { ex.insert(portfolio("old")); }).waitForFinished();
    ProviderContainer c({databaseStateProvider.overrideWithValue(first)});

    std::vector<std::shared_ptr<db::AppDatabase>> seen;
    auto sub = c.listen(appDatabaseProvider, [&](const auto&, const auto& next) { seen.push_back(next); });
    // The first read gives the override itself; the listener is there for later changes.
    EXPECT_EQ(c.read(appDatabaseProvider), first);

    // The swap: close the live instance, open the new one fully, then hand it over.
    auto old = c.read(databaseStateProvider);
    // Closed before the second is opened, so the two instances are not open for work together.
    old->close().waitForFinished();
    auto second = db::testing::openDatabase(dir.file("second.sqlite"));
    // Waiting for this work makes sure the new database is open and usable before any reader can
    // see it.
    second
        ->run([](Executor& ex) {
            ex.selectValue("SELECT 1");
            ex.insert(portfolio("new"));
        })
        .waitForFinished();
    c.read(databaseStateProvider.notifier())->set(second);

    // The listener may be told after set has returned, so the test waits for the first notice.
    ASSERT_TRUE(db::testing::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), second);
    const auto rows = c.read(appDatabaseProvider)->run([](Executor& ex) { return ex.selectRows<PortfolioRecord>(); });
    ASSERT_EQ(rows.result().size(), 1u);
    EXPECT_EQ(rows.result()[0].id, "new");
    // Still holding the old pointer does not bring the instance back: work given to it after close
    // ends in an exception.
    EXPECT_THROW(old->run([](Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished(),
                 db::DatabaseClosedException);
}

TEST(DatabaseProvidersTest, TheKeyServiceUsesTheContainersSecureStorage) {
    auto store = std::make_shared<testing::InMemorySecureStore>();
    ProviderContainer c(
        {secureStorageServiceProvider.overrideWithValue(std::make_shared<SecureStorageService>(store))});
    const auto key = c.read(databaseEncryptionKeyServiceProvider)->ensureKey().result();
    // Looks into the store directly, so the key returned is shown to be the key saved, under this
    // exact name.
    EXPECT_EQ(store->read("database_encryption_key"), key);
}

// A keychain that answers a moment later on this (the UI) thread, as the host's does.
class LateKeychain {
public:
    LateKeychain() {
        registry.registerAsyncHandler(channels::kKeychain, [this](const std::string& method, const nlohmann::json&) {
            methods.push_back(method);
            // Shared because the future is returned now, while the timer fills in the result after
            // this handler has ended.
            auto promise = std::make_shared<QPromise<nlohmann::json>>();
            promise->start();
            // The timer uses this object, so the keychain must outlive the pending answer. The
            // tests declare it before the container and wait for the key.
            QTimer::singleShot(1, [this, promise, method] {
                if (method == "read" && readFailure)
                    promise->setException(std::make_exception_ptr(ChannelException(*readFailure, "no answer")));
                else if (method == "keepsSecretsAfterExit")
                    promise->addResult(nlohmann::json(lasting));
                else
                    promise->addResult(method == "read" ? stored : nlohmann::json(true));
                promise->finish();
            });
            return promise->future();
        });
    }
    ChannelRegistry registry;
    std::vector<std::string> methods;
    nlohmann::json stored = nullptr;
    // When set, the error code a read fails with; the other methods still answer normally.
    std::optional<std::string> readFailure;
    bool lasting = true;  // false: the host's stand-in for the run, where no desktop store exists
};

// A timeout or an error says nothing about whether a key exists. Writing a new one then could
// replace the key an existing database needs, so only a null answer may lead to a write.
TEST(DatabaseProvidersTest, AKeyIsMadeOnlyWhenTheKeychainAnsweredThatThereIsNone) {
    for (const char* failure : {"keychain_timeout", "keychain_error"}) {
        LateKeychain keychain;
        keychain.readFailure = failure;
        ProviderContainer c({secureStorageServiceProvider.overrideWithValue(
            std::make_shared<SecureStorageService>(std::make_shared<KeychainChannelStore>(keychain.registry)))});
        auto key = c.read(databaseEncryptionKeyServiceProvider)->ensureKey();  // on the UI thread: a future
        // The answers arrive through this thread's timers, so blocking on the future here would
        // never end.
        ASSERT_TRUE(testing::serveEventsUntil([&] { return key.isFinished(); })) << failure;
        // waitForFinished throws the exception stored in the future, so the keychain's failure
        // reaches the caller.
        EXPECT_THROW(key.waitForFinished(), ChannelException) << failure;
        // Asked whether the store lasts, then read; nothing written.
        EXPECT_EQ(keychain.methods, (std::vector<std::string>{"keepsSecretsAfterExit", "read"})) << failure;
    }

    LateKeychain keychain;  // answers "none"
    ProviderContainer c({secureStorageServiceProvider.overrideWithValue(
        std::make_shared<SecureStorageService>(std::make_shared<KeychainChannelStore>(keychain.registry)))});
    auto key = c.read(databaseEncryptionKeyServiceProvider)->ensureKey();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return key.isFinished(); }));
    // The null answer leads to a new key of 64 characters, and the calls now end with a write.
    EXPECT_EQ(key.result().size(), 64u);
    EXPECT_EQ(keychain.methods, (std::vector<std::string>{"keepsSecretsAfterExit", "read", "write"}));
}

// A key that vanished with the run would leave a database encrypted with it unreadable at the next
// start.
TEST(DatabaseProvidersTest, NoKeyIsMadeWhereTheHostKeepsSecretsForTheRunOnly) {
    LateKeychain keychain;
    keychain.lasting = false;
    ProviderContainer c({secureStorageServiceProvider.overrideWithValue(
        std::make_shared<SecureStorageService>(std::make_shared<KeychainChannelStore>(keychain.registry)))});
    auto key = c.read(databaseEncryptionKeyServiceProvider)->ensureKey();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return key.isFinished(); }));
    EXPECT_THROW(key.waitForFinished(), db::SecretStoreNotLastingException);
    // The question about lasting comes first, and its answer ends the work: neither a read nor a
    // write follows.
    EXPECT_EQ(keychain.methods, std::vector<std::string>{"keepsSecretsAfterExit"});
}

}  // namespace
}  // namespace qv
