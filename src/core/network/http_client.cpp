/*
 * Sends a request through a chain of interceptors and the transport, and turns the raw answer into
 * a response or an HttpError. fetch fills in defaults, takes a snapshot of the chain, runs the
 * onRequest steps, then dispatch, then onResponse or, on failure, onError. dispatch calls
 * checkRetryAfter before the transport and noteRetryAfter after a raw answer; the two share
 * heldBack_, keyed by origin. mutex_ guards the chain pointer and retryMutex_ the pauses, and
 * neither is held during a transfer.
 */
#include "core/network/http_client.h"

#include "core/network/cancel_token.h"
#include "core/text/ascii.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"

#include <curl/curl.h>

#include <algorithm>

namespace qv {
namespace {

bool isJsonContentType(const HttpHeaders& headers) {
    auto it = headers.find("content-type");
    if (it == headers.end()) return false;
    // Substring match, so "application/problem+json; charset=utf-8" counts as JSON too.
    return asciiLower(it->second).find("json") != std::string::npos;
}

// "scheme://host:port" of an address, in lower case: what Retry-After applies to.
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    // The search starts after the scheme, whose own slashes would otherwise end the text at once;
    // "Host:8443/v1?x=1" gives "host:8443".
    const auto end = url.find_first_of("/?#", start);
    return asciiLower(url.substr(0, end));
}

}  // namespace

std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        for (const char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds > 365LL * 24 * 3600) break;  // beyond any cap; no overflow
        }
        // The loop leaves at most 315,360,009, one digit past the 365-day limit, so the product
        // fits in 64 bits.
        return std::chrono::milliseconds(seconds * 1000);
    }
    const std::string text(value);
    const time_t at = curl_getdate(text.c_str(), nullptr);
    if (at == -1) return std::nullopt;
    const auto wait = std::chrono::system_clock::from_time_t(at) - now;
    if (wait <= std::chrono::system_clock::duration::zero()) return std::chrono::milliseconds(0);
    // Rounded up, so that the wait does not end before the date: 1.2 ms becomes 2 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<HttpTransport> transport)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      interceptors_(std::make_shared<std::vector<std::shared_ptr<HttpInterceptor>>>()) {}

std::vector<std::shared_ptr<HttpInterceptor>> HttpClient::interceptors() const {
    std::lock_guard lock(mutex_);
    return *interceptors_;
}

void HttpClient::setInterceptors(std::vector<std::shared_ptr<HttpInterceptor>> interceptors) {
    std::lock_guard lock(mutex_);
    // A new vector replaces the old one; a fetch in progress keeps its snapshot alive and finishes
    // with the old steps.
    interceptors_ = std::make_shared<std::vector<std::shared_ptr<HttpInterceptor>>>(std::move(interceptors));
}

HttpResponse HttpClient::get(const std::string& path, std::vector<std::pair<std::string, std::string>> query) {
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.query = std::move(query);
    return fetch(std::move(r));
}

HttpResponse HttpClient::post(const std::string& path, HttpBody body) {
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.body = std::move(body);
    return fetch(std::move(r));
}

HttpResponse HttpClient::fetch(HttpRequest request) {
    if (request.baseUrl.empty()) request.baseUrl = options_.baseUrl;
    if (!request.cancelToken) request.cancelToken = CancelScope::current();
    for (const auto& [name, value] : options_.defaultHeaders)
        if (!request.headers.count(name)) request.headers[name] = value;

    // Just the pointer is copied under the lock. The steps run without it, so a step may call
    // fetch again or edit the chain without a deadlock.
    std::shared_ptr<const std::vector<std::shared_ptr<HttpInterceptor>>> chain;
    {
        std::lock_guard lock(mutex_);
        chain = interceptors_;
    }
    // An error from onRequest leaves from here: nothing is sent and no onError is called for it.
    try {
        for (const auto& step : *chain) step->onRequest(request);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& e) {
        throw HttpError(HttpErrorKind::unknown, std::string(e.what()), request, std::nullopt, std::current_exception());
    }

    // Kept outside the handler, so that onError runs after it has ended. An HttpError from
    // onResponse lands here too; other exceptions pass straight out.
    std::optional<HttpError> failure;
    try {
        HttpResponse response = dispatch(request);
        for (const auto& step : *chain) step->onResponse(response);
        return response;
    } catch (const HttpError& e) {
        failure.emplace(e);
    }
    // The first step to return a response settles the request: later steps do not see the error,
    // and that response does not go through onResponse here.
    for (const auto& step : *chain)
        if (auto resolved = step->onError(*failure)) return std::move(*resolved);
    throw *failure;
}

