#pragma once

#include "core/logging/log_settings.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class LogFileSink;
class LogHistory;
struct LogRecord;

// Takes every record of the logging facility, filters it by the settings, keeps it in the history
// and writes it to the rolling log files. One pipeline is live at a time. Records are handled inside
// the logging call that made them; calls from several threads are serialised.
class LogPipeline : public std::enable_shared_from_this<LogPipeline> {
public:
    ~LogPipeline();

    // Disposes the live pipeline, if any, and starts a new one. `echo` false keeps the history
    // off the console (tests).
    static std::shared_ptr<LogPipeline> initialize(std::optional<std::string> directoryPath,
                                                   const LogSettings& settings, bool echo = true);
    static std::shared_ptr<LogPipeline> current();

    void applySettings(const LogSettings& settings);
    LogSettings settings() const;
    void flush();
    void dispose();
    // Deletes the current log file and every rolled one; a failing delete throws.
    void clearLogFiles();
    bool isFileOutputAvailable() const;

    const std::shared_ptr<LogHistory>& history() const { return history_; }
    std::optional<std::string> directoryPath() const;
    // The file being written now; none without a log directory.
    std::optional<std::string> currentFile() const;

private:
    LogPipeline(std::optional<std::string> directoryPath, const LogSettings& settings, bool echo);
    void handle(const LogRecord& record);

    mutable std::mutex mutex_;
    std::shared_ptr<LogHistory> history_;
    std::unique_ptr<LogFileSink> fileSink_;
    LogSettings settings_;
    std::optional<long> subscription_;
};

}  // namespace qv
