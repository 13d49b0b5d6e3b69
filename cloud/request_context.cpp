/*
 * Holds what request handlers share: strict readers of JSON fields and query parameters, the
 * writers of JSON and error answers, and the context with its token checks and clean-up. Readers
 * report a bad value by throwing an ApiError, which sendError can turn into the answer. The
 * context's constructor sets up clock, signing key and mail service before it starts the sweeper
 * thread, and the destructor stops that thread before the members go. Sweeper state is guarded by
 * sweepMutex_, the bound address by boundMutex_.
 */
#include "request_context.h"

#include "cloud_crypto.h"
#include "cloud_text.h"
#include "mail_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace qv::cloud {

using json = nlohmann::json;

// Returns the error instead of throwing it, so callers write `throw invalid(...)`. The issue ends
// up under details.issues in the answer.
ApiError invalid(const std::string& path, const std::string& message) {
    ApiError e{400, "invalid_request", "The request is invalid."};
    e.issues.push_back({{"path", path}, {"message", message}});
    return e;
}

// A missing key, an explicit null and a body that is no object all yield null. The reference
// points into `body` or to the static null, so `body` must outlive it.
const json& field(const json& body, const char* key) {
    static const json missing;
    if (!body.is_object()) return missing;
    auto it = body.find(key);
    return it == body.end() ? missing : *it;
}

std::string needText(const json& body, const char* key, const std::string& path, std::size_t maxLength,
                     bool allowEmpty) {
    const json& v = field(body, key);
    if (!v.is_string()) throw invalid(path, "must be a string");
    auto text = v.get<std::string>();
    if (!allowEmpty && text.empty()) throw invalid(path, "must not be empty");
    if (text.find('\0') != std::string::npos) throw invalid(path, "must not contain NUL");
    // The length counts bytes, not characters, and a text of exactly maxLength passes.
    if (text.size() > maxLength) throw invalid(path, "is too long");
    return text;
}

std::int64_t needInt(const json& body, const char* key, const std::string& path, std::int64_t min) {
    const json& v = field(body, key);
    // 3.0 is a floating-point value to the library and is refused, although it is whole.
    if (!v.is_number_integer()) throw invalid(path, "must be an integer");
    const auto n = v.get<std::int64_t>();
    // An unsigned number above the 64-bit signed range turns negative in the conversion, so with a
    // `min` of 0 or more it is refused here as well.
    if (n < min) throw invalid(path, "is out of range");
    return n;
}

// Missing, null and empty all mean "not given"; other types, NUL and more than 256 bytes are
// refused.
std::optional<std::string> optionalText(const json& body, const char* key, const std::string& path) {
    const json& v = field(body, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw invalid(path, "must be a string");
    auto text = v.get<std::string>();
    if (text.size() > 256) throw invalid(path, "is too long");
    if (text.find('\0') != std::string::npos) throw invalid(path, "must not contain NUL");
    if (text.empty()) return std::nullopt;
    return text;
}

void needBase64(const std::string& text, std::size_t bytes, const std::string& path) {
    std::vector<std::uint8_t> raw;
    if (!base64Decode(text, raw) || raw.size() != bytes)
        throw invalid(path, "must be base64 of " + intText(bytes) + " bytes");
}

std::optional<std::int64_t> parseInt(const std::string& text) {
    // Eighteen digits stay below 10^18 and so fit in 64 bits, which is why the loop needs no
    // overflow check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::int64_t limitParam(const httplib::Request& req, std::int64_t fallback, std::int64_t most) {
    if (!req.has_param("limit")) return fallback;
    auto l = parseInt(req.get_param_value("limit"));
    // An empty value, a sign or 0 is refused, while a number above `most` is quietly lowered: 5000
    // with a `most` of 1000 gives 1000.
    if (!l || *l < 1) throw invalid("limit", "must be a positive integer");
    return std::min<std::int64_t>(*l, most);
}

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, const ApiError& e) {
    json error{{"code", e.code}, {"message", e.message}};
    if (!e.issues.empty()) error["details"] = {{"issues", e.issues}};
    if (e.retryAfter) res.set_header("Retry-After", intText(*e.retryAfter));
    sendJson(res, e.status, {{"error", error}});
}

RequestContext::RequestContext(std::shared_ptr<CloudStore> store, CloudOptions options)
    : store_(std::move(store)), options_(std::move(options)) {
    // The clock must be set before the mail service copies the options' function and before the
    // sweeper calls now().
    if (!options_.nowMs)
        options_.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    // The key in use is the one the store returns, not necessarily the random one offered here.
    signingKey_ = store_->ensureSecret("presign_key", randomToken(32));
    mail_ = std::make_unique<MailService>(options_.mailRoot, options_.mailDomain, options_.nowMs);
    // With sweepSeconds at 0 or below no thread runs, and sweep() does the deletions on the
    // caller's thread.
    if (options_.sweepSeconds > 0)
        sweeper_ = std::thread([this] {
            std::unique_lock lock(sweepMutex_);
            while (!stopping_) {
                // Wakes after the interval or as soon as a flag is set; testing the flags in the
                // predicate keeps stray wake-ups from starting a round.
                sweepWake_.wait_for(lock, std::chrono::seconds(options_.sweepSeconds),
                                    [&] { return stopping_ || sweepNow_; });
                if (stopping_) break;
                // Cleared before the work, so a request arriving during the deletions sets it
                // again and brings another round.
                sweepNow_ = false;
                // The store is called without the lock, so that sweep() and the destructor need
                // not wait for the mutex during a slow deletion.
                lock.unlock();
                const auto t = now();
                // An exception leaving the thread's function would end the process.
                try {
                    store_->deleteExpiredTokens(t);
                    store_->deleteExpiredPairings(t);
                } catch (const std::exception&) {
                    // The store is away; the next round tries again.
                }
                lock.lock();
            }
        });
}

