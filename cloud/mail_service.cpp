/*
 * Turns the mail files dropped into each user's Maildir into rows of an SQLite index and answers
 * requests from those rows as JSON. Most requests first run take, which parses the headers of
 * newly delivered files, records them, moves or deletes each file and then lets enforceRetention
 * trim the mailbox. The free functions at the top clean and parse header bytes, so the rows hold
 * text that JSON can carry. The index and the directories must agree: rows store bare file names,
 * and the directory comes from the mailbox's current local part. One mutex serialises the
 * requests, and a missing database stands for a service that is switched off.
 */
#include "mail_service.h"

#include "cloud_crypto.h"
#include "cloud_json.h"
#include "cloud_text.h"
#include "sqlite_statement.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <climits>
#include <map>
#include <mutex>
#include <sstream>

namespace qv::cloud {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The primary key on user_id allows one mailbox per user. AUTOINCREMENT keeps seq from being
// reused after deletions, which the list cursor relies on. UNIQUE (user_id, maildir_name) is what
// lets take skip a file it has already indexed. The intake table counts apart from mails, so
// trimming a mail does not give back a place in the day's quota.
constexpr const char* kMailSchema = R"sql(
CREATE TABLE IF NOT EXISTS mailboxes (
  user_id TEXT PRIMARY KEY, id TEXT NOT NULL UNIQUE, local_part TEXT NOT NULL UNIQUE, enabled INTEGER NOT NULL,
  created_at INTEGER NOT NULL, trimmed_read INTEGER NOT NULL DEFAULT 0, trimmed_unread INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mails (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, user_id TEXT NOT NULL, maildir_name TEXT NOT NULL,
  file_name TEXT, received_at INTEGER NOT NULL, sent_at INTEGER, from_addr TEXT NOT NULL, from_name TEXT,
  subject TEXT, to_addr TEXT, envelope_from TEXT, size INTEGER NOT NULL, raw_state TEXT NOT NULL,
  read_at INTEGER, activity_id TEXT, UNIQUE (user_id, maildir_name));
CREATE TABLE IF NOT EXISTS intake (user_id TEXT NOT NULL, day INTEGER NOT NULL, taken INTEGER NOT NULL,
  PRIMARY KEY (user_id, day));
CREATE INDEX IF NOT EXISTS mails_user ON mails (user_id, read_at, received_at);
)sql";

// readMailHeader looks at no more than this much of a mail, so a header that never ends costs a
// bounded amount of work; fields beyond it are not seen.
constexpr std::size_t kHeaderScanBytes = 64 * 1024;
constexpr std::size_t kFieldLimit = 998;

// Names a mail server gives in a Maildir; anything else (dot files, odd bytes) is left alone.
bool isMaildirName(const std::string& name) {
    // Since a slash is not in the accepted set and a leading dot is refused, an accepted name is a
    // single entry of its directory and can be neither a path nor the parent directory. The colon
    // and comma must stay accepted, because take appends ":2," to names that are checked again
    // later.
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return isAsciiAlnum(static_cast<char>(c)) || c == '.' || c == '_' || c == '-' || c == ',' || c == ':' || c == '=';
    });
}

std::string trimmed(std::string_view s) {
    // Text of nothing but blanks has no first character to keep and gives an empty string.
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Header bytes as valid UTF-8 of at most kFieldLimit bytes: mails in other charsets (or cut in the middle of a
// character) must not make the JSON answers fail. Each stray byte becomes U+FFFD.
std::string headerText(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size() && out.size() < kFieldLimit;) {
        // Length of the sequence announced by the lead byte: 0xE2 shifted right by 4 is 0xE, so 3
        // bytes. A continuation byte such as 0x85 matches no pattern and gets 0, which marks it as
        // stray.
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The sequence must fit in the remaining input before its bytes are read below. Lead bytes
        // 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 lie past the last
        // Unicode code point.
        bool ok = len > 0 && i + len <= in.size() && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            // Refuses overlong four-byte forms, and after 0xF4 everything beyond U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
            // Stops instead of writing part of the three-byte replacement: with 996 bytes out, 999
            // would exceed the limit of 998. The check before the append below does the same for
            // whole characters.
            if (out.size() + 3 > kFieldLimit) break;
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so that a valid character right after a broken lead byte
            // is still found.
            ++i;
            continue;
        }
        if (c < 0x20 && c != '\t') {  // control characters have no place in an envelope field
            ++i;
            continue;
        }
        if (out.size() + len > kFieldLimit) break;
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

std::optional<std::string> nonEmpty(const std::string& s) {
    // Cleaning comes before the test, so a field made up only of control characters also counts as
    // absent.
    std::string text = headerText(s);
    if (text.empty()) return std::nullopt;
    return text;
}

std::string lower(std::string s) {
    for (char& c : s) c = asciiLower(c);
    return s;
}

// "Name <addr>", "addr (Name)" or a bare address.
void readFrom(const std::string& value, MailHeaderFields& out) {
    // Searching from the end picks the last angle brackets, so that brackets inside a quoted
    // display name are not taken for the address.
    const auto lt = value.rfind('<');
    const auto gt = value.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
        out.from = trimmed(value.substr(lt + 1, gt - lt - 1));
        std::string name = trimmed(value.substr(0, lt));
        // Needs two characters, so that a lone quote is not taken for both the opening and the
        // closing one.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        out.fromName = nonEmpty(trimmed(name));
        return;
    }
    // Reached only without a usable pair of angle brackets. The text before the first parenthesis
    // is the address and the text up to the last closing one is the name, so nested parentheses
    // stay in the name.
    const auto open = value.find('(');
    const auto close = value.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        out.from = trimmed(value.substr(0, open));
        out.fromName = nonEmpty(trimmed(value.substr(open + 1, close - open - 1)));
        return;
    }
    out.from = trimmed(value);
}

