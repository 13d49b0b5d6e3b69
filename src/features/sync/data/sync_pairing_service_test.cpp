/*
 * Runs the pairing service on two devices, an approver and a newcomer, that share one fake server
 * and one fake clock but have separate databases and key stores. A dishonest server is played in
 * two ways: swapKey changes the key the approver is told, and overwriting a session's result
 * changes what the newcomer fetches. Refusals are compared by message, which shows which check
 * stopped the call, and the key store or the approval count is then inspected to prove that
 * nothing moved. The last test compares key derivation and phrases with a reference
 * implementation.
 */
#include "features/sync/data/sync_pairing_service.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/security/secure_storage_service.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_pairing_gateway.h"
#include "features/sync/domain/bip39.h"
#include "features/sync/domain/sync_exceptions.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/sync_reference.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {
namespace {

using sync_crypto::Bytes;

// The server's refusal of a result that is not approved yet.
struct PairingTestServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pairing endpoints as the service keeps them, in memory; `swapKey` plays a server that hands the
// approver a key of its own.
struct PairingTestServer : SyncPairingGateway {
    struct Session {
        std::string codeHash, ephemeralPub, status = "pending";
        std::int64_t expiresAt = 0;
        PairResult result;
    };
    std::map<std::string, Session> sessions;
    // Base64 text, like the key it replaces. While it is unset the server is honest; pairingResult
    // ignores it.
    std::optional<std::string> swapKey;
    // Unix milliseconds, set once by the fixture; it does not follow the clock afterwards.
    std::int64_t now = 0;
    // Counts accepted approvals only: a wrong code throws before the increment.
    int approvals = 0;

    PairStartResult startPairing(const std::string& codeHash, const std::string& ephemeralPub) override {
        const std::string id = "pair-" + intText(sessions.size() + 1);
        // The values are positional and must follow the member order of Session. Sessions live for
        // 600000 ms, or ten minutes, and ids run "pair-1", "pair-2", which stay unique because no
        // session is erased.
        sessions[id] = {codeHash, ephemeralPub, "pending", now + 600000, {}};
        return {id, now + 600000};
    }
    PairSessionResult pairingSession(const std::string& pairId) override {
        // An unknown id throws std::out_of_range instead of creating a session, so an id that was
        // passed on untrimmed would make the test fail.
        const auto& s = sessions.at(pairId);
        // The stored key is left alone, so resetting swapKey makes the same session honest again.
        return {swapKey ? *swapKey : s.ephemeralPub, s.status, s.expiresAt};
    }
    void approvePairing(const std::string& pairId, const std::string& code, const std::string& approverPub,
                        const std::string& wrapped, const std::string& nonce) override {
        auto& s = sessions.at(pairId);
        // Hashes the code exactly as received: had the service left blanks around it, the hash
        // would differ and the approval would be refused.
        if (sync_crypto::hexLower(sync_crypto::sha256(code)) != s.codeHash) throw PairingTestServerError("forbidden");
        s.status = "approved";
        s.result = {approverPub, wrapped, nonce};
        ++approvals;
    }
    PairResult pairingResult(const std::string& pairId) override {
        const auto& s = sessions.at(pairId);
        // A different type from SyncPairingException, which lets a test tell the server's refusal
        // from one by the service.
        if (s.status != "approved") throw PairingTestServerError("conflict");
        return s.result;
    }
};

struct PairingDevice {
    explicit PairingDevice(std::shared_ptr<PairingTestServer> server, const qv::testing::FakeClock& clock,
                           const std::string& file, bool signedIn = true)
        : db(db::testing::openDatabase(file)),
          keys(std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store))),
          service(server, keys, db, clock) {
        // Both devices act for the same user, but each has its own store, so the approver's key
        // can reach the newcomer only through the service.
        keys->setActiveUser("user-1");
        // Without this write the device has no workspace id, which createInvite refuses. Waiting
        // for it to finish keeps a test from reading the state too early.
        if (signedIn)
            db->run([&](db::Executor& ex) { db::SyncStateRepository(*db, clock).setIdentity(ex, "dev", "ws-1"); })
                .waitForFinished();
    }
    // Members are initialised in this order, whatever the initialiser list says: the key store
    // needs store, and the service needs both the keys and the database, so store comes first and
    // service last.
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<db::AppDatabase> db;
    std::shared_ptr<SecureSyncKeyStore> keys;
    SyncPairingService service;
};

