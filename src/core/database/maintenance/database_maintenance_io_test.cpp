/*
 * Runs the whole-database file operations on real SQLite files in a temporary directory and checks
 * what they leave on disk. Databases are built through the application's own open, or with the raw
 * SQLite API where that open would add the missing tables, and most are then handled as plain
 * bytes. The fixture keeps the live file in `root`, while backups to be offered are built outside
 * it, so a listing of `root` shows just what an operation left there. Refusals are compared by
 * their exact user-facing message and, for non-images, also by exception type. Each database is
 * closed before its bytes are read or its file is replaced.
 */
#include "core/database/maintenance/database_maintenance_io.h"

#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/maintenance/maintenance_checkpoints.h"
#include "core/database/maintenance/pre_migration_backup.h"
#include "core/database/projection_triggers.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace qv::db {
namespace {

namespace fs = std::filesystem;
using testing::await;
using testing::openDatabase;

// Both keys have the 64-hexadecimal form the layer expects, so a test with kOtherKey fails because
// the key does not match and not because it is malformed.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// The tests below also spell out file names built from this one, such as "quenval.sqlite", so a
// change here has to be made there too.
const std::string kName = "quenval";
// Taken from the exception itself, so the tests follow its wording; the other messages are written
// out and must be changed together with the code.
const std::string kNotAnImage = NotADatabaseImageException().what();

// Reads in binary mode and passes the length on, because database bytes contain zeros. A file that
// cannot be opened gives an empty array, not an error.
QByteArray readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string d = s.str();
    return QByteArray(d.data(), static_cast<qsizetype>(d.size()));
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
}

// A database of the current schema with two accounts, created through the application's own open.
void makeLive(const std::string& path, const OptionalKey& key, const std::string& extraSql = {}) {
    // Needs a path without a database from an earlier call, because the two accounts are inserted
    // each time; callers that reuse a path remove the file first.
    auto db = openDatabase(path, key);
    await(db->run([&](Executor& ex) {
        ex.execute(
            "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
            "('a1', 'Broker', 'securities', 'USD', 1, 1), ('a2', 'Bank', 'cash', 'CNY', 1, 1)");
        // Runs after the inserts on the finished schema, so a test can add one defect, such as a
        // foreign trigger or another user_version, to an otherwise valid database.
        if (!extraSql.empty()) ex.execute(extraSql);
    }));
    // The callers read, copy or convert the file directly afterwards, so the connection must be
    // gone before this returns.
    await(db->close());
}

// Account names read through the application's own open (which also migrates).
std::vector<std::string> accounts(const std::string& path, const OptionalKey& key) {
    auto db = openDatabase(path, key);
    auto names = await(db->run([](Executor& ex) {
        std::vector<std::string> out;
        // The order by id makes the result comparable with a fixed list: a1 then a2 gives
        // {"Broker", "Bank"}.
        for (const auto& r : ex.select("SELECT name FROM account_records ORDER BY id"))
            out.push_back(r["name"].toText());
        return out;
    }));
    await(db->close());
    return names;
}

// Turns the outcome into text that one EXPECT_EQ can check. The prefix for other exceptions keeps
// a raw SQLite or file-system error from passing as a user-facing message, and "no error" stands
// for a normal return.
std::string messageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DatabaseMaintenanceException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

// Gives paths relative to `dir`, sorted because directory iteration has no fixed order.
// Directories are left out, so an empty one does not count as a leftover. A directory that cannot
// be opened gives an empty list, thanks to the error code.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Also false for a missing or empty file, so a false result alone does not prove that an encrypted
// file is there.
bool isPlain(const std::string& path) {
    return looksLikeSqlite(readBytes(path));
}

struct MaintenanceIo : ::testing::Test {
    // Must stay above `root`, whose initializer calls dir.path(); members are initialized in the
    // order of their declaration.
    qv::testing::TempDir dir;
    // A quote in the directory name must not break any statement.
    std::string root = (dir.path() / "data 'o").string();
    std::string live;
    void SetUp() override {
        fs::create_directories(root);
        live = databasePath(kName, root);
    }
};

// The boundary is at eight bytes: the seven of "SQLite " are refused, the eight of "SQLite f" are
// enough.
TEST_F(MaintenanceIo, HeaderTest) {
    EXPECT_FALSE(looksLikeSqlite(QByteArray()));
    EXPECT_FALSE(looksLikeSqlite(QByteArray("SQLite ")));
    EXPECT_TRUE(looksLikeSqlite(QByteArray("SQLite f")));
    EXPECT_EQ(databasePath("quenval_work", std::string("/r")), "/r/quenval_work.sqlite");
}

