/*
 * Tests the sync cipher and the gzip codec beneath it. The first test seals with fixed keys and
 * nonces and compares the results with a separate reference implementation, in both directions.
 * The others check the error text for each kind of bad input, the change of keys when the user or
 * root key changes, and the refusal of damaged gzip streams. A small rig joins an in-memory store,
 * a key store and a scripted random source to one cipher.
 */
#include "features/sync/data/xchacha_sync_cipher.h"

#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_snapshot_codec_io.h"
#include "features/sync/domain/sync_exceptions.h"
#include "support/in_memory_secure_store.h"
#include "support/sync_reference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using sync_crypto::Bytes;
using Json = nlohmann::json;

Bytes cipherTestBytes(const std::string& hex) {
    Bytes out;
    // Takes two digits at a time: "4041" gives 0x40 and 0x41, and an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A random source that hands out the queued values first.
struct CipherTestRandom {
    // Shared, because the cipher keeps its own copy of the source; values queued after the cipher
    // was built must still reach it.
    std::shared_ptr<std::deque<Bytes>> queued = std::make_shared<std::deque<Bytes>>();
    sync_crypto::RandomSource source() const {
        auto q = queued;
        auto fallback = sync_crypto::secureRandom();
        return [q, fallback](std::uint8_t* out, std::size_t n) {
            // A queued value is used only when its length matches the request. A request for 32
            // bytes therefore leaves a queued 24-byte nonce in place for the next seal.
            if (!q->empty() && q->front().size() == n) {
                std::copy(q->front().begin(), q->front().end(), out);
                q->pop_front();
                return;
            }
            fallback(out, n);
        };
    }
};

struct CipherTestRig {
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<SecureSyncKeyStore> keys =
        std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store));
    CipherTestRandom random;
    // Must stay the last member: members are built in declaration order, and this one uses keys
    // and random.
    XchachaSyncCipher cipher{keys, random.source()};
};

// The 32 bytes 00 to 1f, the length the cipher demands of a root key.
const std::string kRootHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The 24 bytes 40 to 57, one full XChaCha20 nonce.
const std::string kNonceHex = "404142434445464748494a4b4c4d4e4f5051525354555657";

