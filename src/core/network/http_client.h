#pragma once

#include "core/network/http_interceptor.h"
#include "core/network/http_request.h"
#include "core/network/http_transport.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

struct HttpClientOptions {
    std::string baseUrl;
    HttpTimeouts timeouts;
    HttpHeaders defaultHeaders{{"Accept", "application/json"}};
};

// Blocking HTTP client with an interceptor chain; call it from a worker thread. Statuses outside
// 200…299 fail as bad responses. Safe to use from several threads at once.
class HttpClient {
public:
    HttpClient(HttpClientOptions options, std::shared_ptr<HttpTransport> transport);

    // Runs the whole chain; throws HttpError (or whatever a step lets through).
    HttpResponse fetch(HttpRequest request);

    HttpResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {});
    HttpResponse post(const std::string& path, HttpBody body = {});

    const HttpClientOptions& options() const { return options_; }

    std::vector<std::shared_ptr<HttpInterceptor>> interceptors() const;
    void setInterceptors(std::vector<std::shared_ptr<HttpInterceptor>> interceptors);
    // Edits the chain atomically against concurrent requests.
    template <typename F>
    void editInterceptors(F&& edit) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<std::vector<std::shared_ptr<HttpInterceptor>>>(*interceptors_);
        edit(*next);
        interceptors_ = std::move(next);
    }

private:
    HttpResponse dispatch(const HttpRequest& request);

    HttpClientOptions options_;
    std::shared_ptr<HttpTransport> transport_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::shared_ptr<HttpInterceptor>>> interceptors_;
};

}  // namespace qv
