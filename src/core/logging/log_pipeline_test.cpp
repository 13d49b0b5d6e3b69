/*
 * Drives the pipeline from the logger down to the files and the history, with a fixed clock and
 * time zone so that whole lines can be compared. Most tests start a pipeline through the fixture,
 * log through AppLogger and then read the history or, after a flush, the log file. The live
 * pipeline and the facility's level are global state, so each test has to leave them usable for
 * the next. The last tests cover process exit and unsubscribing while other threads log.
 */
#include "core/logging/log_pipeline.h"

#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/logging/log_entry.h"
#include "core/logging/log_facility.h"
#include "core/logging/log_history.h"
#include "core/logging/log_level.h"
#include "core/text/number_text.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A missing file reads as empty text, so checks that a text is absent would pass on it too.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The facility holds a plain pointer to the clock member, so TearDown has to detach it before the
// fixture is destroyed.
class LogPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { LogFacility::setClock(&clock); }
    void TearDown() override {
        // Looks up the live pipeline instead of remembering one, since a test may start several or
        // dispose its own. This happens before the temporary directory goes away.
        if (auto p = LogPipeline::current()) p->dispose();
        LogFacility::setClock(nullptr);
    }

    std::shared_ptr<LogPipeline> start(LogSettings settings = {}) {
        return LogPipeline::initialize(dir.file("logs"), settings, /*echo=*/false);
    }
    std::string logFile() const { return dir.file("logs") + "/quenval.log"; }

    testing::ScopedTimeZone zone{"Europe/Berlin"};
    // This is UTC. Berlin is one hour ahead in March before summer time starts, so 08:05:02.041 is
    // logged as 09:05:02.041.
    testing::FakeClock clock{DateTime::utc(2025, 3, 7, 8, 5, 2, 41)};
    testing::TempDir dir;
};

// Only the first line of the error and of the stack trace is indented; further stack lines start
// at column zero.
TEST_F(LogPipelineTest, WritesTheLineFormatWithErrorAndStackTraceLines) {
    auto pipeline = start();
    AppLogger::create("prod").warning("同步失败 | 次数=2", std::string("boom"), std::string("#0 a()\n#1 b()"));
    pipeline->flush();
    EXPECT_EQ(readFile(logFile()),
              "2025-03-07 09:05:02.041 [警告] [prod] 同步失败 | 次数=2\n"
              "    异常: boom\n"
              "    堆栈: #0 a()\n#1 b()\n");
}

// The tag is the logger name without its "Quenval." prefix, or "应用" if nothing remains; names with
// another prefix stay whole. A child takes the place of the last part instead of adding to it, so
// a child of "网络" is not nested below it.
TEST_F(LogPipelineTest, TagsComeFromLoggerNames) {
    EXPECT_EQ(logTagFromName("Quenval.prod"), "prod");
    EXPECT_EQ(logTagFromName(""), "应用");
    EXPECT_EQ(logTagFromName("Quenval."), "应用");
    EXPECT_EQ(logTagFromName("Other.thing"), "Other.thing");
    EXPECT_EQ(AppLogger::create("dev").child("网络").name(), "Quenval.网络");
    EXPECT_EQ(AppLogger::create(AppEnv{AppEnvironment::prod, "https://x"}).name(), "Quenval.prod");
    EXPECT_EQ(AppLogger::create("dev").child("网络").child("认证").name(), "Quenval.认证");
}

TEST_F(LogPipelineTest, LevelsMapToLabelsAndHistoryLevels) {
    // The default verbosity would drop config, finest and finer, so the test asks for verbose.
    auto pipeline = start(LogSettings{}.copyWith(std::nullopt, LogVerbosity::verbose));
    AppLogger logger("Quenval.诊断");
    logger.log(log_level::kConfig, "config line");
    logger.log(log_level::kFinest, "finest line");
    logger.log(log_level::kShout, "shout line");
    logger.log(log_level::kFiner, "finer line");
    pipeline->flush();
    const std::string file = readFile(logFile());
    EXPECT_NE(file.find("[配置] [诊断] config line"), std::string::npos);
    EXPECT_NE(file.find("[追踪] [诊断] finest line"), std::string::npos);
    EXPECT_NE(file.find("[严重] [诊断] shout line"), std::string::npos);
    EXPECT_NE(file.find("[跟踪] [诊断] finer line"), std::string::npos);
    const auto entries = pipeline->history()->entries();
    ASSERT_EQ(entries.size(), 4u);
    // Config has a label of its own but shares the history level info, so title and level can
    // differ.
    EXPECT_EQ(entries[0].level, HistoryLevel::info);
    EXPECT_EQ(entries[0].title, "配置 · 诊断");
    EXPECT_EQ(entries[1].level, HistoryLevel::verbose);
    EXPECT_EQ(entries[2].level, HistoryLevel::critical);
    EXPECT_EQ(entries[2].pen, pipeline->history()->pen(HistoryLevel::critical));
    // The key's title follows the latest entry of the tag.
    EXPECT_EQ(pipeline->history()->keyTitle("诊断"), "跟踪 · 诊断");
    // Neither level has a label, so the name is used.
    EXPECT_EQ(logLevelLabel(log_level::kAll), "ALL");
    EXPECT_EQ(logLevelLabel(log_level::kOff), "OFF");
}

