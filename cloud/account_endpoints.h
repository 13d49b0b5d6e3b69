#pragma once

#include "cloud_store.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;
struct IdentityClaims;

// Sign-in (password and identity providers), session refresh and sign-out, the devices of an account, and
// deleting the account.
class AccountEndpoints {
public:
    explicit AccountEndpoints(RequestContext& context);

    void loginWithAccount(const httplib::Request& req, httplib::Response& res);
    void loginWithGoogle(const httplib::Request& req, httplib::Response& res);
    void loginWithApple(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void listDevices(const httplib::Request& req, httplib::Response& res);
    void revokeDevice(const httplib::Request& req, httplib::Response& res);
    void deleteAccount(const httplib::Request& req, httplib::Response& res);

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
