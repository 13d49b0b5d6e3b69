#include "core/files/owner_only_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The usual desktop umask, under which plain creation gives 0755 and 0644.
class Umask022 {
public:
    Umask022() : previous_(::umask(022)) {}
    ~Umask022() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(OwnerOnlyDirectories, CreatedOwnerOnlyAndOursTightenedButNotAnExistingParent) {
    Umask022 umask;
    qv::testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path data = dir.path() / "Quenvale" / "data";
    createOwnerOnlyDirectories((data / "logs").string());
    EXPECT_EQ(modeOf(dir.path() / "Quenvale"), 0700u);
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data / "logs"), 0700u);
    EXPECT_EQ(modeOf(dir.path()), 0755u);  // a parent that was there: the user's choice

    // Ours, left wider by an earlier version or another creator.
    fs::create_directory(dir.path() / "wide");
    ::chmod((dir.path() / "wide").c_str(), 0775);
    createOwnerOnlyDirectories((dir.path() / "wide").string());
    EXPECT_EQ(modeOf(dir.path() / "wide"), 0700u);

    std::ofstream(dir.file("file")) << "x";
    EXPECT_THROW(createOwnerOnlyDirectories(dir.file("file")), std::system_error);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OwnerOnlyCopy, ReplacesTheTargetWholeAndOwnerOnlyAndLeavesNoPartialFile) {
    Umask022 umask;
    qv::testing::TempDir dir;
    const std::string source = dir.file("source");
    const std::string big(300000, 'q');  // more than one buffer
    std::ofstream(source, std::ios::binary) << big;
    ::chmod(source.c_str(), 0644);
    std::ofstream(dir.file("copy")) << "old";
    copyOwnerOnlyFileAtomically(source, dir.file("copy"));
    EXPECT_EQ(contents(dir.file("copy")), big);
    EXPECT_EQ(modeOf(dir.file("copy")), 0600u);
    EXPECT_FALSE(fs::exists(dir.file("copy") + kPartialCopySuffix));

    EXPECT_THROW(copyOwnerOnlyFileAtomically(dir.file("missing"), dir.file("other")), std::system_error);
    EXPECT_FALSE(fs::exists(dir.file("other")));
    EXPECT_FALSE(fs::exists(dir.file("other") + kPartialCopySuffix));
    // A target directory that is gone: the partial file cannot even be made, and nothing is left.
    EXPECT_THROW(copyOwnerOnlyFileAtomically(source, dir.file("gone/copy")), std::system_error);
    EXPECT_EQ(contents(dir.file("copy")), big);
}

}  // namespace
}  // namespace qv