// encrypt → decrypt → export → restore → inspect, with the data intact at every step and no plaintext copy
// or temporary file left behind.
TEST_F(MaintenanceIo, EncryptDecryptExportRestoreInspect) {
    makeLive(live, std::nullopt);
    const std::vector<std::string> names = {"Broker", "Bank"};

    convertDatabaseEncryption(std::nullopt, kName, kKey, root);
    EXPECT_FALSE(isPlain(live));
    EXPECT_EQ(accounts(live, kKey), names);
    auto backups = listLocalBackups(kName, root);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].kind, "pre-restore");
    // The safety copy of the plain file was re-keyed: nothing readable without the key stays on disk.
    for (const auto& f : filesIn(root)) EXPECT_FALSE(isPlain((fs::path(root) / f).string())) << f;
    // Opening the copy with kKey shows that it was made from the converted file and not from the
    // plain one it replaced.
    EXPECT_EQ(accounts(backups[0].path, kKey), names);

    // Export while encrypted: a plain, verified image.
    const QByteArray image = exportPortableDatabaseImage(kKey, kName, root);
    EXPECT_TRUE(looksLikeSqlite(image));
    // Lies in `dir`, outside `root`, so this plain file is not among those the conversions and the
    // final listing look at.
    const std::string imageFile = dir.file("image.sqlite");
    writeBytes(imageFile, image);
    EXPECT_EQ(accounts(imageFile, std::nullopt), names);

    convertDatabaseEncryption(kKey, kName, std::nullopt, root);
    EXPECT_TRUE(isPlain(live));
    EXPECT_EQ(accounts(live, std::nullopt), names);
    // Encrypts again, because the restore below has to meet an encrypted live file while the image
    // is plain.
    convertDatabaseEncryption(std::nullopt, kName, kKey, root);

    // Restoring the plain image into the encrypted live database leaves it encrypted under the live key.
    {
        // Makes the live data differ from the image. Without the deletion both would hold two
        // accounts, and a restore that did nothing would pass.
        auto db = openDatabase(live, kKey);
        await(db->run([](Executor& ex) { ex.execute("DELETE FROM account_records WHERE id = 'a2'"); }));
        await(db->close());
    }
    // The two keys are separate: kKey opens the live file, and the null at the end says that the
    // image is plain.
    const std::string copy = restoreSqliteDatabase(image, kKey, kName, root, std::nullopt);
    EXPECT_NE(copy.find(".sqlite.pre-restore-"), std::string::npos);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(isPlain(live));
    EXPECT_EQ(accounts(live, kKey), names);

    // An encrypted backup that the stored key opens, restored while the live file is plain: plain.
    const QByteArray encrypted = readBytes(live);
    convertDatabaseEncryption(kKey, kName, std::nullopt, root);
    // The reverse of the restore above: the live file is plain now, so its key is null, and kKey
    // opens only the backup.
    restoreSqliteDatabase(encrypted, std::nullopt, kName, root, kKey);
    EXPECT_TRUE(isPlain(live));
    EXPECT_EQ(accounts(live, std::nullopt), names);

    const auto preview = inspectSqliteBackup(encrypted, kName, kKey, root);
    // 30 is the current schema version, which makeLive's open gives the database; it has to be
    // raised here with the schema.
    EXPECT_EQ(preview.userVersion, 30);
    EXPECT_EQ(preview.sizeBytes, encrypted.size());

    // Checks names, not content: no working file of a re-key or an export may remain. rfind with
    // position 0 matches only at the start, so a result of 0 would mean a file left under tmp/.
    for (const auto& f : filesIn(root)) {
        EXPECT_EQ(f.find(".rekey-"), std::string::npos) << f;
        EXPECT_EQ(f.find(".portable-"), std::string::npos) << f;
        EXPECT_NE(f.rfind("tmp/", 0), 0u) << f;
    }
}

