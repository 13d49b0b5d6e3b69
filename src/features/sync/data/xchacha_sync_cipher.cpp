/*
 * Seals and opens sync events and whole snapshots, as base64 text that holds the nonce, the
 * ciphertext and the tag in that order. Every call gets a key for its workspace from workingKey,
 * builds associated data from the item's identifiers, and then seals or opens. Opening succeeds
 * only with the same key and the same identifiers that were used for sealing. Large events are
 * gzipped before sealing and flagged in the envelope, while snapshots are sealed as given. The
 * derived keys and the root they came from are shared between calls under one mutex.
 */
#include "features/sync/data/xchacha_sync_cipher.h"

#include "core/text/number_text.h"
#include "features/sync/data/sync_snapshot_codec_io.h"
#include "features/sync/domain/sync_exceptions.h"
#include "features/sync/domain/sync_key_store.h"

namespace qv {

using sync_crypto::Bytes;

namespace {

// Different labels give events and snapshots different keys from the same root and workspace.
// Changing either text makes everything sealed under it unreadable.
constexpr const char* kEventInfo = "quenval-event-v1";
constexpr const char* kSnapshotInfo = "quenval-snapshot-v1";
// A compressed event never opens to more than this: a few bytes of gzip cannot claim all memory.
constexpr std::size_t kMaxEventPayload = 64u << 20;

struct SealedParts {
    Bytes nonce;
    const std::uint8_t* body = nullptr;  // ciphertext and tag
    std::size_t size = 0;
};

// The texts for the three ways opening can fail, so that events and snapshots share the code below
// but report their own kind.
struct Messages {
    const char* invalid;
    const char* incomplete;
    const char* failed;
};
constexpr Messages kEventMessages{"Invalid event ciphertext.", "Incomplete event ciphertext.",
                                  "Event authentication failed."};
constexpr Messages kSnapshotMessages{"Invalid snapshot ciphertext.", "Incomplete snapshot ciphertext.",
                                     "Snapshot authentication failed."};

// The decoded sealed bytes, checked for their minimum length.
Bytes decodeSealed(const std::string& ciphertext, const Messages& m) {
    auto raw = sync_crypto::base64Decode(ciphertext);
    if (!raw) throw SyncCryptoException(m.invalid);
    // The nonce takes 24 bytes and the tag 16, and at least one byte of ciphertext must remain: 40
    // bytes are refused, 41 go on to the tag check.
    if (raw->size() <= sync_crypto::kXChaChaNonceBytes + sync_crypto::kXChaChaTagBytes)
        throw SyncCryptoException(m.incomplete);
    return std::move(*raw);
}

Bytes openSealed(const Bytes& raw, Bytes& key, const std::string& ad, const Messages& m) {
    const Bytes nonce(raw.begin(), raw.begin() + sync_crypto::kXChaChaNonceBytes);
    auto plain = sync_crypto::xchachaOpen(key, nonce, raw.data() + sync_crypto::kXChaChaNonceBytes,
                                          raw.size() - sync_crypto::kXChaChaNonceBytes, ad);
    // Wiped before the result is checked, so a failed tag clears the key too. The caller's key
    // cannot be used again after this call.
    sync_crypto::wipe(key);
    if (!plain) throw SyncCryptoException(m.failed);
    return std::move(*plain);
}

// Well-formed UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        std::uint32_t cp;
        // n counts the continuation bytes that follow the lead byte, and cp starts with the lead
        // byte's payload bits. A stray continuation byte such as 0x80 matches none of the patterns
        // and is refused.
        if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
        else return false;
        // The last continuation byte sits at i + n and must lie inside the text, so a two-byte
        // lead at the very end is refused before it is read past.
        if (i + static_cast<std::size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // The smallest value that needs n continuation bytes. The bytes C0 80 decode to 0 with n =
        // 1, which is below 0x80 and so overlong.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

std::string sealToText(const Bytes& key, const Bytes& nonce, const std::uint8_t* plain, std::size_t size,
                       const std::string& ad) {
    // The nonce goes in front because openSealed needs it to open the rest.
    Bytes sealed = nonce;
    const Bytes body = sync_crypto::xchachaSeal(key, nonce, plain, size, ad);
    sealed.insert(sealed.end(), body.begin(), body.end());
    return sync_crypto::base64Encode(sealed);
}

// Strict UTF-8, as the payload's decoder.
std::string strictUtf8(std::string text) {
    if (!isValidUtf8(text)) throw std::invalid_argument("Invalid UTF-8 in event payload.");
    return text;
}

}  // namespace

std::string syncEventAssociatedData(const std::string& workspaceId, SyncEntity entity, const std::string& entityId,
                                    const std::string& eventId, const std::string& hlc) {
    // Sealing and opening must build the same text, for example ws-1|activity|act-1|e-77|1:0:n. A
    // change to the order, the separator or a wire name makes older events fail authentication.
    std::string ad = workspaceId;
    ad += '|';
    ad += wireName(entity);
    ad += '|';
    ad += entityId;
    ad += '|';
    ad += eventId;
    ad += '|';
    ad += hlc;
    return ad;
}

std::string syncSnapshotAssociatedData(const std::string& workspaceId, const std::string& snapshotId,
                                       std::int64_t seq) {
    // For example ws-1|snapshot|snap-1|42. The sequence number is bound in, so a snapshot sealed
    // as 42 does not open as 43.
    return workspaceId + "|snapshot|" + snapshotId + "|" + intText(seq);
}

XchachaSyncCipher::XchachaSyncCipher(std::shared_ptr<SyncKeyStore> keyStore, sync_crypto::RandomSource random)
    : keyStore_(std::move(keyStore)), random_(std::move(random)) {}

XchachaSyncCipher::~XchachaSyncCipher() {
    // Takes no lock, so no other call may still be running on this object.
    if (rootCopy_) sync_crypto::wipe(*rootCopy_);
    for (auto* cache : {&eventKeys_, &snapshotKeys_})
        for (auto& [_, key] : *cache) sync_crypto::wipe(key);
}

// Hands out a copy of the cached key, which lets callers wipe theirs after use without harming the
// cache.
Bytes XchachaSyncCipher::workingKey(Kind kind, const std::string& workspaceId) {
    Bytes root = keyStore_->rootKey();
    if (root.size() != 32) throw SyncCryptoException("Invalid sync root key.");
    // The root was read before this lock, so a thread may arrive with an older root than the
    // cached one. It then resets the cache to its own root and still gets a key derived from the
    // root it read.
    std::lock_guard lock(mutex_);
    if (!rootCopy_ || *rootCopy_ != root) {
        if (rootCopy_) sync_crypto::wipe(*rootCopy_);
        rootCopy_ = root;
        // Both maps are keyed by workspace alone, so a key left over from the former root would be
        // found again under the same name.
        eventKeys_.clear();
        snapshotKeys_.clear();
    }
    auto& cache = kind == Kind::event ? eventKeys_ : snapshotKeys_;
    if (auto it = cache.find(workspaceId); it != cache.end()) {
        sync_crypto::wipe(root);
        return it->second;
    }
    Bytes key = sync_crypto::hkdfSha256(root, workspaceId, kind == Kind::event ? kEventInfo : kSnapshotInfo);
    sync_crypto::wipe(root);
    cache[workspaceId] = key;
    return key;
}

SyncEnvelope XchachaSyncCipher::encrypt(SyncEntity entity, const std::string& entityId, const std::string& eventId,
                                        const std::string& hlc, int keyVersion, const std::string& payload,
                                        const std::string& workspaceId) {
    Bytes key = workingKey(Kind::event, workspaceId);
    // Events of a workspace share one key, so the nonce must be fresh for each call; repeating one
    // under the same key breaks the cipher's protection.
    const Bytes nonce = sync_crypto::randomBytes(random_, sync_crypto::kXChaChaNonceBytes);
    SyncEnvelope envelope;
    envelope.keyVersion = keyVersion;
    const std::string ad = syncEventAssociatedData(workspaceId, entity, entityId, eventId, hlc);
    // Exactly 4096 bytes are sealed as they are, 4097 are gzipped. Compression has to come first,
    // because ciphertext does not shrink.
    if (payload.size() > kCompressAbove) {
        const std::string packed = gzipEncode(payload);
        envelope.enc = 1;
        envelope.ciphertext =
            sealToText(key, nonce, reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), ad);
    } else {
        envelope.ciphertext =
            sealToText(key, nonce, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), ad);
    }
    sync_crypto::wipe(key);
    return envelope;
}

