/*
 * Answers the account requests of the cloud service: sign-in by password or identity provider,
 * session refresh, sign-out, device listing and revocation, and account deletion. Each sign-in
 * ends the same way: once the user is known, registerDevice saves the device, issueSession stores
 * a new token pair under a new family id, and the reply carries the pair in plain text. A refresh
 * takes another path, letting the store swap the tokens in one step before the same reply is
 * built. Refusals leave the handlers as exceptions, so a success reply is sent only as the last
 * step.
 */
#include "account_endpoints.h"

#include "cloud_crypto.h"
#include "cloud_json.h"
#include "identity_token.h"
#include "mail_service.h"
#include "request_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qv::cloud {
namespace {

using json = nlohmann::json;

// Hands back a reference, so each caller keeps the parsed body in a local until the device is
// registered. The sign-in handlers call this before they check a password or token, so a malformed
// device fails early, without counting as a login attempt.
const json& deviceInputOf(const json& body) {
    const json& input = field(body, "device");
    if (!input.is_object()) throw invalid("device", "must be an object");
    return input;
}

}  // namespace

// The hash of a random throwaway password is made once here and gives loginWithAccount something
// to verify against when no user matches. It reads the cost from the parameter, not from context_,
// so it does not depend on the order of the members.
AccountEndpoints::AccountEndpoints(RequestContext& context)
    : context_(context), dummyHash_(hashPassword(randomToken(16), context.options().testPasswordCost)) {}

