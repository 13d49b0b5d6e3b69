#pragma once

#include "features/sync/domain/sync_crypto_primitives.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// An open pairing session of the new device, held in memory by its pairing page; its private key never
// leaves the object.
class PairingInvite {
public:
    PairingInvite(std::string pairId, std::string code, std::int64_t expiresAt, sync_crypto::X25519KeyPair keyPair);
    ~PairingInvite();
    PairingInvite(const PairingInvite&) = default;
    PairingInvite& operator=(const PairingInvite&) = default;

    const std::string& pairId() const { return pairId_; }
    const std::string& code() const { return code_; }
    std::int64_t expiresAt() const { return expiresAt_; }
    const sync_crypto::Bytes& publicKey() const { return keyPair_.publicKey; }

    // Hex SHA-256 of the public key: the approver checks the server's copy of the key against it.
    std::string keyFingerprint() const;
    // The first eight digits of keyFingerprint, as "ABCD-1234", to compare by eye when the code is typed.
    std::string shortKeyFingerprint() const;
    // The QR text: {"pairId":…,"code":…,"v":1,"pk":…}, compact.
    std::string payload() const;
    bool isExpired(std::int64_t nowMillis) const { return nowMillis >= expiresAt_; }

private:
    friend class SyncPairingService;
    std::string pairId_;
    std::string code_;
    std::int64_t expiresAt_ = 0;
    sync_crypto::X25519KeyPair keyPair_;
};

// What a scanner reads from an invite's QR text: any JSON object with a non-empty text pairId and a text code;
// "pk" when present and a text.
struct ScannedPairingInvite {
    std::string pairId;
    std::string code;
    std::optional<std::string> keyFingerprint;
};
std::optional<ScannedPairingInvite> parsePairingPayload(std::string_view text);

std::string pairingKeyFingerprint(const sync_crypto::Bytes& publicKey);
std::string shortPairingKeyFingerprint(const sync_crypto::Bytes& publicKey);

}  // namespace qv
