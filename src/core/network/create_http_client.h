#pragma once

#include "core/network/http_transport.h"
#include "core/network/retry_interceptor.h"
#include "core/network/token_refresh_interceptor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {

struct AppEnv;
class AppLogger;
class Clock;
class HttpClient;
class HttpTransport;
class NetworkInfo;
class SecureStorageReader;

// What tests replace: the wire, the retry wait, request ids and the clock. Empty members take the
// real ones (libcurl, a cancellable sleep, random UUID v4, the system clock).
struct HttpClientHooks {
    std::shared_ptr<HttpTransport> transport;
    RetryInterceptor::Sleeper sleeper;
    std::function<std::string()> newRequestId;
    const Clock* clock = nullptr;  // not owned
    std::optional<HttpTimeouts> timeouts;
};

// The cloud client: the environment's base address, 15 s connect and 20 s send and receive
// time-outs, JSON accepted, and the chain request id → connectivity → auth → logging → retry
// (no logging step in production).
std::shared_ptr<HttpClient> createHttpClient(const AppEnv& env, const AppLogger& logger,
                                             std::shared_ptr<NetworkInfo> networkInfo,
                                             std::shared_ptr<SecureStorageReader> secureStorage,
                                             HttpClientHooks hooks = {});

// Adds the token refresh step once: just before the logging step, or last when there is none.
void attachTokenRefreshInterceptor(HttpClient& client, const AppLogger& logger,
                                   TokenRefreshInterceptor::InvalidateCallback onSessionInvalidated,
                                   TokenRefreshInterceptor::RefreshCallback refresh);

}  // namespace qv
