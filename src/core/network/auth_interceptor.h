#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <memory>

namespace qv {

class SecureStorageReader;

// Attaches the stored access token as a bearer token; every request passes it, replays included.
class AuthInterceptor : public HttpInterceptor {
public:
    AuthInterceptor(std::shared_ptr<SecureStorageReader> storage, AppLogger logger);
    void onRequest(HttpRequest& request) override;
    std::optional<HttpResponse> onError(HttpError& error) override;

private:
    std::shared_ptr<SecureStorageReader> storage_;
    AppLogger logger_;
};

}  // namespace qv
