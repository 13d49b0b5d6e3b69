#pragma once

#include "core/logging/app_logger.h"
#include "core/network/http_interceptor.h"

#include <memory>

namespace qv {

class NetworkInfo;

// Refuses to send while the machine is offline: the request fails at once with a connection error
// and no error step runs for it.
class ConnectivityInterceptor : public HttpInterceptor {
public:
    ConnectivityInterceptor(std::shared_ptr<NetworkInfo> networkInfo, AppLogger logger);
    void onRequest(HttpRequest& request) override;

    static constexpr const char* kOfflineReason = "当前设备未连接网络";

private:
    std::shared_ptr<NetworkInfo> networkInfo_;
    AppLogger logger_;
};

}  // namespace qv