class Db {
public:
    explicit Db(const std::string& path) : db_(openSqlite(path, "mail index")) {
        exec("PRAGMA journal_mode=WAL");
        exec(kMailSchema);
    }
    ~Db() { sqlite3_close(db_); }
    // The destructor closes the connection, so a copy would close the same handle twice.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) { execSqlite(db_, sql, "mail index"); }

    using Query = SqliteStatement;
    Query query(const char* sql) { return Query(db_, sql, "mail index"); }
    // Needed for sqlite3_changes, which take and markRead call straight after their statements.
    sqlite3* handle() { return db_; }

    // Hands back what the work returns, which markRead uses for its count of updated rows.
    template <typename F>
    auto transaction(F&& work) {
        return sqliteTransaction(db_, "mail index", std::forward<F>(work));
    }

private:
    sqlite3* db_ = nullptr;
};

// A snapshot of one mailboxes row. Taking or trimming mails changes the trimmed counters in the
// database but not in a copy already held.
struct Mailbox {
    std::string id;
    std::string localPart;
    bool enabled = true;
    std::int64_t createdAt = 0;
    std::int64_t trimmedRead = 0;
    std::int64_t trimmedUnread = 0;
};

// The storage figure adds up only mails whose raw file is kept; those reduced to their envelope
// count as read or unread but take no storage.
struct Counts {
    std::int64_t unread = 0;
    std::int64_t read = 0;
    std::int64_t storage = 0;
};

// The order is a contract: mailItemJson reads these columns by position, 0 for id up to 11 for
// to_addr, and list reads seq at 12. Add new columns at the end or renumber both.
constexpr const char* kMailColumns =
    "id, from_addr, from_name, subject, received_at, size, read_at, raw_state, activity_id, sent_at, envelope_from, "
    "to_addr, seq";

// Expects a statement that selects kMailColumns and stands on a row. List entries leave out the
// three detail fields.
json mailItemJson(const Db::Query& q, bool detail) {
    json item{{"id", q.text(0)},
              {"from", q.text(1)},
              {"fromName", optionalJson(q.optText(2))},
              {"subject", optionalJson(q.optText(3))},
              {"receivedAt", isoTime(q.integer(4))},
              {"size", q.integer(5)},
              {"readAt", q.optInteger(6) ? json(isoTime(*q.optInteger(6))) : json(nullptr)},
              {"rawState", q.text(7)},
              {"rawStored", q.text(7) == "stored"},
              {"activityId", optionalJson(q.optText(8))}};
    if (detail) {
        // Without a readable Date header, the time of receipt stands in for the sending time.
        item["sentAt"] = isoTime(q.optInteger(9).value_or(q.integer(4)));
        item["envelopeFrom"] = optionalJson(q.optText(10));
        item["to"] = optionalJson(q.optText(11));
    }
    return item;
}

}  // namespace

