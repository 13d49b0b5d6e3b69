#pragma once

// The mail API client of the tests, over plain HTTP to a double on 127.0.0.1, and waiting on its calls.
#include "core/async/continue_on.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "features/mail/data/mail_api.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace qv::testing {

// A client of the mail service at `base`, sending `bearer` as its token when one is given.
inline std::shared_ptr<MailApi> mailApiAt(const std::string& base, const std::string& bearer = {}) {
    HttpClientOptions options;
    options.baseUrl = base;
    if (!bearer.empty()) options.defaultHeaders["Authorization"] = "Bearer " + bearer;
    return std::make_shared<MailApi>(std::make_shared<HttpClient>(options, std::make_shared<CurlHttpTransport>()));
}

// The value of a call, waiting for it; its failure is thrown as the call raised it.
template <class T>
T awaitMailCall(QFuture<T> future) {
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>) return future.result();
    } catch (...) {
        std::rethrow_exception(unwrapFutureException(std::current_exception()));
    }
}

// The message of the MailApiException a call fails with; a test failure when it does not.
template <class T>
std::string mailCallFailure(QFuture<T> future) {
    try {
        awaitMailCall(std::move(future));
    } catch (const MailApiException& e) {
        return e.message();
    }
    ADD_FAILURE() << "the call did not fail with MailApiException";
    return {};
}

}  // namespace qv::testing
