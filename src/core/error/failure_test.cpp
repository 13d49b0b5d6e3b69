/*
 * Checks how errors become failures and how Result hands out its two outcomes. The HTTP table is
 * run through the direct mapping and both general entry points, so the three must agree. Failures
 * are compared by kind, message and status together, and the Result tests count handler calls to
 * show that the other branch stays untouched.
 */
#include "core/error/failure.h"
#include "core/error/http_client_error.h"
#include "core/error/result.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

// The default message lets a row show whether the client's text survives: 302 keeps it, while 403
// replaces it. Passing std::nullopt tests the fallback instead.
HttpClientError badResponse(int status, std::optional<std::string> message = "Http status error") {
    return HttpClientError(HttpErrorKind::badResponse, std::move(message), HttpErrorResponse{status, nullptr});
}

TEST(Failure, TextForm) {
    EXPECT_EQ(Failure(FailureKind::unauthorized, "Unauthorized", 401).toString(),
              "Failure(FailureKind.unauthorized (401)): Unauthorized");
    // Without a status, the inner parentheses are left out altogether.
    EXPECT_EQ(Failure(FailureKind::unknown, "Exception: boom").toString(),
              "Failure(FailureKind.unknown): Exception: boom");
    // what() must carry the same text as toString().
    EXPECT_STREQ(Failure(FailureKind::notFound, "x", 404).what(), "Failure(FailureKind.notFound (404)): x");
    EXPECT_EQ(messageKey(FailureKind::network), "failureNetwork");
    EXPECT_EQ(messageKey(FailureKind::notFound), "failureNotFound");
    EXPECT_EQ(messageKey(FailureKind::unknown), "failureUnknown");
}

TEST(Failure, HttpClientErrorsMapByKindAndStatus) {
    struct Case {
        HttpClientError error;
        Failure expected;
    };
    // Timeouts and connection errors appear with and without a message, since the client's text
    // takes precedence over the fallback. Certificate, 401 and cancel rows carry a message that
    // must not show up in the result. A badResponse without a response must yield a request
    // failure with no status.
    const Case cases[] = {
        {HttpClientError(HttpErrorKind::connectionTimeout, std::nullopt), {FailureKind::timeout, "Request timed out"}},
        {HttpClientError(HttpErrorKind::sendTimeout, "slow send"), {FailureKind::timeout, "slow send"}},
        {HttpClientError(HttpErrorKind::receiveTimeout, std::nullopt), {FailureKind::timeout, "Request timed out"}},
        {HttpClientError(HttpErrorKind::badCertificate, "pinned"),
         {FailureKind::network, "The server certificate is not valid"}},
        {badResponse(401, "token expired"), {FailureKind::unauthorized, "Unauthorized", 401}},
        {badResponse(403), {FailureKind::forbidden, "Forbidden", 403}},
        {badResponse(404), {FailureKind::notFound, "Not found", 404}},
        {badResponse(500), {FailureKind::server, "Server error", 500}},
        {badResponse(503), {FailureKind::server, "Server error", 503}},
        {badResponse(400, "bad input"), {FailureKind::request, "bad input", 400}},
        {badResponse(422, std::nullopt), {FailureKind::request, "Request failed", 422}},
        {badResponse(302), {FailureKind::request, "Http status error", 302}},
        {HttpClientError(HttpErrorKind::badResponse, "no response"), {FailureKind::request, "no response"}},
        {HttpClientError(HttpErrorKind::cancel, "user left"), {FailureKind::cancelled, "Request cancelled"}},
        {HttpClientError(HttpErrorKind::connectionError, std::nullopt),
         {FailureKind::network, "Network connection failed"}},
        {HttpClientError(HttpErrorKind::connectionError, "refused"), {FailureKind::network, "refused"}},
        {HttpClientError(HttpErrorKind::unknown, std::nullopt), {FailureKind::unknown, "Unknown network error"}},
        {HttpClientError(HttpErrorKind::unknown, "odd"), {FailureKind::unknown, "odd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapHttpClientException(c.error), c.expected) << c.expected.toString();
        // Through the generic entry points as well, both by reference and as a thrown error.
        EXPECT_EQ(mapErrorToFailure(static_cast<const std::exception&>(c.error)), c.expected);
        EXPECT_EQ(mapErrorToFailure(std::make_exception_ptr(c.error)), c.expected);
    }
}

TEST(Failure, OtherErrorsMapToUnknownAndFailuresPassThrough) {
    // The status 7 is no HTTP code, which shows that a Failure passes through without its status
    // being interpreted.
    const Failure thrown(FailureKind::database, "disk full", 7);
    EXPECT_EQ(mapErrorToFailure(std::make_exception_ptr(thrown)), thrown);
    // HttpClientError is itself a std::runtime_error, so this confirms that a plain one is not
    // taken for it and keeps its own text.
    EXPECT_EQ(mapErrorToFailure(std::make_exception_ptr(std::runtime_error("Exception: boom"))),
              Failure(FailureKind::unknown, "Exception: boom"));
    // A thrown int is no std::exception and has no text to read, so it lands in the catch-all
    // handler.
    EXPECT_EQ(mapErrorToFailure(std::make_exception_ptr(42)).kind(), FailureKind::unknown);
    // A null pointer must give a failure and not reach the rethrow.
    EXPECT_EQ(mapErrorToFailure(std::exception_ptr()).kind(), FailureKind::unknown);

    // A client error subclass (carrying its request) still maps as a client error.
    struct WithRequest : HttpClientError {
        WithRequest() : HttpClientError(HttpErrorKind::badResponse, "m", HttpErrorResponse{404, nullptr}) {}
        std::string path = "/v1/health";
    };
    // make_exception_ptr stores the derived type, so this passes only if the lookup accepts
    // subclasses and does not demand an exact type.
    EXPECT_EQ(mapErrorToFailure(std::make_exception_ptr(WithRequest())),
              Failure(FailureKind::notFound, "Not found", 404));
}

TEST(Result, FoldCallsExactlyOneHandler) {
    const auto success = Result<int>::success(41);
    const auto failure = Result<int>::failure(Failure(FailureKind::timeout, "slow"));
    int failureCalls = 0;
    // The failure handler comes first and the success handler second. Here 41 goes to the second
    // and returns 42, while the counter in the first stays at 0.
    EXPECT_EQ(success.fold(
                  [&](const Failure&) {
                      ++failureCalls;
                      return 0;
                  },
                  [](int v) { return v + 1; }),
              42);
    EXPECT_EQ(failureCalls, 0);
    int successCalls = 0;
    // The handler returns the kind as a number, which proves that the stored Failure itself was
    // passed in; the success handler would give -1.
    EXPECT_EQ(failure.fold([](const Failure& f) { return static_cast<int>(f.kind()); },
                           [&](int) {
                               ++successCalls;
                               return -1;
                           }),
              static_cast<int>(FailureKind::timeout));
    EXPECT_EQ(successCalls, 0);
    EXPECT_TRUE(success.isSuccess());
    EXPECT_TRUE(failure.isFailure());
    EXPECT_EQ(failure.failure().message(), "slow");
    // Asking a failed result for its value throws instead of returning a default. The cast to void
    // discards the result, since only the exception matters.
    EXPECT_THROW((void)failure.value(), std::bad_variant_access);
}

}  // namespace
}  // namespace qv