std::optional<std::int64_t> parseMailDate(const std::string& input) {
    std::string text = trimmed(input);
    // Drops the optional weekday before the comma, and the next line drops a trailing remark such
    // as "(CET)", leaving day, month, year, time and zone as separate words.
    if (const auto comma = text.find(','); comma != std::string::npos) text = text.substr(comma + 1);
    if (const auto paren = text.find('('); paren != std::string::npos) text = text.substr(0, paren);
    std::istringstream in(text);
    in.imbue(std::locale::classic());  // digits only, whatever the global locale groups them with
    int day = 0, year = 0;
    std::string month, time, zone;
    // These four words are required; the zone is read separately, because its absence is no error.
    if (!(in >> day >> month >> year >> time)) return std::nullopt;
    in >> zone;
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    // Compares the start of the word without regard to case, so "Dec", "DEC" and "December" all
    // give 11.
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (lower(month).rfind(kMonths[i], 0) == 0 && month.size() >= 3) mon = i;
    if (mon < 0 || day < 1 || day > 31) return std::nullopt;
    // Two-digit years: 26 becomes 2026 and 99 becomes 1999. A 50 becomes 1950, which the next
    // check refuses because it lies before 1970.
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (year < 1970 || year > 9999) return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    char c1 = 0, c2 = 0;
    std::istringstream t(time);
    t.imbue(std::locale::classic());
    if (!(t >> hh >> c1 >> mm) || c1 != ':') return std::nullopt;
    // Seconds are optional: for "14:45" no further character can be read and ss stays 0, but a
    // second separator must be a colon followed by a number.
    if (t >> c2 && (c2 != ':' || !(t >> ss))) return std::nullopt;
    // A leap second of 60 is let through; timegm carries it into the next minute.
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    // Stays 0, which means UTC, when the zone is missing or a name such as GMT.
    std::int64_t offsetMinutes = 0;
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
        std::all_of(zone.begin() + 1, zone.end(), [](char c) { return isAsciiDigit(c); })) {
        offsetMinutes = std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2));
        if (zone[0] == '-') offsetMinutes = -offsetMinutes;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC, whatever time zone the host has. The sender's offset is then
    // subtracted: 14:45:51 +0100 has an offset of 60 minutes and becomes 13:45:51 UTC.
    const std::time_t utc = timegm(&tm);
    return (static_cast<std::int64_t>(utc) - offsetMinutes * 60) * 1000;
}

// Walks the header line by line and holds one field back until the next one starts, since a folded
// field may go on over several lines.
MailHeaderFields readMailHeader(const std::string& raw) {
    MailHeaderFields out;
    std::string_view rest(raw.data(), std::min(raw.size(), kHeaderScanBytes));
    std::string name, value;
    // Stores the pending field and clears it. The first usable value of a field wins and later
    // repeats are ignored; names are compared in lower case.
    auto finish = [&] {
        if (name.empty()) return;
        const std::string key = lower(name);
        const std::string v = trimmed(value);
        if (key == "from" && out.from.empty()) readFrom(v, out);
        else if (key == "subject" && !out.subject) out.subject = nonEmpty(v);
        else if (key == "to" && !out.to) out.to = nonEmpty(v);
        else if (key == "return-path" && !out.returnPath) {
            // Takes off the angle brackets. The empty path "<>", used for bounce messages, becomes
            // an empty string and so counts as absent.
            std::string path = v;
            if (path.size() >= 2 && path.front() == '<' && path.back() == '>') path = path.substr(1, path.size() - 2);
            out.returnPath = nonEmpty(path);
        } else if (key == "date" && !out.dateMs) out.dateMs = parseMailDate(v);
        name.clear();
        value.clear();
    };
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        // For a last line without a newline eol is npos, and substr then gives all that is left.
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // end of the header
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation line joins the field with one space. The size check stops a field
            // folded over thousands of lines from growing without bound, and an empty name means
            // the line it continues was not a field.
            if (!name.empty() && value.size() < kFieldLimit * 4) value.append(" ").append(trimmed(line));
            continue;
        }
        finish();
        const auto colon = line.find(':');
        // The line is no field. As finish has just cleared the name, its continuation lines are
        // skipped as well.
        if (colon == std::string_view::npos) continue;
        name = trimmed(line.substr(0, colon));
        value = std::string(line.substr(colon + 1));
    }
    // The loop ends without flushing, so the last field is still pending here.
    finish();
    // The other text fields were cleaned through nonEmpty, but readFrom stores the address as it
    // came. It stays a plain string, empty when no sender was found, because from_addr may not be
    // null.
    out.from = headerText(out.from);
    return out;
}

// Each public method except enabled takes the mutex for its whole run. The private helpers expect
// it to be held and must not call a public method, as std::mutex cannot be locked twice by one
// thread.
class MailService::Impl {
public:
    Impl(std::string root, std::string domain, std::function<std::int64_t()> nowMs, MailLimits limits)
        : root_(std::move(root)), domain_(std::move(domain)), now_(std::move(nowMs)), limits_(limits) {
        // An empty root leaves db_ null, the sign of a disabled service that requireEnabled,
        // findMailbox, poll and deleteUser test for.
        if (root_.empty()) return;
        fs::create_directories(root_);
        db_ = std::make_unique<Db>((fs::path(root_) / "mail-index.sqlite").string());
    }

    bool enabled() const { return db_ != nullptr; }

