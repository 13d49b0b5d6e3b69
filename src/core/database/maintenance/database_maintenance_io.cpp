#include "core/database/maintenance/database_maintenance_io.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/maintenance/maintenance_checkpoints.h"
#include "core/database/maintenance/safety_copies.h"
#include "core/database/projection_triggers.h"
#include "core/files/owner_only_files.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace qv::db {

namespace fs = std::filesystem;

namespace {

constexpr int kCurrentVersion = AppDatabase::schemaVersion;

const char* const kCannotOpen = "无法打开数据库文件：文件不是有效的 SQLite 数据库，或数据库密钥不匹配。";
const char* const kIntegrity = "数据库完整性校验失败。";
const char* const kForeignKeys = "数据库外键校验失败。";
const char* const kRekeyFailed = "数据库加密转换失败，未修改当前数据库。";
const char* const kNotCipher = "备份不是有效的加密数据库。";
const char* const kRestoreNoKey = "该备份已加密，当前设备没有数据库密钥，无法恢复。";
const char* const kInspectNoKey = "该备份已加密，当前设备没有数据库密钥，无法读取。请使用密码加密备份恢复。";
const char* const kMissingTables = "备份缺少必要的数据表：";
const char* const kNotABackup = "拒绝删除非数据库备份文件。";
const char* const kForeignSchema = "备份包含本程序以外的触发器或视图，拒绝使用。";

const char* const kRequiredTables[] = {
    "app_kv",        "account_records",          "asset_records", "activity_records", "portfolio_records",
    "quote_records", "holdings_snapshot_records"};
const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"};

std::string microsNow() {
    using namespace std::chrono;
    return intText(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// UTC time digits: date, time and milliseconds, and microseconds when there are any.
std::string stampNow() {
    std::string out;
    for (char c : systemClock().nowUtc().toIso8601String())
        if (c >= '0' && c <= '9') out += c;
    return out;
}

void deleteQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    for (const char* side : kSideSuffixes) fs::remove(path + side, ec);
}

// Replaces `to` by `from` in one step, after the stale side files of `to` are gone: a journal or log of
// the old file must never be applied to the new one.
void replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    for (const char* side : kSideSuffixes) fs::remove(to + side, ec);
    fs::rename(from, to);
    // The rename itself must reach the disk before anything relies on it.
    syncDirectory(fs::path(to).parent_path().string());
}

void requireKeyForm(const OptionalKey& key) {
    // A key reaches SQL only as a bound value, and only in its checked form.
    if (key && !key->empty() && !isValidDatabaseKey(*key)) throw DatabaseMaintenanceException(kCannotOpen);
}

// A key bound to ATTACH: SQLCipher's raw-key form, or empty for a plain file.
std::string keyClause(const OptionalKey& key) {
    if (!key || key->empty()) return {};
    return "x'" + *key + "'";
}

// One connection of the maintenance layer. Files handed in from outside are opened defensively: the
// schema cannot call functions with side effects, and the schema tables cannot be written directly.
class Conn {
public:
    Conn(const std::string& path, const OptionalKey& key) {
        requireKeyForm(key);
        // A constructor that throws runs no destructor: every failure closes the handle itself.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            throw DatabaseMaintenanceException(kCannotOpen);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        try {
            if (key) {
                // A checked 64-hexadecimal key (or empty): the statement text is always well formed.
                exec("PRAGMA key = \"" + keyClause(key) + "\"");
                exec("PRAGMA temp_store = MEMORY");
            }
            exec("PRAGMA trusted_schema = OFF");
            rows("SELECT count(*) FROM sqlite_master");
        } catch (...) {
            sqlite3_close_v2(db_);
            try {
                throw;
            } catch (const SqliteException&) {
                throw DatabaseMaintenanceException(kCannotOpen);
            }
        }
    }
    ~Conn() { sqlite3_close_v2(db_); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    void exec(const std::string& sql, const std::vector<std::string>& binds = {}) { rows(sql, binds); }

    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& binds = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) fail();
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize{st};
        for (std::size_t i = 0; i < binds.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()),
                              SQLITE_STATIC);
        std::vector<std::vector<std::string>> out;
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail();
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row.emplace_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "");
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    void rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    int userVersion() { return std::stoi(rows("PRAGMA user_version").at(0).at(0)); }

