/*
 * Connects the logging facility to the history and the file sink. A subscribed listener passes
 * each record to handle, which filters it and then writes and stores it under the pipeline's
 * mutex. A second, global mutex guards the pointer to the live pipeline; the two are not held
 * together here, which rules out a deadlock between them. The facility's level is global too, so
 * starting and disposing a pipeline both change it.
 */
#include "core/logging/log_pipeline.h"

#include "core/logging/log_entry.h"
#include "core/logging/log_facility.h"
#include "core/logging/log_file_sink.h"
#include "core/logging/log_history.h"
#include "core/logging/log_level.h"

namespace qv {
namespace {

std::mutex g_currentMutex;
std::shared_ptr<LogPipeline> g_current;

}  // namespace

LogPipeline::LogPipeline(std::optional<std::string> directoryPath, const LogSettings& settings, bool echo)
    : history_(std::make_shared<LogHistory>(static_cast<std::size_t>(settings.historyLimit),
                                            echo ? LogHistory::consoleEcho(120) : LogHistory::Echo{})),
      fileSink_(
          std::make_unique<LogFileSink>(std::move(directoryPath), settings.maxBytes(), settings.retainedFileCount)),
      settings_(settings) {}

// Covers a pipeline that was not disposed; after dispose the id is empty and nothing happens here.
LogPipeline::~LogPipeline() {
    if (subscription_) LogFacility::unsubscribe(*subscription_);
}

std::shared_ptr<LogPipeline> LogPipeline::initialize(std::optional<std::string> directoryPath,
                                                     const LogSettings& settings, bool echo) {
    // Must come first: disposing the live pipeline resets the global level, which would undo the
    // level applySettings sets below.
    if (auto previous = current()) previous->dispose();
    // The constructor is private, so std::make_shared can't call it.
    std::shared_ptr<LogPipeline> pipeline(new LogPipeline(std::move(directoryPath), settings, echo));
    {
        std::lock_guard lock(g_currentMutex);
        g_current = pipeline;
    }
    pipeline->applySettings(settings);
    std::weak_ptr<LogPipeline> weak = pipeline;
    // The weak pointer keeps the listener from owning the pipeline; a record that arrives after
    // its end is dropped.
    const long id = LogFacility::subscribe([weak](const LogRecord& record) {
        if (auto p = weak.lock()) p->handle(record);
    });
    std::lock_guard lock(pipeline->mutex_);
    pipeline->subscription_ = id;
    return pipeline;
}

std::shared_ptr<LogPipeline> LogPipeline::current() {
    std::lock_guard lock(g_currentMutex);
    return g_current;
}

void LogPipeline::applySettings(const LogSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // The facility can then reject unwanted records before they reach the listener.
    LogFacility::setGlobalLevel(settings.enabled ? lowestAdmittedLevel(settings.verbosity) : log_level::kOff);
    fileSink_->configure(settings.maxBytes(), settings.retainedFileCount);
}

LogSettings LogPipeline::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void LogPipeline::handle(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // Empty until initialize has stored the id, and again once dispose has taken it; records
    // arriving in either gap are dropped.
    if (!subscription_) return;
    // Checked again because the settings may have changed after the facility let the record
    // through.
    if (!settings_.enabled || record.level < lowestAdmittedLevel(settings_.verbosity)) return;
    const LogEntry entry = LogEntry::fromRecord(record);
    if (settings_.writeToFile) fileSink_->write(entry);
    // The title follows the latest record of this name, for example "警告 · prod".
    history_->registerKey(entry.loggerName, entry.levelLabel() + " · " + entry.loggerName);
    history_->add(entry.toHistoryEntry(history_->pen(entry.historyLevel())));
}

void LogPipeline::flush() {
    std::lock_guard lock(mutex_);
    fileSink_->flush();
}

void LogPipeline::dispose() {
    std::optional<long> subscription;
    {
        std::lock_guard lock(mutex_);
        // Taking the id out under the lock means that a second dispose finds none to unsubscribe.
        subscription.swap(subscription_);
    }
    // Outside the lock: unsubscribing waits for a record being handled, which takes it.
    if (subscription) LogFacility::unsubscribe(*subscription);
    {
        std::lock_guard lock(mutex_);
        fileSink_->dispose();
    }
    std::lock_guard lock(g_currentMutex);
    // A pipeline that has already been replaced must not clear its successor or change the
    // successor's level.
    if (g_current.get() == this) {
        g_current.reset();
        LogFacility::setGlobalLevel(log_level::kInfo);
    }
}

void LogPipeline::clearLogFiles() {
    std::lock_guard lock(mutex_);
    fileSink_->clear();
}

bool LogPipeline::isFileOutputAvailable() const {
    std::lock_guard lock(mutex_);
    // Stays true until a write has failed, since a bad directory is noticed only then.
    return fileSink_->directoryPath().has_value() && !fileSink_->failed();
}

std::optional<std::string> LogPipeline::directoryPath() const {
    std::lock_guard lock(mutex_);
    return fileSink_->directoryPath();
}

std::optional<std::string> LogPipeline::currentFile() const {
    std::lock_guard lock(mutex_);
    if (!fileSink_->directoryPath()) return std::nullopt;
    return fileSink_->currentFile();
}

}  // namespace qv