// What a refused backup is refused with, by the restore and by the inspection; the live file stays as it
// was and no temporary file remains.
TEST_F(MaintenanceIo, RefusedBackups) {
    makeLive(live, std::nullopt);
    const QByteArray before = readBytes(live);
    // Builds a valid backup with one change made by `sql`. Each call uses the same path, so the
    // file is removed before the build, and again once its bytes are in memory.
    auto backupWith = [&](const std::string& sql, const OptionalKey& key = std::nullopt) {
        const std::string file = dir.file("backup.sqlite");
        fs::remove(file);
        makeLive(file, key, sql);
        const QByteArray bytes = readBytes(file);
        fs::remove(file);
        return bytes;
    };
    // Uses raw SQLite, since the application's open would create the missing tables. Version 30
    // gets it past the version check, and having two of the program's tables earns it the list of
    // missing ones instead of the answer for a foreign database.
    auto onlyKv = [&] {
        const std::string file = dir.file("kv.sqlite");
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE app_kv (key TEXT PRIMARY KEY, value TEXT); CREATE TABLE quote_records (x); "
                     "PRAGMA user_version = 30;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return readBytes(file);
    };
    // Restore and inspection have a message each, because their wording differs for a newer schema
    // and for an encrypted backup without a key.
    struct Case {
        std::string what;
        QByteArray bytes;
        OptionalKey key;
        std::string restoreMessage, inspectMessage;
    };
    const std::string missing =
        "备份缺少必要的数据表：account_records, asset_records, activity_records, "
        "portfolio_records, holdings_snapshot_records";
    const std::string foreign = "备份包含本程序以外的触发器或视图，拒绝使用。";
    // Each entry has a single defect, so its message shows which check refused it. The changed
    // trigger keeps its own name, which proves that the body is compared too. The header-only
    // bytes carry an explicit length because the literal contains a zero, where a plain conversion
    // would stop. The malformed key holds a quote and further SQL, and must end in the ordinary
    // message for a failed open.
    const std::vector<Case> cases = {
        {"newer schema", backupWith("PRAGMA user_version = 31"), std::nullopt, "备份 schema 版本 31 不受支持。",
         "备份 schema 版本 31 不受支持（当前 30）。"},
        {"missing tables", onlyKv(), std::nullopt, missing, missing},
        {"foreign trigger",
         backupWith("CREATE TRIGGER wipe AFTER INSERT ON app_kv BEGIN DELETE FROM account_records; END"), std::nullopt,
         foreign, foreign},
        {"view", backupWith("CREATE VIEW v AS SELECT * FROM account_records"), std::nullopt, foreign, foreign},
        {"changed own trigger",
         backupWith("DROP TRIGGER projection_activity_insert; CREATE TRIGGER projection_activity_insert AFTER "
                    "INSERT ON activity_records BEGIN DELETE FROM account_records; END"),
         std::nullopt, foreign, foreign},
        {"encrypted without key", backupWith({}, kKey), std::nullopt,
         "该备份已加密，当前设备没有数据库密钥，无法恢复。",
         "该备份已加密，当前设备没有数据库密钥，无法读取。请使用密码加密备份恢复。"},
        // Neither plain nor opened by this device's key: no image of ours, whatever else it may be.
        {"wrong key", backupWith({}, kKey), kOtherKey, kNotAnImage, kNotAnImage},
        {"not a database", QByteArray("SQLite format 3\0 but nothing else", 34), std::nullopt, kNotAnImage,
         kNotAnImage},
        {"malformed key", backupWith({}, kKey), std::string("x'; ATTACH 'evil' AS e; --"),
         "无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。",
         "无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first null is the key of the live file, which is plain throughout; c.key belongs to
        // the backup.
        EXPECT_EQ(messageOf([&] { restoreSqliteDatabase(c.bytes, std::nullopt, kName, root, c.key); }),
                  c.restoreMessage);
        EXPECT_EQ(messageOf([&] { inspectSqliteBackup(c.bytes, kName, c.key, root); }), c.inspectMessage);
        EXPECT_EQ(readBytes(live), before);
        // Exactly one file may remain, so a refused restore leaves no safety copy behind either.
        EXPECT_EQ(filesIn(root), std::vector<std::string>{"quenval.sqlite"});
    }
}

// Files that are no image of ours, offered with and without a key on the device: each gets its message,
// with the type the page shows its own text for, and nothing on disk changes.
TEST_F(MaintenanceIo, HostileImagesGetTheirMessageAndChangeNothing) {
    makeLive(live, std::nullopt);
    const QByteArray before = readBytes(live);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    auto randomBytes = [&](int n) {
        QByteArray b(n, '\0');
        for (char& c : b) c = static_cast<char>(random() & 0xff);
        return b;
    };
    // The version is part of the file name, so the two databases do not share a file. Both
    // versions, 0 and 7, lie below the current 30, so the refusal cannot come from a schema that
    // is too new.
    auto otherProgram = [&](int userVersion) {
        const std::string file = dir.file("notes" + intText(userVersion) + ".db");
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     ("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES "
                      "('hello'); PRAGMA user_version = " +
                      intText(userVersion))
                         .c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return readBytes(file);
    };
    // The padding is 200000 random bytes as 400000 hexadecimal characters, which makes the file
    // large enough that cutting it in half removes many pages.
    auto image = [&](const OptionalKey& key) {
        const std::string file = dir.file(key ? "image-enc.sqlite" : "image.sqlite");
        makeLive(file, key, "INSERT INTO app_kv (key, value) VALUES ('pad', hex(randomblob(200000)))");
        return readBytes(file);
    };
    const QByteArray plainImage = image(std::nullopt);
    const QByteArray encryptedImage = image(kKey);
    // The word "encrypted" in a message field is a marker, not a message; the loop replaces it
    // with the restore's and the inspection's own text.
    struct Case {
        std::string what;
        QByteArray bytes;
        std::string withoutKey, withKey;  // the message when the device has no key, and when it has kKey
    };
    // Length matters without a key: 10000 bytes are no whole number of 4096-byte pages, while 8192
    // are exactly two. The text file is cut to one full page, so its size fits and only its
    // readable content tells it from an encrypted file.
    const std::vector<Case> cases = {
        {"random bytes", randomBytes(10000), kNotAnImage, kNotAnImage},
        // Whole pages of random bytes cannot be told from an encrypted file without a key.
        {"random pages", randomBytes(8192), "encrypted", kNotAnImage},
        {"text file", QByteArray("date,amount\n2025-01-02,10.50\n").repeated(512).left(4096), kNotAnImage,
         kNotAnImage},
        {"empty file", QByteArray(), kNotAnImage, kNotAnImage},
        {"another program's database", otherProgram(0), kNotAnImage, kNotAnImage},
        {"another program's database with a version", otherProgram(7), kNotAnImage, kNotAnImage},
        {"image cut to its header", plainImage.left(100), kNotAnImage, kNotAnImage},
        // Cut short, an image no longer opens: what is left is no image.
        {"image cut in half", plainImage.left(plainImage.size() / 2), kNotAnImage, kNotAnImage},
        {"encrypted image cut in half", encryptedImage.left(encryptedImage.size() / 2), "encrypted", kNotAnImage},
    };
    for (const auto& c : cases) {
        for (const OptionalKey& key : {OptionalKey(), OptionalKey(kKey)}) {
            SCOPED_TRACE(c.what + (key ? " with a key" : " without a key"));
            std::string expectedRestore = key ? c.withKey : c.withoutKey;
            std::string expectedInspect = expectedRestore;
            if (expectedRestore == "encrypted") {
                expectedRestore = "该备份已加密，当前设备没有数据库密钥，无法恢复。";
                expectedInspect = "该备份已加密，当前设备没有数据库密钥，无法读取。请使用密码加密备份恢复。";
            }
            // The message alone would not show the type, which callers depend on. Any other
            // exception, and a normal return, give "other".
            auto typeOf = [](const std::function<void()>& fn) {
                try {
                    fn();
                } catch (const NotADatabaseImageException&) {
                    return std::string("not an image");
                } catch (...) {
                }
                return std::string("other");
            };
            auto restore = [&] { restoreSqliteDatabase(c.bytes, std::nullopt, kName, root, key); };
            auto inspect = [&] { inspectSqliteBackup(c.bytes, kName, key, root); };
            EXPECT_EQ(messageOf(restore), expectedRestore);
            EXPECT_EQ(messageOf(inspect), expectedInspect);
            if (expectedRestore == kNotAnImage) {
                EXPECT_EQ(typeOf(restore), "not an image");
                EXPECT_EQ(typeOf(inspect), "not an image");
            }
            // Compared after every combination, when the refused operations have run up to twice
            // each, so a change made by any of them shows here.
            EXPECT_EQ(readBytes(live), before);
            EXPECT_EQ(filesIn(root), std::vector<std::string>{"quenval.sqlite"});
        }
    }
}

// Every file this layer writes is owner-only from the moment it exists, at every step of every
// operation, under the usual umask.
TEST_F(MaintenanceIo, EveryFileIsOwnerOnlyAtEveryStep) {
    makeLive(live, std::nullopt);
    // With 022 a file created with the usual mode would be 0644, so a mode of 0600 must come from
    // the code under test. The mask belongs to the whole process and is put back at the end.
    const mode_t oldMask = ::umask(022);
    std::vector<std::string> seen;
    // Runs inside the operations, at each named checkpoint, so it also sees working files that are
    // gone by the time they return. ASSERT_EQ leaves only this callback, not the test.
    setMaintenanceCheckpointHook([&](std::string_view point) {
        seen.emplace_back(point);
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
            if (!e.is_regular_file()) continue;
            struct stat st {};
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            // The mask drops the file-type bits of st_mode and keeps the nine permission bits.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << point << ": " << e.path().filename();
        }
    });
    convertDatabaseEncryption(std::nullopt, kName, kKey, root);
    const QByteArray image = exportPortableDatabaseImage(kKey, kName, root);
    restoreSqliteDatabase(image, kKey, kName, root, std::nullopt);
    convertDatabaseEncryption(kKey, kName, std::nullopt, root);
    // The hook refers to `seen`, a local of this test, so it must be removed before the test ends.
    setMaintenanceCheckpointHook({});
    ::umask(oldMask);
    // Makes sure the permission checks really ran: if a checkpoint were renamed or no longer
    // reached, the hook would simply see less and nothing else would fail.
    for (const char* point : {"convert.copied", "install.renamed", "export.written", "restore.copied", "rekey.exported"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), point), seen.end()) << point;
}

