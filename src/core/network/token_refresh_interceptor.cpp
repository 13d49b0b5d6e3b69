/*
 * Recovers from a 401 by getting a new access token and replaying the request, and reports a
 * revoked device to the session callback. onError picks the case and refreshOnce lets one thread
 * run the refresh while others wait for its result. The auth_retried mark in the replay's extra
 * map stops a second 401 from starting another round.
 */
#include "core/network/token_refresh_interceptor.h"

#include "core/error/failure.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"

namespace qv {

// Rethrows the exception to sort it by type, so error must hold one; the callers here pass
// std::current_exception() from inside a catch block.
std::string describeFailureForLog(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError& e) {
        std::string s = "类型=" + std::string(memberName(e.kind()));
        if (auto status = e.statusCode()) s += " | 状态码=" + intText(*status);
        return s;
    } catch (const Failure& f) {
        std::string s = "类型=" + toString(f.kind());
        if (f.statusCode()) s += " | 状态码=" + intText(*f.statusCode());
        return s;
    } catch (...) {
        return "类型=unknown";
    }
}

TokenRefreshInterceptor::TokenRefreshInterceptor(HttpClient& client, AppLogger logger,
                                                 InvalidateCallback onSessionInvalidated, RefreshCallback refresh)
    : client_(client),
      logger_(std::move(logger)),
      onSessionInvalidated_(std::move(onSessionInvalidated)),
      refresh_(std::move(refresh)) {}

bool TokenRefreshInterceptor::isAuthPath(const std::string& path) {
    return path.find("/v1/auth/") != std::string::npos;
}

// Each level is checked before it is read, so {"error":"x"} or a numeric code gives none and not a
// JSON type exception.
std::optional<std::string> TokenRefreshInterceptor::errorCode(const HttpError& error) {
    const auto& response = error.httpResponse();
    if (!response || !response->data.is_object()) return std::nullopt;
    auto e = response->data.find("error");
    if (e == response->data.end() || !e->is_object()) return std::nullopt;
    auto code = e->find("code");
    if (code == e->end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

std::optional<HttpResponse> TokenRefreshInterceptor::onError(HttpError& error) {
    const auto status = error.statusCode();
    const bool authPath = isAuthPath(error.request().path);
    if (!authPath && status == 403 && errorCode(error) == "device_revoked") {
        try {
            onSessionInvalidated_("device_revoked");
        } catch (...) {
            logger_.warning("设备撤销后清理会话失败 | " + describeFailureForLog(std::current_exception()));
        }
        // The 403 still reaches the caller, whether or not the cleanup succeeded.
        return std::nullopt;
    }
    const auto retried = error.request().extra.find("auth_retried");
    const bool alreadyRetried = retried != error.request().extra.end() && retried->second == true;
    // An absent status also differs from 401, so failures without a response leave here.
    if (status != 401 || alreadyRetried || authPath) return std::nullopt;

    const auto token = refreshOnce();
    if (!token || token->empty()) return std::nullopt;

    HttpRequest replay = error.request();
    replay.extra["auth_retried"] = true;
    replay.headers["Authorization"] = "Bearer " + *token;
    try {
        return client_.fetch(std::move(replay));
    } catch (const HttpError& next) {
        error = next;
        return std::nullopt;
    }
}

std::optional<std::string> TokenRefreshInterceptor::refreshOnce() {
    std::unique_lock lock(mutex_);
    if (inFlight_.valid()) {
        // A 401 met by the refresh callback's own requests would otherwise wait on itself.
        if (refreshingThread_ == std::this_thread::get_id()) return std::nullopt;
        // Copied under the lock because the refreshing thread resets inFlight_; the wait itself
        // runs unlocked so that thread can take the mutex again.
        auto shared = inFlight_;
        lock.unlock();
        return shared.get();
    }
    std::promise<std::optional<std::string>> promise;
    inFlight_ = promise.get_future().share();
    refreshingThread_ = std::this_thread::get_id();
    lock.unlock();

    auto token = refresh();

    lock.lock();
    // Cleared before the result is published. Waiters hold their own copy of the future and still
    // receive the token, while a 401 arriving from now on starts a new refresh.
    inFlight_ = {};
    refreshingThread_ = {};
    lock.unlock();
    promise.set_value(token);
    return token;
}

// Turns a throwing callback into none. If its exception escaped, refreshOnce would skip the reset
// of inFlight_ and the waiters would get a broken promise.
std::optional<std::string> TokenRefreshInterceptor::refresh() {
    try {
        auto token = refresh_ ? refresh_() : std::nullopt;
        if (token && !token->empty()) {
            logger_.info("访问令牌已刷新，正在重放请求");
            return token;
        }
        return std::nullopt;
    } catch (...) {
        logger_.warning("访问令牌刷新失败 | " + describeFailureForLog(std::current_exception()));
        return std::nullopt;
    }
}

}  // namespace qv
