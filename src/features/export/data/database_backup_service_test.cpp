/*
 * Backs up a seeded database twice, first plain and then encrypted, and writes each image to a new
 * file that must reopen with the same key. TMPDIR points into the test's own folder meanwhile, so
 * leftover temporary files would show up there.
 */
#include "features/export/data/database_backup_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "features/settings/data/test_data_service.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

TEST(DatabaseBackupServiceTest, TheImageIsACompleteCopyEncryptedWhenTheLiveFileIsAndNoTemporaryFileStays) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // The space and quotes end up in the path given to VACUUM INTO, so a path spliced into the SQL
    // text would break the statement.
    const QString tmp = QString::fromStdString(dir.file("tmp 'quoted'"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};

    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(std::string(64, 'a'))}) {
        const std::string live = dir.file(key ? "enc.sqlite" : "plain.sqlite");
        auto database = db::testing::openDatabase(live, key);
        await(TestDataService(database, clock).seed());
        const ExportedFile image = await(DatabaseBackupService().createSqliteBackup(*database, clock));
        // The stamp is in local time: 08:00 UTC on the fake clock is 16:00 in Shanghai, hence
        // 160000.
        EXPECT_EQ(image.fileName, "quenval-20250110-160000.sqlite");
        EXPECT_EQ(image.mimeType, "application/x-sqlite3");
        // A plain SQLite file begins with this readable header; an encrypted image must not show
        // it.
        EXPECT_EQ(image.bytes.startsWith("SQLite format 3"), !key.has_value());
        EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // The image opens (with the same key) and holds the ledger.
        const std::string copyPath = dir.file(key ? "enc-copy.sqlite" : "plain-copy.sqlite");
        QFile copy(QString::fromStdString(copyPath));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(image.bytes);
        copy.close();
        auto reopened = db::testing::openDatabase(copyPath, key);
        const auto accounts = await(reopened->run([](db::Executor& ex) { return ex.selectRows<AccountRecord>(); }));
        EXPECT_EQ(accounts.size(), 3u);
    }
    // qgetenv gives an empty array for an unset variable, so empty is restored as unset.
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

}  // namespace
}  // namespace qv