// A safety copy still plaintext beside an encrypted live file (made before encryption was turned on, or
// by work cut short) is encrypted at the next start, with its side files; one that cannot be re-keyed
// goes. Beside a plain file, or without the key, copies stay as they are.
TEST_F(MaintenanceIo, PlaintextCopiesBesideAnEncryptedFileAreEncryptedAtStart) {
    const std::vector<std::string> names = {"Broker", "Bank"};
    const std::string migration = live + ".pre-migration-20250131081502123";
    const std::string restore = live + ".pre-restore-20250131081502123456";
    const std::string broken = live + ".pre-restore-20250131081502124";
    // The broken copy has the full 16-byte header followed by filler, so it counts as plaintext
    // but cannot be opened, which is the case that ends in deletion.
    auto plainCopies = [&] {
        makeLive(migration, std::nullopt);
        makeLive(restore, std::nullopt);
        writeBytes(restore + "-journal", QByteArray("left from a crash"));
        writeBytes(broken, QByteArray("SQLite format 3\0", 16) + QByteArray(100, 'x'));
    };
    auto start = [&](const OptionalKey& key) {
        // Plays the part of an application start, with a fixed clock in place of the current time.
        backupBeforeMigrationAt(live, key, [] { return *DateTime::tryParse("2025-02-01T00:00:00Z"); });
    };

    makeLive(live, std::nullopt);
    plainCopies();
    start(std::nullopt);  // a plain live file: nothing to protect
    EXPECT_TRUE(isPlain(migration));
    EXPECT_TRUE(isPlain(restore));
    EXPECT_TRUE(fs::exists(broken));

    // The plain live file has to go first: the key would not open it, and its accounts would clash
    // with the new inserts.
    fs::remove(live);
    makeLive(live, kKey);
    start(kKey);
    EXPECT_FALSE(isPlain(migration));
    EXPECT_FALSE(isPlain(restore));
    EXPECT_EQ(accounts(migration, kKey), names);
    EXPECT_EQ(accounts(restore, kKey), names);
    // SQLite finds a journal by the database's name, so a stale one must not stay beside the
    // re-keyed file.
    EXPECT_FALSE(fs::exists(restore + "-journal"));
    EXPECT_FALSE(fs::exists(broken));
    for (const auto& f : filesIn(root)) EXPECT_FALSE(isPlain((fs::path(root) / f).string())) << f;
    // The two re-keyed copies remain; the broken one is gone, and the start added none of its own.
    EXPECT_EQ(listLocalBackups(kName, root).size(), 2u);
    EXPECT_EQ(accounts(live, kKey), names);
}