// Returns the refusal's message, or "succeeded" when nothing was thrown. Other exception types
// pass through and fail the test, so a server error cannot be mistaken for a refusal by the
// service.
std::string pairingFailure(const std::function<void()>& fn) {
    try {
        fn();
        return "succeeded";
    } catch (const SyncPairingException& e) {
        return e.message();
    }
}

// The order of the members matters: the server reads the clock while it is built, and the devices
// open files in dir and keep a reference to the clock. Being declared last, the devices are also
// destroyed first.
struct SyncPairingFixture : ::testing::Test {
    qv::testing::TempDir dir;
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    std::shared_ptr<PairingTestServer> server = [&] {
        auto s = std::make_shared<PairingTestServer>();
        s->now = clock.nowUtc().millisecondsSinceEpoch();
        return s;
    }();
    PairingDevice approver{server, clock, dir.file("a.sqlite")};
    PairingDevice newcomer{server, clock, dir.file("b.sqlite")};
};

TEST_F(SyncPairingFixture, ScannedInviteCarriesTheRootKeyToTheNewDevice) {
    const Bytes original = approver.keys->rootKey();
    const auto invite = newcomer.service.createInvite();
    // Six characters and a value of at least 100000 together pin the code to 100000..999999, with
    // no leading zero.
    EXPECT_EQ(invite.code().size(), 6u);
    EXPECT_GE(std::stoi(invite.code()), 100000);
    const auto& session = server->sessions.at(invite.pairId());
    EXPECT_EQ(session.codeHash, sync_crypto::hexLower(sync_crypto::sha256(invite.code())));  // only the hash
    EXPECT_EQ(invite.payload(), R"({"pairId":")" + invite.pairId() + R"(","code":")" + invite.code() +
                                    R"(","v":1,"pk":")" + invite.keyFingerprint() + R"("})");

    // Not approved yet: the server's refusal reaches the caller and nothing changes.
    EXPECT_THROW(newcomer.service.approverKeyFingerprint(invite), PairingTestServerError);
    // "0000-0000" has an acceptable shape, yet the server's refusal is what surfaces, because
    // complete fetches the result before it compares fingerprints.
    EXPECT_THROW(newcomer.service.complete(invite, "0000-0000"), PairingTestServerError);
    EXPECT_FALSE(newcomer.keys->hasKey());

    const auto scanned = parsePairingPayload(invite.payload());
    ASSERT_TRUE(scanned);
    // The blanks check that approve trims both values. The id matters twice: it finds the session,
    // and it enters the pair key, so an untrimmed one would leave the newcomer unable to decrypt.
    const std::string approverKey =
        approver.service.approve("  " + scanned->code + " ", " " + scanned->pairId + "\n", *scanned->keyFingerprint);
    // The new device sees the key the approving device shows, and keeps nothing until it is confirmed.
    EXPECT_EQ(newcomer.service.approverKeyFingerprint(invite), approverKey);
    EXPECT_FALSE(newcomer.keys->hasKey());
    newcomer.service.complete(invite, approverKey);
    EXPECT_EQ(newcomer.keys->rootKey(), original);
    EXPECT_TRUE(newcomer.keys->isTrusted());
    // Pairing stores the key but does not register it; the service makes no such call.
    EXPECT_FALSE(newcomer.keys->isRegistered());
}