HttpResponse HttpClient::dispatch(const HttpRequest& request) {
    if (request.isCancelled())
        throw HttpError(HttpErrorKind::cancel, "The request was manually cancelled by the user.", request);
    const std::string url = request.uri();
    const std::string origin = originOf(url);
    checkRetryAfter(request, origin);
    RawHttpResponse raw;
    try {
        raw = transport_->send(request, url, options_.timeouts);
    } catch (const HttpTransportError& e) {
        std::optional<std::string> message = std::string(e.what());
        if (e.kind() == HttpErrorKind::connectionError) message = connectionErrorMessage(e.what());
        throw HttpError(e.kind(), message, request, std::nullopt, std::current_exception());
    } catch (const std::exception& e) {
        throw HttpError(HttpErrorKind::unknown, std::string(e.what()), request, std::nullopt, std::current_exception());
    }

    // Must come before the status check below, which throws for 429 and 503, and before the
    // headers are moved out of raw.
    noteRetryAfter(origin, raw.statusCode, raw.headers);

    HttpResponse response;
    response.statusCode = raw.statusCode;
    response.headers = std::move(raw.headers);
    response.rawBody = std::move(raw.body);
    response.request = request;
    const bool ok = response.statusCode >= 200 && response.statusCode < 300;

    std::exception_ptr formatError;
    if (request.responseType == ResponseType::plain) {
        response.data = response.rawBody;
    } else if (request.responseType == ResponseType::json && !response.rawBody.empty()) {
        const bool declaredJson = isJsonContentType(response.headers);
        // Decimals are kept as their text: a price must not pass through double on its way in.
        auto parsed = parseExactJson(response.rawBody);
        if (parsed) {
            response.data = std::move(*parsed);
        } else {
            // Text that does not parse is kept as a string; it becomes an error only if the server
            // declared JSON.
            response.data = response.rawBody;
            if (declaredJson)
                formatError = std::make_exception_ptr(HttpFormatError("Unexpected JSON in the response body"));
        }
    }

    // Tested before formatError, so a 500 with broken JSON is reported as a bad response.
    if (!ok) {
        throw HttpError(HttpErrorKind::badResponse,
                        "The request returned an invalid status code of " + intText(response.statusCode) + ".",
                        request, std::move(response));
    }
    if (formatError) {
        std::string text = "Unexpected JSON in the response body";
        throw HttpError(HttpErrorKind::unknown, text, request, std::move(response), formatError);
    }
    return response;
}

void HttpClient::checkRetryAfter(const HttpRequest& request, const std::string& origin) {
    if (options_.maxRetryAfter.count() <= 0) return;
    HeldBack held;
    {
        std::lock_guard lock(retryMutex_);
        auto it = heldBack_.find(origin);
        if (it == heldBack_.end()) return;
        // Copied, so that the error below is built without the lock.
        held = it->second;
        if (held.until <= std::chrono::steady_clock::now()) {
            heldBack_.erase(it);
            return;
        }
    }
    HttpResponse response;
    response.statusCode = held.status;
    response.request = request;
    const auto left = std::chrono::ceil<std::chrono::seconds>(held.until - std::chrono::steady_clock::now());
    throw HttpError(HttpErrorKind::badResponse,
                    "Not sent: the server asked for a pause of " + intText(left.count()) + " s more.", request,
                    std::move(response));
}

void HttpClient::noteRetryAfter(const std::string& origin, int status, const HttpHeaders& headers) {
    if (options_.maxRetryAfter.count() <= 0 || (status != 429 && status != 503)) return;
    const auto header = headers.find("retry-after");
    if (header == headers.end()) return;
    const auto wait = parseRetryAfter(header->second, std::chrono::system_clock::now());
    if (!wait || wait->count() <= 0) return;
    // The cap applies here: 120 s asked with a cap of 30 s holds for 30 s. Steady time keeps a
    // change of the wall clock from moving the end.
    const auto until = std::chrono::steady_clock::now() + std::min(*wait, options_.maxRetryAfter);
    std::lock_guard lock(retryMutex_);
    HeldBack& held = heldBack_[origin];
    // A shorter pause does not cut a longer one: with 30 s left, a new answer asking for 5 s
    // changes nothing.
    if (until > held.until) held = HeldBack{until, status};
}

}  // namespace qv