private:
    [[noreturn]] void fail() {
        throw SqliteException(sqlite3_errcode(db_), sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
};

void checkIntegrity(Conn& c) {
    const auto integrity = c.rows("PRAGMA integrity_check");
    if (integrity.empty() || integrity.front().empty() || integrity.front().front() != "ok")
        throw DatabaseMaintenanceException(kIntegrity);
    if (!c.rows("PRAGMA foreign_key_check").empty()) throw DatabaseMaintenanceException(kForeignKeys);
}

void verifyDatabase(Conn& c, bool encrypted) {
    if (encrypted && c.rows("PRAGMA cipher_version").empty()) throw DatabaseMaintenanceException(kNotCipher);
    checkIntegrity(c);
}

void verifyFile(const std::string& path, const OptionalKey& key) {
    Conn c(path, key);
    checkIntegrity(c);
}

// The CREATE TRIGGER statements of our own trigger script, by name, as SQLite stores them.
const std::map<std::string, std::string>& ownTriggers() {
    static const std::map<std::string, std::string> triggers = [] {
        std::map<std::string, std::string> out;
        const std::string& script = projectionTriggerScript();
        std::string current;
        for (char ch : script) {
            current += ch;
            if (ch != ';' || !sqlite3_complete(current.c_str())) continue;
            std::size_t b = current.find_first_not_of(" \t\r\n");
            std::string stmt = b == std::string::npos ? "" : current.substr(b);
            current.clear();
            if (stmt.rfind("CREATE TRIGGER ", 0) != 0) continue;
            stmt.pop_back();  // the ';', which SQLite does not keep
            const std::size_t nameStart = std::string("CREATE TRIGGER ").size();
            std::string name = stmt.substr(nameStart, stmt.find_first_of(" \n", nameStart) - nameStart);
            if (name.rfind("IF NOT EXISTS", 0) == 0) continue;
            out.emplace(std::move(name), std::move(stmt));
        }
        return out;
    }();
    return triggers;
}

// Whether the statement is the form an earlier version gave one of our triggers.
bool formerOwnTrigger(const std::string& sql) {
    const auto& former = formerProjectionTriggerStatements();
    return std::find(former.begin(), former.end(), sql) != former.end();
}

// A backup may hold only the program's own triggers and no views: anything else would run its own SQL on
// every later write.
void refuseForeignSchema(Conn& c) {
    const auto& own = ownTriggers();
    for (const auto& row : c.rows("SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view')")) {
        if (row[0] != "trigger") throw DatabaseMaintenanceException(kForeignSchema);
        const auto it = own.find(row[1]);
        if ((it == own.end() || it->second != row[2]) && !formerOwnTrigger(row[2]))
            throw DatabaseMaintenanceException(kForeignSchema);
    }
}

std::vector<std::string> missingTables(Conn& c) {
    std::set<std::string> present;
    for (const auto& row : c.rows("SELECT name FROM sqlite_master WHERE type = 'table'")) present.insert(row[0]);
    std::vector<std::string> missing;
    for (const char* t : kRequiredTables)
        if (!present.count(t)) missing.emplace_back(t);
    return missing;
}

void requireTables(Conn& c) {
    std::string missing;
    for (const std::string& t : missingTables(c)) {
        if (!missing.empty()) missing += ", ";
        missing += t;
    }
    if (!missing.empty()) throw DatabaseMaintenanceException(kMissingTables + missing);
}

// Copies the database at `source` into `target` (by default beside the source, then put in its place)
// under another key.
void rekeyFile(const std::string& source, const OptionalKey& sourceKey, const OptionalKey& targetKey,
               const std::optional<std::string>& targetPath = std::nullopt) {
    requireKeyForm(targetKey);
    const std::string target = targetPath ? *targetPath : source + ".rekey-" + microsNow();
    deleteQuietly(target);
    try {
        // Made empty and owner-only here: the attach does not create files, and the copy is private.
        makeOwnerOnlyFile(target);
        {
            Conn c(source, sourceKey);
            const int version = c.userVersion();
            try {
                c.exec("ATTACH DATABASE ? AS target KEY ?", {target, keyClause(targetKey)});
                // One transaction: one sync of the new file instead of one per copied table.
                c.exec("BEGIN");
                try {
                    c.exec("SELECT sqlcipher_export('target')");
                    maintenanceCheckpoint("rekey.exported");
                    c.exec("PRAGMA target.user_version = " + intText(version));
                    c.exec("COMMIT");
                } catch (...) {
                    c.rollback();
                    throw;
                }
                c.exec("DETACH DATABASE target");
            } catch (const SqliteException&) {
                throw DatabaseMaintenanceException(kRekeyFailed);
            }
        }
        if (!targetPath) replaceFile(target, source);
    } catch (...) {
        deleteQuietly(target);
        throw;
    }
}

std::string tmpDirectory(const std::string& root) {
    const std::string dir = (fs::path(root) / "tmp").string();
    createOwnerOnlyDirectories(dir);
    return dir;
}

std::string writeTemp(const QByteArray& bytes, const std::string& root, const std::string& name,
                      const std::string& purpose) {
    const std::string path =
        (fs::path(tmpDirectory(root)) / (name + "-" + purpose + "-" + microsNow() + ".sqlite")).string();
    // A restore renames this file over the live one: its bytes are on the disk before that can happen.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path);
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        deleteQuietly(path);
        throw std::system_error(error, std::generic_category(), "write " + path);
    }
    return path;
}

