#include "features/sync/application/local_data_reset_service.h"

#include "core/database/app_database.h"
#include "core/files/owner_only_files.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DatabaseSafetyImage, ReplacesItsNameWholeAndOwnerOnlyUnderAnOpenUmask) {
    // Under umask 0 a file made with default permissions would be readable by everyone.
    const mode_t previousUmask = ::umask(0);
    struct RestoreUmask {
        mode_t mode;
        ~RestoreUmask() { ::umask(mode); }
    } restore{previousUmask};

    qv::testing::TempDir dir;
    const auto db = db::testing::openDatabase(dir.file("quenval.sqlite"));
    const qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12, 30, 15)};
    const std::string expected = db->path() + ".pre-restore-20240601123015000";

    // A readable file already under that name, with a second name that someone may hold: the image must take
    // the name over, never be written into that file.
    {
        std::ofstream(expected) << "someone else's";
    }
    ::chmod(expected.c_str(), 0644);
    const std::string otherName = dir.file("other-name");
    ASSERT_EQ(::link(expected.c_str(), otherName.c_str()), 0);

    auto image = keepDatabaseSafetyImage(db, clock);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image.isFinished(); }, 20000));
    ASSERT_EQ(image.result(), expected);

    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fileText(expected).rfind(std::string("SQLite format 3\0", 16), 0), 0u);
    EXPECT_TRUE(fileText(otherName) == "someone else's") << "the image was written into the file that was there";
    EXPECT_FALSE(fs::exists(expected + kPartialCopySuffix));
}

}  // namespace
}  // namespace qv
