/*
 * Assembles an HttpClient from the environment and the optional hooks, then gives it an ordered
 * chain of interceptors. The client is created before the chain because the retry step takes a
 * reference to it. The token refresh step is added by a separate call that edits the chain of an
 * existing client.
 */
#include "core/network/create_http_client.h"

#include "core/config/app_env.h"
#include "core/ids/uuid.h"
#include "core/logging/app_logger.h"
#include "core/network/auth_interceptor.h"
#include "core/network/connectivity_interceptor.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/network/logging_interceptor.h"
#include "core/network/request_id_interceptor.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

#include <chrono>

namespace qv {

std::shared_ptr<HttpClient> createHttpClient(const AppEnv& env, const AppLogger& logger,
                                             std::shared_ptr<NetworkInfo> networkInfo,
                                             std::shared_ptr<SecureStorageReader> secureStorage,
                                             HttpClientHooks hooks) {
    HttpClientOptions options;
    options.baseUrl = env.apiBaseUrl;
    if (hooks.timeouts) options.timeouts = *hooks.timeouts;
    auto transport = hooks.transport ? hooks.transport : std::make_shared<CurlHttpTransport>();
    auto client = std::make_shared<HttpClient>(options, transport);

    auto newId = hooks.newRequestId ? hooks.newRequestId : [] { return newUuidV4(); };
    // A clock from the hooks is captured as a bare pointer, so it must outlive the logging step
    // that calls nowMs.
    const Clock* clock = hooks.clock ? hooks.clock : &systemClock();
    auto nowMs = [clock] { return clock->now().millisecondsSinceEpoch(); };
    auto sleeper = hooks.sleeper ? hooks.sleeper : RetryInterceptor::defaultSleeper();
    const bool networkLogs = env.enableNetworkLogs();

    std::vector<std::shared_ptr<HttpInterceptor>> chain;
    chain.push_back(std::make_shared<RequestIdInterceptor>(logger, newId));
    chain.push_back(std::make_shared<ConnectivityInterceptor>(std::move(networkInfo), logger));
    chain.push_back(std::make_shared<AuthInterceptor>(std::move(secureStorage), logger));
    if (networkLogs) chain.push_back(std::make_shared<LoggingInterceptor>(logger, nowMs));
    // Passing a reference rather than the shared pointer keeps the client from owning itself
    // through its own chain.
    chain.push_back(std::make_shared<RetryInterceptor>(
        *client, networkLogs ? std::optional<AppLogger>(logger) : std::nullopt, sleeper));
    client->setInterceptors(std::move(chain));

    const auto& t = options.timeouts;
    // Whole seconds for the log line alone: 1500 ms is shown as 1s.
    auto seconds = [](std::chrono::milliseconds ms) { return intText(ms.count() / 1000); };
    logger.info("网络客户端初始化完成 | 环境=" + std::string(value(env.environment)) + " | 地址=" + options.baseUrl +
                " | 连接超时=" + seconds(t.connect) + "s | 发送超时=" + seconds(t.send) +
                "s | 接收超时=" + seconds(t.receive) + "s | 网络日志=" + (networkLogs ? "已开启" : "已关闭"));
    return client;
}

void attachTokenRefreshInterceptor(HttpClient& client, const AppLogger& logger,
                                   TokenRefreshInterceptor::InvalidateCallback onSessionInvalidated,
                                   TokenRefreshInterceptor::RefreshCallback refresh) {
    client.editInterceptors([&](std::vector<std::shared_ptr<HttpInterceptor>>& chain) {
        // A repeated call leaves the chain as it is and the new callbacks unused. The check comes
        // before they are moved from.
        for (const auto& step : chain)
            if (dynamic_cast<TokenRefreshInterceptor*>(step.get())) return;
        auto step = std::make_shared<TokenRefreshInterceptor>(client, logger, std::move(onSessionInvalidated),
                                                              std::move(refresh));
        for (auto it = chain.begin(); it != chain.end(); ++it) {
            if (dynamic_cast<LoggingInterceptor*>(it->get())) {
                // With logging the order becomes auth, refresh, logging, retry. The return must
                // follow at once, since insert() invalidates the loop's iterator.
                chain.insert(it, step);
                return;
            }
        }
        // Without a logging step, refresh comes after retry.
        chain.push_back(step);
    });
}

}  // namespace qv
