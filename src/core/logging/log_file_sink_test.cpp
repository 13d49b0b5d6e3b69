/*
 * Runs the sink against real files in temporary directories and checks what is left on disk:
 * names, sizes, contents and permission bits. Limits are given in units of lineBytes, so each test
 * can say exactly which write must roll. Tests that read a file first call flush or dispose,
 * because written lines may still sit in the stream buffer. The remaining cases cover the failure
 * latch, a missing directory and the matching of rolled file names.
 */
#include "core/logging/log_file_sink.h"

#include "core/logging/log_entry.h"
#include "core/logging/log_level.h"
#include "core/text/number_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Fixes time, level and logger name, so the size of a line varies with its message alone.
LogEntry entryWith(const std::string& message) {
    LogEntry e;
    e.time = DateTime{};
    e.level = log_level::kWarning;
    e.loggerName = "t";
    e.message = message;
    return e;
}

// Binary mode keeps the byte count equal to the size on disk. A file that can't be opened gives
// empty text, so a missing log shows up as a failed expectation.
std::string sinkFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Directory iteration has no defined order; the set makes the result comparable with a literal
// list.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& item : fs::directory_iterator(dir)) out.insert(item.path().filename().string());
    return out;
}

// Replaces any existing content. The stream closes on return, so the bytes are on disk before a
// sink opens the file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each line is 1970-01-01 … [警告] [t] + message; its byte length is fixed for a fixed message length.
std::int64_t lineBytes(const std::string& message) {
    // The extra byte is the newline that ends each line in the file.
    return entryWith(message).formatted().size() + 1;
}

TEST(LogFileSink, RollsIntoRetainedNumberOfFilesNewestFirst) {
    testing::TempDir dir;
    const std::string logs = dir.file("logs");
    const auto n = lineBytes("line-0000");
    LogFileSink sink(logs, n * 3, 5);  // three lines per file
    for (int i = 0; i < 40; ++i) {
        char msg[32];
        // Zero padding keeps each message at nine bytes, the length n was measured with; "line-9"
        // and "line-10" would differ and shift the rolls.
        std::snprintf(msg, sizeof msg, "line-%04d", i);
        sink.write(entryWith(msg));
    }
    sink.dispose();
    EXPECT_FALSE(sink.failed());
    // Comparing the whole set also catches a sixth rolled file or a stray temporary one.
    EXPECT_EQ(names(logs), (std::set<std::string>{"quenval.log", "quenval.1.log", "quenval.2.log", "quenval.3.log",
                                                  "quenval.4.log", "quenval.5.log"}));
    // 40 lines: the current file holds 39 (alone), rolled 1 holds 36..38, rolled 5 holds 24..26.
    const std::string current = sinkFileText(logs + "/quenval.log");
    EXPECT_NE(current.find("line-0039"), std::string::npos);
    EXPECT_EQ(static_cast<std::int64_t>(current.size()), n);
    const std::string first = sinkFileText(logs + "/quenval.1.log");
    EXPECT_NE(first.find("line-0036"), std::string::npos);
    EXPECT_NE(first.find("line-0038"), std::string::npos);
    EXPECT_EQ(static_cast<std::int64_t>(first.size()), 3 * n);
    EXPECT_NE(sinkFileText(logs + "/quenval.5.log").find("line-0024"), std::string::npos);
}

// The limit is inclusive: 100 old bytes plus two lines land exactly on it and stay in one file,
// and the third line rolls.
TEST(LogFileSink, AppendsToAnExistingFileAndRollsAtTheFirstLineThatWouldPassTheLimit) {
    testing::TempDir dir;
    const std::string logs = dir.path().string();
    const auto n = lineBytes("abc");
    writeFile(logs + "/quenval.log", std::string(100, 'x'));
    LogFileSink sink(logs, 100 + 2 * n, 5);
    sink.write(entryWith("abc"));
    sink.write(entryWith("abc"));
    // The size includes the 100 bytes found in the file, not just what this sink wrote.
    EXPECT_EQ(sink.currentSize(), 100 + 2 * n);
    EXPECT_FALSE(fs::exists(logs + "/quenval.1.log"));
    sink.write(entryWith("abc"));
    sink.flush();
    EXPECT_EQ(fs::file_size(logs + "/quenval.1.log"), static_cast<std::uintmax_t>(100 + 2 * n));
    EXPECT_EQ(fs::file_size(logs + "/quenval.log"), static_cast<std::uintmax_t>(n));
}

// A single line may exceed the limit. The 200-character message can't fit into 50 bytes, so the
// sink rolls first and then writes it unsplit.
TEST(LogFileSink, LineLongerThanTheLimitGoesWholeIntoAFreshFile) {
    testing::TempDir dir;
    const std::string logs = dir.path().string();
    LogFileSink sink(logs, 50, 2);
    sink.write(entryWith("short"));
    const std::string big(200, 'z');
    sink.write(entryWith(big));
    sink.flush();
    EXPECT_NE(sinkFileText(logs + "/quenval.log").find(big), std::string::npos);
    EXPECT_NE(sinkFileText(logs + "/quenval.1.log").find("short"), std::string::npos);
}

