/*
 * Checks on real files in a temporary folder that a target holds either its old content or the
 * whole new one. The cases are a finished write, writes dropped or discarded halfway, and writes
 * that cannot succeed. Listing the folder afterwards shows whether a temporary file was left
 * behind.
 */
#include "core/files/atomic_file_writer.h"

#include "core/files/owner_only_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string atomicRead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void atomicPut(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Includes hidden files, so a leftover temporary would show up. Sorted, because directory
// iteration has no fixed order.
std::vector<std::string> atomicNames(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr auto kAtomicOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(AtomicFileWriter, TheOlderFileStaysUntilTheNewOneIsWholeAndOwnerOnly) {
    testing::TempDir dir;
    const fs::path target = dir.file("backup.qvbackup");
    atomicPut(target, "old backup");
    // Opens the old file to everyone, so that the owner-only mode found after commit() must come
    // from the temporary file and not from the one it replaced.
    fs::permissions(target, fs::perms::all);

    AtomicFileWriter writer(target.string());
    // Hidden, never named like a finished file, and owner-only from its creation.
    const fs::path temporary = writer.temporaryPath();
    EXPECT_EQ(temporary.parent_path(), target.parent_path());
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(temporary.filename().string().rfind(".backup.qvbackup.", 0), 0u) << temporary;
    EXPECT_TRUE(temporary.string().ends_with(kPartialCopySuffix));
    EXPECT_EQ(fs::status(temporary).permissions(), kAtomicOwnerOnly);

    writer.append("new ");
    // 3 << 20 is 3 MiB and a piece is at most 1 MiB, so this takes at least three writes.
    writer.append(std::string(3 << 20, 'x'));  // more than one piece
    EXPECT_EQ(atomicRead(target), "old backup");
    writer.commit();
    EXPECT_EQ(atomicRead(target), "new " + std::string(3 << 20, 'x'));
    EXPECT_EQ(fs::status(target).permissions(), kAtomicOwnerOnly);
    EXPECT_EQ(atomicNames(dir.path()), std::vector<std::string>{"backup.qvbackup"});
}

TEST(AtomicFileWriter, AWriteThatEndsEarlyLeavesTheOlderFileAndNoTemporaryFile) {
    testing::TempDir dir;
    const fs::path target = dir.file("a.csv");
    atomicPut(target, "old");
    {
        AtomicFileWriter dropped(target.string());  // destroyed unfinished
        dropped.append("partial");
    }
    {
        AtomicFileWriter discarded(target.string());
        discarded.append("partial");
        discarded.discard();
        // discard() leaves no open descriptor, and both append() and commit() refuse to work
        // without one.
        EXPECT_THROW(discarded.append("more"), std::system_error);
        EXPECT_THROW(discarded.commit(), std::system_error);
    }
    EXPECT_EQ(atomicRead(target), "old");
    EXPECT_EQ(atomicNames(dir.path()), std::vector<std::string>{"a.csv"});

    // Without an older file nothing appears at all.
    { AtomicFileWriter dropped(dir.file("new.csv")); }
    EXPECT_EQ(atomicNames(dir.path()), std::vector<std::string>{"a.csv"});
}

TEST(AtomicFileWriter, FailuresThrowAndLeaveWhatWasThere) {
    testing::TempDir dir;
    // No folder: nothing is created.
    EXPECT_THROW(writeFileAtomically(dir.file("missing/x.json"), "x"), std::system_error);
    EXPECT_FALSE(fs::exists(dir.file("missing")));

    // A folder under the final name cannot be replaced: it stays, with its content, and the temporary goes.
    fs::create_directory(dir.file("taken"));
    atomicPut(dir.file("taken/inside"), "kept");
    // Creating and writing the temporary file succeed here; it is the rename of a file over a
    // directory that fails, which exercises the cleanup at the last step.
    EXPECT_THROW(writeFileAtomically(dir.file("taken"), "x"), std::system_error);
    EXPECT_EQ(atomicRead(dir.file("taken/inside")), "kept");
    EXPECT_EQ(atomicNames(dir.path()), std::vector<std::string>{"taken"});

    // "" and "/" have an empty file name and "." is refused by name, so all three throw before a
    // file is created.
    for (const char* bad : {"", "/", "."}) EXPECT_THROW(AtomicFileWriter w(bad), std::system_error) << bad;
}

}  // namespace
}  // namespace qv
