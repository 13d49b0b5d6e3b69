/*
 * Checks the network state before a request goes on: it returns when connected, and otherwise logs
 * a warning and throws.
 */
#include "core/network/connectivity_interceptor.h"

#include "core/network/logging_interceptor.h"
#include "core/network/network_info.h"

#include <stdexcept>

namespace qv {

ConnectivityInterceptor::ConnectivityInterceptor(std::shared_ptr<NetworkInfo> networkInfo, AppLogger logger)
    : networkInfo_(std::move(networkInfo)), logger_(std::move(logger)) {}

void ConnectivityInterceptor::onRequest(HttpRequest& request) {
    const std::string address = LoggingInterceptor::displayUri(request);
    if (networkInfo_->isConnected()) {
        logger_.debug("网络连接正常，继续请求 | " + request.method + " " + address);
        return;
    }
    logger_.warning("网络不可用，已取消请求 | 方法=" + request.method + " | 地址=" + address);
    // There is no response yet, hence std::nullopt. The message and the wrapped exception both use
    // kOfflineReason, so their texts agree.
    throw HttpError(HttpErrorKind::connectionError, connectionErrorMessage(kOfflineReason), request, std::nullopt,
                    std::make_exception_ptr(std::runtime_error(kOfflineReason)));
}

}  // namespace qv