TEST(XchachaSyncCipherVectors, AgreeWithTheIndependentReference) {
    CipherTestRig rig;
    rig.keys->setRootKey(cipherTestBytes(kRootHex));
    const std::vector<std::string> payloads = {
        R"({"id":"a1","name":"Brokerage"})",
        std::string(4096, 'x'),               // the limit: stays uncompressed
        std::string(4097, 'y'),               // one byte more: gzip
        "{\"note\":\"\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x93\x88\"}",  // multi-byte UTF-8
    };
    // The answers are later read by position, so the order of the pushes matters: 0 to 3 are the
    // payloads, 4 the event sealed with the other nonce, 5 the snapshot and 6 the fingerprint.
    Json cases = Json::array();
    std::vector<SyncEnvelope> sealed;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::string eventId = "evt-" + intText(i);
        // One nonce is queued per seal and used up by it. Repeating it is fine for a comparison,
        // since the reference needs the same nonce to reach the same bytes.
        rig.random.queued->push_back(cipherTestBytes(kNonceHex));
        sealed.push_back(rig.cipher.encrypt(SyncEntity::holdingsSnapshot, "row-9", eventId,
                                            "0001700000000000:000003:dev_a", 1, payloads[i], "ws-1"));
        cases.push_back({{"op", "seal_event"}, {"root", kRootHex}, {"workspace", "ws-1"},
                         {"entity", "holdings_snapshot"}, {"entityId", "row-9"}, {"eventId", eventId},
                         {"hlc", "0001700000000000:000003:dev_a"}, {"nonce", kNonceHex}, {"payload", payloads[i]}});
    }
    // Sealed by the reference with its own nonce, opened here.
    const std::string otherNonce = "ff" + kNonceHex.substr(2);
    // With 5000 bytes this event is above the limit, so opening it also unpacks gzip data that the
    // reference produced.
    cases.push_back({{"op", "seal_event"}, {"root", kRootHex}, {"workspace", "ws-2"}, {"entity", "activity"},
                     {"entityId", "act-1"}, {"eventId", "e-77"}, {"hlc", "1:0:n"}, {"nonce", otherNonce},
                     {"payload", std::string(5000, 'z')}});
    rig.random.queued->push_back(cipherTestBytes(kNonceHex));
    const auto snap = rig.cipher.encryptSnapshot("snapshot bytes\x01\x02", 42, "snap-1", "ws-1");
    // The plain bytes are given in hex: the last two, 01 and 02, are the control characters at the
    // end of the snapshot above.
    cases.push_back({{"op", "seal_snapshot"}, {"root", kRootHex}, {"workspace", "ws-1"}, {"snapshotId", "snap-1"},
                     {"seq", 42}, {"nonce", kNonceHex}, {"plain", "736e617073686f742062797465730102"}});
    cases.push_back({{"op", "fingerprint"}, {"root", kRootHex}});

    const Json ref = testing::runSyncReference(cases);
    // Stops the test here on a mismatch, because the indexes below assume one answer per case.
    ASSERT_EQ(ref.size(), cases.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        // For the payload of 4097 bytes this also compares the gzip output, since the compressed
        // bytes are what gets sealed.
        EXPECT_EQ(sealed[i].ciphertext, ref[i]["ciphertext"].get<std::string>());
        EXPECT_EQ(sealed[i].enc, ref[i]["enc"].get<int>());
        EXPECT_EQ(sealed[i].keyVersion, 1);
        EXPECT_EQ(rig.cipher.decrypt(sealed[i].ciphertext, sealed[i].enc, SyncEntity::holdingsSnapshot, "row-9",
                                     "evt-" + intText(i), "0001700000000000:000003:dev_a", "ws-1"),
                  payloads[i]);
    }
    EXPECT_EQ(sealed[1].enc, 0);
    EXPECT_EQ(sealed[2].enc, 1);
    // Index 4, directly after the four payloads; this cipher did not seal it and has to derive the
    // key for ws-2 to open it.
    const auto& foreign = ref[payloads.size()];
    EXPECT_EQ(rig.cipher.decrypt(foreign["ciphertext"], foreign["enc"], SyncEntity::activity, "act-1", "e-77",
                                 "1:0:n", "ws-2"),
              std::string(5000, 'z'));
    EXPECT_EQ(snap.ciphertext, ref[payloads.size() + 1].get<std::string>());
    EXPECT_EQ(snap.enc, 0);
    EXPECT_EQ(snap.keyVersion, 1);
    // Opens with 7 as the key version although the envelope says 1, because decryptSnapshot
    // ignores that argument.
    EXPECT_EQ(rig.cipher.decryptSnapshot(snap.ciphertext, 7, 42, "snap-1", "ws-1"), "snapshot bytes\x01\x02");
    EXPECT_EQ(syncKeyFingerprint(*rig.keys), ref[payloads.size() + 2].get<std::string>());
}