TEST_F(SyncPairingFixture, ApproverRefusesAKeyTheInviteDidNotShow) {
    const auto invite = newcomer.service.createInvite();
    // A server that hands over a key of its own, to read the wrapped root key.
    const auto intruder = sync_crypto::x25519KeyPair(sync_crypto::secureRandom());
    // Only the server's answer changes. The invite still carries the newcomer's real fingerprint,
    // so the full and the short form must both fail to match.
    server->swapKey = sync_crypto::base64Encode(intruder.publicKey);
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(invite.code(), invite.pairId(), invite.keyFingerprint()); }),
              "The new device's key does not match the invite.");
    EXPECT_EQ(pairingFailure([&] {
                  approver.service.approve(invite.code(), invite.pairId(), invite.shortKeyFingerprint());
              }),
              "The new device's key does not match the invite.");
    // An empty expectation has neither accepted length, so a caller cannot skip the comparison by
    // passing nothing.
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(invite.code(), invite.pairId(), ""); }),
              "The new device's key does not match the invite.");
    // Zero shows that each refusal came before anything was sent to the server.
    EXPECT_EQ(server->approvals, 0);

    // A low-order key is refused even when it matches what was expected.
    const Bytes lowOrder(32, 0);
    // The expected fingerprint below is computed from this very key, so the comparison passes and
    // the refusal has to come from the key derivation.
    server->swapKey = sync_crypto::base64Encode(lowOrder);
    EXPECT_EQ(pairingFailure([&] {
                  approver.service.approve(invite.code(), invite.pairId(), pairingKeyFingerprint(lowOrder));
              }),
              "The pairing key is invalid.");
    Bytes one(32, 0);
    // X25519 reads keys in little-endian order, so this is the value 1. Like zero, it yields the
    // same shared value whatever the secret, so a check for zero alone would not be enough.
    one[0] = 1;  // the point of order one
    server->swapKey = sync_crypto::base64Encode(one);
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(invite.code(), invite.pairId(), pairingKeyFingerprint(one)); }),
              "The pairing key is invalid.");
    EXPECT_EQ(server->approvals, 0);

    // Typed pairing: the short fingerprint both devices show, typed loosely.
    server->swapKey.reset();
    // The approver computes this from the server's answer and the newcomer from its own key; equal
    // text is what makes the comparison by eye meaningful.
    EXPECT_EQ(approver.service.pendingKeyFingerprint(invite.pairId()), invite.shortKeyFingerprint());
    std::string typed = invite.shortKeyFingerprint();
    for (auto& c : typed) c = asciiLower(c);
    const std::string approverKey = approver.service.approve(invite.code(), invite.pairId(), typed);
    newcomer.service.complete(invite, approverKey);
    EXPECT_EQ(newcomer.keys->rootKey(), approver.keys->rootKey());
}

// The reverse of the approver's check: a server that hands the new device a key of its own, with a root key of
// its choosing wrapped for it, would read everything that device pushes.
TEST_F(SyncPairingFixture, NewDeviceKeepsOnlyAKeyFromTheApproverTheUserCompared) {
    const auto invite = newcomer.service.createInvite();
    const std::string approverKey = approver.service.approve(invite.code(), invite.pairId(), invite.keyFingerprint());
    auto& session = server->sessions.at(invite.pairId());
    // A copy, because session refers to the server's entry and its result is overwritten next.
    const PairResult honest = session.result;

    const auto intruder = sync_crypto::x25519KeyPair(sync_crypto::secureRandom());
    const Bytes chosenRoot(32, 0x5a);
    // The intruder does everything correctly with its own secret and the newcomer's public key, so
    // its payload would decrypt without error. That leaves the fingerprint comparison as the only
    // check that can refuse it.
    auto shared = sync_crypto::x25519Shared(intruder.secretKey, *sync_crypto::base64Decode(session.ephemeralPub));
    ASSERT_TRUE(shared);
    const Bytes pairKey = sync_crypto::hkdfSha256(*shared, invite.pairId(), "quenval-pair-v1");
    const Bytes nonce(sync_crypto::kXChaChaNonceBytes, 7);
    const Bytes wrapped = sync_crypto::xchachaSeal(pairKey, nonce, chosenRoot.data(), chosenRoot.size(), "");
    session.result = {sync_crypto::base64Encode(intruder.publicKey), sync_crypto::base64Encode(wrapped),
                      sync_crypto::base64Encode(nonce)};

    // What the new device shows is the intruder's key, not the one the approving device shows.
    const std::string shown = newcomer.service.approverKeyFingerprint(invite);
    EXPECT_EQ(shown, shortPairingKeyFingerprint(intruder.publicKey));
    EXPECT_NE(shown, approverKey);
    // Tries the approver's key in short and full form, then nothing at all, then text that is no
    // fingerprint.
    for (const std::string& expected : {approverKey, pairingKeyFingerprint(*sync_crypto::base64Decode(honest.approverPub)),
                                        std::string(), std::string("not a key")}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(pairingFailure([&] { newcomer.service.complete(invite, expected); }),
                  "The approving device's key does not match.");
    }
    EXPECT_FALSE(newcomer.keys->hasKey());

    // Low-order keys are refused before anyone is asked to compare them, and even when they match.
    Bytes one(32, 0);
    one[0] = 1;
    for (const Bytes& low : {Bytes(32, 0), one}) {
        // The payload can stay the honest one, since the derivation fails before it is decoded.
        session.result = {sync_crypto::base64Encode(low), honest.wrapped, honest.nonce};
        EXPECT_EQ(pairingFailure([&] { newcomer.service.approverKeyFingerprint(invite); }), "The pairing key is invalid.");
        EXPECT_EQ(pairingFailure([&] { newcomer.service.complete(invite, pairingKeyFingerprint(low)); }),
                  "The pairing key is invalid.");
    }
    EXPECT_FALSE(newcomer.keys->hasKey());

    // The honest answer, with the short fingerprint typed loosely.
    session.result = honest;
    std::string typed = approverKey;
    for (auto& c : typed) c = asciiLower(c);
    // The leading space is dropped along with the dashes. The invite still works after all the
    // failed attempts, because complete takes it as const and leaves it unchanged.
    newcomer.service.complete(invite, " " + typed);
    EXPECT_EQ(newcomer.keys->rootKey(), approver.keys->rootKey());
}

