/*
 * Sends the mail requests on a pool thread and turns the JSON answers into typed results. The
 * public methods build a request and pass it to sendMailRequest(), which translates transport
 * errors into MailApiException, so callers meet them through the future. JSON answers go through
 * mailBodyObject(), so an unreadable body reaches fromJson() as an empty object and is not
 * reported as an error. raw() is the exception and returns the body as received.
 */
#include "features/mail/data/mail_api.h"

#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "platform/services/app_service_providers.h"

#include <QtConcurrent/QtConcurrent>

#include <nlohmann/json.hpp>

namespace qv {

namespace {

using ApiJson = nlohmann::json;

constexpr const char* kFallbackMessage = "Mail request failed.";

// The answer's body as a JSON object; anything else counts as an empty object. Counts are whole numbers, so a
// fraction is truncated as the records' integer rule asks.
ApiJson mailBodyObject(const std::string& raw) {
    auto parsed = parseExactJson(raw, ExactJsonFractions::truncated);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return ApiJson::object();
}

// Takes the most specific text there is: first the message in the answer's body, then the client's
// own, then the fixed one. A body of {"error":{"message":"Mailbox is full"}} gives "Mailbox is
// full"; an "error" that is a plain string is passed over.
MailApiException mailErrorOf(const HttpClientError& error) {
    if (const auto* http = dynamic_cast<const HttpError*>(&error); http && http->httpResponse()) {
        const ApiJson body = mailBodyObject(http->httpResponse()->rawBody);
        auto e = body.find("error");
        if (e != body.end() && e->is_object()) {
            auto m = e->find("message");
            if (m != e->end() && m->is_string()) return MailApiException(m->get<std::string>());
        }
    }
    if (error.message() && !error.message()->empty()) return MailApiException(*error.message());
    return MailApiException(kFallbackMessage);
}

// Runs one request on the pool; a transport failure becomes a MailApiException.
template <class Fn>
auto sendMailRequest(std::shared_ptr<HttpClient> client, Fn fn) {
    // The task holds its own reference to the client, so the client lives until the request ends
    // even if the MailApi is gone. The outer lambda is not mutable, which makes fn const: a
    // mutable lambda passed in would not compile.
    return QtConcurrent::run([client = std::move(client), fn = std::move(fn)]() {
        try {
            return fn(*client);
        } catch (const HttpClientError& e) {
            // Only HttpClientError is translated; an exception of another type, such as one from
            // fromJson(), leaves this lambda as it is.
            throw mailErrorOf(e);
        }
    });
}

HttpRequest mailRequest(std::string method, std::string path, ResponseType type = ResponseType::plain) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.responseType = type;
    return r;
}

// The id is encoded because a raw slash or question mark in it would change which path is
// requested.
std::string mailPath(const std::string& id) { return "/v1/mail/" + encodeQueryComponent(id); }

MailboxInfo mailboxOf(const ApiJson& body) {
    auto m = body.find("mailbox");
    if (m != body.end() && m->is_object()) return MailboxInfo::fromJson(*m);
    // An answer without a mailbox object gives a default MailboxInfo here, where fetchMailbox()
    // returns nullopt.
    return MailboxInfo{};
}

QFuture<MailboxInfo> postMailbox(std::shared_ptr<HttpClient> client, std::string path) {
    return sendMailRequest(std::move(client), [path = std::move(path)](HttpClient& c) {
        return mailboxOf(mailBodyObject(c.fetch(mailRequest("POST", path)).rawBody));
    });
}

}  // namespace

MailApi::MailApi(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

QFuture<std::optional<MailboxInfo>> MailApi::fetchMailbox() {
    return sendMailRequest(client_, [](HttpClient& c) -> std::optional<MailboxInfo> {
        const ApiJson body = mailBodyObject(c.fetch(mailRequest("GET", "/v1/mailbox")).rawBody);
        auto m = body.find("mailbox");
        // A missing or null mailbox is a valid answer for this request and becomes nullopt. An
        // unreadable body ends here as well, since it was replaced by an empty object.
        if (m == body.end() || !m->is_object()) return std::nullopt;
        return MailboxInfo::fromJson(*m);
    });
}

QFuture<MailboxInfo> MailApi::createMailbox() { return postMailbox(client_, "/v1/mailbox"); }

QFuture<MailboxInfo> MailApi::rotate() { return postMailbox(client_, "/v1/mailbox/rotate"); }

QFuture<MailboxInfo> MailApi::setEnabled(bool enabled) {
    return postMailbox(client_, enabled ? "/v1/mailbox/enable" : "/v1/mailbox/disable");
}

QFuture<MailPage> MailApi::list(std::string status, std::optional<std::string> cursor) {
    return sendMailRequest(client_, [status = std::move(status), cursor = std::move(cursor)](HttpClient& c) {
        HttpRequest r = mailRequest("GET", "/v1/mail");
        r.query = {{"status", status}, {"limit", intText(kPageSize)}};
        // Without a cursor the parameter is left out, not sent empty, so the request carries only
        // the status and the limit.
        if (cursor) r.query.emplace_back("cursor", *cursor);
        return MailPage::fromJson(mailBodyObject(c.fetch(std::move(r)).rawBody));
    });
}

QFuture<MailReadResult> MailApi::markRead(std::vector<std::string> ids) {
    return sendMailRequest(client_, [ids = std::move(ids)](HttpClient& c) {
        HttpRequest r = mailRequest("POST", "/v1/mail/read");
        // nlohmann turns a list of pairs that start with a string into an object, so the ids "a"
        // and "b" are sent as {"ids":["a","b"]}.
        r.body = ApiJson{{"ids", ids}};
        return MailReadResult::fromJson(mailBodyObject(c.fetch(std::move(r)).rawBody));
    });
}

QFuture<MailReadResult> MailApi::markReadSingle(std::string id, std::optional<std::string> activityId) {
    return sendMailRequest(client_, [id = std::move(id), activityId = std::move(activityId)](HttpClient& c) {
        HttpRequest r = mailRequest("POST", mailPath(id) + "/read");
        // Made an object at once, since a default ApiJson is null: without an activityId the body
        // is then {} and not null.
        ApiJson body = ApiJson::object();
        if (activityId) body["activityId"] = *activityId;
        r.body = std::move(body);
        return MailReadResult::fromJson(mailBodyObject(c.fetch(std::move(r)).rawBody));
    });
}

QFuture<MailDetail> MailApi::detail(std::string id) {
    return sendMailRequest(client_, [id = std::move(id)](HttpClient& c) {
        return MailDetail::fromJson(mailBodyObject(c.fetch(mailRequest("GET", mailPath(id))).rawBody));
    });
}

QFuture<std::string> MailApi::raw(std::string id) {
    // Requested as bytes and never parsed, so the message keeps its content exactly as the server
    // sent it.
    return sendMailRequest(client_, [id = std::move(id)](HttpClient& c) {
        return c.fetch(mailRequest("GET", mailPath(id) + "/raw", ResponseType::bytes)).rawBody;
    });
}

// Watching the HTTP client gives a new MailApi when that client is replaced; requests already
// running finish on the client they hold.
const Provider<std::shared_ptr<MailApi>> mailApiProvider{
    "mailApiProvider", [](Ref& ref) { return std::make_shared<MailApi>(ref.watch(httpClientProvider)); }};

}  // namespace qv
