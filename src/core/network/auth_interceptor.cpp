/*
 * Reads the token from storage for each request, so a newly stored token is used by the next one
 * without any state here. Errors are passed on: a 401 is logged and no replacement response is
 * returned.
 */
#include "core/network/auth_interceptor.h"

#include "core/network/logging_interceptor.h"
#include "core/security/secure_storage_service.h"

namespace qv {

AuthInterceptor::AuthInterceptor(std::shared_ptr<SecureStorageReader> storage, AppLogger logger)
    : storage_(std::move(storage)), logger_(std::move(logger)) {}

void AuthInterceptor::onRequest(HttpRequest& request) {
    const auto token = storage_->read(secure_keys::kAuthToken);
    const std::string address = LoggingInterceptor::displayUri(request);
    if (token && !token->empty()) {
        // Assignment replaces an earlier value, so a replayed request carries the current token.
        request.headers["Authorization"] = "Bearer " + *token;
        logger_.debug("已附加认证令牌 | " + request.method + " " + address);
    } else {
        logger_.debug("未找到认证令牌，跳过认证头 | " + request.method + " " + address);
    }
}

std::optional<HttpResponse> AuthInterceptor::onError(HttpError& error) {
    if (error.statusCode() == 401)
        logger_.debug("收到 401，交由刷新拦截器处理 | " + error.request().method + " " +
                      LoggingInterceptor::displayUri(error.request()));
    return std::nullopt;
}

}  // namespace qv
