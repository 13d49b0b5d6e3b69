/*
 * Turns errors into the typed failures shown to the user and supplies their names and catalog
 * keys. A caught exception_ptr is rethrown and handed to the reference overload, which sorts by
 * dynamic type; HTTP client errors continue to a mapping by kind and status. The name lookups
 * index constant tables by enum value, so table order and enum order must stay in step.
 */
#include "core/error/failure.h"

#include "core/error/http_client_error.h"
#include "core/text/number_text.h"

namespace qv {
namespace {

struct KindEntry {
    std::string_view member;
    std::string_view messageKey;
};

// Indexed by the numeric value of FailureKind: notFound is 4, so the fifth row serves it. A kind
// inserted in the enum needs its row at the same position.
constexpr std::array<KindEntry, 11> kKinds{{
    {"network", "failureNetwork"},
    {"timeout", "failureTimeout"},
    {"unauthorized", "failureUnauthorized"},
    {"forbidden", "failureForbidden"},
    {"notFound", "failureNotFound"},
    {"server", "failureServer"},
    {"request", "failureRequest"},
    {"cancelled", "failureCancelled"},
    {"parse", "failureParse"},
    {"database", "failureDatabase"},
    {"unknown", "failureUnknown"},
}};

// Indexed by HttpErrorKind in the same way, with no bounds check in memberName.
constexpr std::array<std::string_view, 8> kHttpKinds{
    "connectionTimeout", "sendTimeout", "receiveTimeout",  "badCertificate",
    "badResponse",       "cancel",      "connectionError", "unknown",
};

// The fallback applies only when the message is absent; a present but empty message is kept.
std::string messageOr(const HttpClientError& error, std::string_view fallback) {
    return error.message() ? *error.message() : std::string(fallback);
}

// std::runtime_error needs a string, so an absent message becomes an empty what() text, while
// message() still reports it as absent.
std::string describe(const std::optional<std::string>& message) {
    return message ? *message : std::string();
}

}  // namespace

const std::array<FailureKind, 11>& allFailureKinds() {
    static const std::array<FailureKind, 11> all = [] {
        std::array<FailureKind, 11> out{};
        // Relies on the enumerators being numbered from 0 without gaps.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<FailureKind>(i);
        return out;
    }();
    return all;
}

std::string_view memberName(FailureKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].member;
}
std::string toString(FailureKind kind) {
    return "FailureKind." + std::string(memberName(kind));
}
std::string_view messageKey(FailureKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].messageKey;
}

std::string_view memberName(HttpErrorKind kind) {
    return kHttpKinds[static_cast<std::size_t>(kind)];
}

Failure::Failure(FailureKind kind, std::string message, std::optional<int> statusCode)
    : kind_(kind), message_(std::move(message)), statusCode_(statusCode) {
    // Built once here so that what(), which is noexcept and returns a pointer, can hand out
    // storage owned by the object.
    text_ = "Failure(" + qv::toString(kind_);
    if (statusCode_) text_ += " (" + intText(*statusCode_) + ")";
    text_ += "): " + message_;
}

std::string Failure::toString() const {
    return text_;
}

// The base class is initialised first, so describe reads the message before message_ moves it
// away.
HttpClientError::HttpClientError(HttpErrorKind kind, std::optional<std::string> message,
                                 std::optional<HttpErrorResponse> response, std::exception_ptr cause)
    : std::runtime_error(describe(message)),
      kind_(kind),
      message_(std::move(message)),
      response_(std::move(response)),
      cause_(std::move(cause)) {}

Failure mapHttpClientException(const HttpClientError& error) {
    switch (error.kind()) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
        return Failure(FailureKind::timeout, messageOr(error, "Request timed out"));
    case HttpErrorKind::badCertificate:
        // Fixed wording: the client's own message is dropped for certificates, as it is for 401,
        // 403, 404, server errors and cancellation.
        return Failure(FailureKind::network, "The server certificate is not valid");
    case HttpErrorKind::badResponse: {
        const std::optional<int> status = error.statusCode();
        // An absent status compares unequal to each number, so it passes these tests and ends as a
        // request failure without a status.
        if (status == 401) return Failure(FailureKind::unauthorized, "Unauthorized", 401);
        if (status == 403) return Failure(FailureKind::forbidden, "Forbidden", 403);
        if (status == 404) return Failure(FailureKind::notFound, "Not found", 404);
        // The presence test must come first because the dereference needs a value. 503 becomes
        // server with its status kept, while 302 and 422 fall to the request case below.
        if (status && *status >= 500) return Failure(FailureKind::server, "Server error", status);
        return Failure(FailureKind::request, messageOr(error, "Request failed"), status);
    }
    case HttpErrorKind::cancel:
        return Failure(FailureKind::cancelled, "Request cancelled");
    case HttpErrorKind::connectionError:
        return Failure(FailureKind::network, messageOr(error, "Network connection failed"));
    case HttpErrorKind::unknown:
        // Leaves the switch for the shared return after it, which also serves a value outside the
        // listed kinds.
        break;
    }
    return Failure(FailureKind::unknown, messageOr(error, "Unknown network error"));
}

Failure mapErrorToFailure(const std::exception& error) {
    // Checked first so an error that is already a Failure keeps its kind, message and status. Both
    // casts also match derived classes, though a class derived from Failure is copied as a plain
    // Failure.
    if (const auto* failure = dynamic_cast<const Failure*>(&error)) return *failure;
    if (const auto* http = dynamic_cast<const HttpClientError*>(&error)) return mapHttpClientException(*http);
    return Failure(FailureKind::unknown, error.what());
}

Failure mapErrorToFailure(std::exception_ptr error) {
    if (!error) return Failure(FailureKind::unknown, "Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The reference is used inside the handler, and the result is returned by value, so
        // nothing points at the exception afterwards.
        return mapErrorToFailure(e);
    } catch (...) {
        return Failure(FailureKind::unknown, "Unknown error");
    }
}

}  // namespace qv
