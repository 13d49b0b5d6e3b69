#pragma once

#include <stdexcept>
#include <string>

namespace qv::db {

// Every failure of the database layer derives from this.
class DatabaseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error reported by SQLite, with its result codes.
class SqliteException : public DatabaseException {
public:
    SqliteException(int code, int extendedCode, const std::string& message)
        : DatabaseException(message), code_(code), extendedCode_(extendedCode) {}
    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    bool isConstraint() const;

private:
    int code_;
    int extendedCode_;
};

// A write refused by the integrity validation before any SQL ran.
class InvalidDataException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// A stored row that cannot be read as its row type (a NULL in a NOT NULL column, a bad decimal).
class RowFormatException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// A statement on a database that was closed.
class DatabaseClosedException : public DatabaseException {
public:
    DatabaseClosedException() : DatabaseException("The database was closed and cannot run statements.") {}
};

// A key that is not a raw 32-byte key in lower-case hexadecimal.
class DatabaseKeyException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// Reading the database holder before start-up seeded it.
class DatabaseNotProvidedException : public DatabaseException {
public:
    DatabaseNotProvidedException() : DatabaseException("databaseStateProvider must be overridden during bootstrap.") {}
};

}  // namespace qv::db
