#pragma once

#include "platform/state/provider.h"

#include <optional>
#include <string>

namespace qv {

class SyncGateway;
class SyncKeyStore;

enum class SyncKeyGateStatus { allowed, required, failed };
std::string toString(SyncKeyGateStatus status);  // "SyncKeyGateStatus.allowed"

// Whether this device may use the app and sync it, must first obtain the account's key, or could not tell.
struct SyncKeyGateState {
    SyncKeyGateStatus status = SyncKeyGateStatus::allowed;
    bool syncAvailable = true;
    std::optional<std::string> message;  // only with `failed`

    static SyncKeyGateState allowed(bool syncAvailable = true) { return {SyncKeyGateStatus::allowed, syncAvailable, {}}; }
    static SyncKeyGateState required() { return {SyncKeyGateStatus::required, false, {}}; }
    static SyncKeyGateState failed(std::string message) { return {SyncKeyGateStatus::failed, false, std::move(message)}; }
    friend bool operator==(const SyncKeyGateState&, const SyncKeyGateState&) = default;
};

// Checks that this device holds the account's root key and that the server knows its fingerprint,
// registering it when the server has none yet. Blocking (keychain and network): run it off the UI thread.
// Never throws.
SyncKeyGateState evaluateSyncKeyGate(const std::optional<std::string>& userId, SyncKeyStore& keys,
                                     SyncGateway& gateway);

// Pages re-evaluate it by invalidating the provider (after pairing, after a recovery phrase, on retry).
extern const FutureProvider<SyncKeyGateState> syncKeyGateProvider;

}  // namespace qv
