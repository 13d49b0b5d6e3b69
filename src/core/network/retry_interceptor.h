#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

class CancelToken;
class HttpClient;

// Retries transient failures: at most twice, 300 ms then 900 ms apart. Authentication calls,
// cancelled requests and malformed response data are never retried.
class RetryInterceptor : public HttpInterceptor {
public:
    // Waits the delay; may return early when the token is cancelled.
    using Sleeper = std::function<void(std::chrono::milliseconds, const CancelToken*)>;

    // `logger` is none when retry messages are not logged.
    RetryInterceptor(HttpClient& client, std::optional<AppLogger> logger, Sleeper sleeper);

    std::optional<HttpResponse> onError(HttpError& error) override;

    static bool shouldRetry(const HttpError& error);
    static bool isRetryableStatus(int status);
    static Sleeper defaultSleeper();

    static constexpr int kMaxRetries = 2;
    static const std::vector<std::chrono::milliseconds>& delays();

private:
    void report(const std::string& message) const;

    HttpClient& client_;
    std::optional<AppLogger> logger_;
    Sleeper sleeper_;
};

}  // namespace qv