    json mailbox(const std::string& userId) {
        std::lock_guard lock(mutex_);
        auto box = findMailbox(userId);
        if (!box) return {{"mailbox", nullptr}};
        take(userId, *box);
        // Read again, because take may have trimmed mails and raised the counters since the first
        // lookup.
        return {{"mailbox", mailboxJson(userId, *findMailbox(userId))}};
    }

    // Calling this again is harmless to an existing mailbox: it keeps its id and address, and only
    // the waiting mails are taken.
    json create(const std::string& userId) {
        std::lock_guard lock(mutex_);
        requireEnabled();
        auto box = findMailbox(userId);
        if (!box) {
            Mailbox fresh{"mbx_" + randomToken(12), freshLocalPart(), true, now_(), 0, 0};
            // The directories come before the row, so that a failure to create them leaves no
            // mailbox without a place to receive mail.
            makeMaildir(fresh.localPart);
            db_->query("INSERT INTO mailboxes (user_id, id, local_part, enabled, created_at) VALUES (?, ?, ?, 1, ?)")
                .bind(1, userId).bind(2, fresh.id).bind(3, fresh.localPart).bind(4, fresh.createdAt).run();
            box = fresh;
        }
        take(userId, *box);
        return {{"mailbox", mailboxJson(userId, *findMailbox(userId))}};
    }

