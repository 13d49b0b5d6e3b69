/*
 * Checks the root key store against an in-memory keychain: scoping by user, unusable stored
 * values, the flags that go with a key, and first calls from several threads. The tests act
 * through the store and look at the raw entries beside it, or plant entries there. Planted keys
 * are seen only after setActiveUser() has emptied the cache, or for a scope not cached yet.
 */
#include "features/sync/data/secure_sync_key_store.h"

#include "core/security/secure_storage_service.h"
#include "features/sync/domain/sync_exceptions.h"
#include "support/in_memory_secure_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using sync_crypto::Bytes;

// `store` is declared before `keys` because the initialiser of `keys` uses it. Both work on the
// same entries, so raw() shows what was really written.
struct KeyStoreRig {
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    SecureSyncKeyStore keys{std::make_shared<SecureStorageService>(store)};
    std::optional<std::string> raw(const std::string& k) { return store->read(k); }
};

TEST(SecureSyncKeyStoreScopes, MovesABareKeyToTheFirstUserAndKeepsFlagsInPlace) {
    KeyStoreRig rig;
    const Bytes bare = rig.keys.rootKey();  // made before sign-in
    rig.keys.markTrusted();
    EXPECT_TRUE(rig.raw("sync_root_key"));
    rig.keys.setActiveUser("u1");
    EXPECT_FALSE(rig.raw("sync_root_key"));
    EXPECT_EQ(rig.raw("sync_root_key.u1"), sync_crypto::base64Encode(bare));
    EXPECT_EQ(rig.raw("sync_root_key_trusted"), "true");  // not moved
    EXPECT_FALSE(rig.keys.isTrusted());                    // so the user's key is not trusted yet
    EXPECT_EQ(rig.keys.rootKey(), bare);

    // A user who already has a key keeps it; the bare one is left alone.
    rig.store->write("sync_root_key", sync_crypto::base64Encode(Bytes(32, 5)));
    // Naming the same user again still empties the cache, so the next rootKey() reads the scoped
    // entry from storage.
    rig.keys.setActiveUser("u1");
    EXPECT_EQ(rig.keys.rootKey(), bare);
    EXPECT_TRUE(rig.raw("sync_root_key"));

    // Without a user only the scope changes.
    rig.keys.setActiveUser(std::nullopt);
    // Back on the unscoped name, this returns the planted key, not the one cached for the user.
    EXPECT_EQ(rig.keys.rootKey(), Bytes(32, 5));
}

TEST(SecureSyncKeyStoreScopes, InvalidKeysCountAsAbsentAndFlagsNeedAKey) {
    KeyStoreRig rig;
    rig.keys.setActiveUser("u");
    // Text that is not base64, an empty value, and a well-formed key one byte short.
    for (const std::string& stored : {std::string("not base64!"), std::string(""),
                                      sync_crypto::base64Encode(Bytes(31, 1))}) {
        rig.store->write("sync_root_key.u", stored);
        rig.store->write("sync_root_key_trusted.u", "true");
        rig.keys.setActiveUser("u");  // drops what was cached
        EXPECT_FALSE(rig.keys.hasKey()) << stored;
        EXPECT_FALSE(rig.keys.isTrusted()) << stored;
    }
    const Bytes made = rig.keys.rootKey();  // replaces the bad value
    EXPECT_EQ(made.size(), 32u);
    EXPECT_EQ(rig.raw("sync_root_key.u"), sync_crypto::base64Encode(made));
    EXPECT_TRUE(rig.keys.isTrusted());  // flags are left as they were
    rig.store->write("sync_root_key_registered.u", "TRUE");
    EXPECT_FALSE(rig.keys.isRegistered());  // exactly "true"
    rig.keys.markRegistered();
    EXPECT_TRUE(rig.keys.isRegistered());
}

TEST(SecureSyncKeyStoreWrites, SetAndClearTheKeyWithItsFlags) {
    KeyStoreRig rig;
    rig.keys.setActiveUser("u");
    rig.keys.rootKey();
    rig.keys.markRegistered();
    // The length is checked before anything is touched, which the registered flag set above makes
    // visible.
    try {
        rig.keys.setRootKey(Bytes(31, 1));
        FAIL() << "a 31-byte key was taken";
    } catch (const SyncCryptoException& e) {
        EXPECT_EQ(e.message(), "Invalid sync root key.");
    }
    EXPECT_TRUE(rig.keys.isRegistered());  // nothing was written

    rig.keys.setRootKey(Bytes(32, 7));
    EXPECT_EQ(rig.keys.rootKey(), Bytes(32, 7));
    EXPECT_TRUE(rig.keys.isTrusted());
    // The new key drops the flag that belonged to the old one.
    EXPECT_FALSE(rig.keys.isRegistered());  // to be checked against the server again

    rig.keys.clearRootKey();
    EXPECT_FALSE(rig.keys.hasKey());
    EXPECT_FALSE(rig.raw("sync_root_key.u"));
    EXPECT_FALSE(rig.raw("sync_root_key_trusted.u"));
    EXPECT_FALSE(rig.raw("sync_root_key_registered.u"));
}

TEST(SecureSyncKeyStoreWrites, OverlappingFirstCallsCreateOneKey) {
    KeyStoreRig rig;
    rig.keys.setActiveUser("u");
    std::vector<Bytes> seen(8);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own slot, so the
    // slots need no lock. They are read after the joins.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = rig.keys.rootKey(); });
    for (auto& t : threads) t.join();
    const std::set<Bytes> distinct(seen.begin(), seen.end());
    // Were the lookup and the creation not under one lock, two threads could both find no key and
    // return different ones.
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(rig.raw("sync_root_key.u"), sync_crypto::base64Encode(seen.front()));
}

TEST(SecureSyncKeyStoreWrites, FingerprintIsTheHexDigestOfTheKey) {
    // SHA-256 of 32 zero bytes.
    EXPECT_EQ(syncKeyFingerprintOf(Bytes(32, 0)), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
    KeyStoreRig rig;
    // Asking for the fingerprint is enough to store a key, and later calls return that same key.
    const auto fp = syncKeyFingerprint(rig.keys);  // creates the key
    EXPECT_TRUE(rig.keys.hasKey());
    EXPECT_EQ(fp, syncKeyFingerprintOf(rig.keys.rootKey()));
}

}  // namespace
}  // namespace qv
