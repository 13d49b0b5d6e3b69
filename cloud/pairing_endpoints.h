#pragma once

#include "cloud_store.h"

#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;
struct Caller;

// Pairing a new device: the new device opens a session, a signed-in device approves it with the code and
// wraps the sync key for it, and the new device collects the wrapped key.
class PairingEndpoints {
public:
    explicit PairingEndpoints(RequestContext& context) : context_(context) {}

    void startPairing(const httplib::Request& req, httplib::Response& res);
    void pairingSession(const httplib::Request& req, httplib::Response& res);
    void approvePairing(const httplib::Request& req, httplib::Response& res);
    void pairingResult(const httplib::Request& req, httplib::Response& res);

private:
    PairingRecord ownPairing(const Caller& caller, const std::string& id);
    std::string pairingStatus(const PairingRecord& p) const;

    RequestContext& context_;
};

}  // namespace qv::cloud