    json rotate(const std::string& userId) {
        std::lock_guard lock(mutex_);
        requireEnabled();
        auto box = needMailbox(userId);
        take(userId, box);  // what reached the old address is kept
        const std::string fresh = freshLocalPart();
        makeMaildir(fresh);
        // The mails stay in the old Maildir's cur/; move them so that one directory holds the mailbox.
        const fs::path oldCur = maildir(box.localPart) / "cur", newCur = maildir(fresh) / "cur";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(oldCur, ec)) {
            const std::string name = entry.path().filename().string();
            if (isMaildirName(name)) fs::rename(entry.path(), newCur / name, ec);
        }
        // The id, the counters and the rows in mails stay as they are. The rows hold bare file
        // names, so they need no change when the directory does.
        db_->query("UPDATE mailboxes SET local_part = ? WHERE user_id = ?").bind(1, fresh).bind(2, userId).run();
        fs::remove_all(maildir(box.localPart), ec);  // the old address stops receiving
        return {{"mailbox", mailboxJson(userId, *findMailbox(userId))}};
    }

    // Takes the waiting mails under the old state before switching. What arrived while the mailbox
    // was on is kept when it is paused, and what arrived during a pause is discarded before it is
    // turned on again.
    json setEnabled(const std::string& userId, bool on) {
        std::lock_guard lock(mutex_);
        requireEnabled();
        auto box = needMailbox(userId);
        take(userId, box);
        db_->query("UPDATE mailboxes SET enabled = ? WHERE user_id = ?")
            .bind(1, std::int64_t{on ? 1 : 0}).bind(2, userId).run();
        return {{"mailbox", mailboxJson(userId, *findMailbox(userId))}};
    }

    json list(const std::string& userId, const std::string& status, int limit, const std::optional<std::string>& cursor) {
        std::lock_guard lock(mutex_);
        auto box = needMailbox(userId);
        take(userId, box);
        // Without a cursor, every seq lies below this bound, so the first page starts at the
        // newest mail.
        std::int64_t before = INT64_MAX;
        if (cursor) {
            // At most 18 digits always fit into 64 bits, so stoll cannot overflow, and the digit
            // test rules out signs and blanks.
            if (cursor->empty() || cursor->size() > 18 ||
                !std::all_of(cursor->begin(), cursor->end(), [](char c) { return isAsciiDigit(c); }))
                throw MailServiceError(400, "invalid_request", "The cursor is not valid.");
            before = std::stoll(*cursor);
        }
        // Any status other than "unread" or "read" lists both kinds. The filter is one of three
        // fixed texts, so nothing from the request enters the SQL.
        const std::string filter = status == "unread" ? " AND read_at IS NULL"
                                   : status == "read" ? " AND read_at IS NOT NULL"
                                                      : "";
        const std::string sql = std::string("SELECT ") + kMailColumns +
                                " FROM mails WHERE user_id = ? AND seq < ?" + filter + " ORDER BY seq DESC LIMIT ?";
        auto q = db_->query(sql.c_str());
        // Asks for one row more than the page holds. With limit 20 and 30 matches, the 21st row
        // only sets hasMore, and nextCursor is the seq of the 20th, below which the next page goes
        // on.
        q.bind(1, userId).bind(2, before).bind(3, std::int64_t{limit} + 1);
        json items = json::array();
        std::int64_t lastSeq = 0;
        bool more = false;
        while (q.step()) {
            if (static_cast<int>(items.size()) == limit) {
                more = true;
                break;
            }
            items.push_back(mailItemJson(q, false));
            lastSeq = q.integer(12);
        }
        return {{"items", items},
                {"nextCursor", more ? json(intText(lastSeq)) : json(nullptr)},
                {"hasMore", more},
                {"retention", retentionJson(userId, box)}};
    }

    json markRead(const std::string& userId, const std::vector<std::string>& ids,
                  const std::optional<std::string>& activityId) {
        std::lock_guard lock(mutex_);
        auto box = needMailbox(userId);
        const std::int64_t updated = db_->transaction([&] {
            std::int64_t n = 0;
            // Repeated ids are reduced to one, so that a mail named twice counts once in the
            // result.
            std::vector<std::string> unique(ids);
            std::sort(unique.begin(), unique.end());
            unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
            for (const auto& id : unique) {
                // A mail read before keeps its first read time, while a given activity id replaces
                // the stored one and a null leaves it alone. The user_id condition keeps ids of
                // other users from matching.
                auto q = db_->query(
                    "UPDATE mails SET read_at = COALESCE(read_at, ?), activity_id = COALESCE(?, activity_id) "
                    "WHERE user_id = ? AND id = ?");
                q.bind(1, now_()).bind(2, activityId).bind(3, userId).bind(4, id).run();
                // Counts matched rows, so mails that were already read are included, and unknown
                // ids add 0.
                n += sqlite3_changes(db_->handle());
            }
            return n;
        });
        // The difference of the counter around the trimming is what this call dropped. With the
        // default limit of 50, marking 3 more mails in a mailbox of 50 read ones drops the 3 read
        // longest ago and reports 3, if storage needs no further trimming.
        const auto before = findMailbox(userId)->trimmedRead;
        enforceRetention(userId);
        const auto after = *findMailbox(userId);
        const Counts counts = countsOf(userId);
        return {{"updated", updated},
                {"unreadCount", counts.unread},
                {"readCount", counts.read},
                {"trimmedReadCount", after.trimmedRead - before}};
    }

    json detail(const std::string& userId, const std::string& id) {
        std::lock_guard lock(mutex_);
        needMailbox(userId);
        const std::string sql = std::string("SELECT ") + kMailColumns + " FROM mails WHERE user_id = ? AND id = ?";
        auto q = db_->query(sql.c_str());
        q.bind(1, userId).bind(2, id);
        if (!q.step()) throw MailServiceError(404, "not_found", "No such mail.");
        return mailItemJson(q, true);
    }

    std::string raw(const std::string& userId, const std::string& id) {
        std::lock_guard lock(mutex_);
        auto box = needMailbox(userId);
        auto q = db_->query("SELECT file_name, raw_state FROM mails WHERE user_id = ? AND id = ?");
        q.bind(1, userId).bind(2, id);
        if (!q.step()) throw MailServiceError(404, "not_found", "No such mail.");
        const auto file = q.optText(0);
        // A mail that was too large has no file name and another raw_state, so only its envelope
        // can be shown. The stored name is checked again before it becomes part of a path.
        if (q.text(1) != "stored" || !file || !isMaildirName(*file))
            throw MailServiceError(404, "raw_unavailable", "The raw mail was not kept.");
        auto bytes = readCapped(maildir(box.localPart) / "cur" / *file, limits_.maxMailBytes);
        if (!bytes) throw MailServiceError(404, "raw_unavailable", "The raw mail was not kept.");
        return std::move(*bytes);
    }

    json poll(const std::string& userId) {
        std::lock_guard lock(mutex_);
        if (!db_) return {{"status", "disabled"}, {"unreadCount", 0}};
        auto box = findMailbox(userId);
        if (!box) return {{"status", "disabled"}, {"unreadCount", 0}};
        take(userId, *box);
        // The earlier snapshot still serves here, since take changes neither id, address nor
        // status; the unread count is queried afresh.
        return {{"id", box->id},
                {"address", address(*box)},
                {"status", box->enabled ? "active" : "disabled"},
                {"unreadCount", countsOf(userId).unread}};
    }

    void deleteUser(const std::string& userId) {
        std::lock_guard lock(mutex_);
        if (!db_) return;
        auto box = findMailbox(userId);
        if (!box) return;
        // The rows go before the files: if the transaction throws, the Maildir has not been
        // touched.
        db_->transaction([&] {
            db_->query("DELETE FROM mails WHERE user_id = ?").bind(1, userId).run();
            db_->query("DELETE FROM mailboxes WHERE user_id = ?").bind(1, userId).run();
            db_->query("DELETE FROM intake WHERE user_id = ?").bind(1, userId).run();
        });
        std::error_code ec;
        fs::remove_all(maildir(box->localPart), ec);
    }

