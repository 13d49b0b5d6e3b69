/*
 * Builds request errors and turns them into text. The base class gets a reduced copy of the
 * response, while the derived object keeps the full one. A stored cause is examined by rethrowing
 * it.
 */
#include "core/network/http_error.h"

namespace qv {
namespace {

std::optional<HttpErrorResponse> toErrorResponse(const std::optional<HttpResponse>& response) {
    if (!response) return std::nullopt;
    HttpErrorResponse r;
    r.statusCode = response->statusCode;
    r.body = response->data;
    return r;
}

}  // namespace

// The base is initialised before the members, so toErrorResponse copies the status and body before
// response is moved into httpResponse_.
HttpError::HttpError(HttpErrorKind kind, std::optional<std::string> message, HttpRequest request,
                     std::optional<HttpResponse> response, std::exception_ptr cause)
    : HttpClientError(kind, std::move(message), toErrorResponse(response), std::move(cause)),
      request_(std::move(request)),
      httpResponse_(std::move(response)) {}

std::string HttpError::toString() const {
    std::string s = "HttpError [" + std::string(memberName(kind())) + "]";
    if (message()) s += ": " + *message();
    return s;
}

std::optional<std::string> HttpError::causeText() const {
    if (!cause()) return std::nullopt;
    try {
        // An exception_ptr has no direct access to its exception, so it is rethrown for the
        // handlers to sort by type.
        std::rethrow_exception(cause());
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

bool HttpError::causeIsFormatError() const {
    if (!cause()) return false;
    try {
        // Types derived from HttpFormatError match too; catch (...) stops the rest from escaping.
        std::rethrow_exception(cause());
    } catch (const HttpFormatError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string connectionErrorMessage(const std::string& reason) {
    return "The connection errored: " + reason +
           " This indicates an error which most likely cannot be solved by the library.";
}

}  // namespace qv
