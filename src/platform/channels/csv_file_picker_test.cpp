/*
 * Checks the picker against a fake open panel and real files in a temporary folder: what the panel
 * is asked, how a cancel and an error come back, and where the size limit lies. The size cases
 * call `readCsvFile` directly, without a panel.
 */
#include "platform/channels/csv_file_picker.h"

#include "features/import/data/csv_parser.h"
#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

TEST(CsvFilePicker, OffersOneCsvFilterAndReadsTheChosenFile) {
    testing::TempDir dir;
    // The last two bytes are not valid UTF-8, so the comparison below fails if the content is
    // decoded on its way.
    std::ofstream(dir.file("trades.txt"), std::ios::binary) << "a,b\n\xff\xfe";
    ChannelRegistry channels;
    testing::FakeChannelHandler panel(channels, channels::kFileSelector);
    panel.answers["openFile"] = dir.file("trades.txt");

    // The picker is a temporary that is gone before the worker need be done; this works because
    // the worker holds its own copy of the path.
    const auto picked = FileSelectorCsvFilePicker(channels).pick().result();
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->name, "trades.txt");
    EXPECT_EQ(picked->bytes, QByteArray("a,b\n\xff\xfe"));
    ASSERT_EQ(panel.calls.size(), 1u);
    const auto& group = panel.calls[0].arguments["typeGroups"].at(0);
    EXPECT_EQ(group["label"], "CSV");
    EXPECT_EQ(group["extensions"], nlohmann::json({"csv", "txt"}));
    EXPECT_EQ(group["mimeTypes"], nlohmann::json({"text/csv", "text/plain"}));
}

TEST(CsvFilePicker, CancelGivesNothingAndErrorsReachTheCaller) {
    ChannelRegistry channels;
    testing::FakeChannelHandler panel(channels, channels::kFileSelector);
    panel.answers["openFile"] = nullptr;
    EXPECT_FALSE(FileSelectorCsvFilePicker(channels).pick().result().has_value());

    panel.answers["openFile"] = "/nonexistent/file.csv";
    // `pick` itself does not throw; the error of the unreadable file surfaces when the future is
    // waited for.
    EXPECT_ANY_THROW(FileSelectorCsvFilePicker(channels).pick().waitForFinished());
    // With no handler registered the call to the panel fails, and that error takes the same way
    // through the future.
    ChannelRegistry none;
    EXPECT_ANY_THROW(FileSelectorCsvFilePicker(none).pick().waitForFinished());
}

TEST(CsvFilePicker, AFileOverTheLimitIsMarkedTooLargeWithoutBeingLoaded) {
    testing::TempDir dir;
    const std::string big = dir.file("big.csv");
    std::ofstream(big, std::ios::binary) << "date,type\n";
    // Growing the file by resizing pads it with zero bytes, which gives limit + 1 bytes without
    // composing them in memory.
    std::filesystem::resize_file(big, CsvParser::kMaxBytes + 1);
    const PickedCsvFile picked = readCsvFile(QString::fromStdString(big));
    EXPECT_EQ(picked.name, "big.csv");
    EXPECT_TRUE(picked.tooLarge);
    EXPECT_TRUE(picked.bytes.isEmpty());

    // Exactly at the limit is read whole.
    std::filesystem::resize_file(big, CsvParser::kMaxBytes);
    const PickedCsvFile atLimit = readCsvFile(QString::fromStdString(big));
    EXPECT_FALSE(atLimit.tooLarge);
    EXPECT_EQ(atLimit.bytes.size(), qsizetype(CsvParser::kMaxBytes));
    EXPECT_TRUE(atLimit.bytes.startsWith("date,type\n"));

    EXPECT_ANY_THROW(readCsvFile(QString::fromStdString(dir.file("missing.csv"))));
}

}  // namespace
}  // namespace qv
