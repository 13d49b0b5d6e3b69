#pragma once

#include "cloud_store.h"
#include "endpoint.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
    std::optional<std::int64_t> loginLockedFor(const std::string& account);
    void noteLoginFailure(const std::string& account);
    void clearLoginFailures(const std::string& account);

    RequestContext& context_;
    std::string dummyHash_;
    std::mutex loginMutex_;
    std::map<std::string, std::pair<std::int64_t, int>> loginFailures_;  // account → window start, failures
};

}  // namespace qv::cloud
