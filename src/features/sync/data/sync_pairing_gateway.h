#pragma once

#include <cstdint>
#include <string>

namespace qv {

// What the server answers when a new device opens a pairing session.
struct PairStartResult {
    std::string pairId;
    std::int64_t expiresAt = 0;  // Unix milliseconds
};

// A pairing session as the approving device sees it.
struct PairSessionResult {
    std::string ephemeralPub;  // base64 of the new device's X25519 public key
    std::string status;        // "pending" until approved
    std::int64_t expiresAt = 0;
};

// The approval as the new device fetches it.
struct PairResult {
    std::string approverPub;
    std::string wrapped;
    std::string nonce;
};

// The pairing requests of the cloud service. Every call blocks (run it on a worker) and fails with the
// gateway's exception.
class SyncPairingGateway {
public:
    virtual ~SyncPairingGateway() = default;
    virtual PairStartResult startPairing(const std::string& codeHash, const std::string& ephemeralPub) = 0;
    virtual PairSessionResult pairingSession(const std::string& pairId) = 0;
    virtual void approvePairing(const std::string& pairId, const std::string& code, const std::string& approverPub,
                                const std::string& wrapped, const std::string& nonce) = 0;
    virtual PairResult pairingResult(const std::string& pairId) = 0;
};

}  // namespace qv