// Whether bytes without the plain header can be an encrypted database: an encrypted file is whole pages
// (at least 512 bytes each) and begins with a random salt, where a text file has characters.
bool mayBeEncryptedImage(const QByteArray& bytes) {
    if (bytes.size() < 512 || bytes.size() % 512 != 0) return false;
    for (int i = 0; i < 16; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c > 0x7e || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return true;
    }
    return false;
}

// The steps around replacing the live file.
class Workspace {
public:
    explicit Workspace(std::string livePath) : live_(std::move(livePath)) {}

    // Removes what an earlier, interrupted operation may have left beside the live file.
    void prepare() const { removeInterruptedCopies(live_); }

    // The pre-restore safety copy, made of `source` (by default the live file) when it exists.
    std::string backup(const std::string& source) const {
        const std::string copy = live_ + ".pre-restore-" + stampNow();
        std::error_code ec;
        if (fs::exists(source, ec)) writeSafetyCopy(source, copy);
        return copy;
    }
    std::string backupLive() const { return backup(live_); }

    void install(const std::string& prepared) const { replaceFile(prepared, live_); }

    void rollback(const std::string& copy) const {
        std::error_code ec;
        if (!fs::exists(copy, ec)) {
            deleteQuietly(live_);
            return;
        }
        // Back through a temporary name, so that the live path always holds a whole file.
        const std::string back = live_ + ".rollback-" + microsNow();
        try {
            copyOwnerOnlyFileAtomically(copy, back);
            replaceFile(back, live_);
        } catch (...) {
            deleteQuietly(back);
            throw;
        }
        for (const char* side : kSideSuffixes)
            if (fs::exists(copy + side, ec)) copyOwnerOnlyFileAtomically(copy + side, live_ + side);
    }

private:
    std::string live_;
};

// Installs a verified file as the live one, verifies it in place and rolls back to `copy` on failure.
void installVerified(const Workspace& ws, const std::string& prepared, const std::string& live,
                     const OptionalKey& key, const std::string& copy) {
    try {
        ws.install(prepared);
        maintenanceCheckpoint("install.renamed");
        verifyFile(live, key);
    } catch (...) {
        const auto error = std::current_exception();
        deleteQuietly(prepared);
        ws.rollback(copy);  // its own failure replaces the error
        std::rethrow_exception(error);
    }
    maintenanceCheckpoint("install.verified");
}

// Opens backup bytes written to `temp`: verifies them and gives their schema version.
// A file that SQLite does not open (or not with this key), or one that has nothing of the program's schema
// (no version, none of its tables), is no image of ours. A version beyond ours with our tables is a newer
// program's image, and some missing tables a damaged one: those keep their own messages.
int openBackup(const std::string& temp, const OptionalKey& key, bool encrypted,
               const std::function<std::string(int)>& versionMessage) {
    requireKeyForm(key);
    std::unique_ptr<Conn> opened;
    try {
        opened = std::make_unique<Conn>(temp, key);
    } catch (const DatabaseMaintenanceException&) {
        throw NotADatabaseImageException();
    }
    Conn& c = *opened;
    verifyDatabase(c, encrypted);
    const int version = c.userVersion();
    if (version < 1 || missingTables(c).size() == std::size(kRequiredTables)) throw NotADatabaseImageException();
    if (version > kCurrentVersion) throw DatabaseMaintenanceException(versionMessage(version));
    requireTables(c);
    refuseForeignSchema(c);
    return version;
}