TEST_F(SyncPairingFixture, RefusesBadSessionsAndPayloads) {
    PairingDevice signedOut{server, clock, dir.file("c.sqlite"), false};
    EXPECT_EQ(pairingFailure([&] { signedOut.service.createInvite(); }), "Sign in before pairing a device.");
    // The blank code is refused before the lookup; otherwise "p", which names no session, would
    // raise the server's std::out_of_range.
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(" ", "p", "x"); }), "A pairing id and code are required.");

    const auto invite = newcomer.service.createInvite();
    const auto pk = invite.keyFingerprint();
    auto& session = server->sessions.at(invite.pairId());
    session.expiresAt = clock.nowUtc().millisecondsSinceEpoch();  // expires at this very millisecond
    EXPECT_TRUE(invite.isExpired(invite.expiresAt()));
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(invite.code(), invite.pairId(), pk); }),
              "This pairing session has expired.");
    // The session is still expired here, so getting this message shows that the status is checked
    // before the time.
    session.status = "approved";
    EXPECT_EQ(pairingFailure([&] { approver.service.approve(invite.code(), invite.pairId(), pk); }),
              "This pairing session is not pending.");
    session.status = "pending";
    // One minute ahead of the clock, so the next approval goes through and gives a good payload to
    // vary.
    session.expiresAt += 60000;
    const std::string approverKey = approver.service.approve(invite.code(), invite.pairId(), pk);

    const PairResult good = session.result;
    const Bytes wrapped = *sync_crypto::base64Decode(good.wrapped);
    // Swaps in a result for the same session and completes the same invite, so the payload is the
    // only thing that differs between the attempts.
    auto completeWith = [&](PairResult r) {
        session.result = r;
        return pairingFailure([&] { newcomer.service.complete(invite, approverKey); });
    };
    // One byte less and one byte more than the 48 required, so both stop at the length check.
    Bytes shorter(wrapped.begin(), wrapped.end() - 1);
    Bytes longer = wrapped;
    longer.push_back(0);
    Bytes tampered = wrapped;
    // Flips one bit and keeps the length at 48, so this payload passes the length check and fails
    // authentication instead.
    tampered[3] ^= 0x40;
    EXPECT_EQ(completeWith({good.approverPub, sync_crypto::base64Encode(shorter), good.nonce}),
              "The pairing payload is malformed.");
    EXPECT_EQ(completeWith({good.approverPub, sync_crypto::base64Encode(longer), good.nonce}),
              "The pairing payload is malformed.");
    EXPECT_EQ(completeWith({good.approverPub, sync_crypto::base64Encode(tampered), good.nonce}),
              "The pairing payload failed to decrypt.");
    EXPECT_FALSE(newcomer.keys->hasKey());  // nothing stored on any failure
    // The unchanged payload works with the same invite, which ties the refusals above to the
    // altered bytes.
    EXPECT_EQ(completeWith(good), "succeeded");
}