std::string XchachaSyncCipher::decrypt(const std::string& ciphertext, int enc, SyncEntity entity,
                                       const std::string& entityId, const std::string& eventId, const std::string& hlc,
                                       const std::string& workspaceId) {
    if (enc != 0 && enc != 1) throw SyncCryptoException("Unsupported event envelope.");
    // Decoded before the key is fetched, so malformed text fails without asking the key store.
    const Bytes raw = decodeSealed(ciphertext, kEventMessages);
    Bytes key = workingKey(Kind::event, workspaceId);
    const Bytes plain =
        openSealed(raw, key, syncEventAssociatedData(workspaceId, entity, entityId, eventId, hlc), kEventMessages);
    std::string text(plain.begin(), plain.end());
    // Invalid UTF-8 surfaces here as std::invalid_argument, whereas the gzip branch below turns it
    // into SyncCryptoException.
    if (enc == 0) return strictUtf8(std::move(text));
    try {
        std::string unpacked = gzipDecode(text, kMaxEventPayload);
        if (!isValidUtf8(unpacked)) throw std::invalid_argument("not UTF-8");
        return unpacked;
    } catch (...) {
        // Damaged gzip, a payload above the size limit and invalid UTF-8 all end in this one
        // message. The tag has already matched at this point.
        throw SyncCryptoException("Invalid compressed event payload.");
    }
}

SyncEnvelope XchachaSyncCipher::encryptSnapshot(const std::string& bytes, std::int64_t seq,
                                                const std::string& snapshotId, const std::string& workspaceId) {
    Bytes key = workingKey(Kind::snapshot, workspaceId);
    const Bytes nonce = sync_crypto::randomBytes(random_, sync_crypto::kXChaChaNonceBytes);
    SyncEnvelope envelope;
    // No compression happens here, and the envelope's enc and keyVersion keep their defaults.
    envelope.ciphertext = sealToText(key, nonce, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                     syncSnapshotAssociatedData(workspaceId, snapshotId, seq));
    sync_crypto::wipe(key);
    return envelope;
}

// The key version plays no part in opening: the key comes from the root the store holds now.
std::string XchachaSyncCipher::decryptSnapshot(const std::string& ciphertext, int /*keyVersion*/, std::int64_t seq,
                                               const std::string& snapshotId, const std::string& workspaceId) {
    const Bytes raw = decodeSealed(ciphertext, kSnapshotMessages);
    Bytes key = workingKey(Kind::snapshot, workspaceId);
    const Bytes plain =
        openSealed(raw, key, syncSnapshotAssociatedData(workspaceId, snapshotId, seq), kSnapshotMessages);
    // Snapshots are arbitrary bytes, so unlike events they get no UTF-8 check.
    return std::string(plain.begin(), plain.end());
}

}  // namespace qv
