/*
 * Declares one group of the service's request handlers: the server builds it around a shared
 * RequestContext and binds each public Endpoint member to a route, so a call brings just a request
 * and a response to fill.
 */
#pragma once

#include "cloud_store.h"
#include "endpoint.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::cloud {

struct IdentityClaims;

// Sign-in (password and identity providers), session refresh and sign-out, the devices of an account, and
// deleting the account.
class AccountEndpoints {
public:
    explicit AccountEndpoints(RequestContext& context);

    Endpoint loginWithAccount, loginWithGoogle, loginWithApple, refresh, logout, listDevices, revokeDevice,
        deleteAccount;

private:
    nlohmann::json deviceJson(const DeviceRecord& d, bool current) const;
    nlohmann::json issueSession(const UserRecord& user, const DeviceRecord& device, const std::string& familyId);
    DeviceRecord registerDevice(const UserRecord& user, const nlohmann::json& input);
    void signInWithIdentity(const std::string& provider, const IdentityClaims& claims,
                            const nlohmann::json& deviceInput, httplib::Response& res);
    nlohmann::json sessionJson(const UserRecord& user, const DeviceRecord& device, const std::string& access,
                               const std::string& refresh);

    // Held by reference, so the context must outlive this object; the server declares its context
    // before the endpoint groups, which destroys it after them.
    RequestContext& context_;
    std::string dummyHash_;
};

}  // namespace qv::cloud