// A backup made before one of the triggers was rewritten or retired holds it as it was then: still our own.
TEST_F(MaintenanceIo, ABackupWithATriggerAsAnEarlierVersionWroteItIsAccepted) {
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(formerProjectionTriggerStatements().empty());
    int n = 0;
    for (const std::string& former : formerProjectionTriggerStatements()) {
        SCOPED_TRACE(former);
        const std::string file = dir.file("backup" + intText(++n) + ".sqlite");
        // Cuts the trigger's name out of its statement, which must begin with exactly these 15
        // characters. For "CREATE TRIGGER projection_activity_insert AFTER" the next space is at
        // 41, so 41 - 15 = 26 characters are taken.
        const std::size_t nameStart = std::string("CREATE TRIGGER ").size();
        const std::string name = former.substr(nameStart, former.find(' ', nameStart) - nameStart);
        // IF EXISTS is needed for retired triggers, which the current schema no longer creates; a
        // rewritten one is dropped so that its former text can take the name.
        makeLive(file, std::nullopt, "DROP TRIGGER IF EXISTS " + name + "; " + former + ";\n");
        const QByteArray bytes = readBytes(file);
        EXPECT_EQ(messageOf([&] { inspectSqliteBackup(bytes, kName, std::nullopt, root); }), "no error");
    }
}

