#include "core/network/http_client.h"

#include "core/network/cancel_token.h"
#include "core/text/ascii.h"
#include "core/text/exact_json.h"

namespace qv {
namespace {

bool isJsonContentType(const HttpHeaders& headers) {
    auto it = headers.find("content-type");
    if (it == headers.end()) return false;
    return asciiLower(it->second).find("json") != std::string::npos;
}

}  // namespace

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
    for (const auto& [name, value] : options_.defaultHeaders)
        if (!request.headers.count(name)) request.headers[name] = value;

    std::shared_ptr<const std::vector<std::shared_ptr<HttpInterceptor>>> chain;
    {
        std::lock_guard lock(mutex_);
        chain = interceptors_;
    }
    try {
        for (const auto& step : *chain) step->onRequest(request);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& e) {
        throw HttpError(HttpErrorKind::unknown, std::string(e.what()), request, std::nullopt, std::current_exception());
    }

    std::optional<HttpError> failure;
    try {
        HttpResponse response = dispatch(request);
        for (const auto& step : *chain) step->onResponse(response);
        return response;
    } catch (const HttpError& e) {
        failure.emplace(e);
    }
    for (const auto& step : *chain)
        if (auto resolved = step->onError(*failure)) return std::move(*resolved);
    throw *failure;
}

HttpResponse HttpClient::dispatch(const HttpRequest& request) {
    if (request.isCancelled())
        throw HttpError(HttpErrorKind::cancel, "The request was manually cancelled by the user.", request);
    RawHttpResponse raw;
    try {
        raw = transport_->send(request, request.uri(), options_.timeouts);
    } catch (const HttpTransportError& e) {
        std::optional<std::string> message = std::string(e.what());
        if (e.kind() == HttpErrorKind::connectionError) message = connectionErrorMessage(e.what());
        throw HttpError(e.kind(), message, request, std::nullopt, std::current_exception());
    } catch (const std::exception& e) {
        throw HttpError(HttpErrorKind::unknown, std::string(e.what()), request, std::nullopt, std::current_exception());
    }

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
            response.data = response.rawBody;
            if (declaredJson)
                formatError = std::make_exception_ptr(HttpFormatError("Unexpected JSON in the response body"));
        }
    }

    if (!ok) {
        throw HttpError(HttpErrorKind::badResponse,
                        "The request returned an invalid status code of " + std::to_string(response.statusCode) + ".",
                        request, std::move(response));
    }
    if (formatError) {
        std::string text = "Unexpected JSON in the response body";
        throw HttpError(HttpErrorKind::unknown, text, request, std::move(response), formatError);
    }
    return response;
}

}  // namespace qv
