/*
 * Appends log entries to one current file and, when the next line would pass the size limit,
 * shifts it into a numbered series where 1 is the newest. The file opens lazily on the first
 * write, and currentSize_ tracks its length so that no write has to ask the file system. Without a
 * directory nothing is written. A failed write or flush sets failed_, after which write() returns
 * at once, so logging trouble does not reach the caller.
 */
#include "core/logging/log_file_sink.h"

#include "core/files/owner_only_files.h"
#include "core/logging/log_entry.h"
#include "core/text/number_text.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

// At least one rolled file is kept, because rotate() always moves the current file to number 1.
LogFileSink::LogFileSink(std::optional<std::string> directoryPath, std::int64_t maxBytes,
                         std::int64_t retainedFileCount)
    : directoryPath_(std::move(directoryPath)),
      maxBytes_(maxBytes),
      retainedFileCount_(retainedFileCount < 1 ? 1 : retainedFileCount) {}

LogFileSink::~LogFileSink() {
    closeFile();
}

void LogFileSink::configure(std::int64_t maxBytes, std::int64_t retainedFileCount) {
    maxBytes_ = maxBytes;
    retainedFileCount_ = retainedFileCount < 1 ? 1 : retainedFileCount;
}

std::string LogFileSink::currentFile() const {
    return directoryPath_.value_or("") + "/quenval.log";
}

std::string LogFileSink::rolledFile(std::int64_t n) const {
    return directoryPath_.value_or("") + "/quenval." + intText(n) + ".log";
}

bool LogFileSink::isRolledFileName(const std::string& name) {
    static const std::string head = "quenval.", tail = ".log";
    // The name must be longer than both ends together, leaving room for a digit: "quenval.1.log"
    // passes, while the current file "quenval.log" does not.
    if (name.size() <= head.size() + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0) return false;
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
    for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

void LogFileSink::ensureOpen() {
    if (file_ || !directoryPath_) return;
    // Owner-only even when the sink is the first to create the data directory.
    createOwnerOnlyDirectories(*directoryPath_);
    const std::string path = currentFile();
    std::FILE* f = openOwnerOnlyForAppend(path);  // logs can name holdings and accounts: owner only
    if (!f) throw std::system_error(errno, std::generic_category(), "cannot open log file");
    file_ = f;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The file may hold lines from an earlier run, and appending continues after them, so counting
    // starts at its present length.
    currentSize_ = ec ? 0 : static_cast<std::int64_t>(size);
}

void LogFileSink::closeFile() {
    std::FILE* f = file_;
    // Cleared before the flush, so no later call can use this handle again whatever happens below.
    file_ = nullptr;
    if (!f) return;
    if (std::fflush(f) != 0) return;  // an error while flushing skips the close
    ::fsync(fileno(f));
    std::fclose(f);
}

void LogFileSink::rotate() {
    closeFile();
    if (!directoryPath_) return;
    const std::string last = rolledFile(retainedFileCount_);
    if (fs::exists(last)) fs::remove(last);
    // Runs from the oldest down so that each target name is already free. With three retained, 3
    // is removed, 2 becomes 3, 1 becomes 2, and the current file then becomes 1.
    for (std::int64_t n = retainedFileCount_ - 1; n >= 1; --n) {
        const std::string from = rolledFile(n);
        if (fs::exists(from)) fs::rename(from, rolledFile(n + 1));
    }
    if (fs::exists(currentFile())) fs::rename(currentFile(), rolledFile(1));
    currentSize_ = 0;
    ensureOpen();
}

void LogFileSink::write(const LogEntry& entry) {
    if (!directoryPath_ || failed_) return;
    try {
        ensureOpen();
        std::string line = entry.formatted();
        // The extra byte is the newline added further down.
        const auto n = static_cast<std::int64_t>(line.size()) + 1;
        // With a limit of 1000 and 950 bytes written, a 60-byte line counts 61 and rotates first.
        // The test runs once, so a line longer than the limit still goes whole into the fresh
        // file.
        if (currentSize_ + n > maxBytes_) rotate();
        if (!file_) throw std::runtime_error("log file not open");
        line.push_back('\n');
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::ferror(file_))
            throw std::runtime_error("log write failed");
        currentSize_ += n;
    } catch (...) {
        failed_ = true;
        closeFile();
    }
}

void LogFileSink::flush() {
    if (!file_) return;
    // fwrite may only have filled the buffer, so a full disk can first show up here; it is treated
    // like a failed write.
    if (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0) {
        failed_ = true;
        closeFile();
    }
}

void LogFileSink::dispose() {
    flush();
    closeFile();
}

void LogFileSink::clear() {
    // Closed first so that no handle keeps writing to a removed file; the next write() opens a new
    // one.
    closeFile();
    if (!directoryPath_) return;
    const fs::path dir(*directoryPath_);
    if (fs::exists(currentFile())) fs::remove(currentFile());
    // Every rolled file present, also those beyond the retained count left by a larger earlier setting.
    if (fs::is_directory(dir)) {
        // Paths are gathered before removal, since changing a directory during iteration leaves it
        // unspecified which entries are still visited.
        std::vector<fs::path> rolled;
        for (const auto& item : fs::directory_iterator(dir))
            if (isRolledFileName(item.path().filename().string())) rolled.push_back(item.path());
        for (const auto& p : rolled) fs::remove(p);
    }
    currentSize_ = 0;
}

}  // namespace qv
