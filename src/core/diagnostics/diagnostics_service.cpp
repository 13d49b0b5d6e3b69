/*
 * Runs two self-checks on Qt's global thread pool and returns a future for each. The database
 * check writes a timestamp through the key-value store and compares what it reads back; the
 * network check calls the health endpoint. They differ in how they fail: the first lets exceptions
 * travel through its future, the second turns them into a failure result. The jobs hold copies of
 * the shared pointers and the logger, never the service itself, so the service may be destroyed
 * while a job still runs.
 */
#include "core/diagnostics/diagnostics_service.h"

#include "core/config/app_kv_store.h"
#include "core/error/failure.h"
#include "core/network/api_client.h"
#include "core/time/clock.h"

#include <QFutureInterface>
#include <QThreadPool>

namespace qv {

namespace {

// Runs fn on a worker; the future carries its value or the very exception it threw.
template <class T, class F>
QFuture<T> runOnWorker(F fn) {
    auto promise = std::make_shared<QFutureInterface<T>>();
    promise->reportStarted();
    QFuture<T> future = promise->future();
    QThreadPool::globalInstance()->start([promise, fn = std::move(fn)]() mutable {
        try {
            promise->reportResult(fn());
        } catch (...) {
            // An exception that left a pool job would end the process; stored here, it is rethrown
            // to whoever waits on the future.
            promise->reportException(std::current_exception());
        }
        // Reached after a value and after an exception alike; without it a waiter would block
        // forever.
        promise->reportFinished();
    });
    return future;
}

}  // namespace

DiagnosticsService::DiagnosticsService(std::shared_ptr<AppKvStore> store, std::shared_ptr<ApiClient> api,
                                       AppLogger logger, const Clock& clock)
    : store_(std::move(store)), api_(std::move(api)), logger_(std::move(logger)), clock_(clock) {}

QFuture<std::string> DiagnosticsService::runDatabaseCheck() {
    // The clock is held by reference, so it is read here on the caller's thread and the job
    // carries only the text.
    const std::string value = clock_.nowUtc().toIso8601String();
    auto store = store_;
    auto logger = logger_;
    return runOnWorker<std::string>([store, logger, value]() -> std::string {
        logger.info(std::string("开始数据库自检 | key=") + kCheckKey);
        // The read must not start before the write is done; waiting also rethrows a failed write.
        store->write(kCheckKey, value).waitForFinished();
        const auto read = store->read(kCheckKey).result();
        // A key that is absent reads as an empty optional, which also counts as a mismatch.
        if (read != std::optional<std::string>(value)) {
            logger.error("数据库自检失败 | 写入值与读取值不一致");
            throw DatabaseCheckError();
        }
        logger.info("数据库自检成功 | 值=" + value);
        return value;
    });
}

QFuture<Result<HealthResponse>> DiagnosticsService::checkNetwork() {
    auto api = api_;
    auto logger = logger_;
    return runOnWorker<Result<HealthResponse>>([api, logger]() -> Result<HealthResponse> {
        logger.info("开始网络自检 | 接口=/v1/health");
        try {
            // Thrown inside the try, so a service built without a client reports a failure result
            // instead of crashing.
            if (!api) throw std::logic_error("no API client");
            HealthResponse response = api->health();
            logger.info("网络自检成功 | 服务地址=" + response.url.value_or("-"));
            return Result<HealthResponse>::success(std::move(response));
        } catch (const std::exception& e) {
            Failure failure = mapErrorToFailure(e);
            logger.warning("网络自检失败 | " + failure.message());
            return Result<HealthResponse>::failure(std::move(failure));
        } catch (...) {
            // Something thrown that is not a std::exception carries nothing to map, hence the
            // fixed message.
            Failure failure(FailureKind::unknown, "unknown error");
            logger.warning("网络自检失败 | " + failure.message());
            return Result<HealthResponse>::failure(std::move(failure));
        }
    });
}

}  // namespace qv
