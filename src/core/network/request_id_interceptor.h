#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <functional>
#include <string>

namespace qv {

// Gives every request an "X-Request-Id" (a random UUID v4) unless it has one; replays keep theirs.
class RequestIdInterceptor : public HttpInterceptor {
public:
    RequestIdInterceptor(AppLogger logger, std::function<std::string()> newId);
    void onRequest(HttpRequest& request) override;

private:
    AppLogger logger_;
    std::function<std::string()> newId_;
};

}  // namespace qv