// Filters by verbosity, then by the enabled switch, then by a lower verbosity, all on one running
// pipeline. The history size shows after each step which records got through.
TEST_F(LogPipelineTest, VerbosityAndEnabledFilterRecords) {
    auto pipeline = start();  // warning
    AppLogger logger("Quenval.启动");
    logger.info("quiet");
    logger.debug("quieter");
    logger.error("loud");
    EXPECT_EQ(pipeline->history()->size(), 1u);
    EXPECT_FALSE(AppLogger::isLoggable(log_level::kInfo));

    // The off level, 2000, is above shout at 1200, so even the highest level logged here is
    // stopped.
    pipeline->applySettings(LogSettings{}.copyWith(false));
    EXPECT_EQ(LogFacility::globalLevel(), log_level::kOff);
    logger.error("nothing at all");
    logger.log(log_level::kShout, "nothing at all");
    EXPECT_EQ(pipeline->history()->size(), 1u);

    pipeline->applySettings(LogSettings{}.copyWith(true, LogVerbosity::debug));
    logger.debug("now visible");
    EXPECT_EQ(pipeline->history()->size(), 2u);
    pipeline->flush();
    const std::string file = readFile(logFile());
    // "quiet" is also part of "quieter", so this one search covers both dropped messages.
    EXPECT_EQ(file.find("quiet"), std::string::npos);
    EXPECT_EQ(file.find("nothing at all"), std::string::npos);
    EXPECT_NE(file.find("now visible"), std::string::npos);
}

TEST_F(LogPipelineTest, WriteToFileOffKeepsTheHistoryOnly) {
    // The third argument is the switch for file output.
    auto pipeline = start(LogSettings{}.copyWith(std::nullopt, std::nullopt, false));
    AppLogger("Quenval.x").warning("history only");
    EXPECT_EQ(pipeline->history()->size(), 1u);
    EXPECT_FALSE(fs::exists(logFile()));  // opened lazily, so not even created
}

// The path given as log directory is a regular file. Output still counts as available until the
// first record tries to write; after that it is off, while both records reach the history.
TEST_F(LogPipelineTest, FailedFileOutputLatchesWhileTheHistoryKeepsWorking) {
    const std::string blocker = dir.file("blocker");
    std::ofstream(blocker) << "x";
    auto pipeline = LogPipeline::initialize(blocker, LogSettings{}, false);
    EXPECT_TRUE(pipeline->isFileOutputAvailable());
    AppLogger("Quenval.x").warning("first");
    EXPECT_FALSE(pipeline->isFileOutputAvailable());
    AppLogger("Quenval.x").warning("second");
    EXPECT_EQ(pipeline->history()->size(), 2u);

    // Without a directory there is no failure to record, yet output is reported as unavailable.
    auto noDirectory = LogPipeline::initialize(std::nullopt, LogSettings{}, false);
    EXPECT_FALSE(noDirectory->isFileOutputAvailable());
}

TEST_F(LogPipelineTest, SizeAndCountLimitsChangeAtRunTime) {
    auto pipeline = start();
    AppLogger logger("Quenval.x");
    logger.warning("before");
    // 1 MB files keeping one rolled file: a line of 600 KB rolls at the second one.
    pipeline->applySettings(LogSettings{}.copyWith(std::nullopt, std::nullopt, std::nullopt, 1, 1));
    // Two such lines come to 1,228,800 bytes, over the 1,048,576 limit, so the second and the
    // third each roll. The second roll drops the file with "before" and the first big line,
    // leaving one big line in each of two files.
    const std::string big(600 * 1024, 'q');
    logger.warning(big);
    logger.warning(big);
    logger.warning(big);
    pipeline->flush();
    const std::string logs = dir.file("logs");
    EXPECT_TRUE(fs::exists(logs + "/quenval.1.log"));
    EXPECT_FALSE(fs::exists(logs + "/quenval.2.log"));
    EXPECT_LE(fs::file_size(logs + "/quenval.1.log"), 1048576u);

    pipeline->clearLogFiles();
    // The files go, but the directory stays.
    EXPECT_TRUE(fs::is_empty(logs));
}

