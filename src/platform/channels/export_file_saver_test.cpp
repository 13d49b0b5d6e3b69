/*
 * Runs the saver against a fake save panel and a real temporary folder, then checks both the
 * returned future and what is left on disk. Counting the folder's entries is how leftovers of a
 * failed save would show. Streamed saves are driven by hand through a controller, and events are
 * processed afterwards so that the queued release of the subscription can run.
 */
#include "platform/channels/export_file_saver.h"

#include "platform/channels/channel_names.h"
#include "support/fake_channel_handler.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

// Reads in binary so line ends are compared as written. A file that cannot be opened gives an
// empty string, not an error.
std::string contents(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// A saver wired to a fake panel inside a fresh temporary folder for each test. The declaration
// order matters: members are built from top to bottom, and the panel and saver both use the
// registry above them.
class ExportFileSaverTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    ChannelRegistry channels;
    testing::FakeChannelHandler panel{channels, channels::kFileSelector};
    // The documents folder does not exist at first, so the automatic saves also show that missing
    // folders are created.
    ExportFileSaver saver{&channels, [this] { return dir.file("Documents"); }};
};

TEST(ExportFileSaverNames, ExtensionIsThePartAfterTheLastPoint) {
    EXPECT_EQ(ExportFileSaver::extensionOf("activities.csv"), "csv");
    EXPECT_EQ(ExportFileSaver::extensionOf("bundle-2024.01.31.json"), "json");
    EXPECT_EQ(ExportFileSaver::extensionOf("README"), "README");
}

TEST_F(ExportFileSaverTest, PanelGetsTheFilterAndTheFileLandsAtTheChosenPath) {
    // Neither "new" nor "folder" exists yet; the save has to create both.
    const std::string chosen = dir.file("new/folder/out.data");  // no extension is added
    panel.answers["getSavePath"] = chosen;
    const auto saved = saver.saveFile("x,y\n", "bundle-2024.01.31.json").result();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->path, chosen);
    EXPECT_EQ(contents(chosen), "x,y\n");
    const auto& args = panel.calls.at(0).arguments;
    EXPECT_EQ(args["suggestedName"], "bundle-2024.01.31.json");
    // The label and extension come from the suggested name, after its last point, and not from the
    // path chosen in the panel.
    EXPECT_EQ(args["typeGroups"].at(0)["label"], "JSON");
    EXPECT_EQ(args["typeGroups"].at(0)["extensions"], nlohmann::json({"json"}));

    // Saving again replaces the file.
    saver.saveFile("z", "bundle.json").waitForFinished();
    EXPECT_EQ(contents(chosen), "z");
}

TEST_F(ExportFileSaverTest, CancelledPanelWritesNothing) {
    panel.answers["getSavePath"] = nullptr;
    EXPECT_FALSE(saver.saveFile("x", "a.csv").result().has_value());
    StreamController<QByteArray> chunks;
    // The future is already finished although the stream neither delivered a chunk nor ended: a
    // cancel is settled before anything listens.
    EXPECT_FALSE(saver.saveFileStream(chunks.stream(), "a.csv").result().has_value());
    // An empty folder also rules out a temporary file opened before the answer was known.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportFileSaverTest, StreamAppendsChunksAndAFailingStreamLeavesTheOlderFile) {
    const std::string chosen = dir.file("stream.csv");
    panel.answers["getSavePath"] = chosen;
    {
        StreamController<QByteArray> chunks;
        auto future = saver.saveFileStream(chunks.stream(), "stream.csv");
        chunks.add("a,");
        chunks.add("b\n");
        chunks.close();
        // No events are served before this check: the controller calls the listeners directly, so
        // the save is complete when `close` returns.
        ASSERT_TRUE(future.isFinished());
        EXPECT_EQ(future.result()->path, chosen);
        EXPECT_EQ(contents(chosen), "a,b\n");
    }
    {
        StreamController<QByteArray> chunks;
        // Aims at the same path as the first save, so there is an older file to lose.
        auto future = saver.saveFileStream(chunks.stream(), "stream.csv");
        chunks.add("partial");
        // Until the stream ends the name still holds the older file.
        EXPECT_EQ(contents(chosen), "a,b\n");
        chunks.addError(std::make_exception_ptr(std::runtime_error("query failed")));
        ASSERT_TRUE(future.isFinished());
        EXPECT_THROW(future.waitForFinished(), std::runtime_error);
        EXPECT_EQ(contents(chosen), "a,b\n");
    }
    // Lets the queued cancels run; they hold the state of both saves, and with it the writers.
    QCoreApplication::processEvents();
    // One entry is "stream.csv" itself; an abandoned temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no unfinished file
}

TEST_F(ExportFileSaverTest, AWriteThatFailsLeavesWhatWasThere) {
    // A folder under the chosen name cannot be replaced by a file: the save fails, the folder stays.
    const std::string chosen = dir.file("taken");
    std::filesystem::create_directory(chosen);
    // The file inside shows whether the folder was left alone or removed and made anew.
    std::ofstream(chosen + "/inside") << "kept";
    panel.answers["getSavePath"] = chosen;
    EXPECT_ANY_THROW(saver.saveFile("x", "taken.json").waitForFinished());
    StreamController<QByteArray> chunks;
    auto streamed = saver.saveFileStream(chunks.stream(), "taken.csv");
    chunks.add("x");
    // The write can only fail for good when the finished file is to take the folder's name, so the
    // error has to come out of the closing step and into the future.
    chunks.close();
    EXPECT_ANY_THROW(streamed.waitForFinished());
    QCoreApplication::processEvents();
    EXPECT_EQ(contents(chosen + "/inside"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ExportFileSaverTest, AutomaticSaveStaysInTheExportsFolder) {
    const std::string folder = dir.file("Documents") + "/Quenval/exports";
    EXPECT_EQ(saver.saveFileAutomatically("1", "report.csv").result().path, folder + "/report.csv");
    // The second save reuses the name without a numbered variant; the content check below tells
    // that it replaced the first.
    EXPECT_EQ(saver.saveFileAutomatically("2", "report.csv").result().path, folder + "/report.csv");
    EXPECT_EQ(contents(folder + "/report.csv"), "2");

    // A name with folders keeps only its last part.
    EXPECT_EQ(saver.saveFileAutomatically("3", "../../escape.csv").result().path, folder + "/escape.csv");
    // An absolute name must not replace the exports folder as the root of the path; only "abs.csv"
    // is kept.
    EXPECT_EQ(saver.saveFileAutomatically("4", "/tmp/abs.csv").result().path, folder + "/abs.csv");
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape.csv")));
    // None of these leaves a usable last part: the first and the third give an empty one, the
    // second names the folder above.
    for (const char* bad : {"", "..", "exports/"})
        EXPECT_ANY_THROW(saver.saveFileAutomatically("5", bad).waitForFinished()) << bad;
    // Not one of the automatic saves so far has asked the panel.
    EXPECT_TRUE(panel.calls.empty());

    // The ledger in clear text is readable by its owner only, also when a wider file was there before.
    std::filesystem::permissions(folder + "/report.csv", std::filesystem::perms::all);
    // The older file was opened to everyone just before; the replacement must not take over its
    // permissions.
    saver.saveFileAutomatically("6", "report.csv").waitForFinished();
    saver.saveFileAutomatically("7", "fresh.json").waitForFinished();
    // Covers a replaced file and a new one: both must end with read and write for the owner and
    // nothing else.
    for (const char* name : {"/report.csv", "/fresh.json"})
        EXPECT_EQ(std::filesystem::status(folder + name).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
}

}  // namespace
}  // namespace qv