bool sameKey(const OptionalKey& a, const OptionalKey& b) {
    const bool aNone = !a || a->empty();
    const bool bNone = !b || b->empty();
    return aNone == bNone && (aNone || *a == *b);
}

bool isSafetyCopyName(const std::string& fileName) {
    for (const std::string kind : {".sqlite.pre-restore-", ".sqlite.pre-migration-"}) {
        const auto at = fileName.find(kind);
        if (at == std::string::npos || at == 0) continue;
        const std::string digits = fileName.substr(at + kind.size());
        if (digits.size() != 17 && digits.size() != 20) continue;
        if (digits.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
}

MaintenanceCheckpointHook& checkpointHook() {
    static MaintenanceCheckpointHook hook;
    return hook;
}

}  // namespace

void setMaintenanceCheckpointHook(MaintenanceCheckpointHook hook) {
    checkpointHook() = std::move(hook);
}

void maintenanceCheckpoint(std::string_view name) {
    if (const auto& hook = checkpointHook()) hook(name);
}

std::string databaseDirectory() {
    return fs::path(defaultDatabasePath("quenval")).parent_path().string();
}

std::string databasePath(const std::string& name, const OptionalRoot& root) {
    return (fs::path(root ? *root : databaseDirectory()) / (name + ".sqlite")).string();
}

bool looksLikeSqlite(const QByteArray& bytes) {
    return bytes.size() >= 8 && bytes.left(8) == QByteArray("SQLite f");
}

std::vector<DatabaseBackupInfo> listLocalBackups(const std::string& name, const OptionalRoot& root) {
    std::vector<DatabaseBackupInfo> out;
    const fs::path dir = fs::path(databasePath(name, root)).parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    const std::string prefix = name + ".sqlite.";
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::string file = e.path().filename().string();
        if (file.rfind(prefix, 0) != 0) continue;
        const std::string rest = file.substr(prefix.size());
        // Only whole copies: never a side file, nor one still being written or re-keyed.
        if (!isSafetyCopyName(file)) continue;
        std::string kind;
        if (rest.rfind("pre-restore-", 0) == 0)
            kind = "pre-restore";
        else if (rest.rfind("pre-migration-", 0) == 0)
            kind = "pre-migration";
        else
            continue;
        DatabaseBackupInfo info;
        info.path = e.path().string();
        info.fileName = file;
        info.sizeBytes = static_cast<std::int64_t>(e.file_size(ec));
        const auto modified = e.last_write_time(ec);
        const auto sys = fs::file_time_type::clock::to_sys(modified);
        info.modified = DateTime::fromMicrosecondsSinceEpoch(
            std::chrono::duration_cast<std::chrono::microseconds>(sys.time_since_epoch()).count(), true);
        info.kind = kind;
        out.push_back(std::move(info));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return out;
}

void deleteLocalBackup(const std::string& path, const OptionalRoot& root) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::exists(fs::symlink_status(p, ec))) return;
    // Only a regular file named as a safety copy, directly in the database directory.
    const fs::path dir = fs::weakly_canonical(fs::path(root ? *root : databaseDirectory()), ec);
    const fs::path parent = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
    if (fs::is_symlink(p, ec) || !fs::is_regular_file(p, ec) || parent != dir ||
        !isSafetyCopyName(p.filename().string()))
        throw DatabaseMaintenanceException(kNotABackup);
    deleteQuietly(path);
}

void convertDatabaseEncryption(const OptionalKey& currentKey, const std::string& name, const OptionalKey& newKey,
                               const std::string& root) {
    const std::string live = databasePath(name, root);
    const Workspace ws(live);
    ws.prepare();
    maintenanceCheckpoint("convert.prepared");
    const std::string target = live + ".rekey-" + microsNow();
    std::string copy;
    try {
        rekeyFile(live, currentKey, newKey, target);
        maintenanceCheckpoint("convert.rekeyed");
        verifyFile(target, newKey);
        maintenanceCheckpoint("convert.verified");
        // The copy is of the verified new file, under the key the live file is about to have: turning
        // encryption on never puts a plaintext copy beside the encrypted database, and turning it off
        // leaves no copy that only the key can read.
        copy = ws.backup(target);
        maintenanceCheckpoint("convert.copied");
    } catch (...) {
        deleteQuietly(target);
        throw;
    }
    installVerified(ws, target, live, newKey, copy);
    deleteQuietly(target);
    // Copies made while the file was plain must not outlive its encryption either.
    if (newKey && !newKey->empty()) secureSafetyCopies(live, *newKey);
    maintenanceCheckpoint("convert.done");
}