private:
    void requireEnabled() const {
        if (!db_) throw MailServiceError(503, "mail_unavailable", "This service does not receive mail.");
    }

    std::optional<Mailbox> findMailbox(const std::string& userId) {
        // A disabled service thus looks like one without mailboxes, so needMailbox answers 404
        // there unless requireEnabled has run first and thrown 503.
        if (!db_) return std::nullopt;
        auto q = db_->query(
            "SELECT id, local_part, enabled, created_at, trimmed_read, trimmed_unread FROM mailboxes WHERE user_id = ?");
        q.bind(1, userId);
        if (!q.step()) return std::nullopt;
        return Mailbox{q.text(0), q.text(1), q.integer(2) != 0, q.integer(3), q.integer(4), q.integer(5)};
    }

    Mailbox needMailbox(const std::string& userId) {
        auto box = findMailbox(userId);
        if (!box) throw MailServiceError(404, "mailbox_not_found", "There is no mailbox yet.");
        return *box;
    }

    std::string freshLocalPart() {
        // Draws again until no mailbox uses the name. It is 16 characters long: the prefix and 14
        // digits of the hash.
        for (;;) {
            std::string local = "qv" + sha256Hex(randomToken(16)).substr(0, 14);
            auto q = db_->query("SELECT 1 FROM mailboxes WHERE local_part = ?");
            q.bind(1, local);
            if (!q.step()) return local;
        }
    }

    fs::path maildir(const std::string& localPart) const { return fs::path(root_) / localPart; }

    void makeMaildir(const std::string& localPart) {
        // The three directories of the Maildir layout: a delivery is written in tmp, appears in
        // new when complete, and goes to cur once taken.
        for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(maildir(localPart) / sub);
        // Replaces the permissions of the top directory, so that other ordinary accounts cannot
        // enter it or reach the three below.
        fs::permissions(maildir(localPart), fs::perms::owner_all, fs::perm_options::replace);
    }

    std::string address(const Mailbox& box) const { return box.localPart + "@" + domain_; }

    Counts countsOf(const std::string& userId) {
        // SUM over no rows is NULL, hence COALESCE. An aggregate without GROUP BY yields exactly
        // one row even for an empty mailbox, so the result of step needs no test.
        auto q = db_->query(
            "SELECT COALESCE(SUM(read_at IS NULL), 0), COALESCE(SUM(read_at IS NOT NULL), 0), "
            "COALESCE(SUM(CASE WHEN raw_state = 'stored' THEN size ELSE 0 END), 0) FROM mails WHERE user_id = ?");
        q.bind(1, userId);
        q.step();
        return {q.integer(0), q.integer(1), q.integer(2)};
    }

    json retentionJson(const std::string& userId, const Mailbox& box) {
        const Counts c = countsOf(userId);
        return {{"readLimit", limits_.readLimit},
                {"unreadLimit", limits_.unreadLimit},
                {"maxStorageBytes", limits_.maxStorageBytes},
                {"unreadCount", c.unread},
                {"readCount", c.read},
                {"storageBytes", c.storage},
                {"trimmedReadTotal", box.trimmedRead},
                {"trimmedUnreadTotal", box.trimmedUnread}};
    }

    json mailboxJson(const std::string& userId, const Mailbox& box) {
        const Counts c = countsOf(userId);
        return {{"id", box.id},
                {"address", address(box)},
                {"status", box.enabled ? "active" : "disabled"},
                {"createdAt", isoTime(box.createdAt)},
                {"graceUntil", nullptr},
                {"cloudActiveUntil", nullptr},
                {"unreadCount", c.unread},
                {"readCount", c.read},
                {"storageBytes", c.storage},
                {"retention", retentionJson(userId, box)}};
    }

    // At most `limit` bytes of a regular file (symbolic links are not followed); none when it is not one.
    static std::optional<std::string> readCapped(const fs::path& path, std::int64_t limit = INT64_MAX) {
        std::error_code ec;
        // Looks at the entry itself and not at a link's target, so a symbolic link is refused.
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes;
        char buf[16384];
        while (in && static_cast<std::int64_t>(bytes.size()) < limit) {
            // The last read shrinks to what the limit still allows. For 262145 bytes, 16 full
            // buffers give 262144 and the final read asks for 1. At the end of the file gcount
            // gives the shorter length.
            const auto want = std::min<std::int64_t>(sizeof buf, limit - static_cast<std::int64_t>(bytes.size()));
            in.read(buf, static_cast<std::streamsize>(want));
            bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        }
        return bytes;
    }

    // Whole days since the Unix epoch, so the intake quota starts afresh at midnight UTC.
    std::int64_t today() const { return now_() / 86'400'000; }

    // Mails taken today, also those trimmed or too large since.
    std::int64_t takenToday(const std::string& userId) {
        auto q = db_->query("SELECT taken FROM intake WHERE user_id = ? AND day = ?");
        q.bind(1, userId).bind(2, today());
        // The first mail of a day finds no row yet, which counts as none taken.
        return q.step() ? q.integer(0) : 0;
    }

    // Moves what the mail server delivered into new/ to cur/ and indexes it.
    void take(const std::string& userId, const Mailbox& box) {
        const fs::path newDir = maildir(box.localPart) / "new", curDir = maildir(box.localPart) / "cur";
        std::error_code ec;
        // The arrivals are collected and sorted by file time, then name, because a directory lists
        // its entries in no set order. The oldest thus get the lowest seq and the first places in
        // the day's quota.
        std::vector<std::pair<fs::file_time_type, std::string>> arrived;
        for (const auto& entry : fs::directory_iterator(newDir, ec)) {
            const std::string name = entry.path().filename().string();
            if (!isMaildirName(name)) continue;
            std::error_code sec;
            if (!fs::is_regular_file(entry.symlink_status(sec))) continue;
            arrived.emplace_back(entry.last_write_time(sec), name);
        }
        if (arrived.empty()) return;
        std::sort(arrived.begin(), arrived.end());
        bool added = false;
        for (const auto& [when, name] : arrived) {
            const fs::path source = newDir / name;
            // Drops any flags after the colon; a name without one is kept whole, since find then
            // returns npos.
            const std::string unique = name.substr(0, name.find(':'));
            if (!box.enabled || takenToday(userId) >= limits_.perDay) {
                fs::remove(source, ec);  // paused, or over the day's intake: not kept
                continue;
            }
            // One byte more than allowed is read, so that an oversized mail shows itself without
            // being loaded whole.
            auto head = readCapped(source, limits_.maxMailBytes + 1);
            if (!head) continue;
            std::error_code sec;
            // If the size cannot be read, file_size returns the largest unsigned value, which
            // becomes -1 here; the number of bytes read then wins when the row's size is chosen.
            const auto size = static_cast<std::int64_t>(fs::file_size(source, sec));
            const bool tooLarge = static_cast<std::int64_t>(head->size()) > limits_.maxMailBytes || size > limits_.maxMailBytes;
            const MailHeaderFields header = readMailHeader(*head);
            // The Maildir suffix ":2," with no flags after it. The read state lives in the index
            // and not in the file name.
            const std::string curName = unique + ":2,";
            // A file whose row was already written, for instance when an earlier run ended before
            // the move, adds no second row, but the steps below still finish moving or removing
            // it.
            auto insert = db_->query(
                "INSERT OR IGNORE INTO mails (id, user_id, maildir_name, file_name, received_at, sent_at, from_addr, "
                "from_name, subject, to_addr, envelope_from, size, raw_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            insert.bind(1, "mail_" + randomToken(12)).bind(2, userId).bind(3, unique)
                .bind(4, tooLarge ? std::optional<std::string>() : std::optional<std::string>(curName))
                .bind(5, now_()).bind(6, header.dateMs).bind(7, header.from).bind(8, header.fromName)
                .bind(9, header.subject).bind(10, header.to).bind(11, header.returnPath)
                .bind(12, std::max<std::int64_t>(size, static_cast<std::int64_t>(head->size())))
                .bind(13, std::string(tooLarge ? "too_large" : "stored"))
                .run();
            // Must follow the insert directly, as sqlite3_changes reports on the latest change of
            // the connection. An ignored duplicate gives 0 and does not use up the quota.
            if (sqlite3_changes(db_->handle()) > 0)
                db_->query("INSERT INTO intake (user_id, day, taken) VALUES (?, ?, 1) "
                           "ON CONFLICT (user_id, day) DO UPDATE SET taken = taken + 1")
                    .bind(1, userId).bind(2, today()).run();
            if (tooLarge) fs::remove(source, ec);
            else fs::rename(source, curDir / curName, ec);
            added = true;
        }
        // Trimming once after the loop is enough, and it sees all new mails together.
        if (added) enforceRetention(userId);
    }

    void dropMail(const std::string& userId, const Mailbox& box, const std::string& id,
                  const std::optional<std::string>& file) {
        // The row goes first, so that a failed file removal cannot leave a listed mail behind.
        // Mails kept as envelope only have no file to remove.
        db_->query("DELETE FROM mails WHERE user_id = ? AND id = ?").bind(1, userId).bind(2, id).run();
        std::error_code ec;
        if (file && isMaildirName(*file)) fs::remove(maildir(box.localPart) / "cur" / *file, ec);
    }

    // Drops the oldest read mails beyond the read limit, the oldest unread beyond the unread limit, then the
    // oldest (read first) until the kept raw mails fit the storage limit.
    void enforceRetention(const std::string& userId) {
        auto box = findMailbox(userId);
        if (!box) return;
        std::int64_t trimmedRead = 0, trimmedUnread = 0;
        // Drops the given number of mails in the order of the query and adds them to the matching
        // counter. An excess of 0 or less means the limit is not reached.
        auto trim = [&](const char* sql, std::int64_t excess, bool read) {
            if (excess <= 0) return;
            auto q = db_->query(sql);
            q.bind(1, userId).bind(2, excess);
            // The ids are gathered before the first deletion, so that the query does not walk a
            // table that is changing under it.
            std::vector<std::pair<std::string, std::optional<std::string>>> victims;
            while (q.step()) victims.emplace_back(q.text(0), q.optText(1));
            for (const auto& [id, file] : victims) dropMail(userId, *box, id, file);
            (read ? trimmedRead : trimmedUnread) += static_cast<std::int64_t>(victims.size());
        };
        // One count serves both trims below, since dropping read mails does not alter the number
        // of unread ones.
        Counts c = countsOf(userId);
        // Oldest here means read longest ago, not received first; seq settles equal read times.
        trim("SELECT id, file_name FROM mails WHERE user_id = ? AND read_at IS NOT NULL "
             "ORDER BY read_at, seq LIMIT ?",
             c.read - limits_.readLimit, true);
        trim("SELECT id, file_name FROM mails WHERE user_id = ? AND read_at IS NULL ORDER BY seq LIMIT ?",
             c.unread - limits_.unreadLimit, false);
        // Drops one mail per round and counts again. Rows without a raw file are left out, as they
        // would free no space, and each round removes a stored row, so the loop comes to an end.
        // "read_at IS NULL" is 0 for read mails and sorts them before the unread ones.
        for (c = countsOf(userId); c.storage > limits_.maxStorageBytes; c = countsOf(userId)) {
            auto q = db_->query(
                "SELECT id, file_name, read_at IS NOT NULL FROM mails WHERE user_id = ? AND raw_state = 'stored' "
                "ORDER BY read_at IS NULL, read_at, seq LIMIT 1");
            q.bind(1, userId);
            if (!q.step()) break;
            const std::string id = q.text(0);
            const auto file = q.optText(1);
            const bool read = q.integer(2) != 0;
            dropMail(userId, *box, id, file);
            (read ? trimmedRead : trimmedUnread) += 1;
        }
        if (trimmedRead + trimmedUnread == 0) return;
        // Adds to the running totals, which go on counting mails whose rows are gone.
        db_->query("UPDATE mailboxes SET trimmed_read = trimmed_read + ?, trimmed_unread = trimmed_unread + ? "
                   "WHERE user_id = ?")
            .bind(1, trimmedRead).bind(2, trimmedUnread).bind(3, userId).run();
    }

    std::string root_;
    std::string domain_;
    // The current time in Unix milliseconds, as today and the stored times expect.
    std::function<std::int64_t()> now_;
    MailLimits limits_;
    std::unique_ptr<Db> db_;
    // Guards the connection and the Maildirs together. Without it, another thread's statement
    // could come between a change and the sqlite3_changes call that reads its count.
    std::mutex mutex_;
};

