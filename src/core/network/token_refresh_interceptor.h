#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv {

class HttpClient;

// Refreshes an expired access token once and replays the request; ends the session when the
// server refuses the device ("device_revoked"). Concurrent 401s share one refresh.
//
// The refresh callback returns the new token (or none) and must have stored it under "auth_token"
// before returning: the replay passes the authentication step again. It runs on the worker thread
// of the first request that needs it. The session-invalidation callback is called only with
// "device_revoked". Both may throw.
class TokenRefreshInterceptor : public HttpInterceptor {
public:
    using RefreshCallback = std::function<std::optional<std::string>()>;
    using InvalidateCallback = std::function<void(const std::string& reason)>;

    TokenRefreshInterceptor(HttpClient& client, AppLogger logger, InvalidateCallback onSessionInvalidated,
                            RefreshCallback refresh);

    std::optional<HttpResponse> onError(HttpError& error) override;

    static bool isAuthPath(const std::string& path);
    // error.code of a body {"error": {"code": "..."}}.
    static std::optional<std::string> errorCode(const HttpError& error);

private:
    std::optional<std::string> refreshOnce();
    std::optional<std::string> refresh();

    HttpClient& client_;
    AppLogger logger_;
    InvalidateCallback onSessionInvalidated_;
    RefreshCallback refresh_;
    std::mutex mutex_;
    std::shared_future<std::optional<std::string>> inFlight_;
    std::thread::id refreshingThread_;
};

// A failure as the logs may show it: the error kind and the status, never its text, which could
// carry a token.
std::string describeFailureForLog(std::exception_ptr error);

}  // namespace qv
