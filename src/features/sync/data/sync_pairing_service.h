#pragma once

#include "features/sync/domain/pairing_invite.h"
#include "features/sync/domain/sync_crypto_primitives.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class Clock;
class SyncKeyStore;
class SyncPairingGateway;
namespace db {
class AppDatabase;
}

// Carries the sync root key to another device: by pairing (X25519 through the server, which sees only public
// keys and the wrapped key) or as a 24-word recovery phrase. Every call blocks on the gateway or the
// database: run it on a worker.
class SyncPairingService {
public:
    SyncPairingService(std::shared_ptr<SyncPairingGateway> gateway, std::shared_ptr<SyncKeyStore> keyStore,
                       std::shared_ptr<db::AppDatabase> database, const Clock& clock,
                       sync_crypto::RandomSource random = sync_crypto::secureRandom());

    // New device: opens a pairing session and returns the invite to show.
    PairingInvite createInvite();
    // New device: the short fingerprint of the approving device's key as the server hands it over, to show
    // beside this device's own; the server's refusal until the approval. Stores nothing.
    std::string approverKeyFingerprint(const PairingInvite& invite);
    // New device: fetches the approval, unwraps the root key and stores it as trusted, but only when the
    // approving device's key matches `expectedApproverKey` (the short fingerprint the user compared, or the
    // full one).
    void complete(const PairingInvite& invite, const std::string& expectedApproverKey);

    // Approving device: the short fingerprint of the key the server holds for the session, to show beside the
    // one the new device shows when the code is typed.
    std::string pendingKeyFingerprint(const std::string& pairId);
    // Approving device: wraps the root key for the session's key. `expectedKey` is the invite's "pk" from the
    // QR code, or the short fingerprint the user confirmed; the server's key must match it. Returns the short
    // fingerprint of the key this approval used, which the new device shows for comparison.
    std::string approve(const std::string& code, const std::string& pairId, const std::string& expectedKey);

    std::string recoveryPhrase();
    void importRecoveryPhrase(const std::string& phrase);
    std::string recoveryPhraseFingerprint(const std::string& phrase);

private:
    sync_crypto::Bytes derivePairKey(const sync_crypto::Bytes& ownSecret, const std::string& peerPublicBase64,
                                     const std::string& pairId) const;
    std::string drawCode() const;

    std::shared_ptr<SyncPairingGateway> gateway_;
    std::shared_ptr<SyncKeyStore> keyStore_;
    std::shared_ptr<db::AppDatabase> database_;
    const Clock& clock_;
    sync_crypto::RandomSource random_;
};

}  // namespace qv
