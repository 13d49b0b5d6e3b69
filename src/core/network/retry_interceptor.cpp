/*
 * Sends a failed request again after a pause when the failure may be temporary. onError reads the
 * attempt number from the request's extra map, asks shouldRetry, waits, and fetches through the
 * same client. Because the number travels with the request, the limit holds across nested fetches
 * and the interceptor needs no shared counter.
 */
#include "core/network/retry_interceptor.h"

#include "core/network/cancel_token.h"
#include "core/network/http_client.h"
#include "core/network/token_refresh_interceptor.h"
#include "core/text/number_text.h"

#include <thread>

namespace qv {

RetryInterceptor::RetryInterceptor(HttpClient& client, std::optional<AppLogger> logger, Sleeper sleeper)
    : client_(client), logger_(std::move(logger)), sleeper_(std::move(sleeper)) {}

const std::vector<std::chrono::milliseconds>& RetryInterceptor::delays() {
    static const std::vector<std::chrono::milliseconds> d{std::chrono::milliseconds(300),
                                                          std::chrono::milliseconds(900)};
    return d;
}

RetryInterceptor::Sleeper RetryInterceptor::defaultSleeper() {
    return [](std::chrono::milliseconds delay, const CancelToken* token) {
        // Waiting on the token lets a cancellation end the pause early; without one the calling
        // thread simply sleeps.
        if (token)
            token->waitFor(delay);
        else
            std::this_thread::sleep_for(delay);
    };
}

// A list and not a range: 501 and 505 give false, as does 401, which the token refresh handles.
bool RetryInterceptor::isRetryableStatus(int status) {
    switch (status) {
    case 408:
    case 429:
    case 440:
    case 460:
    case 499:
    case 500:
    case 502:
    case 503:
    case 504:
    case 520:
    case 521:
    case 522:
    case 523:
    case 524:
    case 525:
    case 527:
    case 598:
    case 599:
        return true;
    default:
        return false;
    }
}

bool RetryInterceptor::shouldRetry(const HttpError& error) {
    if (TokenRefreshInterceptor::isAuthPath(error.request().path)) return false;
    switch (error.kind()) {
    case HttpErrorKind::badResponse: {
        const auto status = error.statusCode();
        return !status || isRetryableStatus(*status);
    }
    case HttpErrorKind::cancel:
        return false;
    default:
        return !error.causeIsFormatError();
    }
}

void RetryInterceptor::report(const std::string& message) const {
    if (logger_) logger_->debug("请求重试 | " + message);
}

std::optional<HttpResponse> RetryInterceptor::onError(HttpError& error) {
    auto& request = error.request();
    int previous = 0;
    if (auto it = request.extra.find("ro_attempt"); it != request.extra.end() && it->second.is_number_integer())
        previous = it->second.get<int>();
    const int attempt = previous + 1;
    if (attempt > kMaxRetries) return std::nullopt;
    if (!shouldRetry(error)) return std::nullopt;

    request.extra["ro_attempt"] = attempt;
    const auto& d = delays();
    // Attempt 1 takes index 0 (300 ms) and attempt 2 index 1 (900 ms). The clamp repeats the last
    // delay should kMaxRetries outgrow the table.
    const auto delay = d[std::min<std::size_t>(static_cast<std::size_t>(attempt - 1), d.size() - 1)];
    // The path without any query, so no secret reaches the message.
    const std::string path = request.path.substr(0, request.path.find('?'));
    report("[" + path + "] An error occurred during request, trying again (attempt: " + intText(attempt) + "/" +
           intText(kMaxRetries) + ", wait " + intText(delay.count()) +
           " ms, error: " + error.causeText().value_or(error.toString()) + ")");

    sleeper_(delay, request.cancelToken.get());
    // The sleeper returns nothing, so a wait cut short by cancellation is noticed only by this
    // check.
    if (request.isCancelled()) {
        report("Request was cancelled. Cancel retrying.");
        return std::nullopt;
    }
    try {
        return client_.fetch(request);
    } catch (const HttpError& next) {
        // The caller then sees the latest failure and not the one that started the retry.
        error = next;
        return std::nullopt;
    }
}

}  // namespace qv
