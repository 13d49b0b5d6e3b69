/*
 * Talks to the sync service over HTTP: each gateway method builds a request, sends it through
 * syncFetch and turns the JSON answer into a domain type. Requests with a JSON body carry it as
 * finished text, so the order of the keys is settled before the client sees it. Failures of the
 * client take one path, on which the error object in the answer, the status and any Retry-After
 * header are folded into a SyncGatewayException. The gateway keeps no state between calls beyond
 * the shared client and the optional logger, so cursors and ids come from the caller each time.
 */
#include "features/sync/data/dio_sync_gateway.h"

#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "features/sync/data/sync_gateway_exception.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>

namespace qv {
namespace {

using nlohmann::json;

// Tells failures of the connection from the rest. A kind not listed here, such as a cancel, gets
// the code "http_error".
bool isNetworkFailure(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::connectionError:
        return true;
    default:
        return false;
    }
}

// Starts from general values and lets the service's own words win. An answer of
// {"error":{"code":"busy"}} gives the code "busy", with the message taken from the client's
// failure, or the fixed sentence if that has none.
SyncGatewayException mapSyncFailure(const HttpClientError& failure, const json& body, std::optional<int> status,
                                    std::optional<std::int64_t> retryAfter) {
    // An "error" that is missing or is not an object, such as a bare string, counts as an empty
    // one, so the lookups below need no further checks.
    const json error = body.is_object() && body.contains("error") && body["error"].is_object() ? body["error"]
                                                                                                : json::object();
    std::string code = isNetworkFailure(failure.kind()) ? "network_error" : "http_error";
    if (auto it = error.find("code"); it != error.end() && it->is_string()) code = it->get<std::string>();
    std::string message = "Sync request failed.";
    if (auto it = error.find("message"); it != error.end() && it->is_string()) {
        message = it->get<std::string>();
    } else if (failure.message()) {
        message = *failure.message();
    }
    return SyncGatewayException(std::move(code), std::move(message), status, retryAfter);
}

// Runs one request; the client's failures leave as SyncGatewayException, anything else unchanged.
HttpResponse syncFetch(HttpClient& client, HttpRequest request) {
    try {
        // HttpError is also an HttpClientError, so its handler must come first; the general one
        // would otherwise take it and the Retry-After header would be lost.
        return client.fetch(std::move(request));
    } catch (const HttpError& e) {
        const auto& response = e.httpResponse();
        // Without a response there is no status to report, and the null body leaves the code and
        // message to the failure itself.
        if (!response) throw mapSyncFailure(e, json(), std::nullopt, std::nullopt);
        std::optional<std::int64_t> retryAfter;
        if (auto header = response->headers.find("Retry-After"); header != response->headers.end())
            retryAfter = syncRetryAfterSeconds(header->second);
        throw mapSyncFailure(e, syncWireObject(response->rawBody), response->statusCode, retryAfter);
    } catch (const HttpClientError& e) {
        // These failures carry a body that is already JSON, so it is used without parsing.
        const auto& response = e.response();
        throw mapSyncFailure(e, response ? response->body : json(),
                             response ? std::optional<int>(response->statusCode) : std::nullopt, std::nullopt);
    }
}

HttpRequest syncRequest(const std::string& method, std::string path) {
    HttpRequest request;
    request.method = method;
    request.path = std::move(path);
    // Sealed events hardly compress; gzip is cheap for the service where its strongest brotli level costs
    // seconds per page.
    request.headers["Accept-Encoding"] = "gzip";
    return request;
}

// The body as JSON text, so that its keys go out in the order written.
HttpRequest syncRequest(const std::string& method, std::string path, const nlohmann::ordered_json& body) {
    // The overload without a body does the common part, so these requests ask for gzip too.
    HttpRequest request = syncRequest(method, std::move(path));
    request.body = body.dump();
    request.headers["Content-Type"] = "application/json";
    return request;
}

// The tail is added as written, after the encoded id, so its slash still separates path segments.
std::string pairPath(const std::string& pairId, const char* tail = "") {
    return "/v1/pair/" + encodeQueryComponent(pairId) + tail;
}

json bodyOf(const HttpResponse& response) { return syncWireObject(response.rawBody); }

}  // namespace

