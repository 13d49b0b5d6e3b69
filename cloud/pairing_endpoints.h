#pragma once

#include "cloud_store.h"
#include "endpoint.h"

#include <string>

namespace qv::cloud {

// Pairing a new device: the new device opens a session, a signed-in device approves it with the code and
// wraps the sync key for it, and the new device collects the wrapped key.
class PairingEndpoints {
public:
    explicit PairingEndpoints(RequestContext& context) : context_(context) {}

    Endpoint startPairing, pairingSession, approvePairing, pairingResult;

private:
    PairingRecord ownPairing(const Caller& caller, const std::string& id);
    std::string pairingStatus(const PairingRecord& p) const;

    RequestContext& context_;
};

}  // namespace qv::cloud
