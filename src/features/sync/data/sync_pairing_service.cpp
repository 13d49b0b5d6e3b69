/*
 * Moves the 32-byte root key from one device to another. The new device starts with createInvite,
 * whose invite keeps the secret half of its key pair; approve on the other device checks the
 * session and seals the root key under a key derived from both pairs and the pair id; complete
 * derives the same key and opens it. Each side compares the relayed public key with a fingerprint
 * before the root key is sealed or stored. The recovery phrase methods carry the same key as
 * words, without the gateway.
 */
#include "features/sync/data/sync_pairing_service.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/sync/data/sync_pairing_gateway.h"
#include "features/sync/domain/bip39.h"
#include "features/sync/domain/sync_exceptions.h"
#include "features/sync/domain/sync_key_store.h"

#include <cctype>
#include <stdexcept>

namespace qv {

using sync_crypto::Bytes;

namespace {

// Both devices must use identical text here: a device with another value derives another pair key
// and cannot open the approval.
constexpr const char* kPairInfo = "quenval-pair-v1";

// Malformed base64 surfaces as std::invalid_argument, whereas the service's own checks throw
// SyncPairingException.
Bytes decodeBase64OrThrow(const std::string& text) {
    auto bytes = sync_crypto::base64Decode(text);
    if (!bytes) throw std::invalid_argument("Invalid base64 text.");
    return std::move(*bytes);
}

// Lower-case hexadecimal digits alone: spaces and dashes of a typed fingerprint dropped.
std::string normalisedFingerprint(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Other stray characters stay in and make the comparison fail: "AB12-CD34" becomes
        // "ab12cd34", but "not a key" becomes "notakey", which has neither accepted length.
        if (c == ' ' || c == '-') continue;
        out += asciiLower(c);
    }
    return out;
}

// Whether `expected` (the full fingerprint, or the short one as shown, typed loosely) names the key.
bool fingerprintMatches(const std::string& expected, const Bytes& key) {
    const std::string wanted = normalisedFingerprint(expected);
    const std::string full = pairingKeyFingerprint(key);
    // The length tests keep an empty or half-typed fingerprint from passing as a prefix of the
    // full one.
    return (wanted.size() == 64 && wanted == full) || (wanted.size() == 8 && wanted == full.substr(0, 8));
}

Bytes decodeRecoveryPhrase(const std::string& phrase) {
    std::string normalised;
    const std::string lowered = toLowerCase(trim(phrase));
    // A space is written only once a further word begins, so a run of blanks becomes a single
    // space: "Able \t ACID" turns into "able acid".
    bool inSpace = false;
    for (char c : lowered) {
        if (isAsciiSpace(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !normalised.empty()) normalised += ' ';
        inSpace = false;
        normalised += c;
    }
    auto entropy = bip39::mnemonicToEntropy(normalised);
    if (!entropy) throw SyncPairingException("The recovery phrase is invalid.");
    // Shorter phrases can be valid too (12 words decode to 16 bytes), so a good checksum alone
    // does not prove that this is a root key.
    if (entropy->size() != 32) throw SyncPairingException("The recovery phrase must contain 24 words.");
    return std::move(*entropy);
}

}  // namespace

SyncPairingService::SyncPairingService(std::shared_ptr<SyncPairingGateway> gateway,
                                       std::shared_ptr<SyncKeyStore> keyStore,
                                       std::shared_ptr<db::AppDatabase> database, const Clock& clock,
                                       sync_crypto::RandomSource random)
    : gateway_(std::move(gateway)),
      keyStore_(std::move(keyStore)),
      database_(std::move(database)),
      clock_(clock),
      random_(std::move(random)) {}

std::string SyncPairingService::drawCode() const {
    // Uniform in 100000..999999: rejection sampling keeps the draw free of modulo bias.
    constexpr std::uint32_t kRange = 900000;
    // This is 4294800000, exactly 4772 times the range. A draw at or above it is repeated; below
    // it each remainder is equally likely, and 900001, for example, gives the code 100001.
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    for (;;) {
        const Bytes raw = sync_crypto::randomBytes(random_, 4);
        const std::uint32_t v = std::uint32_t(raw[0]) << 24 | std::uint32_t(raw[1]) << 16 |
                                std::uint32_t(raw[2]) << 8 | std::uint32_t(raw[3]);
        if (v < kLimit) return intText(100000 + v % kRange);
    }
}

PairingInvite SyncPairingService::createInvite() {
    const auto state = database_->run([db = database_, &clock = clock_](db::Executor& ex) {
                                     return db::SyncStateRepository(*db, clock).ensure(ex);
                                 }).result();
    // Checked before the gateway call, so a device without a workspace opens no session.
    if (!state.workspaceId || state.workspaceId->empty())
        throw SyncPairingException("Sign in before pairing a device.");
    std::string code = drawCode();
    auto keyPair = sync_crypto::x25519KeyPair(random_);
    // Only the hash of the code goes out here. The code itself reaches the server when the
    // approving device submits it.
    const auto started = gateway_->startPairing(sync_crypto::hexLower(sync_crypto::sha256(code)),
                                                sync_crypto::base64Encode(keyPair.publicKey));
    return PairingInvite(started.pairId, std::move(code), started.expiresAt, std::move(keyPair));
}

// Either side gets the same key, since X25519 of one secret with the other public key is
// symmetric. The pair id is mixed in, so both must pass the identical string and a key from one
// session does not fit another. The caller owns the returned key and wipes it.
Bytes SyncPairingService::derivePairKey(const Bytes& ownSecret, const std::string& peerPublicBase64,
                                        const std::string& pairId) const {
    const Bytes peer = decodeBase64OrThrow(peerPublicBase64);
    auto shared = sync_crypto::x25519Shared(ownSecret, peer);
    if (!shared) throw SyncPairingException("The pairing key is invalid.");
    Bytes key = sync_crypto::hkdfSha256(*shared, pairId, kPairInfo);
    sync_crypto::wipe(*shared);
    return key;
}

std::string SyncPairingService::approverKeyFingerprint(const PairingInvite& invite) {
    const auto result = gateway_->pairingResult(invite.pairId());
    const Bytes approver = decodeBase64OrThrow(result.approverPub);
    // A low-order key is refused before the user is asked to compare it.
    Bytes pairKey = derivePairKey(invite.keyPair_.secretKey, result.approverPub, invite.pairId());
    sync_crypto::wipe(pairKey);
    return shortPairingKeyFingerprint(approver);
}

void SyncPairingService::complete(const PairingInvite& invite, const std::string& expectedApproverKey) {
    const auto result = gateway_->pairingResult(invite.pairId());
    // The server hands over the approving device's key; unchecked, it could hand over its own, wrap a key of
    // its choosing and read everything this device pushes.
    if (!fingerprintMatches(expectedApproverKey, decodeBase64OrThrow(result.approverPub)))
        throw SyncPairingException("The approving device's key does not match.");
    Bytes pairKey = derivePairKey(invite.keyPair_.secretKey, result.approverPub, invite.pairId());
    const Bytes wrapped = decodeBase64OrThrow(result.wrapped);
    const Bytes nonce = decodeBase64OrThrow(result.nonce);
    // 48 bytes are the 32-byte root key plus the cipher's 16-byte authentication tag.
    if (wrapped.size() != 48 || nonce.size() != sync_crypto::kXChaChaNonceBytes)
        throw SyncPairingException("The pairing payload is malformed.");
    auto key = sync_crypto::xchachaOpen(pairKey, nonce, wrapped.data(), wrapped.size(), "");
    sync_crypto::wipe(pairKey);
    if (!key) throw SyncPairingException("The pairing payload failed to decrypt.");
    if (key->size() != 32) throw SyncPairingException("The paired sync key is invalid.");
    // The store is touched last, so a failure in any check above leaves it as it was.
    keyStore_->setRootKey(*key);
    sync_crypto::wipe(*key);
}

// Looks at neither status nor expiry; approve checks both.
std::string SyncPairingService::pendingKeyFingerprint(const std::string& pairId) {
    const std::string id = trim(pairId);
    if (id.empty()) throw SyncPairingException("A pairing id and code are required.");
    const auto session = gateway_->pairingSession(id);
    return shortPairingKeyFingerprint(decodeBase64OrThrow(session.ephemeralPub));
}

std::string SyncPairingService::approve(const std::string& code, const std::string& pairId,
                                       const std::string& expectedKey) {
    const std::string id = trim(pairId);
    const std::string trimmedCode = trim(code);
    if (id.empty() || trimmedCode.empty()) throw SyncPairingException("A pairing id and code are required.");
    const auto session = gateway_->pairingSession(id);
    if (session.status != "pending") throw SyncPairingException("This pairing session is not pending.");
    // The session is over at the very millisecond of expiresAt, judged by this device's clock.
    if (clock_.nowUtc().millisecondsSinceEpoch() >= session.expiresAt)
        throw SyncPairingException("This pairing session has expired.");
    // The server hands over the new device's key; unchecked, it could hand over its own and read the root key.
    if (!fingerprintMatches(expectedKey, decodeBase64OrThrow(session.ephemeralPub)))
        throw SyncPairingException("The new device's key does not match the invite.");

    // A fresh key pair for each approval. Once the pair key is derived the secret half has no
    // further use, and only the public half is sent.
    auto own = sync_crypto::x25519KeyPair(random_);
    Bytes pairKey = derivePairKey(own.secretKey, session.ephemeralPub, id);
    sync_crypto::wipe(own.secretKey);
    Bytes root = keyStore_->rootKey();
    if (root.size() != 32) throw SyncPairingException("The local sync key is invalid.");
    const Bytes nonce = sync_crypto::randomBytes(random_, sync_crypto::kXChaChaNonceBytes);
    const Bytes wrapped = sync_crypto::xchachaSeal(pairKey, nonce, root.data(), root.size(), "");
    sync_crypto::wipe(root);
    sync_crypto::wipe(pairKey);
    // Sent last, so a local refusal never leaves the session approved on the server.
    gateway_->approvePairing(id, trimmedCode, sync_crypto::base64Encode(own.publicKey),
                             sync_crypto::base64Encode(wrapped), sync_crypto::base64Encode(nonce));
    return shortPairingKeyFingerprint(own.publicKey);
}

std::string SyncPairingService::recoveryPhrase() {
    Bytes root = keyStore_->rootKey();
    // 32 bytes give 24 words, the one length that importRecoveryPhrase takes back.
    if (root.size() != 32) throw SyncPairingException("The local sync key is invalid.");
    std::string phrase = bip39::entropyToMnemonic(root);
    sync_crypto::wipe(root);
    return phrase;
}

void SyncPairingService::importRecoveryPhrase(const std::string& phrase) {
    // A bad phrase throws here, before the store is touched. A good one is stored without further
    // questions, so recoveryPhraseFingerprint exists to let the user compare first.
    Bytes key = decodeRecoveryPhrase(phrase);
    keyStore_->setRootKey(key);
    sync_crypto::wipe(key);
}

std::string SyncPairingService::recoveryPhraseFingerprint(const std::string& phrase) {
    Bytes key = decodeRecoveryPhrase(phrase);
    std::string fp = syncKeyFingerprintOf(key);
    sync_crypto::wipe(key);
    return fp;
}

}  // namespace qv