// Reads the header's form in whole seconds: " 120 " gives 120, "+7" gives 7 and "-5" gives -5. The
// date form of the header, an empty value or a lone sign gives no value.
std::optional<std::int64_t> syncRetryAfterSeconds(const std::string& value) {
    std::size_t begin = 0, end = value.size();
    while (begin < end && isAsciiSpace(value[begin])) ++begin;
    while (end > begin && isAsciiSpace(value[end - 1])) --end;
    std::string text = value.substr(begin, end - begin);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so the sum
    // below cannot overflow. The sign is already gone and does not count, but leading zeros do.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

std::string syncPullSummaryLine(const std::string& sentCursor, bool mailAsked, const SyncPullPage& page) {
    // The map sorts by name, so the same page always gives the same text: events for b, a and b
    // come out as "a:1,b:2".
    std::map<std::string, int> counts;
    for (const auto& e : page.events) ++counts[e.entity];
    std::string entities;
    for (const auto& [name, count] : counts)
        entities += (entities.empty() ? "" : ",") + name + ":" + intText(count);
    if (entities.empty()) entities = "无";
    std::string line = "拉取摘要 | 事件=" + intText(page.events.size()) + " | 游标=" + sentCursor + "→" +
                       intText(page.cursor) + " | 还有更多=" + (page.hasMore ? "true" : "false") +
                       " | 实体=" + entities;
    // The mail part also appears when mail was asked for and none came, so the log tells that case
    // from a pull that did not ask.
    if (mailAsked || page.mail) {
        line += " | 邮件=";
        line += page.mail ? page.mail->status + "/未读" + intText(page.mail->unreadCount) : std::string("无");
    }
    return line;
}

DioSyncGateway::DioSyncGateway(std::shared_ptr<HttpClient> client, std::optional<AppLogger> logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

SyncPullPage DioSyncGateway::pull(const std::string& cursor, bool includeMail, int limit) {
    HttpRequest request = syncRequest("GET", "/v1/sync/pull");
    request.query = {{"cursor", cursor}, {"limit", intText(limit)}};
    // The parameter is left out when mail is not wanted; it is not sent as "false".
    if (includeMail) request.query.emplace_back("includeMail", "true");
    SyncPullPage page = SyncPullPage::fromJson(bodyOf(syncFetch(*client_, std::move(request))));
    if (logger_) {
        const std::string line = syncPullSummaryLine(cursor, includeMail, page);
        // A pull that brought neither events nor mail is logged at debug level, which keeps
        // repeated empty pulls out of the info log.
        if (!page.events.empty() || page.mail) {
            logger_->info(line);
        } else {
            logger_->debug(line);
        }
    }
    return page;
}

SyncPushResult DioSyncGateway::push(const std::string& workspaceId, const std::string& deviceId,
                                    const std::vector<SyncEventEnvelope>& events) {
    HttpRequest request = syncRequest("POST", "/v1/sync/push");
    // This body is already text, so the request is built without one and the content type is set
    // by hand.
    request.body = syncPushBodyText(workspaceId, deviceId, events);
    request.headers["Content-Type"] = "application/json";
    return SyncPushResult::fromJson(bodyOf(syncFetch(*client_, std::move(request))));
}

// Returns the cursor the service answers with, which may differ from the one sent. If the answer
// has no number there, the cursor sent is returned as the accepted one.
std::int64_t DioSyncGateway::ack(std::int64_t cursor) {
    const json answer =
        bodyOf(syncFetch(*client_, syncRequest("POST", "/v1/sync/ack", nlohmann::ordered_json{{"cursor", cursor}})));
    const auto it = answer.find("cursor");
    if (it != answer.end() && it->is_number_integer()) return it->get<std::int64_t>();
    // A number written with a fraction is cut towards zero, so 42.0 is read as 42.
    if (it != answer.end() && it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return cursor;
}

SyncCursorSummary DioSyncGateway::cursor() {
    return SyncCursorSummary::fromJson(bodyOf(syncFetch(*client_, syncRequest("GET", "/v1/sync/cursor"))));
}

SyncStatusSummary DioSyncGateway::status() {
    return SyncStatusSummary::fromJson(bodyOf(syncFetch(*client_, syncRequest("GET", "/v1/sync/status"))));
}

// The answer's content is not used: returning normally means success, and a failure arrives as the
// exception from syncFetch.
void DioSyncGateway::registerKey(const std::string& fingerprint) {
    syncFetch(*client_, syncRequest("POST", "/v1/sync/key", nlohmann::ordered_json{{"fingerprint", fingerprint}}));
}

SnapshotPrepareResult DioSyncGateway::prepareSnapshot(const SnapshotInput& input) {
    return SnapshotPrepareResult::fromJson(
        bodyOf(syncFetch(*client_, syncRequest("POST", "/v1/sync/snapshot/prepare", input.toJson()))));
}

SnapshotCompleteResult DioSyncGateway::completeSnapshot(const SnapshotInput& input) {
    return SnapshotCompleteResult::fromJson(
        bodyOf(syncFetch(*client_, syncRequest("POST", "/v1/sync/snapshot/complete", input.toJson()))));
}

SnapshotLatestResult DioSyncGateway::latestSnapshot() {
    return SnapshotLatestResult::fromJson(bodyOf(syncFetch(*client_, syncRequest("GET", "/v1/sync/snapshot/latest"))));
}

PairStartResult DioSyncGateway::startPairing(const std::string& codeHash, const std::string& ephemeralPub) {
    // The keys go out in the order they are assigned here, which is not the order of the
    // parameters.
    nlohmann::ordered_json body;
    body["ephemeralPub"] = ephemeralPub;
    body["codeHash"] = codeHash;
    return pairStartResultFromJson(bodyOf(syncFetch(*client_, syncRequest("POST", "/v1/pair/start", body))));
}

PairSessionResult DioSyncGateway::pairingSession(const std::string& pairId) {
    return pairSessionResultFromJson(bodyOf(syncFetch(*client_, syncRequest("GET", pairPath(pairId)))));
}

void DioSyncGateway::approvePairing(const std::string& pairId, const std::string& code, const std::string& approverPub,
                                    const std::string& wrapped, const std::string& nonce) {
    nlohmann::ordered_json body;
    body["code"] = code;
    body["approverPub"] = approverPub;
    body["wrapped"] = wrapped;
    body["nonce"] = nonce;
    // As with registerKey, only success or failure matters here; the outcome of the pairing is
    // read through pairingResult.
    syncFetch(*client_, syncRequest("POST", pairPath(pairId, "/approve"), body));
}

PairResult DioSyncGateway::pairingResult(const std::string& pairId) {
    // A POST without a body, so it carries no content type either.
    return pairResultFromJson(bodyOf(syncFetch(*client_, syncRequest("POST", pairPath(pairId, "/result")))));
}

}  // namespace qv