TEST(XchachaSyncCipherFailures, RefusesWithTheFixedMessages) {
    CipherTestRig rig;
    // No root key was set in this rig, so the key store has to supply one itself. The two payload
    // bytes make a sealed value of 42 bytes: 24 nonce, 2 ciphertext and 16 tag.
    const auto sealed = rig.cipher.encrypt(SyncEntity::account, "acc-1", "evt-1", "5:0:dev", 1, "{}", "ws");
    // Gives the error text, or "opened" on success. The defaults repeat the identifiers used for
    // sealing, so a case can change a single one and show that it is bound. An exception of
    // another type is not caught and fails the test.
    auto open = [&](const std::string& text, int enc, SyncEntity entity = SyncEntity::account,
                    std::string entityId = "acc-1", std::string eventId = "evt-1", std::string hlc = "5:0:dev",
                    std::string ws = "ws") {
        try {
            rig.cipher.decrypt(text, enc, entity, entityId, eventId, hlc, ws);
            return std::string("opened");
        } catch (const SyncCryptoException& e) {
            return e.message();
        }
    };
    const auto raw = *sync_crypto::base64Decode(sealed.ciphertext);
    const auto b64 = [](Bytes b) { return sync_crypto::base64Encode(b); };
    Bytes tampered = raw;
    // Flips one bit at index 30, which lies in the tag, as that covers indexes 26 to 41.
    tampered[30] ^= 1;
    // The open calls run while the table is being filled; the loop afterwards only compares texts.
    // The plain payload read as gzip passes the tag check and fails later, in unpacking, hence its
    // different message.
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    } cases[] = {
        {"enc 2, even when not base64", open("%%%", 2), "Unsupported event envelope."},
        {"not base64", open("abc", 0), "Invalid event ciphertext."},
        {"40 bytes", open(b64(Bytes(40, 7)), 0), "Incomplete event ciphertext."},
        {"41 bytes reach the tag check", open(b64(Bytes(41, 7)), 0), "Event authentication failed."},
        {"tampered", open(b64(tampered), 0), "Event authentication failed."},
        {"workspace", open(sealed.ciphertext, 0, SyncEntity::account, "acc-1", "evt-1", "5:0:dev", "ws2"),
         "Event authentication failed."},
        {"entity", open(sealed.ciphertext, 0, SyncEntity::platform), "Event authentication failed."},
        {"entity id", open(sealed.ciphertext, 0, SyncEntity::account, "acc-2"), "Event authentication failed."},
        {"event id", open(sealed.ciphertext, 0, SyncEntity::account, "acc-1", "evt-2"),
         "Event authentication failed."},
        {"clock", open(sealed.ciphertext, 0, SyncEntity::account, "acc-1", "evt-1", "5:1:dev"),
         "Event authentication failed."},
        {"plain payload read as gzip", open(sealed.ciphertext, 1), "Invalid compressed event payload."},
        {"intact", open(sealed.ciphertext, 0), "opened"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

    auto openSnapshot = [&](const std::string& text) {
        try {
            // The sequence number 3, the id and the workspace are fixed to match the snapshot
            // sealed below.
            rig.cipher.decryptSnapshot(text, 1, 3, "s", "ws");
            return std::string("opened");
        } catch (const SyncCryptoException& e) {
            return e.message();
        }
    };
    EXPECT_EQ(openSnapshot("@@@@"), "Invalid snapshot ciphertext.");
    EXPECT_EQ(openSnapshot(b64(Bytes(40, 1))), "Incomplete snapshot ciphertext.");
    const auto snap = rig.cipher.encryptSnapshot("x", 3, "s", "ws");
    EXPECT_EQ(openSnapshot(snap.ciphertext), "opened");
    // Only the sequence number differs, so the associated data ends in 4 instead of 3 and the tag
    // no longer matches.
    EXPECT_THROW(rig.cipher.decryptSnapshot(snap.ciphertext, 1, 4, "s", "ws"), SyncCryptoException);

    // Fresh nonces: the same payload seals differently each time.
    EXPECT_NE(rig.cipher.encrypt(SyncEntity::account, "a", "e", "h", 1, "{}", "ws").ciphertext,
              rig.cipher.encrypt(SyncEntity::account, "a", "e", "h", 1, "{}", "ws").ciphertext);
    // The caller's key version is carried through.
    EXPECT_EQ(rig.cipher.encrypt(SyncEntity::account, "a", "e", "h", 3, "{}", "ws").keyVersion, 3);
}

TEST(XchachaSyncCipherKeys, FollowsTheActiveUsersRootKeyAndReadsTheKeychainOnce) {
    // Counts keychain reads.
    struct CountingStore : testing::InMemorySecureStore {
        // Counts calls that reach the store itself, so an answer the key store gives from memory
        // leaves it unchanged.
        std::atomic<int> reads{0};
        std::optional<std::string> read(const std::string& key) override {
            ++reads;
            return InMemorySecureStore::read(key);
        }
    };
    auto store = std::make_shared<CountingStore>();
    auto keys = std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store));
    XchachaSyncCipher cipher(keys);
    keys->setActiveUser("alice");
    const auto forAlice = cipher.encrypt(SyncEntity::asset, "a", "e", "h", 1, "{\"x\":1}", "ws");
    // Taken after the first seal, since that one may have to read or create the key.
    const int readsAfterFirst = store->reads.load();
    // The cipher asks the key store for the root on every call, so a steady count over 50 seals
    // shows that the key store does not go back to the keychain each time.
    for (int i = 0; i < 50; ++i) cipher.encrypt(SyncEntity::asset, "a", "e", "h", 1, "{}", "ws");
    EXPECT_EQ(store->reads.load(), readsAfterFirst);

    keys->setActiveUser("bob");  // another key: the cached working keys must not be used for bob
    // The workspace and identifiers are the same as for alice; the root key alone makes the
    // difference.
    EXPECT_THROW(cipher.decrypt(forAlice.ciphertext, 0, SyncEntity::asset, "a", "e", "h", "ws"), SyncCryptoException);
    keys->setActiveUser("alice");
    // Needs the very root that sealed the event, so a key store that made a new key at every
    // switch would fail here.
    EXPECT_EQ(cipher.decrypt(forAlice.ciphertext, 0, SyncEntity::asset, "a", "e", "h", "ws"), "{\"x\":1}");
    // A key replaced by pairing drops the derived keys too.
    keys->setRootKey(Bytes(32, 9));
    // Alice is still the active user, so this failure comes from the new root and not from a
    // change of user.
    EXPECT_THROW(cipher.decrypt(forAlice.ciphertext, 0, SyncEntity::asset, "a", "e", "h", "ws"), SyncCryptoException);
}

