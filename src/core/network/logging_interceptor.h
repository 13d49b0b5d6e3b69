#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// Logs every request, response and failure with secrets masked: sensitive query parameters and
// fields of JSON and URL-encoded form bodies become "***", bodies of authentication, sync and pairing calls are omitted, long bodies cut.
// Present only when network logging is on.
class LoggingInterceptor : public HttpInterceptor {
public:
    LoggingInterceptor(AppLogger logger, std::function<std::int64_t()> nowMs);

    void onRequest(HttpRequest& request) override;
    void onResponse(HttpResponse& response) override;
    std::optional<HttpResponse> onError(HttpError& error) override;

    // The full address with the values of sensitive query parameters replaced by "***". Every log
    // line of the client shows addresses in this form.
    static std::string displayUri(const HttpRequest& request);
    static std::string maskUri(const std::string& uri);
    // A query or URL-encoded form ("a=1&password=x") with the values of sensitive names replaced by "***".
    static std::string maskQuery(const std::string& query);
    static bool isSensitiveKey(const std::string& name);
    static bool isPayloadOmitted(const std::string& path);
    static nlohmann::ordered_json sanitize(const nlohmann::ordered_json& value, int depth = 0);
    static std::optional<std::string> formatBody(const HttpBody& body);
    static std::optional<std::string> formatText(const std::string& text);
    static std::optional<std::string> formatResponseBody(const HttpResponse& response);
    static std::optional<std::string> formatQuery(const HttpRequest& request);
    static std::string truncate(const std::string& text);

    static constexpr std::size_t kMaxPayloadChars = 8192;

private:
    std::int64_t elapsed(const HttpRequest& request) const;

    AppLogger logger_;
    std::function<std::int64_t()> nowMs_;
};

}  // namespace qv
