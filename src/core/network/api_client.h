#pragma once

#include "core/network/health_response.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class HttpClient;

// Typed calls to the cloud service's endpoints over the shared client. Nothing is caught here.
class ApiClient {
public:
    explicit ApiClient(std::shared_ptr<HttpClient> client, std::optional<std::string> baseUrl = std::nullopt);

    // GET /v1/health. Blocking: call from a worker.
    HealthResponse health();

private:
    std::shared_ptr<HttpClient> client_;
    std::optional<std::string> baseUrl_;
};

}  // namespace qv
