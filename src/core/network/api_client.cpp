/*
 * Requests the health endpoint through the shared client and parses the response data into a
 * HealthResponse.
 */
#include "core/network/api_client.h"

#include "core/network/http_client.h"

namespace qv {

ApiClient::ApiClient(std::shared_ptr<HttpClient> client, std::optional<std::string> baseUrl)
    : client_(std::move(client)), baseUrl_(std::move(baseUrl)) {}

HealthResponse ApiClient::health() {
    HttpRequest request;
    request.method = "GET";
    request.path = "/v1/health";
    // Without a base URL of its own, the request keeps that field's default.
    if (baseUrl_) request.baseUrl = *baseUrl_;
    const HttpResponse response = client_->fetch(std::move(request));
    return HealthResponse::fromJson(response.data);
}

}  // namespace qv
