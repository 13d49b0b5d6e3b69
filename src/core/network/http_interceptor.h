#pragma once

#include "core/network/http_error.h"
#include "core/network/http_request.h"

#include <optional>

namespace qv {

// One step of the client's chain. Request steps run in list order before sending and reject by
// throwing an HttpError (no error step runs then); response steps run in order on success; error
// steps run in order on failure and either pass the (possibly replaced) error on by returning none,
// or resolve the request with a response.
class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;
    virtual void onRequest(HttpRequest& request) {}
    virtual void onResponse(HttpResponse& response) {}
    virtual std::optional<HttpResponse> onError(HttpError& error) { return std::nullopt; }
};

}  // namespace qv
