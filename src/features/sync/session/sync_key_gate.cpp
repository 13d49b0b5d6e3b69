/*
 * Decides whether sync may go ahead, first from the key store's own flags and then, if they do not
 * settle it, from the server's cursor. A key that is present, trusted and registered is answered
 * without a request. Otherwise the server's fingerprint and latest sequence decide between
 * registering the local key, accepting a match and asking for the account's key. The active user
 * is set before any flag is read, and caught exceptions come back as states.
 */
#include "features/sync/session/sync_key_gate.h"

#include "core/error/exception_text.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/domain/sync_key_store.h"

#include <exception>

namespace qv {
namespace {

bool gateMeansSyncUnavailable(const std::string& code) { return code == "workspace_forbidden" || code == "forbidden"; }

// The request comes before both marks, so a refused registration leaves the stored flags as they
// were. A mismatch reply gives the same answer as a differing fingerprint in the cursor.
SyncKeyGateState gateRegisterFingerprint(SyncKeyStore& keys, SyncGateway& gateway, const std::string& fingerprint) {
    try {
        gateway.registerKey(fingerprint);
        keys.markTrusted();
        keys.markRegistered();
        return SyncKeyGateState::allowed();
    } catch (const SyncGatewayException& e) {
        if (e.code() == "sync_key_mismatch") return SyncKeyGateState::required();
        if (gateMeansSyncUnavailable(e.code())) return SyncKeyGateState::allowed(false);
        return SyncKeyGateState::failed(e.message());
    } catch (...) {
        return SyncKeyGateState::failed(describeException(std::current_exception()));
    }
}

}  // namespace

std::string toString(SyncKeyGateStatus status) {
    switch (status) {
    case SyncKeyGateStatus::allowed:
        return "SyncKeyGateStatus.allowed";
    case SyncKeyGateStatus::required:
        return "SyncKeyGateStatus.required";
    case SyncKeyGateStatus::failed:
        return "SyncKeyGateStatus.failed";
    }
    return "SyncKeyGateStatus.failed";
}

SyncKeyGateState evaluateSyncKeyGate(const std::optional<std::string>& userId, SyncKeyStore& keys,
                                     SyncGateway& gateway) {
    if (!userId) return SyncKeyGateState::allowed();
    try {
        keys.setActiveUser(userId);
        const bool hasKey = keys.hasKey();
        const bool trusted = keys.isTrusted();
        const bool registered = keys.isRegistered();
        if (hasKey && trusted && registered) return SyncKeyGateState::allowed();

        SyncCursorSummary server;
        try {
            server = gateway.cursor();
        } catch (const SyncGatewayException& e) {
            if (gateMeansSyncUnavailable(e.code())) return SyncKeyGateState::allowed(false);
            return SyncKeyGateState::failed(e.message());
        }
        // Read only when present: rootKey() would create one.
        const std::optional<std::string> local =
            hasKey ? std::optional<std::string>(syncKeyFingerprint(keys)) : std::nullopt;
        const auto remote = server.keyFingerprint;
        if (!remote || remote->empty()) {
            // With latestSeq 0 there is no history that another key could have encrypted, so a
            // missing key may be created here by taking its fingerprint.
            if (server.latestSeq <= 0) return gateRegisterFingerprint(keys, gateway, syncKeyFingerprint(keys));
            // With history, say latestSeq 12, only a trusted key may be registered; an own
            // untrusted one might not fit those events.
            if (!hasKey || !trusted) return SyncKeyGateState::required();
            return gateRegisterFingerprint(keys, gateway, *local);
        }
        // Equal fingerprints prove an untrusted key right, and the marks let the next call return
        // early.
        if (local && *remote == *local) {
            keys.markTrusted();
            keys.markRegistered();
            return SyncKeyGateState::allowed();
        }
        return SyncKeyGateState::required();
    } catch (...) {
        return SyncKeyGateState::failed(describeException(std::current_exception()));
    }
}

}  // namespace qv