std::string restoreSqliteDatabase(const QByteArray& bytes, const OptionalKey& currentKey, const std::string& name,
                                  const std::string& root, const OptionalKey& backupKey) {
    const std::string live = databasePath(name, root);
    const Workspace ws(live);
    const bool encrypted = !looksLikeSqlite(bytes);
    OptionalKey openKey;
    if (encrypted) {
        openKey = backupKey ? backupKey : currentKey;
        if (!openKey && !mayBeEncryptedImage(bytes)) throw NotADatabaseImageException();
        if (!openKey) throw DatabaseMaintenanceException(kRestoreNoKey);
    }
    const std::string temp = writeTemp(bytes, root, name, "restore");
    try {
        openBackup(temp, openKey, encrypted,
                   [](int v) { return "备份 schema 版本 " + intText(v) + " 不受支持。"; });
        // Only an accepted image touches anything beside the live file.
        ws.prepare();
        if (!sameKey(openKey, currentKey)) rekeyFile(temp, openKey, currentKey);
        verifyFile(temp, currentKey);
        maintenanceCheckpoint("restore.verified");
        const std::string copy = ws.backupLive();
        maintenanceCheckpoint("restore.copied");
        installVerified(ws, temp, live, currentKey, copy);
        deleteQuietly(temp);
        return copy;
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
}

SqliteBackupPreview inspectSqliteBackup(const QByteArray& bytes, const std::string& name, const OptionalKey& key,
                                        const OptionalRoot& root) {
    const bool encrypted = !looksLikeSqlite(bytes);
    if (encrypted && !key && !mayBeEncryptedImage(bytes)) throw NotADatabaseImageException();
    if (encrypted && !key) throw DatabaseMaintenanceException(kInspectNoKey);
    const std::string temp = writeTemp(bytes, root ? *root : databaseDirectory(), name, "inspect");
    try {
        SqliteBackupPreview preview;
        preview.userVersion = openBackup(temp, encrypted ? key : std::nullopt, encrypted, [](int v) {
            return "备份 schema 版本 " + intText(v) + " 不受支持（当前 " + intText(kCurrentVersion) +
                   "）。";
        });
        preview.sizeBytes = bytes.size();
        deleteQuietly(temp);
        return preview;
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
}

QByteArray exportPortableDatabaseImage(const OptionalKey& currentKey, const std::string& name,
                                       const std::string& root) {
    const std::string live = databasePath(name, root);
    const std::string image = live + ".portable-" + microsNow();
    deleteQuietly(image);
    try {
        // Empty and owner-only before SQLite writes into it: VACUUM INTO would create it world-readable.
        makeOwnerOnlyFile(image);
        {
            Conn c(live, currentKey);
            // From an encrypted source SQLCipher writes the image under the same key; it is re-keyed below.
            c.exec("VACUUM INTO ?", {image});
        }
        maintenanceCheckpoint("export.written");
        if (currentKey && !currentKey->empty()) rekeyFile(image, currentKey, std::nullopt);
        verifyFile(image, std::nullopt);
        std::ifstream in(image, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        deleteQuietly(image);
        return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    } catch (...) {
        deleteQuietly(image);
        throw;
    }
}

void secureSafetyCopies(const std::string& livePath, const std::string& key) {
    if (key.empty() || databaseFileStateAt(livePath) != DatabaseFileState::encrypted) return;
    const fs::path live(livePath);
    const std::string base = live.filename().string() + ".";
    std::error_code ec;
    std::vector<std::string> plain;
    for (const auto& e : fs::directory_iterator(live.parent_path(), ec)) {
        const std::string file = e.path().filename().string();
        if (file.rfind(base, 0) != 0 || !isSafetyCopyName(file) || !e.is_regular_file(ec)) continue;
        if (databaseFileStateAt(e.path().string()) == DatabaseFileState::plaintext) plain.push_back(e.path().string());
    }
    for (const std::string& copy : plain) {
        try {
            // In place, through a temporary name; the copy's own log is applied and then goes with it.
            rekeyFile(copy, std::nullopt, key);
            maintenanceCheckpoint("secure.rekeyed");
        } catch (...) {
            // One that cannot be re-keyed (cut short, damaged) is not kept readable beside the encrypted file.
            deleteQuietly(copy);
        }
    }
}

}  // namespace qv::db