// The caller decides what counts as current: the listing compares ids, while a session reply
// passes true for the device it was issued to.
json AccountEndpoints::deviceJson(const DeviceRecord& d, bool current) const {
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

// Only the SHA-256 of each token is stored, prefix included, so the plain tokens exist nowhere but
// in the reply. Both records share the family id, which lets logout end them together. Lifetimes
// are configured in seconds and the clock runs in milliseconds: 3600 becomes 3,600,000.
json AccountEndpoints::issueSession(const UserRecord& user, const DeviceRecord& device, const std::string& familyId) {
    CloudStore& store = context_.store();
    const CloudOptions& options = context_.options();
    const std::string access = "qva_" + randomToken(32);
    const std::string refresh = "qvr_" + randomToken(32);
    store.saveToken({sha256Hex(access), TokenKind::access, user.id, device.id, familyId,
                     context_.now() + options.accessTokenSeconds * 1000, std::nullopt});
    store.saveToken({sha256Hex(refresh), TokenKind::refresh, user.id, device.id, familyId,
                     context_.now() + options.refreshTokenSeconds * 1000, std::nullopt});
    return sessionJson(user, device, access, refresh);
}

// Stores nothing itself: the hashes of both tokens must already be saved when this is called. A
// user without a workspace breaks a rule of the data, so it raises a runtime_error and not an
// ApiError.
json AccountEndpoints::sessionJson(const UserRecord& user, const DeviceRecord& device, const std::string& access,
                                   const std::string& refresh) {
    const CloudOptions& options = context_.options();
    auto workspace = context_.store().workspaceOfUser(user.id);
    if (!workspace) throw std::runtime_error("user without workspace");
    return {{"accessToken", access},
            {"refreshToken", refresh},
            {"expiresIn", options.accessTokenSeconds},
            {"user", {{"id", user.id}, {"email", optionalJson(user.email)}, {"emailVerified", false}}},
            {"workspace", {{"id", workspace->id}, {"name", workspace->name}, {"role", "owner"}}},
            {"device", deviceJson(device, true)}};
}

// All input is read before the store is written, so a bad field leaves no half-registered device
// behind.
DeviceRecord AccountEndpoints::registerDevice(const UserRecord& user, const json& input) {
    if (!input.is_object()) throw invalid("device", "must be an object");
    const std::string nonce = needText(input, "nonce", "device.nonce", 128);
    const std::string platform = needText(input, "platform", "device.platform", 32);
    const std::string name = needText(input, "name", "device.name", 256, true);
    auto os = optionalText(input, "osVersion", "device.osVersion");
    auto app = optionalText(input, "appVersion", "device.appVersion");
    CloudStore& store = context_.store();
    auto workspace = store.workspaceOfUser(user.id);
    if (!workspace) throw std::runtime_error("user without workspace");
    DeviceRecord device;
    // The nonce sent by the client recognises a returning device: a match keeps its id and
    // creation time, so signing in twice with one nonce gives one entry in the list, not two.
    if (auto known = store.activeDeviceByNonce(user.id, nonce)) {
        device = *known;
    } else {
        device.id = "dev_" + randomToken(12);
        device.userId = user.id;
        device.workspaceId = workspace->id;
        device.nonce = nonce;
        device.createdAt = context_.now();
    }
    // These values are replaced for a known device too, so a new name or app version shows up
    // under the old id.
    device.platform = platform;
    device.name = name;
    device.osVersion = os;
    device.appVersion = app;
    device.lastSeenAt = context_.now();
    store.saveDevice(device);
    return device;
}

void AccountEndpoints::loginWithAccount(const httplib::Request& req, httplib::Response& res) {
    const json body = context_.parseBody(req);
    const std::string account = needText(body, "account", "account", 256);
    const std::string password = needText(body, "password", "password", 1024);
    const json& deviceInput = deviceInputOf(body);
    CloudStore& store = context_.store();
    // Each attempt is counted in the store before its password is checked, so that parallel guesses, other
    // instances and restarts all share the account's few tries; a right password starts the count over.
    const CloudOptions& options = context_.options();
    // A returned wait means the account is locked. It is in milliseconds and is rounded up to
    // whole seconds: 1500 gives 2, and 1 gives 1, so a client is not told to retry after 0
    // seconds.
    if (auto wait = store.beginLoginAttempt(account, context_.now(), options.loginLockSeconds * 1000,
                                            options.maxLoginFailures))
        throw ApiError{429, "rate_limited", "Too many failed sign-ins. Try again later.", (*wait + 999) / 1000};
    auto user = store.userByAccount(account);
    // An unknown account costs as much time as a wrong password, so the answer does not tell them apart.
    const bool ok = verifyPassword(user ? user->passwordHash : dummyHash_, password) && user;
    // The verification stands left of the && above so that it also runs without a user; swapped,
    // an unknown account would skip the hashing. Throwing here leaves the attempt counted.
    if (!ok) throw ApiError{401, "invalid_credentials", "The account name or password is wrong."};
    store.clearLoginAttempts(account);
    context_.sweep();
    const DeviceRecord device = registerDevice(*user, deviceInput);
    // A new family for each sign-in keeps this session apart from the user's others, so one can be
    // ended alone.
    sendJson(res, 200, issueSession(*user, device, "fam_" + randomToken(12)));
}

// A user of an identity provider is known by the provider's subject; the first sign-in creates them.
void AccountEndpoints::signInWithIdentity(const std::string& provider, const IdentityClaims& claims,
                                          const json& deviceInput, httplib::Response& res) {
    CloudStore& store = context_.store();
    // The prefix keeps equal subjects of two providers apart: "google:42" and "apple:42" are
    // different accounts.
    const std::string account = provider + ":" + claims.subject;
    auto user = store.userByAccount(account);
    if (!user) {
        // "!" is no password hash at all, so a password sign-in under this name always fails.
        UserRecord fresh{"usr_" + randomToken(12), account, "!", claims.email, context_.now()};
        user = store.createUser(fresh, "Personal");
        if (!user) user = store.userByAccount(account);  // created by a sign-in running beside this one
        if (!user) throw std::runtime_error("identity user could not be created");
    }
    context_.sweep();
    const DeviceRecord device = registerDevice(*user, deviceInput);
    sendJson(res, 200, issueSession(*user, device, "fam_" + randomToken(12)));
}

void AccountEndpoints::loginWithGoogle(const httplib::Request& req, httplib::Response& res) {
    const json body = context_.parseBody(req);
    const std::string token = needText(body, "identityToken", "identityToken", 16384);
    const json& deviceInput = deviceInputOf(body);
    const auto& keys = context_.options().google;
    if (!keys) throw ApiError{401, "identity_invalid", "This service does not accept Google sign-in."};
    // The verifier is given seconds, hence the division of the millisecond clock.
    auto claims = verifyIdentityToken(token, *keys, context_.now() / 1000);
    if (!claims) throw ApiError{401, "identity_invalid", "The Google identity token was not accepted."};
    signInWithIdentity("google", *claims, deviceInput, res);
}

void AccountEndpoints::loginWithApple(const httplib::Request& req, httplib::Response& res) {
    const json body = context_.parseBody(req);
    const std::string nonce = needText(body, "nonce", "nonce", 256);
    const json& deviceInput = deviceInputOf(body);
    const auto& keys = context_.options().apple;
    if (!keys) throw ApiError{401, "identity_invalid", "This service does not accept Apple sign-in."};
    // Checked before needText so that a request without a token string gets this 401 and not a
    // field error.
    if (!field(body, "identityToken").is_string())
        throw ApiError{401, "identity_invalid", "This service cannot redeem Apple authorization codes."};
    const std::string token = needText(body, "identityToken", "identityToken", 16384);
    // Unlike the Google sign-in, this one also passes the nonce from the request to the verifier.
    auto claims = verifyIdentityToken(token, *keys, context_.now() / 1000, nonce);
    if (!claims) throw ApiError{401, "identity_invalid", "The Apple identity token was not accepted."};
    signInWithIdentity("apple", *claims, deviceInput, res);
}

void AccountEndpoints::refresh(const httplib::Request& req, httplib::Response& res) {
    CloudStore& store = context_.store();
    const json body = context_.parseBody(req);
    const std::string token = needText(body, "refreshToken", "refreshToken", 512);
    const CloudOptions& options = context_.options();
    // Both successors are generated before the old token is judged; if the rotation is refused,
    // they are never sent. Their user, device and family ids are passed empty below, since this
    // handler has not looked up the old session.
    const std::string access = "qva_" + randomToken(32);
    const std::string fresh = "qvr_" + randomToken(32);
    // Spending the token and storing its successors is one step in the store: a copy presented beside it
    // finds it spent and ends the family, the successors included.
    const RefreshRotation rotation = store.rotateRefreshToken(
        sha256Hex(token), context_.now(),
        {sha256Hex(access), TokenKind::access, "", "", "", context_.now() + options.accessTokenSeconds * 1000, std::nullopt},
        {sha256Hex(fresh), TokenKind::refresh, "", "", "", context_.now() + options.refreshTokenSeconds * 1000, std::nullopt});
    // Every status but rotated throws, so the code below runs only for a session that was renewed.
    switch (rotation.status) {
    case RefreshStatus::unknown: throw ApiError{401, "unauthorized", "The session is not valid."};
    case RefreshStatus::reused: throw ApiError{401, "refresh_reused", "The session was used elsewhere and has been ended."};
    case RefreshStatus::expired: throw ApiError{401, "token_expired", "The session has expired."};
    case RefreshStatus::revoked: throw ApiError{401, "device_revoked", "This device was signed out."};
    case RefreshStatus::rotated: break;
    }
    // The spent token names the device and user. If either record is gone, the answer is the same
    // as for an unknown token.
    auto device = store.deviceById(rotation.previous.deviceId);
    auto user = store.userById(rotation.previous.userId);
    if (!device || !user) throw ApiError{401, "unauthorized", "The session is not valid."};
    device->lastSeenAt = context_.now();
    store.saveDevice(*device);
    sendJson(res, 200, sessionJson(*user, *device, access, fresh));
}

void AccountEndpoints::logout(const httplib::Request& req, httplib::Response& res) {
    auto token = context_.bearerToken(req);
    if (!token) throw ApiError{401, "unauthorized", "The session is not valid."};
    // Deleting the family ends the refresh token along with the access token presented here. The
    // device record stays.
    context_.store().deleteTokenFamily(token->familyId);
    sendJson(res, 200, json::object());
}

void AccountEndpoints::listDevices(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    json devices = json::array();
    for (const auto& d : context_.store().devicesOfUser(caller.token.userId))
        devices.push_back(deviceJson(d, d.id == caller.device.id));
    sendJson(res, 200, {{"devices", devices}});
}

void AccountEndpoints::revokeDevice(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const std::string id = req.matches[1];
    auto device = context_.store().deviceById(id);
    // Another user's device is answered exactly like a missing one, so the reply does not reveal
    // that the id exists.
    if (!device || device->userId != caller.token.userId) throw ApiError{404, "not_found", "No such device."};
    context_.store().revokeDevice(id, context_.now());
    sendJson(res, 200, json::object());
}

void AccountEndpoints::deleteAccount(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const json body = context_.parseBody(req);
    // Anything but the exact string is refused before the first deletion.
    if (field(body, "confirm") != "DELETE") throw invalid("confirm", "must be \"DELETE\"");
    // The caller is a local copy, so its user id is still usable for the mail service after the
    // store has deleted the user. If the store throws, the mail data is left untouched.
    context_.store().deleteUser(caller.token.userId);
    context_.mail().deleteUser(caller.token.userId);
    sendJson(res, 200, json::object());
}

}  // namespace qv::cloud