MailService::MailService(std::string root, std::string domain, std::function<std::int64_t()> nowMs, MailLimits limits)
    : impl_(std::make_unique<Impl>(std::move(root), std::move(domain), std::move(nowMs), limits)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
MailService::~MailService() = default;
bool MailService::enabled() const { return impl_->enabled(); }
json MailService::mailbox(const std::string& userId) { return impl_->mailbox(userId); }
json MailService::create(const std::string& userId) { return impl_->create(userId); }
json MailService::rotate(const std::string& userId) { return impl_->rotate(userId); }
json MailService::setEnabled(const std::string& userId, bool enabled) { return impl_->setEnabled(userId, enabled); }
json MailService::list(const std::string& userId, const std::string& status, int limit,
                       const std::optional<std::string>& cursor) {
    return impl_->list(userId, status, limit, cursor);
}
json MailService::markRead(const std::string& userId, const std::vector<std::string>& ids,
                           const std::optional<std::string>& activityId) {
    return impl_->markRead(userId, ids, activityId);
}
json MailService::detail(const std::string& userId, const std::string& id) { return impl_->detail(userId, id); }
std::string MailService::raw(const std::string& userId, const std::string& id) { return impl_->raw(userId, id); }
json MailService::poll(const std::string& userId) { return impl_->poll(userId); }
void MailService::deleteUser(const std::string& userId) { impl_->deleteUser(userId); }

}  // namespace qv::cloud