// Rolling touches just the numbers up to the retained count, while clear goes by file name and so
// reaches files that rolling leaves alone.
TEST(LogFileSink, LoweringTheRetainedCountLeavesHigherFilesAndClearDeletesEveryRolledFile) {
    testing::TempDir dir;
    const std::string logs = dir.path().string();
    for (int i = 1; i <= 10; ++i) writeFile(logs + "/quenval." + intText(i) + ".log", "old");
    // Number 11 is missing on purpose: a clear that counted upwards and stopped at the first gap
    // would leave 12 behind.
    writeFile(logs + "/quenval.12.log", "older");
    writeFile(logs + "/quenval.x.log", "not ours");
    writeFile(logs + "/notes.txt", "not ours");
    // The limit is exactly one line, so the second write has to roll.
    LogFileSink sink(logs, lineBytes("a"), 10);
    sink.configure(lineBytes("a"), 3);
    sink.write(entryWith("a"));
    sink.write(entryWith("a"));  // rolls: 3 is deleted, 2→3, 1→2, current→1
    for (int i = 4; i <= 10; ++i) EXPECT_EQ(sinkFileText(logs + "/quenval." + intText(i) + ".log"), "old") << i;
    EXPECT_NE(sinkFileText(logs + "/quenval.1.log").find("[t] a"), std::string::npos);

    sink.clear();
    // Names without a number between the dots, and unrelated files, survive.
    EXPECT_EQ(names(logs), (std::set<std::string>{"quenval.x.log", "notes.txt"}));
    EXPECT_EQ(sink.currentSize(), 0);
    // The next write opens a fresh file.
    sink.write(entryWith("a"));
    sink.flush();
    EXPECT_TRUE(fs::exists(logs + "/quenval.log"));
}

// The constructor and configure both raise the count to 1. Nothing is written, so the directory
// need not exist.
TEST(LogFileSink, RetainedCountBelowOneBecomesOne) {
    LogFileSink sink(std::string("/nonexistent"), 10, 0);
    EXPECT_EQ(sink.retainedFileCount(), 1);
    sink.configure(10, -4);
    EXPECT_EQ(sink.retainedFileCount(), 1);
}

// A regular file stands where a parent directory is needed, so the directory can't be created. The
// write reports this through failed() instead of throwing, and a second write does not reset it.
TEST(LogFileSink, FailureLatchesAndNothingIsWrittenAfterwards) {
    testing::TempDir dir;
    const std::string blocker = dir.file("blocker");
    writeFile(blocker, "a file where the directory should be");
    LogFileSink sink(blocker + "/logs", 1000, 2);
    sink.write(entryWith("a"));
    EXPECT_TRUE(sink.failed());
    EXPECT_FALSE(sink.isOpen());
    sink.write(entryWith("b"));
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(sink.currentSize(), 0);
}

// Having no directory is a valid set-up, not a failure: write leaves the latch alone and clear
// must not throw.
TEST(LogFileSink, WithoutDirectoryWritesNothing) {
    LogFileSink sink(std::nullopt, 1000, 2);
    sink.write(entryWith("a"));
    EXPECT_FALSE(sink.isOpen());
    EXPECT_FALSE(sink.failed());
    sink.clear();
}

// The limit is two lines. The 18-byte old text and the first line share a file, the second write
// rolls it, and the fourth rolls again. The old file therefore ends as quenval.2.log, and the loop
// checks it along with two files the sink created.
TEST(LogFileSink, LogFilesAreOwnerOnly) {
    testing::TempDir dir;
    const std::string logs = dir.path().string();
    // The mask belongs to the whole process, so it is put back before the expectations. With 022,
    // a file created with the usual 0666 mode would end up as 0644.
    const mode_t oldMask = ::umask(022);
    writeFile(logs + "/quenval.log", "from an older run\n");
    // Sets the mode explicitly, because the mode given when opening a file applies to new files
    // only; an existing one has to be tightened separately.
    fs::permissions(logs + "/quenval.log", fs::perms(0644));
    LogFileSink sink(logs, lineBytes("abc") * 2, 3);
    for (int i = 0; i < 5; ++i) sink.write(entryWith("abc"));
    sink.dispose();
    ::umask(oldMask);
    EXPECT_FALSE(sink.failed());
    for (const char* name : {"quenval.log", "quenval.1.log", "quenval.2.log"})
        EXPECT_EQ(fs::status(logs + "/" + name).permissions(), fs::perms(0600)) << name;
}

// Both data and data/logs are missing at the start, so the check covers the intermediate directory
// as well as the last one. A plain mkdir with mode 0777 would give 0755 under this mask.
TEST(LogFileSink, TheSinkCreatesItsDirectoriesOwnerOnly) {
    testing::TempDir dir;
    const std::string data = dir.path().string() + "/data";
    const mode_t oldMask = ::umask(022);
    LogFileSink sink(data + "/logs", 1 << 20, 3);
    sink.write(entryWith("first line of a fresh data directory"));
    sink.dispose();
    ::umask(oldMask);
    EXPECT_FALSE(sink.failed());
    EXPECT_EQ(fs::status(data).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(data + "/logs").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(data + "/logs/quenval.log").permissions(), fs::perms(0600));
}

// Only digits may stand between the dots, at least one of them, and nothing may follow ".log". The
// current file does not count as rolled.
TEST(LogFileSink, RolledFileNames) {
    EXPECT_TRUE(LogFileSink::isRolledFileName("quenval.1.log"));
    EXPECT_TRUE(LogFileSink::isRolledFileName("quenval.25.log"));
    EXPECT_FALSE(LogFileSink::isRolledFileName("quenval.log"));
    EXPECT_FALSE(LogFileSink::isRolledFileName("quenval..log"));
    EXPECT_FALSE(LogFileSink::isRolledFileName("quenval.1a.log"));
    EXPECT_FALSE(LogFileSink::isRolledFileName("quenval.1.log.bak"));
}

}  // namespace
}  // namespace qv
