#pragma once

#include "core/error/result.h"
#include "core/logging/app_logger.h"
#include "core/network/health_response.h"

#include <QFuture>

#include <memory>
#include <stdexcept>
#include <string>

namespace qv {

class ApiClient;
class AppKvStore;
class Clock;

// The value read back differs from the one written.
class DatabaseCheckError : public std::logic_error {
public:
    DatabaseCheckError() : std::logic_error("Database read/write mismatch") {}
};

// The self-tests of the diagnostics section: a write-and-read-back of the local database and the
// cloud service's health check. Both run on a worker.
class DiagnosticsService {
public:
    static constexpr const char* kLoggerTag = "诊断";
    static constexpr const char* kCheckKey = "last_database_check";

    DiagnosticsService(std::shared_ptr<AppKvStore> store, std::shared_ptr<ApiClient> api, AppLogger logger,
                       const Clock& clock);

    // The value written (the current UTC time); fails with DatabaseCheckError on a mismatch, and with
    // the store's own errors unchanged.
    QFuture<std::string> runDatabaseCheck();
    // Never fails: every error becomes a failure result.
    QFuture<Result<HealthResponse>> checkNetwork();

private:
    std::shared_ptr<AppKvStore> store_;
    std::shared_ptr<ApiClient> api_;
    AppLogger logger_;
    const Clock& clock_;
};

}  // namespace qv