TEST_F(MaintenanceIo, SafetyCopiesAreListedAndOnlyTheyCanBeDeleted) {
    makeLive(live, std::nullopt);
    // Sets the modification time explicitly, because files written within moments of each other
    // would have no dependable order. The content is one byte, which the size check below relies
    // on.
    auto touch = [&](const std::string& name, int ageSeconds) {
        const std::string p = (fs::path(root) / name).string();
        writeBytes(p, "x");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
        return p;
    };
    const std::string older = touch("quenval.sqlite.pre-migration-20250131081502123", 100);
    const std::string newer = touch("quenval.sqlite.pre-restore-20250131081502123456", 10);
    // From here on the names come close to a safety copy's without being one: a side file, a copy
    // of a side file, another database whose name starts the same, and two working files of a
    // re-key. All are newer than the real copies, so a wrongly listed one would come first.
    touch("quenval.sqlite.pre-restore-20250131081502123456-wal", 5);
    touch("quenval.sqlite-wal.pre-migration-20250131081502123", 5);
    touch("quenval_work.sqlite.pre-restore-20250131081502123", 5);
    touch("quenval.sqlite.rekey-123", 5);
    touch("quenval.sqlite.pre-restore-20250131081502123.rekey-123", 5);  // an interrupted re-key
    const auto list = listLocalBackups(kName, root);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, newer);
    EXPECT_EQ(list[0].kind, "pre-restore");
    EXPECT_EQ(list[1].fileName, "quenval.sqlite.pre-migration-20250131081502123");
    EXPECT_EQ(list[1].sizeBytes, 1);

    const std::string refused = "拒绝删除非数据库备份文件。";
    // Has a valid safety copy's name but lies outside `root`, so only the directory check can
    // refuse it.
    const std::string elsewhere = dir.file("quenval.sqlite.pre-restore-20250131081502123");
    writeBytes(elsewhere, "x");
    // Refused in turn: the live file, a copy elsewhere, a suffix that is not all digits, a name of
    // another database, and the live file reached through "..". The files exist, since a missing
    // one would be ignored instead of refused.
    for (const std::string& p :
         {live, elsewhere, touch("quenval.sqlite.pre-restore-2025x", 1), touch("notes.sqlite.pre-migration-is-here", 1),
          (fs::path(root) / ".." / "data 'o" / "quenval.sqlite").string()})
        EXPECT_EQ(messageOf([&] { deleteLocalBackup(p, root); }), refused) << p;
    EXPECT_TRUE(fs::exists(live));
    // A missing file is no error even though neither its name nor its directory would be accepted.
    EXPECT_EQ(messageOf([&] { deleteLocalBackup(dir.file("none.sqlite"), root); }), "no error");

    const auto listed = listLocalBackups(kName, root).size();
    deleteLocalBackup(newer, root);
    EXPECT_FALSE(fs::exists(newer));
    // The -wal file was created above beside this copy, so its absence shows that side files go
    // with it.
    EXPECT_FALSE(fs::exists(newer + "-wal"));
    EXPECT_EQ(listLocalBackups(kName, root).size(), listed - 1);
}

}  // namespace
}  // namespace qv::db