TEST_F(SyncPairingFixture, RecoveryPhraseRoundTripsAndRefusesBadPhrases) {
    const std::string phrase = approver.service.recoveryPhrase();
    // 23 spaces separate 24 words.
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
    std::string messy = "\n  ";
    // Each separator becomes space, tab, space and each letter a capital, which the phrase decoder
    // has to undo.
    for (char c : phrase) messy += c == ' ' ? std::string(" \t ") : std::string(1, asciiUpper(c));
    messy += "  \r\n";
    EXPECT_EQ(newcomer.service.recoveryPhraseFingerprint(messy), syncKeyFingerprint(*approver.keys));
    EXPECT_FALSE(newcomer.keys->hasKey());  // the fingerprint stores nothing
    newcomer.service.importRecoveryPhrase(messy);
    EXPECT_EQ(syncKeyFingerprint(*newcomer.keys), syncKeyFingerprint(*approver.keys));
    EXPECT_TRUE(newcomer.keys->isTrusted());

    // 16 bytes make 12 words with a valid checksum, so it is the length check that refuses them.
    const std::string twelve = bip39::entropyToMnemonic(Bytes(16, 0x7f));
    EXPECT_EQ(pairingFailure([&] { newcomer.service.importRecoveryPhrase(twelve); }),
              "The recovery phrase must contain 24 words.");
    // One last word in 256 happens to carry a valid checksum: take the first that does not.
    const std::string head = phrase.substr(0, phrase.rfind(' ') + 1);
    std::string badChecksum;
    // 23 words fix 253 of the 256 entropy bits, so the last word holds 3 more and 8 checksum bits.
    // Only 8 of the 2048 words fit, and the loop stops at the ninth word at the latest.
    for (std::string_view word : bip39::englishWords()) {
        badChecksum = head + std::string(word);
        if (!bip39::mnemonicToEntropy(badChecksum)) break;
    }
    EXPECT_EQ(pairingFailure([&] { newcomer.service.importRecoveryPhrase(badChecksum); }),
              "The recovery phrase is invalid.");
    EXPECT_EQ(pairingFailure([&] { newcomer.service.recoveryPhraseFingerprint("zebra quenvale"); }),
              "The recovery phrase is invalid.");
    EXPECT_EQ(syncKeyFingerprint(*newcomer.keys), syncKeyFingerprint(*approver.keys));  // still the imported key
}

TEST(SyncPairingVectors, AgreeWithTheIndependentReference) {
    const std::string secretA(64, '1'), secretB = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
    auto hexBytes = [](const std::string& hex) {
        Bytes out;
        for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    };
    std::vector<Bytes> entropies = {Bytes(32, 0), Bytes(32, 0x7f), Bytes(32, 0xff), Bytes(16, 0x80)};
    // Random values vary from run to run, so agreement is not limited to the fixed patterns; the
    // 16-byte entry above covers 12-word phrases.
    for (int i = 0; i < 4; ++i) entropies.push_back(sync_crypto::randomBytes(sync_crypto::secureRandom(), 32));

    nlohmann::json cases = nlohmann::json::array();
    cases.push_back({{"op", "x25519_public"}, {"secret", secretB}});
    // Makes x25519KeyPair repeatable by handing out the given bytes as its random draw. The bytes
    // are captured by value because the source outlives this call, and a draw may ask for no more
    // than were given.
    const auto fixedRandom = [&](const std::string& hex) {
        const Bytes b = hexBytes(hex);
        return sync_crypto::RandomSource([b](std::uint8_t* out, std::size_t n) { std::copy_n(b.begin(), n, out); });
    };
    const auto a = sync_crypto::x25519KeyPair(fixedRandom(secretA));
    const auto b = sync_crypto::x25519KeyPair(fixedRandom(secretB));
    cases.push_back({{"op", "pair_key"}, {"secret", secretA}, {"peer", sync_crypto::hexLower(b.publicKey)},
                     {"pairId", "pair/1"}});
    for (const auto& e : entropies) cases.push_back({{"op", "mnemonic"}, {"entropy", sync_crypto::hexLower(e)}});
    // Answers are read by position: 0 is the public key, 1 the pair key, and the phrases start at
    // 2, so a new case has to be added at the end or the indexes below shift.
    const auto ref = testing::runSyncReference(cases);

    EXPECT_EQ(sync_crypto::hexLower(b.publicKey), ref[0].get<std::string>());
    // Repeats the steps of derivePairKey, which is private, with the same argument order and info
    // text.
    const Bytes pairKey = sync_crypto::hkdfSha256(*sync_crypto::x25519Shared(a.secretKey, b.publicKey), "pair/1",
                                                  "quenval-pair-v1");
    EXPECT_EQ(sync_crypto::hexLower(pairKey), ref[1].get<std::string>());
    // Both directions must give the same shared value, or the two devices would derive different
    // pair keys.
    EXPECT_EQ(*sync_crypto::x25519Shared(b.secretKey, a.publicKey), *sync_crypto::x25519Shared(a.secretKey, b.publicKey));
    for (std::size_t i = 0; i < entropies.size(); ++i) {
        const std::string words = bip39::entropyToMnemonic(entropies[i]);
        EXPECT_EQ(words, ref[2 + i].get<std::string>());
        EXPECT_EQ(bip39::mnemonicToEntropy(words), entropies[i]);
    }
}

}  // namespace
}  // namespace qv
