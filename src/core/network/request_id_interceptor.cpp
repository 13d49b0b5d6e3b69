/*
 * Tags outgoing requests with an id. The header itself marks a request as tagged, so a replayed
 * copy that carries it passes without a new id or log line.
 */
#include "core/network/request_id_interceptor.h"

#include "core/network/logging_interceptor.h"

namespace qv {

RequestIdInterceptor::RequestIdInterceptor(AppLogger logger, std::function<std::string()> newId)
    : logger_(std::move(logger)), newId_(std::move(newId)) {}

void RequestIdInterceptor::onRequest(HttpRequest& request) {
    if (request.headers.count("X-Request-Id")) return;
    const std::string id = newId_();
    request.headers["X-Request-Id"] = id;
    logger_.debug("已生成请求 ID | ID=" + id + " | " + request.method + " " + LoggingInterceptor::displayUri(request));
}

}  // namespace qv
