#pragma once

#include "core/database/database_log.h"
#include "core/logging/app_logger.h"

namespace qv::db {

// The database's log lines through an application logger (the child tagged "数据库").
class AppLoggerDatabaseLog : public DatabaseLog {
public:
    explicit AppLoggerDatabaseLog(AppLogger logger) : logger_(std::move(logger)) {}
    void debug(const std::string& message) override { logger_.debug(message); }
    void info(const std::string& message) override { logger_.info(message); }
    void warning(const std::string& message) override { logger_.warning(message); }
    void error(const std::string& message) override { logger_.error(message); }

private:
    AppLogger logger_;
};

}  // namespace qv::db
