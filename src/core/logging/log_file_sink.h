#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qv {

struct LogEntry;

// Writes log lines to "quenval.log" in the log directory and rolls it to "quenval.1.log" …
// "quenval.<retained>.log" (1 is the newest) when the next line would pass the size limit.
// Any error while writing switches file output off for the life of the sink. Not thread-safe:
// the pipeline serialises calls.
class LogFileSink {
public:
    LogFileSink(std::optional<std::string> directoryPath, std::int64_t maxBytes, std::int64_t retainedFileCount);
    ~LogFileSink();
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    // Takes effect from the next write; moves and deletes no file.
    void configure(std::int64_t maxBytes, std::int64_t retainedFileCount);
    void write(const LogEntry& entry);
    void flush();
    void dispose();
    // Deletes the current file and every rolled file present. A failing delete throws.
    void clear();

    const std::optional<std::string>& directoryPath() const { return directoryPath_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    std::int64_t retainedFileCount() const { return retainedFileCount_; }
    std::int64_t currentSize() const { return currentSize_; }
    bool failed() const { return failed_; }
    bool isOpen() const { return file_ != nullptr; }

    std::string currentFile() const;
    std::string rolledFile(std::int64_t n) const;

    static bool isRolledFileName(const std::string& name);

private:
    void ensureOpen();
    void rotate();
    void closeFile();

    std::optional<std::string> directoryPath_;
    std::int64_t maxBytes_;
    std::int64_t retainedFileCount_;
    std::FILE* file_ = nullptr;
    std::int64_t currentSize_ = 0;
    bool failed_ = false;
};

}  // namespace qv