// With 1005 records and room for 1000, the five oldest, n0 to n4, are dropped. File output is off
// because only the history matters here.
TEST_F(LogPipelineTest, HistoryKeepsTheNewestThousandEntries) {
    auto pipeline = start(LogSettings{}.copyWith(std::nullopt, std::nullopt, false));
    AppLogger logger("Quenval.x");
    for (int i = 0; i < 1005; ++i) logger.warning("n" + intText(i));
    const auto entries = pipeline->history()->entries();
    ASSERT_EQ(entries.size(), 1000u);
    EXPECT_EQ(entries.front().message, "n5");
    EXPECT_EQ(entries.back().message, "n1004");
}

TEST_F(LogPipelineTest, DisposeAndReinitialize) {
    auto first = start();
    EXPECT_EQ(LogPipeline::current(), first);
    auto second = start();
    EXPECT_EQ(LogPipeline::current(), second);
    AppLogger("Quenval.x").warning("to the second");
    // Starting the second pipeline disposed the first, which therefore no longer receives records.
    EXPECT_EQ(first->history()->size(), 0u);
    EXPECT_EQ(second->history()->size(), 1u);

    second->dispose();
    EXPECT_EQ(LogPipeline::current(), nullptr);
    EXPECT_EQ(LogFacility::globalLevel(), log_level::kInfo);
    AppLogger("Quenval.x").warning("to nobody");
    // The history object outlives dispose and can still be read; it just gets nothing new.
    EXPECT_EQ(second->history()->size(), 1u);
}

// A pipeline nobody disposed (a start-up that failed early) goes down with the process: its
// destructor unsubscribes after the other statics are gone, and the exit must stay clean.
TEST(LogPipelineExitTest, AnUndisposedPipelineEndsTheProcessCleanly) {
    // The threadsafe style starts the test binary again for the child, instead of going on from a
    // fork that may have copied a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The global pointer keeps the pipeline alive until std::exit destroys the statics. A crash
    // there would end the child by a signal, which does not match exit code 0.
    EXPECT_EXIT(
        {
            LogPipeline::initialize(std::nullopt, LogSettings{}, false);
            AppLogger("Quenval.x").warning("just before the exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A listener may be gone once unsubscribe returns: it waits for a call running on another thread, but
// not for one of its own thread (a listener unsubscribing itself), and a pipeline disposed while
// another thread logs finishes.
TEST(LogFacilityTest, UnsubscribeWaitsForRunningCallsOfOtherThreads) {
    // The level is shared by the whole process, so it is saved here and restored at the end.
    const int previous = LogFacility::globalLevel();
    LogFacility::setGlobalLevel(log_level::kAll);
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    const long id = LogFacility::subscribe([&](const LogRecord&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    std::thread logger([] { LogFacility::log(log_level::kInfo, "test", "slow"); });
    while (!entered) std::this_thread::yield();
    // The loop above makes sure the listener is already running. Unsubscribing earlier could
    // remove it before its call, and there would be nothing to wait for.
    LogFacility::unsubscribe(id);
    // Holds only if unsubscribe waited out the listener's 100 ms sleep.
    EXPECT_TRUE(finished);
    logger.join();

    // Declared before the listener and captured by reference, because the id is known only once
    // subscribe has returned.
    long self = 0;
    int calls = 0;
    self = LogFacility::subscribe([&](const LogRecord&) {
        ++calls;
        // Waiting for its own call here would hang the thread; the second record then finds no
        // listener, so the count stays at 1.
        LogFacility::unsubscribe(self);
    });
    LogFacility::log(log_level::kInfo, "test", "once");
    LogFacility::log(log_level::kInfo, "test", "twice");
    EXPECT_EQ(calls, 1);
    LogFacility::setGlobalLevel(previous);
}

// Guards against a deadlock between dispose and handle, which use the same mutex; such a fault
// would show as a hang, not as a failed check.
TEST_F(LogPipelineTest, DisposingWhileAnotherThreadLogsFinishes) {
    auto pipeline = start();
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop) LogFacility::log(log_level::kWarning, "test", "busy");
    });
    // Gives the other thread time to be logging when dispose starts. The stop flag is set
    // afterwards, so records keep coming throughout the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipeline->dispose();
    stop = true;
    logger.join();
    EXPECT_EQ(LogPipeline::current(), nullptr);
}

}  // namespace
}  // namespace qv
