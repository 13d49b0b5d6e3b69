#pragma once

#include <string>

namespace qv::db {

// Where the database writes its log lines; the application hands in its logger tagged "数据库".
class DatabaseLog {
public:
    virtual ~DatabaseLog() = default;
    virtual void debug(const std::string& message) = 0;
    virtual void info(const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
    // Failures the caller survives but that must be seen (a remote change skipped); a warning by default.
    virtual void error(const std::string& message) { warning(message); }
};

}  // namespace qv::db
