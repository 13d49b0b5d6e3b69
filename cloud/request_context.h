#pragma once

#include "cloud_server.h"
#include "cloud_store.h"
#include "endpoint.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::cloud {

class MailService;

// A refused request: status, code and message of the error body.
struct ApiError {
    ApiError(int status, std::string code, std::string message, std::optional<std::int64_t> retryAfter = std::nullopt)
        : status(status), code(std::move(code)), message(std::move(message)), retryAfter(retryAfter) {}
    int status;
    std::string code;
    std::string message;
    std::optional<std::int64_t> retryAfter;
    nlohmann::json issues = nlohmann::json::array();
};

// A 400 that names the offending field.
ApiError invalid(const std::string& path, const std::string& message);

// Readers of request bodies: strict, since a malformed request is refused rather than guessed at.
const nlohmann::json& field(const nlohmann::json& body, const char* key);
std::string needText(const nlohmann::json& body, const char* key, const std::string& path, std::size_t maxLength = 512,
                     bool allowEmpty = false);
std::int64_t needInt(const nlohmann::json& body, const char* key, const std::string& path, std::int64_t min = 0);
std::optional<std::string> optionalText(const nlohmann::json& body, const char* key, const std::string& path);
void needBase64(const std::string& text, std::size_t bytes, const std::string& path);
// Plain digits only, at most 18 of them.
std::optional<std::int64_t> parseInt(const std::string& text);
// The "limit" query parameter: `fallback` when absent, at most `most`; refused when not a positive integer.
std::int64_t limitParam(const httplib::Request& req, std::int64_t fallback, std::int64_t most);

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
void sendError(httplib::Response& res, const ApiError& e);

// Who a request comes from, once its bearer token is accepted.
struct Caller {
    TokenRecord token;
    DeviceRecord device;
    WorkspaceRecord workspace;
};

// What every endpoint group shares: the store, the options, the clock, the mail service and the checks
// that each request passes first.
class RequestContext {
public:
    RequestContext(std::shared_ptr<CloudStore> store, CloudOptions options);
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    CloudStore& store() const { return *store_; }
    const CloudOptions& options() const { return options_; }
    MailService& mail() const { return *mail_; }
    // The key that signs presigned object addresses.
    const std::string& signingKey() const { return signingKey_; }
    std::int64_t now() const { return options_.nowMs(); }

    // The body as a JSON object (empty: {}); refuses anything larger than the options allow or not an object.
    nlohmann::json parseBody(const httplib::Request& req) const;
    // The bearer's token, device and workspace; refuses anything else.
    Caller authenticate(const httplib::Request& req);
    // The stored token the bearer names, whatever its kind or age; refuses a request that names none.
    std::optional<TokenRecord> bearerToken(const httplib::Request& req);
    // The base of presigned addresses: the public URL, else the address the service is bound to.
    std::string publicBase(const httplib::Request& req) const;
    void setBoundBase(std::string base);
    // Has expired tokens, sign-in counts and pairing sessions dropped soon, at most once a minute; a thread of
    // its own also does so every `sweepSeconds`, so that no request waits for it.
    void sweep();

private:
    std::shared_ptr<CloudStore> store_;
    CloudOptions options_;
    std::string signingKey_;
    std::unique_ptr<MailService> mail_;
    std::atomic<std::int64_t> lastSweep_{0};
    mutable std::mutex boundMutex_;
    std::string boundBase_;
    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    bool sweepNow_ = false;
    bool stopping_ = false;
    std::thread sweeper_;
};

}  // namespace qv::cloud