TEST(SyncGzipCodec, RoundTripsAndRefusesDamagedStreams) {
    std::string big;
    // Makes 208890 bytes of repetitive text, large enough for the chunked encoding and the size
    // limit below.
    for (int i = 0; i < 20000; ++i) big += "line " + intText(i) + "\n";
    const auto packed = gzipEncode(big);
    // Guards the two byte reads that follow; a gzip header alone takes 10 bytes.
    ASSERT_GE(packed.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // a gzip header, not raw deflate
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gzipDecode(packed), big);
    // Empty input still makes a complete stream, which must open to an empty text.
    EXPECT_EQ(gzipDecode(gzipEncode("")), "");

    std::string streamed;
    GzipStreamEncoder encoder([&](std::string_view s) { streamed.append(s); });
    // Feeds 208 chunks of 1000 bytes and a last one of 890; substr shortens the final piece by
    // itself.
    for (std::size_t i = 0; i < big.size(); i += 1000) encoder.add(std::string_view(big).substr(i, 1000));
    encoder.finish();
    // Compares the unpacked text and not the packed bytes, so the streaming encoder may split its
    // output differently from gzipEncode.
    EXPECT_EQ(gzipDecode(streamed), big);

    // A gzip stream ends in 8 bytes of checksum and length. Cutting 5 leaves the compressed data
    // whole but that ending incomplete, which must be refused as well.
    EXPECT_THROW(gzipDecode(packed.substr(0, packed.size() - 5)), GzipFormatException);
    // Bytes after the end of the stream are an error, not silently skipped.
    EXPECT_THROW(gzipDecode(packed + "x"), GzipFormatException);
    EXPECT_THROW(gzipDecode("not gzip at all"), GzipFormatException);
    EXPECT_THROW(gzipDecode(packed, 100), GzipFormatException);  // expands past its limit
}

}  // namespace
}  // namespace qv
