/*
 * Checks the byte limits of restore files, first on readRestoreFile alone and then through the
 * picker with a fake open panel. The direct cases sit on both sides of a limit and include devices
 * and a missing file. The picker cases use sparse files one byte over each kind's limit, so that
 * gigabyte sizes can be tested quickly.
 */
#include "features/export/data/restore_file_picker.h"
#include "core/text/number_text.h"

#include "core/async/continue_on.h"
#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

// A file of `size` bytes that takes no room on the disk.
std::string sparseRestoreFile(const std::string& path, std::int64_t size) {
    // The temporary stream closes at the end of this statement, so the file exists and is flushed
    // before it is resized.
    std::ofstream(path, std::ios::binary).put('Q');
    std::filesystem::resize_file(path, std::uintmax_t(size));
    return path;
}

TEST(RestoreFileRead, FilesAreReadWholeWithinTheLimitAndRefusedBeyondIt) {
    testing::TempDir dir;
    struct Case {
        std::int64_t size, limit;
        // A size equal to the limit passes and one byte more is refused; the empty file must give
        // empty content, not an error.
        bool refused;
    } cases[] = {{0, 10, false}, {10, 10, false}, {11, 10, true}, {200000, 200000, false}, {200001, 200000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(intText(c.size) + " of " + intText(c.limit));
        const std::string path = dir.file("f" + intText(c.size));
        std::ofstream(path, std::ios::binary) << std::string(std::size_t(c.size), 'b');
        if (c.refused) {
            // Caught by hand rather than with EXPECT_THROW, because the limit carried by the
            // exception is checked too.
            try {
                readRestoreFile(QString::fromStdString(path), c.limit);
                ADD_FAILURE() << "read";
            } catch (const RestoreFileTooLargeException& e) {
                EXPECT_EQ(e.limitBytes(), c.limit);
            }
        } else {
            EXPECT_EQ(readRestoreFile(QString::fromStdString(path), c.limit), QByteArray(qsizetype(c.size), 'b'));
        }
    }
    // A stream without an end is cut at the limit rather than read until memory runs out.
    EXPECT_THROW(readRestoreFile("/dev/zero", 1 << 20), RestoreFileTooLargeException);
    // Ends at the first probe, so the result is empty although no size was known beforehand.
    EXPECT_EQ(readRestoreFile("/dev/null", 10), QByteArray());
    EXPECT_THROW(readRestoreFile(QString::fromStdString(dir.file("missing")), 10), std::runtime_error);
}

TEST(RestoreFileRead, ThePickerRefusesAFileBeyondItsKindsLimitWithoutReadingIt) {
    testing::TempDir dir;
    ChannelRegistry channels;
    testing::FakeChannelHandler panel{channels, channels::kFileSelector};
    FileSelectorRestoreFilePicker picker(channels);
    // The limits are spelled out here rather than taken from restoreFileLimit, so a kind mapped to
    // the wrong limit fails the test.
    const std::pair<RestoreFileKind, std::int64_t> kinds[] = {{RestoreFileKind::json, kMaxRestoreBundleBytes},
                                                              {RestoreFileKind::sqlite, kMaxRestoreImageBytes},
                                                              {RestoreFileKind::encrypted, kMaxRestoreBackupBytes}};
    for (const auto& [kind, limit] : kinds) {
        SCOPED_TRACE(toString(kind));
        // Each turn reuses the same name: opening the stream truncates the previous file before it
        // is extended again.
        panel.answers["openFile"] = sparseRestoreFile(dir.file("huge"), limit + 1);
        QElapsedTimer t;
        t.start();
        try {
            // An exception from the worker arrives wrapped by QtConcurrent; the inner try unwraps
            // it so that the outer catch can match its real type.
            try {
                picker.pick(kind).waitForFinished();
            } catch (...) {
                std::rethrow_exception(unwrapFutureException(std::current_exception()));
            }
            ADD_FAILURE() << "read";
        } catch (const RestoreFileTooLargeException& e) {
            EXPECT_EQ(e.limitBytes(), limit);
        }
        EXPECT_LT(t.elapsed(), 2000);  // by its size alone, not by reading gigabytes
    }
    // Within the limit the content comes back with the name the panel gave.
    std::ofstream(dir.file("small.json")) << "{}";
    panel.answers["openFile"] = dir.file("small.json");
    // result() blocks until the worker has finished reading.
    const auto picked = picker.pick(RestoreFileKind::json).result();
    ASSERT_TRUE(picked.has_value());
    // Only the last part of the path is kept, without the directory.
    EXPECT_EQ(picked->name, "small.json");
    EXPECT_EQ(picked->bytes, "{}");
}

}  // namespace
}  // namespace qv