RequestContext::~RequestContext() {
    {
        // Setting the flag under the mutex keeps it from falling between the sweeper's test and
        // its sleep, where the wake-up would be lost. The join then waits for a round in progress,
        // as that still uses the store.
        std::lock_guard lock(sweepMutex_);
        stopping_ = true;
    }
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

json RequestContext::parseBody(const httplib::Request& req) const {
    if (req.body.size() > options_.maxJsonBytes)
        throw ApiError{413, "payload_too_large", "The request body is too large."};
    if (req.body.empty()) return json::object();
    // The depth is checked while parsing, before a deeper value is built: "[[[[..." costs nothing.
    const int maxDepth = std::max(1, options_.maxJsonDepth);
    bool tooDeep = false;
    // The outermost value has depth 0. With a limit of 2, {"a":{}} passes with depths 0 and 1,
    // while {"a":[[]]} reaches 2 and is refused.
    const json::parser_callback_t depthCheck = [&](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            tooDeep = true;
            // Throwing ends the parse at once; returning false would only drop this value and read
            // on.
            throw std::length_error("nesting");
        }
        return true;
    };
    json body;
    try {
        // The last argument turns off parse exceptions: malformed text gives a discarded value,
        // which is refused below.
        body = json::parse(req.body, depthCheck, false);
    } catch (const std::length_error&) {
        body = json(json::value_t::discarded);
    }
    if (tooDeep) throw invalid("body", "nests deeper than " + intText(maxDepth) + " levels");
    if (body.is_discarded() || !body.is_object())
        throw ApiError{400, "invalid_request", "The request body must be a JSON object."};
    return body;
}

std::optional<TokenRecord> RequestContext::bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    // The comparison with <= also refuses a header that has the prefix but no token after it.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        throw ApiError{401, "unauthorized", "Sign in to use the cloud service."};
    // The lookup goes by the token's SHA-256, so the token itself is not passed to the store.
    return store_->tokenByHash(sha256Hex(header.substr(prefix.size())));
}

Caller RequestContext::authenticate(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        throw ApiError{401, "unauthorized", "Sign in to use the cloud service."};
    // Token, device and workspace in one read of the store.
    auto found = store_->authenticateToken(sha256Hex(header.substr(prefix.size())));
    // A refresh token is refused here even when it is valid, since only the access kind opens
    // endpoints.
    if (!found || found->token.kind != TokenKind::access) throw ApiError{401, "unauthorized", "The session is not valid."};
    auto& device = found->device;
    // Tested before the expiry, so a signed-out device learns that it was revoked even if its
    // token has also run out.
    if (!device || device->revokedAt) throw ApiError{401, "device_revoked", "This device was signed out."};
    if (found->token.expiresAt <= now()) throw ApiError{401, "token_expired", "The session has expired."};
    if (!found->workspace) throw ApiError{401, "unauthorized", "The session is not valid."};
    // Limits writes to about one a minute per device: last seen 90 seconds ago is updated, 30
    // seconds ago is not. The returned Caller keeps the earlier time.
    if (now() - device->lastSeenAt > 60'000) store_->touchDevice(device->id, now());
    return Caller{found->token, *device, *found->workspace};
}

std::string RequestContext::publicBase(const httplib::Request&) const {
    if (!options_.publicUrl.empty()) return options_.publicUrl;
    // The copy is made under the lock because setBoundBase may replace the string from another
    // thread. Until that is called, the result is empty.
    std::lock_guard lock(boundMutex_);
    return boundBase_;
}

void RequestContext::setBoundBase(std::string base) {
    std::lock_guard lock(boundMutex_);
    boundBase_ = std::move(base);
}

void RequestContext::sweep() {
    const auto t = now();
    if (t - lastSweep_.load() < 60'000) return;
    // Noted before the work, so a failed attempt also waits a minute. The sweeper's own timed
    // rounds do not change it.
    lastSweep_ = t;
    if (!sweeper_.joinable()) {
        store_->deleteExpiredTokens(t);
        store_->deleteExpiredPairings(t);
        return;
    }
    {
        // If the sweeper is busy, the flag stays set and its next wait returns at once, so the
        // request is not lost.
        std::lock_guard lock(sweepMutex_);
        sweepNow_ = true;
    }
    sweepWake_.notify_all();
}

}  // namespace qv::cloud
