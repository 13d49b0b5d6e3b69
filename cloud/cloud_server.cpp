#include "cloud_server.h"

#include "cloud_crypto.h"
#include "cloud_store.h"
#include "cloud_text.h"
#include "mail_service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::cloud {
namespace {

using json = nlohmann::json;

// A refused request: status, code and message of the error body.
struct ApiError {
    ApiError(int status, std::string code, std::string message, std::optional<std::int64_t> retryAfter = std::nullopt)
        : status(status), code(std::move(code)), message(std::move(message)), retryAfter(retryAfter) {}
    int status;
    std::string code;
    std::string message;
    std::optional<std::int64_t> retryAfter;
    json issues = json::array();
};

ApiError invalid(const std::string& path, const std::string& message) {
    ApiError e{400, "invalid_request", "The request is invalid."};
    e.issues.push_back({{"path", path}, {"message", message}});
    return e;
}

std::string isoTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

json optionalJson(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Readers of request bodies: strict, since a malformed request is refused rather than guessed at.
const json& field(const json& body, const char* key) {
    static const json missing;
    if (!body.is_object()) return missing;
    auto it = body.find(key);
    return it == body.end() ? missing : *it;
}

std::string needText(const json& body, const char* key, const std::string& path, std::size_t maxLength = 512,
                     bool allowEmpty = false) {
    const json& v = field(body, key);
    if (!v.is_string()) throw invalid(path, "must be a string");
    auto text = v.get<std::string>();
    if (!allowEmpty && text.empty()) throw invalid(path, "must not be empty");
    if (text.size() > maxLength) throw invalid(path, "is too long");
    return text;
}

std::int64_t needInt(const json& body, const char* key, const std::string& path, std::int64_t min = 0) {
    const json& v = field(body, key);
    if (!v.is_number_integer()) throw invalid(path, "must be an integer");
    const auto n = v.get<std::int64_t>();
    if (n < min) throw invalid(path, "is out of range");
    return n;
}

std::optional<std::string> optionalText(const json& body, const char* key, const std::string& path) {
    const json& v = field(body, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw invalid(path, "must be a string");
    auto text = v.get<std::string>();
    if (text.size() > 256) throw invalid(path, "is too long");
    if (text.empty()) return std::nullopt;
    return text;
}

void needBase64(const std::string& text, std::size_t bytes, const std::string& path) {
    std::vector<std::uint8_t> raw;
    if (!base64Decode(text, raw) || raw.size() != bytes)
        throw invalid(path, "must be base64 of " + intText(bytes) + " bytes");
}

std::optional<std::int64_t> parseInt(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct Caller {
    TokenRecord token;
    DeviceRecord device;
    WorkspaceRecord workspace;
};

}  // namespace

std::optional<CloudFault> parseCloudFault(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    CloudFault f;
    std::string status;
    if (!(in >> f.method >> f.path >> status)) return std::nullopt;
    if (f.method == "-") f.method.clear();
    auto s = parseInt(status);
    if (!s || (*s != 0 && (*s < 100 || *s > 599))) return std::nullopt;
    f.status = static_cast<int>(*s);
    if (f.status != 0 && !(in >> f.code)) return std::nullopt;
    std::string option;
    while (in >> option) {
        const auto eq = option.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = option.substr(0, eq), value = option.substr(eq + 1);
        if (name == "retry") {
            f.retryAfter = value;
        } else if (name == "delay" || name == "times") {
            auto n = parseInt(value);
            if (!n || *n > 600000) return std::nullopt;
            (name == "delay" ? f.delayMs : f.times) = static_cast<int>(*n);
        } else {
            return std::nullopt;
        }
    }
    return f;
}

class CloudServer::Impl {
public:
    Impl(std::shared_ptr<CloudStore> store, CloudOptions options)
        : store_(std::move(store)), options_(std::move(options)) {
        if (!options_.nowMs)
            options_.nowMs = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            };
        signingKey_ = store_->ensureSecret("presign_key", randomToken(32));
        mail_ = std::make_unique<MailService>(options_.mailRoot, options_.mailDomain, options_.nowMs);
        dummyHash_ = hashPassword(randomToken(16), options_.testPasswordCost);
        const int threads = std::max(1, options_.threads);
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        server_.set_payload_max_length(static_cast<std::size_t>(
            std::max<std::int64_t>(options_.maxSnapshotBytes, static_cast<std::int64_t>(options_.maxJsonBytes)) + 1));
        server_.set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, options_.keepAliveMaxCount)));
        server_.set_keep_alive_timeout(std::max(1, options_.keepAliveSeconds));
        routes();
    }

    std::int64_t now() const { return options_.nowMs(); }

    int start(const std::string& host, int port) {
        if (port == 0) {
            port_ = server_.bind_to_any_port(host);
        } else {
            port_ = server_.bind_to_port(host, port) ? port : -1;
        }
        if (port_ < 0) throw std::runtime_error("cannot listen on " + host + ":" + intText(port));
        host_ = host;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port_;
    }

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void wait() {
        if (thread_.joinable()) thread_.join();
    }

    std::string baseUrl() const { return "http://" + host_ + ":" + intText(port_); }

    void injectFault(CloudFault fault) {
        std::lock_guard lock(faultMutex_);
        faults_.push_back(std::move(fault));
    }
    void clearFaults() {
        std::lock_guard lock(faultMutex_);
        faults_.clear();
    }

    UserRecord addAccount(const std::string& account, const std::string& password, std::optional<std::string> email) {
        if (account.empty() || account.size() > 256) throw std::invalid_argument("The account name is not valid.");
        if (password.size() < 8) throw std::invalid_argument("The password must have at least 8 characters.");
        UserRecord user{"usr_" + randomToken(12), account, hashPassword(password, options_.testPasswordCost),
                        std::move(email), now()};
        auto created = store_->createUser(user, "Personal");
        if (!created) throw std::invalid_argument("The account name is taken.");
        return *created;
    }

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    static void sendJson(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    static void sendError(httplib::Response& res, const ApiError& e) {
        json error{{"code", e.code}, {"message", e.message}};
        if (!e.issues.empty()) error["details"] = {{"issues", e.issues}};
        if (e.retryAfter) res.set_header("Retry-After", intText(*e.retryAfter));
        sendJson(res, e.status, {{"error", error}});
    }

    Handler guarded(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const ApiError& e) {
                sendError(res, e);
            } catch (const std::exception& e) {
                std::cerr << "quenvale-cloud: " << req.method << " " << req.path << " failed: " << e.what() << "\n";
                sendError(res, {500, "internal_error", "The service failed to answer."});
            }
        };
    }

    json parseBody(const httplib::Request& req) const {
        if (req.body.size() > options_.maxJsonBytes)
            throw ApiError{413, "payload_too_large", "The request body is too large."};
        if (req.body.empty()) return json::object();
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            throw ApiError{400, "invalid_request", "The request body must be a JSON object."};
        return body;
    }

    // The bearer's token, device and workspace; refuses anything else.
    Caller authenticate(const httplib::Request& req) {
        const std::string header = req.get_header_value("Authorization");
        static const std::string prefix = "Bearer ";
        if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
            throw ApiError{401, "unauthorized", "Sign in to use the cloud service."};
        auto token = store_->tokenByHash(sha256Hex(header.substr(prefix.size())));
        if (!token || token->kind != TokenKind::access)
            throw ApiError{401, "unauthorized", "The session is not valid."};
        auto device = store_->deviceById(token->deviceId);
        if (!device || device->revokedAt) throw ApiError{401, "device_revoked", "This device was signed out."};
        if (token->expiresAt <= now()) throw ApiError{401, "token_expired", "The session has expired."};
        auto workspace = store_->workspaceOfUser(token->userId);
        if (!workspace) throw ApiError{401, "unauthorized", "The session is not valid."};
        if (now() - device->lastSeenAt > 60'000) store_->touchDevice(device->id, now());
        return Caller{*token, *device, *workspace};
    }

    std::string publicBase(const httplib::Request& req) const {
        if (!options_.publicUrl.empty()) return options_.publicUrl;
        return "http://" + req.get_header_value("Host");
    }

    std::string presign(const httplib::Request& req, const std::string& method, const std::string& key) const {
        const std::string expires = intText(now() / 1000 + options_.presignSeconds);
        const std::string sig = hmacSha256Hex(signingKey_, method + "\n" + key + "\n" + expires);
        return publicBase(req) + "/v1/objects/" + key + "?expires=" + expires + "&sig=" + sig;
    }

    void checkPresigned(const httplib::Request& req, const std::string& method, const std::string& key) const {
        const std::string expires = req.get_param_value("expires");
        const std::string sig = req.get_param_value("sig");
        const auto at = parseInt(expires);
        const std::string expected = hmacSha256Hex(signingKey_, method + "\n" + key + "\n" + expires);
        if (!at || !constantTimeEquals(sig, expected) || *at * 1000 <= now())
            throw ApiError{403, "forbidden", "The address is not valid or has expired."};
    }

    // ----- sign-in, devices, account -----

    json deviceJson(const DeviceRecord& d, bool current) const {
        return {{"id", d.id},
                {"platform", d.platform},
                {"name", d.name},
                {"osVersion", optionalJson(d.osVersion)},
                {"appVersion", optionalJson(d.appVersion)},
                {"createdAt", isoTime(d.createdAt)},
                {"lastSeenAt", isoTime(d.lastSeenAt)},
                {"revokedAt", d.revokedAt ? json(isoTime(*d.revokedAt)) : json(nullptr)},
                {"current", current}};
    }

    json issueSession(const UserRecord& user, const DeviceRecord& device, const std::string& familyId) {
        const std::string access = "qva_" + randomToken(32);
        const std::string refresh = "qvr_" + randomToken(32);
        store_->saveToken({sha256Hex(access), TokenKind::access, user.id, device.id, familyId,
                           now() + options_.accessTokenSeconds * 1000, std::nullopt});
        store_->saveToken({sha256Hex(refresh), TokenKind::refresh, user.id, device.id, familyId,
                           now() + options_.refreshTokenSeconds * 1000, std::nullopt});
        auto workspace = store_->workspaceOfUser(user.id);
        if (!workspace) throw std::runtime_error("user without workspace");
        return {{"accessToken", access},
                {"refreshToken", refresh},
                {"expiresIn", options_.accessTokenSeconds},
                {"user", {{"id", user.id}, {"email", optionalJson(user.email)}, {"emailVerified", false}}},
                {"workspace", {{"id", workspace->id}, {"name", workspace->name}, {"role", "owner"}}},
                {"device", deviceJson(device, true)}};
    }

    DeviceRecord registerDevice(const UserRecord& user, const json& input) {
        if (!input.is_object()) throw invalid("device", "must be an object");
        const std::string nonce = needText(input, "nonce", "device.nonce", 128);
        const std::string platform = needText(input, "platform", "device.platform", 32);
        const std::string name = needText(input, "name", "device.name", 256, true);
        auto os = optionalText(input, "osVersion", "device.osVersion");
        auto app = optionalText(input, "appVersion", "device.appVersion");
        auto workspace = store_->workspaceOfUser(user.id);
        if (!workspace) throw std::runtime_error("user without workspace");
        DeviceRecord device;
        if (auto known = store_->activeDeviceByNonce(user.id, nonce)) {
            device = *known;
        } else {
            device.id = "dev_" + randomToken(12);
            device.userId = user.id;
            device.workspaceId = workspace->id;
            device.nonce = nonce;
            device.createdAt = now();
        }
        device.platform = platform;
        device.name = name;
        device.osVersion = os;
        device.appVersion = app;
        device.lastSeenAt = now();
        store_->saveDevice(device);
        return device;
    }

    void sweep() {
        const auto t = now();
        if (t - lastSweep_.load() < 60'000) return;
        lastSweep_ = t;
        store_->deleteExpiredTokens(t);
        store_->deleteExpiredPairings(t);
    }

    // Failed sign-ins per account: a burst of wrong passwords is answered with 429 until the window passes.
    std::optional<std::int64_t> loginLockedFor(const std::string& account) {
        std::lock_guard lock(loginMutex_);
        auto it = loginFailures_.find(account);
        if (it == loginFailures_.end()) return std::nullopt;
        const auto windowEnd = it->second.first + options_.loginLockSeconds * 1000;
        if (windowEnd <= now()) {
            loginFailures_.erase(it);
            return std::nullopt;
        }
        if (it->second.second < options_.maxLoginFailures) return std::nullopt;
        return (windowEnd - now() + 999) / 1000;
    }
    void noteLoginFailure(const std::string& account) {
        std::lock_guard lock(loginMutex_);
        auto [it, fresh] = loginFailures_.try_emplace(account, now(), 0);
        ++it->second.second;
    }
    void clearLoginFailures(const std::string& account) {
        std::lock_guard lock(loginMutex_);
        loginFailures_.erase(account);
    }

    void loginWithAccount(const httplib::Request& req, httplib::Response& res) {
        const json body = parseBody(req);
        const std::string account = needText(body, "account", "account", 256);
        const std::string password = needText(body, "password", "password", 1024);
        const json& deviceInput = field(body, "device");
        if (!deviceInput.is_object()) throw invalid("device", "must be an object");
        if (auto wait = loginLockedFor(account))
            throw ApiError{429, "rate_limited", "Too many failed sign-ins. Try again later.", *wait};
        auto user = store_->userByAccount(account);
        // An unknown account costs as much time as a wrong password, so the answer does not tell them apart.
        const bool ok = verifyPassword(user ? user->passwordHash : dummyHash_, password) && user;
        if (!ok) {
            noteLoginFailure(account);
            throw ApiError{401, "invalid_credentials", "The account name or password is wrong."};
        }
        clearLoginFailures(account);
        sweep();
        const DeviceRecord device = registerDevice(*user, deviceInput);
        sendJson(res, 200, issueSession(*user, device, "fam_" + randomToken(12)));
    }

    // A user of an identity provider is known by the provider's subject; the first sign-in creates them.
    void signInWithIdentity(const std::string& provider, const IdentityClaims& claims, const json& deviceInput,
                            httplib::Response& res) {
        const std::string account = provider + ":" + claims.subject;
        auto user = store_->userByAccount(account);
        if (!user) {
            // "!" is no password hash at all, so a password sign-in under this name always fails.
            UserRecord fresh{"usr_" + randomToken(12), account, "!", claims.email, now()};
            user = store_->createUser(fresh, "Personal");
            if (!user) user = store_->userByAccount(account);  // created by a sign-in running beside this one
            if (!user) throw std::runtime_error("identity user could not be created");
        }
        sweep();
        const DeviceRecord device = registerDevice(*user, deviceInput);
        sendJson(res, 200, issueSession(*user, device, "fam_" + randomToken(12)));
    }

    void loginWithGoogle(const httplib::Request& req, httplib::Response& res) {
        const json body = parseBody(req);
        const std::string token = needText(body, "identityToken", "identityToken", 16384);
        const json& deviceInput = field(body, "device");
        if (!deviceInput.is_object()) throw invalid("device", "must be an object");
        if (!options_.google) throw ApiError{401, "identity_invalid", "This service does not accept Google sign-in."};
        auto claims = verifyIdentityToken(token, *options_.google, now() / 1000);
        if (!claims) throw ApiError{401, "identity_invalid", "The Google identity token was not accepted."};
        signInWithIdentity("google", *claims, deviceInput, res);
    }

    void loginWithApple(const httplib::Request& req, httplib::Response& res) {
        const json body = parseBody(req);
        const std::string nonce = needText(body, "nonce", "nonce", 256);
        const json& deviceInput = field(body, "device");
        if (!deviceInput.is_object()) throw invalid("device", "must be an object");
        if (!options_.apple) throw ApiError{401, "identity_invalid", "This service does not accept Apple sign-in."};
        if (!field(body, "identityToken").is_string())
            throw ApiError{401, "identity_invalid", "This service cannot redeem Apple authorization codes."};
        const std::string token = needText(body, "identityToken", "identityToken", 16384);
        auto claims = verifyIdentityToken(token, *options_.apple, now() / 1000, nonce);
        if (!claims) throw ApiError{401, "identity_invalid", "The Apple identity token was not accepted."};
        signInWithIdentity("apple", *claims, deviceInput, res);
    }

    void refresh(const httplib::Request& req, httplib::Response& res) {
        const json body = parseBody(req);
        const std::string token = needText(body, "refreshToken", "refreshToken", 512);
        const std::string hash = sha256Hex(token);
        auto record = store_->tokenByHash(hash);
        if (!record || record->kind != TokenKind::refresh)
            throw ApiError{401, "unauthorized", "The session is not valid."};
        if (record->usedAt || !store_->markTokenUsed(hash, now())) {
            // A rotated token came back: someone else holds a copy. End every session of that sign-in.
            store_->deleteTokenFamily(record->familyId);
            throw ApiError{401, "refresh_reused", "The session was used elsewhere and has been ended."};
        }
        if (record->expiresAt <= now()) throw ApiError{401, "token_expired", "The session has expired."};
        auto device = store_->deviceById(record->deviceId);
        if (!device || device->revokedAt) throw ApiError{401, "device_revoked", "This device was signed out."};
        auto user = store_->userById(record->userId);
        if (!user) throw ApiError{401, "unauthorized", "The session is not valid."};
        device->lastSeenAt = now();
        store_->saveDevice(*device);
        sendJson(res, 200, issueSession(*user, *device, record->familyId));
    }

    void logout(const httplib::Request& req, httplib::Response& res) {
        const std::string header = req.get_header_value("Authorization");
        static const std::string prefix = "Bearer ";
        if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
            throw ApiError{401, "unauthorized", "Sign in to use the cloud service."};
        auto token = store_->tokenByHash(sha256Hex(header.substr(prefix.size())));
        if (!token) throw ApiError{401, "unauthorized", "The session is not valid."};
        store_->deleteTokenFamily(token->familyId);
        sendJson(res, 200, json::object());
    }

    void listDevices(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        json devices = json::array();
        for (const auto& d : store_->devicesOfUser(caller.token.userId))
            devices.push_back(deviceJson(d, d.id == caller.device.id));
        sendJson(res, 200, {{"devices", devices}});
    }

    void revokeDevice(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const std::string id = req.matches[1];
        auto device = store_->deviceById(id);
        if (!device || device->userId != caller.token.userId)
            throw ApiError{404, "not_found", "No such device."};
        store_->revokeDevice(id, now());
        sendJson(res, 200, json::object());
    }

    void deleteAccount(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const json body = parseBody(req);
        if (field(body, "confirm") != "DELETE") throw invalid("confirm", "must be \"DELETE\"");
        store_->deleteUser(caller.token.userId);
        mail_->deleteUser(caller.token.userId);
        sendJson(res, 200, json::object());
    }

    // ----- sync -----

    void pull(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        auto cursor = parseInt(req.has_param("cursor") ? req.get_param_value("cursor") : "0");
        if (!cursor) throw invalid("cursor", "must be a non-negative integer");
        std::int64_t limit = 200;
        if (req.has_param("limit")) {
            auto l = parseInt(req.get_param_value("limit"));
            if (!l || *l < 1) throw invalid("limit", "must be a positive integer");
            limit = std::min<std::int64_t>(*l, options_.maxPullLimit);
        }
        if (*cursor < caller.workspace.floorSeq)
            throw ApiError{409, "snapshot_required", "Events before this cursor are no longer kept; restore a snapshot."};
        const PullResult page = store_->pullEvents(caller.workspace.id, *cursor, static_cast<int>(limit));
        // The floor may have risen while this page was read; a page that skips past it must not be served.
        if (auto ws = store_->workspaceById(caller.workspace.id); ws && *cursor < ws->floorSeq)
            throw ApiError{409, "snapshot_required", "Events before this cursor are no longer kept; restore a snapshot."};
        json events = json::array();
        for (const auto& e : page.events)
            events.push_back({{"id", e.id},
                              {"seq", e.seq},
                              {"deviceId", e.deviceId},
                              {"entity", e.entity},
                              {"entityId", e.entityId},
                              {"op", e.op},
                              {"hlc", e.hlc},
                              {"entityVersion", e.entityVersion},
                              {"keyVersion", e.keyVersion},
                              {"enc", e.enc},
                              {"ciphertext", e.ciphertext},
                              {"receivedAt", isoTime(e.receivedAt)}});
        json body{{"events", events},
                  {"cursor", page.events.empty() ? *cursor : page.events.back().seq},
                  {"hasMore", page.hasMore}};
        if (req.get_param_value("includeMail") == "true") body["mail"] = mail_->poll(caller.token.userId);
        sendJson(res, 200, body);
    }

    void push(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const json body = parseBody(req);
        const std::string workspaceId = needText(body, "workspaceId", "workspaceId", 128);
        const std::string deviceId = needText(body, "deviceId", "deviceId", 128);
        if (workspaceId != caller.workspace.id)
            throw ApiError{403, "workspace_forbidden", "This workspace is not yours."};
        if (deviceId != caller.device.id) throw ApiError{403, "forbidden", "Events must be pushed by their device."};
        const json& list = field(body, "events");
        if (!list.is_array()) throw invalid("events", "must be an array");
        if (list.size() > static_cast<std::size_t>(options_.maxPushEvents))
            throw ApiError{413, "payload_too_large", "Too many events in one push."};
        std::vector<EventInput> events;
        events.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& e = list[i];
            const std::string at = "events[" + intText(i) + "]";
            if (!e.is_object()) throw invalid(at, "must be an object");
            EventInput in;
            in.id = needText(e, "id", at + ".id", 128);
            in.entity = needText(e, "entity", at + ".entity", 64);
            in.entityId = needText(e, "entityId", at + ".entityId", 256);
            in.op = needText(e, "op", at + ".op", 16);
            if (in.op != "upsert" && in.op != "delete") throw invalid(at + ".op", "must be \"upsert\" or \"delete\"");
            in.hlc = needText(e, "hlc", at + ".hlc", 128);
            in.entityVersion = needInt(e, "entityVersion", at + ".entityVersion");
            in.keyVersion = needInt(e, "keyVersion", at + ".keyVersion");
            in.enc = needInt(e, "enc", at + ".enc");
            in.ciphertext = needText(e, "ciphertext", at + ".ciphertext", options_.maxJsonBytes);
            events.push_back(std::move(in));
        }
        const auto outcomes = store_->pushEvents(caller.workspace.id, caller.device.id, events, now());
        json accepted = json::array(), duplicate = json::array();
        std::int64_t latest = caller.workspace.latestSeq;
        for (const auto& o : outcomes) {
            (o.duplicate ? duplicate : accepted).push_back({{"id", o.id}, {"seq", o.seq}});
            latest = std::max(latest, o.seq);
        }
        sendJson(res, 200, {{"accepted", accepted}, {"duplicate", duplicate}, {"cursor", latest}});
    }

    void ack(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const json body = parseBody(req);
        const std::int64_t cursor = needInt(body, "cursor", "cursor");
        store_->setDeviceAck(caller.device.id, cursor);
        sendJson(res, 200, {{"cursor", cursor}});
    }

    std::int64_t snapshotSeq(const std::string& workspaceId) {
        auto latest = store_->latestSnapshot(workspaceId);
        return latest ? latest->seq : 0;
    }

    void cursor(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        sendJson(res, 200,
                 {{"latestSeq", caller.workspace.latestSeq},
                  {"snapshotSeq", snapshotSeq(caller.workspace.id)},
                  {"keyFingerprint", optionalJson(caller.workspace.keyFingerprint)}});
    }

    void status(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        sendJson(res, 200,
                 {{"workspaceId", caller.workspace.id},
                  {"deviceId", caller.device.id},
                  {"latestSeq", caller.workspace.latestSeq},
                  {"cursor", caller.device.lastAckSeq},
                  {"lastAckSeq", caller.device.lastAckSeq},
                  {"eventCount", store_->eventCount(caller.workspace.id)},
                  {"snapshotSeq", snapshotSeq(caller.workspace.id)},
                  {"revoked", false},
                  {"revokedAt", nullptr}});
    }

    void registerKey(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const json body = parseBody(req);
        const std::string fingerprint = needText(body, "fingerprint", "fingerprint", 64);
        if (!isLowerHex(fingerprint, 64)) throw invalid("fingerprint", "must be 64 lower-case hexadecimal digits");
        if (store_->registerFingerprint(caller.workspace.id, fingerprint) == KeyRegistration::mismatch)
            throw ApiError{409, "sync_key_mismatch", "Another sync key is registered for this workspace."};
        sendJson(res, 200, {{"fingerprint", fingerprint}});
    }

    // ----- snapshots -----

    SnapshotRecord readSnapshotInput(const json& body, const Caller& caller) {
        SnapshotRecord s;
        s.id = needText(body, "snapshotId", "snapshotId", 128);
        s.workspaceId = caller.workspace.id;
        s.seq = needInt(body, "seq", "seq");
        s.size = needInt(body, "size", "size", 1);
        s.checksum = needText(body, "checksum", "checksum", 64);
        if (!isLowerHex(s.checksum, 64)) throw invalid("checksum", "must be 64 lower-case hexadecimal digits");
        s.schemaVersion = needInt(body, "schemaVersion", "schemaVersion", 1);
        s.keyVersion = needInt(body, "keyVersion", "keyVersion", 1);
        if (s.seq > caller.workspace.latestSeq) throw invalid("seq", "is beyond the latest event");
        if (s.size > options_.maxSnapshotBytes)
            throw ApiError{413, "payload_too_large", "The snapshot is larger than the service accepts."};
        return s;
    }

    static bool sameSnapshot(const SnapshotRecord& a, const SnapshotRecord& b) {
        return a.seq == b.seq && a.size == b.size && a.checksum == b.checksum && a.schemaVersion == b.schemaVersion &&
               a.keyVersion == b.keyVersion;
    }

    void prepareSnapshot(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        SnapshotRecord input = readSnapshotInput(parseBody(req), caller);
        auto existing = store_->snapshotById(caller.workspace.id, input.id);
        if (existing && existing->complete) throw ApiError{409, "conflict", "This snapshot is already complete."};
        input.objectKey = existing ? existing->objectKey
                                   : "snapshots/" + caller.workspace.id + "/" + randomToken(18);
        input.createdAt = now();
        store_->savePendingSnapshot(input);
        sendJson(res, 200,
                 {{"snapshotId", input.id},
                  {"r2Key", input.objectKey},
                  {"uploadUrl", presign(req, "PUT", input.objectKey)},
                  {"uploadHeaders", {{"content-type", "application/octet-stream"}}},
                  {"expiresAt", (now() / 1000 + options_.presignSeconds) * 1000}});
    }

    void completeSnapshot(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const SnapshotRecord input = readSnapshotInput(parseBody(req), caller);
        auto existing = store_->snapshotById(caller.workspace.id, input.id);
        if (!existing) throw ApiError{404, "not_found", "No such snapshot was prepared."};
        if (!sameSnapshot(*existing, input)) throw invalid("snapshotId", "differs from the prepared snapshot");
        if (!existing->complete) {
            if (store_->objectSize(existing->objectKey) != existing->size)
                throw ApiError{409, "conflict", "The snapshot has not been uploaded."};
            store_->markSnapshotComplete(caller.workspace.id, existing->id, now());
            store_->pruneEvents(caller.workspace.id, existing->seq, now() - options_.retentionSeconds * 1000);
            // The previous snapshot stays for a device that is downloading it right now.
            store_->pruneSnapshots(caller.workspace.id, 2, now() - 24LL * 3600 * 1000);
        }
        sendJson(res, 200, {{"snapshotId", existing->id}, {"seq", existing->seq}});
    }

    void latestSnapshot(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        auto latest = store_->latestSnapshot(caller.workspace.id);
        if (!latest) throw ApiError{404, "not_found", "No snapshot exists yet."};
        sendJson(res, 200,
                 {{"snapshotId", latest->id},
                  {"seq", latest->seq},
                  {"downloadUrl", presign(req, "GET", latest->objectKey)},
                  {"checksum", latest->checksum},
                  {"size", latest->size},
                  {"schemaVersion", latest->schemaVersion},
                  {"keyVersion", latest->keyVersion},
                  {"createdAt", isoTime(latest->createdAt)}});
    }

    void putObject(const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        checkPresigned(req, "PUT", key);
        auto snapshot = store_->snapshotByObjectKey(key);
        if (!snapshot) throw ApiError{404, "not_found", "No such object."};
        if (snapshot->complete) throw ApiError{409, "conflict", "This snapshot is already complete."};
        if (static_cast<std::int64_t>(req.body.size()) != snapshot->size)
            throw invalid("body", "differs in size from the prepared snapshot");
        if (sha256Hex(req.body) != snapshot->checksum) throw invalid("body", "differs from the prepared checksum");
        store_->putObject(key, req.body);
        res.status = 200;
    }

    void getObject(const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        checkPresigned(req, "GET", key);
        auto bytes = store_->getObject(key);
        if (!bytes) throw ApiError{404, "not_found", "No such object."};
        res.status = 200;
        res.set_content(std::move(*bytes), "application/octet-stream");
    }

    // ----- pairing -----

    PairingRecord ownPairing(const Caller& caller, const std::string& id) {
        auto pairing = store_->pairingById(id);
        if (!pairing || pairing->userId != caller.token.userId)
            throw ApiError{404, "not_found", "No such pairing session."};
        return *pairing;
    }

    void startPairing(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const json body = parseBody(req);
        PairingRecord p;
        p.ephemeralPub = needText(body, "ephemeralPub", "ephemeralPub", 64);
        needBase64(p.ephemeralPub, 32, "ephemeralPub");
        p.codeHash = needText(body, "codeHash", "codeHash", 64);
        if (!isLowerHex(p.codeHash, 64)) throw invalid("codeHash", "must be 64 lower-case hexadecimal digits");
        sweep();
        p.id = "pair_" + randomToken(16);
        p.userId = caller.token.userId;
        p.deviceId = caller.device.id;
        p.status = "pending";
        p.expiresAt = now() + options_.pairingSeconds * 1000;
        store_->savePairing(p);
        sendJson(res, 200, {{"pairId", p.id}, {"expiresAt", p.expiresAt}});
    }

    std::string pairingStatus(const PairingRecord& p) const {
        return p.status == "pending" && p.expiresAt <= now() ? "expired" : p.status;
    }

    void pairingSession(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const PairingRecord p = ownPairing(caller, req.matches[1]);
        sendJson(res, 200,
                 {{"pairId", p.id}, {"ephemeralPub", p.ephemeralPub}, {"status", pairingStatus(p)}, {"expiresAt", p.expiresAt}});
    }

    void approvePairing(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        PairingRecord p = ownPairing(caller, req.matches[1]);
        const json body = parseBody(req);
        const std::string code = needText(body, "code", "code", 32);
        const std::string approverPub = needText(body, "approverPub", "approverPub", 64);
        needBase64(approverPub, 32, "approverPub");
        const std::string wrapped = needText(body, "wrapped", "wrapped", 128);
        needBase64(wrapped, 48, "wrapped");
        const std::string nonce = needText(body, "nonce", "nonce", 64);
        needBase64(nonce, 24, "nonce");
        if (pairingStatus(p) != "pending") throw ApiError{409, "conflict", "This pairing session is not pending."};
        if (!constantTimeEquals(sha256Hex(code), p.codeHash)) {
            // A few guesses at most: the code has only six digits.
            if (++p.failedAttempts >= 5) p.status = "failed";
            store_->savePairing(p);
            throw ApiError{403, "forbidden", "The pairing code is wrong."};
        }
        p.status = "approved";
        p.approverPub = approverPub;
        p.wrapped = wrapped;
        p.nonce = nonce;
        store_->savePairing(p);
        sendJson(res, 200, json::object());
    }

    void pairingResult(const httplib::Request& req, httplib::Response& res) {
        const Caller caller = authenticate(req);
        const PairingRecord p = ownPairing(caller, req.matches[1]);
        // Only the device that opened the session receives the wrapped key.
        if (p.deviceId != caller.device.id) throw ApiError{404, "not_found", "No such pairing session."};
        const std::string state = pairingStatus(p);
        if (state == "pending") throw ApiError{409, "conflict", "The pairing session is not approved yet."};
        if (state != "approved") throw ApiError{404, "not_found", "The pairing session has ended."};
        sendJson(res, 200, {{"pairId", p.id}, {"approverPub", p.approverPub}, {"wrapped", p.wrapped}, {"nonce", p.nonce}});
    }

    // ----- mailbox -----

    // Runs a mail request for the signed-in user; the mail service's refusals become error answers.
    template <typename Work>
    void withMail(const httplib::Request& req, Work&& work) {
        const Caller caller = authenticate(req);
        try {
            work(caller.token.userId);
        } catch (const MailServiceError& e) {
            throw ApiError{e.status, e.code, e.what()};
        }
    }

    void getMailbox(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->mailbox(user)); });
    }
    void createMailbox(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->create(user)); });
    }
    void rotateMailbox(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->rotate(user)); });
    }
    void enableMailbox(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->setEnabled(user, true)); });
    }
    void disableMailbox(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->setEnabled(user, false)); });
    }

    void listMail(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) {
            const std::string status = req.has_param("status") ? req.get_param_value("status") : "all";
            if (status != "unread" && status != "read" && status != "all")
                throw invalid("status", "must be \"unread\", \"read\" or \"all\"");
            std::int64_t limit = 30;
            if (req.has_param("limit")) {
                auto l = parseInt(req.get_param_value("limit"));
                if (!l || *l < 1) throw invalid("limit", "must be a positive integer");
                limit = std::min<std::int64_t>(*l, 100);
            }
            std::optional<std::string> cursor;
            if (req.has_param("cursor")) cursor = req.get_param_value("cursor");
            sendJson(res, 200, mail_->list(user, status, static_cast<int>(limit), cursor));
        });
    }

    void markMailRead(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) {
            const json body = parseBody(req);
            const json& ids = field(body, "ids");
            if (!ids.is_array()) throw invalid("ids", "must be an array");
            if (ids.size() > 500) throw invalid("ids", "holds too many identifiers");
            std::vector<std::string> list;
            for (const auto& id : ids) {
                if (!id.is_string() || id.get<std::string>().size() > 128) throw invalid("ids", "must hold identifiers");
                list.push_back(id.get<std::string>());
            }
            sendJson(res, 200, mail_->markRead(user, list, std::nullopt));
        });
    }

    void markOneMailRead(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) {
            const std::string id = req.matches[1];
            const json body = parseBody(req);
            auto activityId = optionalText(body, "activityId", "activityId");
            json answer = mail_->markRead(user, {id}, activityId);
            if (answer.value("updated", 0) == 0) throw ApiError{404, "not_found", "No such mail."};
            sendJson(res, 200, answer);
        });
    }

    void mailDetail(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) { sendJson(res, 200, mail_->detail(user, req.matches[1])); });
    }

    void mailRaw(const httplib::Request& req, httplib::Response& res) {
        withMail(req, [&](const std::string& user) {
            res.status = 200;
            res.set_content(mail_->raw(user, req.matches[1]), "message/rfc822");
        });
    }

    // ----- wiring -----

    httplib::Server::HandlerResponse applyFaults(const httplib::Request& req, httplib::Response& res) {
        std::optional<CloudFault> hit;
        {
            std::lock_guard lock(faultMutex_);
            for (auto it = faults_.begin(); it != faults_.end(); ++it) {
                if ((!it->method.empty() && it->method != req.method) || req.path.rfind(it->path, 0) != 0) continue;
                hit = *it;
                if (it->times > 0 && --it->times == 0) faults_.erase(it);
                break;
            }
        }
        if (!hit) return httplib::Server::HandlerResponse::Unhandled;
        if (hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
        if (hit->status == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (hit->retryAfter) res.set_header("Retry-After", *hit->retryAfter);
        json error{{"code", hit->code}, {"message", hit->message}};
        sendJson(res, hit->status, {{"error", error}});
        return httplib::Server::HandlerResponse::Handled;
    }

    template <typename Method>
    Handler bind(Method method) {
        return guarded([this, method](const httplib::Request& req, httplib::Response& res) { (this->*method)(req, res); });
    }

    void routes() {
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return applyFaults(req, res); });
        if (options_.logRequests)
            server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::cerr << req.method << " " << req.path << " " << res.status << "\n";
            });
        server_.Get("/v1/health", guarded([this](const httplib::Request& req, httplib::Response& res) {
            sendJson(res, 200, {{"url", publicBase(req) + "/v1/health"}, {"origin", req.remote_addr}});
        }));
        server_.Post("/v1/auth/account", bind(&Impl::loginWithAccount));
        server_.Post("/v1/auth/google", bind(&Impl::loginWithGoogle));
        server_.Post("/v1/auth/apple", bind(&Impl::loginWithApple));
        // The browser sign-in with Apple needs a service that redeems codes with Apple; without "clientId" the
        // desktop reports it as not set up.
        server_.Get("/v1/auth/apple/bridge", guarded([](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200, json::object());
        }));
        server_.Post("/v1/auth/refresh", bind(&Impl::refresh));
        server_.Post("/v1/auth/logout", bind(&Impl::logout));
        server_.Get("/v1/devices", bind(&Impl::listDevices));
        server_.Post(R"(/v1/devices/([^/]+)/revoke)", bind(&Impl::revokeDevice));
        server_.Delete("/v1/me", bind(&Impl::deleteAccount));

        server_.Get("/v1/sync/pull", bind(&Impl::pull));
        server_.Post("/v1/sync/push", bind(&Impl::push));
        server_.Post("/v1/sync/ack", bind(&Impl::ack));
        server_.Get("/v1/sync/cursor", bind(&Impl::cursor));
        server_.Get("/v1/sync/status", bind(&Impl::status));
        server_.Post("/v1/sync/key", bind(&Impl::registerKey));
        server_.Post("/v1/sync/snapshot/prepare", bind(&Impl::prepareSnapshot));
        server_.Post("/v1/sync/snapshot/complete", bind(&Impl::completeSnapshot));
        server_.Get("/v1/sync/snapshot/latest", bind(&Impl::latestSnapshot));
        server_.Put(R"(/v1/objects/(.+))", bind(&Impl::putObject));
        server_.Get(R"(/v1/objects/(.+))", bind(&Impl::getObject));

        server_.Get("/v1/mailbox", bind(&Impl::getMailbox));
        server_.Post("/v1/mailbox", bind(&Impl::createMailbox));
        server_.Post("/v1/mailbox/rotate", bind(&Impl::rotateMailbox));
        server_.Post("/v1/mailbox/enable", bind(&Impl::enableMailbox));
        server_.Post("/v1/mailbox/disable", bind(&Impl::disableMailbox));
        server_.Get("/v1/mail", bind(&Impl::listMail));
        server_.Post("/v1/mail/read", bind(&Impl::markMailRead));
        server_.Post(R"(/v1/mail/([^/]+)/read)", bind(&Impl::markOneMailRead));
        server_.Get(R"(/v1/mail/([^/]+)/raw)", bind(&Impl::mailRaw));
        server_.Get(R"(/v1/mail/([^/]+))", bind(&Impl::mailDetail));

        server_.Post("/v1/pair/start", bind(&Impl::startPairing));
        server_.Get(R"(/v1/pair/([^/]+))", bind(&Impl::pairingSession));
        server_.Post(R"(/v1/pair/([^/]+)/approve)", bind(&Impl::approvePairing));
        server_.Post(R"(/v1/pair/([^/]+)/result)", bind(&Impl::pairingResult));

        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return;
            if (res.status == 404) sendError(res, {404, "not_found", "No such endpoint."});
            else if (res.status == 413) sendError(res, {413, "payload_too_large", "The request body is too large."});
            else if (res.status >= 400 && res.status < 500) sendError(res, {res.status, "invalid_request", "The request is invalid."});
        });
    }

    std::shared_ptr<CloudStore> store_;
    CloudOptions options_;
    std::string signingKey_;
    std::string dummyHash_;
    httplib::Server server_;
    std::thread thread_;
    std::string host_;
    int port_ = -1;
    std::mutex faultMutex_;
    std::vector<CloudFault> faults_;
    std::mutex loginMutex_;
    std::map<std::string, std::pair<std::int64_t, int>> loginFailures_;  // account → window start, failures
    std::atomic<std::int64_t> lastSweep_{0};
    std::unique_ptr<MailService> mail_;
};

CloudServer::CloudServer(std::shared_ptr<CloudStore> store, CloudOptions options)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(options))) {}

CloudServer::~CloudServer() { impl_->stop(); }

int CloudServer::start(const std::string& host, int port) { return impl_->start(host, port); }
void CloudServer::stop() { impl_->stop(); }
void CloudServer::wait() { impl_->wait(); }
std::string CloudServer::baseUrl() const { return impl_->baseUrl(); }
void CloudServer::injectFault(CloudFault fault) { impl_->injectFault(std::move(fault)); }
void CloudServer::clearFaults() { impl_->clearFaults(); }
UserRecord CloudServer::addAccount(const std::string& account, const std::string& password,
                                   std::optional<std::string> email) {
    return impl_->addAccount(account, password, std::move(email));
}

}  // namespace qv::cloud
