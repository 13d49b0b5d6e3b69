#pragma once

#include "core/network/http_interceptor.h"
#include "core/network/http_request.h"
#include "core/network/http_transport.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct HttpClientOptions {
    std::string baseUrl;
    HttpTimeouts timeouts;
    HttpHeaders defaultHeaders{{"Accept", "application/json"}};
    // After a 429 or 503 answer with Retry-After, requests to the same origin are not sent until then, for
    // at most this long: they fail at once with that answer's status, so that no worker sits waiting on
    // what a server asks. Zero: Retry-After is not honoured.
    std::chrono::milliseconds maxRetryAfter{0};
};

// The wait a Retry-After value asks for: delay seconds or an HTTP date; none for anything else. A date in
// the past asks for no wait.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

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
    void checkRetryAfter(const HttpRequest& request, const std::string& origin);
    void noteRetryAfter(const std::string& origin, int status, const HttpHeaders& headers);

    HttpClientOptions options_;
    std::shared_ptr<HttpTransport> transport_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::shared_ptr<HttpInterceptor>>> interceptors_;
    std::mutex retryMutex_;
    struct HeldBack {
        std::chrono::steady_clock::time_point until;
        int status = 0;  // of the answer that asked for it
    };
    std::map<std::string, HeldBack> heldBack_;  // by origin
};

}  // namespace qv
