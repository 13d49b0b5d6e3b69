/*
 * Cuts a long text where its own bytes say, keeps each piece in a row named by scope and digest,
 * and puts the text together again. A write takes the cuts from storedTextParts, adds row names in
 * prepareTextParts, then stores the parts, drops rows no longer named and last writes the head row
 * that lists them. readPartedText starts from that head row and follows the list in order. Both
 * ways rest on the same list line, the same name form and the length each name ends with.
 */
#include "portfolio/data/stored_text_parts.h"

#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/database/executor.h"
#include "core/memory/bulk_memory.h"
#include "core/database/statement_row.h"
#include "core/database/tables/projection_state_records.h"
#include "portfolio/data/cached_projection.h"

namespace qv {

namespace {

// A row that lists parts begins with this line; a text kept whole (a JSON object) never does.
constexpr std::string_view kPartsHead = "@parts\n";

// The bytes of the rolling hash: fixed, so that every build cuts a text alike.
const std::array<std::uint64_t, 256>& gearTable() {
    // Built on first use; the language makes the initialisation of a function's static run once,
    // even when threads call together, which matters as parts may be cut off the database thread.
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> out{};
        // With another seed the same text would be cut elsewhere, so a reusing write would find
        // few of its parts stored. Reading would not suffer, as it follows the names in the list.
        std::uint64_t state = 0x51a7e5c0ffee1234ULL;
        for (auto& v : out) {
            // splitmix64
            state += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            v = z ^ (z >> 31);
        }
        return out;
    }();
    return table;
}

// Serves part rows and the head row alike. A conflict on scope overwrites the row whole, clearing
// dirty_from and failed_version, so nothing of an earlier state stays beside the new text.
const char* kUpsertPart =
    "INSERT INTO projection_state_records (scope, dirty_from, version, failed_version, snapshot_json, fingerprint, "
    "updated_at) VALUES (?, NULL, ?, 0, ?, ?, ?) ON CONFLICT (scope) DO UPDATE SET dirty_from = NULL, version = "
    "excluded.version, failed_version = 0, snapshot_json = excluded.snapshot_json, fingerprint = "
    "excluded.fingerprint, updated_at = excluded.updated_at";

// The part rows of `scope`: "<scope>/..." sorts between "<scope>/" and "<scope>0".
std::vector<std::string> partRows(db::Executor& ex, const std::string& scope) {
    std::vector<std::string> out;
    // For "@facts" the range takes in "@facts/ab" but neither "@facts" itself nor "@factsX", so
    // the head row is not among the parts.
    for (const auto& row : ex.select("SELECT scope FROM projection_state_records WHERE scope > ? AND scope < ?",
                                     db::SqlArgs{scope + "/", scope + "0"}))
        out.push_back(row.at(0).toText());
    return out;
}

// Looked up by name in the same table info that readPartedText gives its row walk, so the index
// follows the table's columns if they move.
int snapshotColumn() {
    const auto& columns = ProjectionStateRecordsTable::info().columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == "snapshot_json") return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::vector<std::string_view> storedTextParts(std::string_view text, const StoredTextPartSizes& sizes) {
    std::vector<std::string_view> out;
    const auto& gear = gearTable();
    // The mask takes the top bits: each step shifts older bytes upward, so the high bits mix many
    // bytes while the lowest depend on the newest few. With 16 bits it is 0xFFFF000000000000, met
    // by about one byte in 65536. A shift by 64 is undefined, hence the separate case.
    const std::uint64_t mask = sizes.maskBits >= 64 ? ~0ULL : ((1ULL << sizes.maskBits) - 1) << (64 - sizes.maskBits);
    std::size_t start = 0;
    // A rest of `min` bytes or fewer is not cut again; it becomes the last part, which may
    // therefore be shorter than `min`.
    while (text.size() - start > sizes.min) {
        const std::size_t limit = std::min(text.size(), start + sizes.max);
        std::size_t at = start + sizes.min;
        // Begun afresh for each part. When `min` is under 64, the warm-up goes back no further
        // than the part's start.
        std::uint64_t hash = 0;
        // The hash looks at the last 64 bytes only: started that far back, a cut depends on the
        // content around it alone.
        for (std::size_t i = at - std::min<std::size_t>(at - start, 64); i < at; ++i)
            hash = (hash << 1) + gear[static_cast<unsigned char>(text[i])];
        // Stands when no byte up to the limit matches, so that a part has at most `max` bytes.
        std::size_t cut = limit;
        for (; at < limit; ++at) {
            hash = (hash << 1) + gear[static_cast<unsigned char>(text[at])];
            if ((hash & mask) == 0) {
                cut = at + 1;
                break;
            }
        }
        // A cut at the very end would leave an empty part after it; the rest from `start` is added
        // below instead.
        if (cut >= text.size()) break;
        out.push_back(text.substr(start, cut - start));
        start = cut;
    }
    // Reached for an empty text too, which gives one empty part, so the result has at least one
    // entry.
    out.push_back(text.substr(start));
    return out;
}

// Keeps offsets rather than views, so the result holds no pointer into the text and stays usable
// if the text is moved before the write.
PreparedTextParts prepareTextParts(const std::string& scope, std::string_view text, const StoredTextPartSizes& sizes) {
    PreparedTextParts out;
    const std::vector<std::string_view> parts = storedTextParts(text, sizes);
    for (const std::string_view part : parts)
        out.parts.emplace_back(static_cast<std::size_t>(part.data() - text.data()), part.size());
    if (parts.size() > 1) {
        out.names.reserve(parts.size());
        for (const std::string_view part : parts) out.names.push_back(scope + "/" + storedTextDigest(part));
    }
    return out;
}

void writePartedText(db::Executor& ex, const std::string& scope, std::string_view text, const std::string& fingerprint,
                     std::int64_t version, const db::SqlValue& now, bool reuse, const StoredTextPartSizes& sizes) {
    writePreparedText(ex, scope, text, prepareTextParts(scope, text, sizes), fingerprint, version, now, reuse);
}

// Needs the same text the parts were made from, since offsets and digests are taken over
// unchecked.
void writePreparedText(db::Executor& ex, const std::string& scope, std::string_view text,
                       const PreparedTextParts& prepared, const std::string& fingerprint, std::int64_t version,
                       const db::SqlValue& now, bool reuse) {
    const auto& parts = prepared.parts;
    // Read before anything is written: the same list tells which parts can be reused and which
    // rows are left over.
    const std::vector<std::string> stored = partRows(ex, scope);
    // Stays empty for a text of one part, so the loop below then deletes each part row an earlier
    // text left.
    std::set<std::string> named;
    std::string list;
    if (parts.size() > 1) {
        list.reserve(kPartsHead.size() + parts.size() * (scope.size() + 90));
        list += kPartsHead;
        const std::unordered_set<std::string> present(stored.begin(), stored.end());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& name = prepared.names[i];
            list += name;
            list.push_back('\n');
            // Two equal parts have one name and share one row. The name is still listed twice, so
            // that the reader adds the piece twice.
            if (!named.insert(name).second) continue;
            // The name carries the digest of the content, so a row of that name is taken to hold
            // this part.
            if (reuse && present.contains(name)) continue;
            ex.execute(kUpsertPart,
                       db::SqlArgs{name, version, text.substr(parts[i].first, parts[i].second), nullptr, now},
                       {{"projection_state_records", db::UpdateKind::Insert}});
        }
    }
    for (const std::string& name : stored) {
        if (!named.contains(name))
            ex.execute("DELETE FROM projection_state_records WHERE scope = ?", db::SqlArgs{name},
                       {{"projection_state_records", db::UpdateKind::Delete}});
    }
    // The head row alone gets the fingerprint; part rows have null there.
    ex.execute(kUpsertPart, db::SqlArgs{scope, version, parts.size() > 1 ? std::string_view(list) : text, fingerprint, now},
               {{"projection_state_records", db::UpdateKind::Insert}});
}

std::optional<std::string> readPartedText(db::Executor& ex, const std::string& scope, std::size_t room) {
    const auto found =
        ex.select("SELECT rowid, typeof(snapshot_json) FROM projection_state_records WHERE scope = ?", db::SqlArgs{scope});
    // A null or a blob in the column counts as no text.
    if (found.empty() || found.front().at(1).toText() != "text") return std::nullopt;
    std::optional<std::string> text =
        ex.readLargeValue("projection_state_records", "snapshot_json", found.front().at(0).toInt());
    // Without the list line this is a text kept whole, returned as it was read; `room` has no
    // effect on it.
    if (!text || !std::string_view(*text).starts_with(kPartsHead)) return text;

    // Views into `text`, which must stay unchanged until the parts are joined.
    std::vector<std::string_view> names;
    std::size_t size = 0;
    for (std::size_t at = kPartsHead.size(); at < text->size();) {
        const std::size_t end = text->find('\n', at);
        // Each name ends with a line break, so a list cut inside a name is turned away.
        if (end == std::string::npos) return std::nullopt;
        const std::string_view name = std::string_view(*text).substr(at, end - at);
        // The length a part's name ends with sizes the whole at once; a name without one is not ours.
        const std::size_t colon = name.rfind(':');
        if (!name.starts_with(scope + "/") || colon == std::string_view::npos) return std::nullopt;
        std::size_t length = 0;
        for (const char c : name.substr(colon + 1)) {
            // The bound is tested before the multiplication: a length passes at no more than 2^40,
            // so the next step stays near 1.1e13 and cannot overflow 64 bits.
            if (c < '0' || c > '9' || length > (std::size_t{1} << 40)) return std::nullopt;
            // The digits "512" give 5, then 51, then 512.
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        size += length;
        names.push_back(name);
        at = end + 1;
    }
    // The part rows found in one statement; each text read straight from its pages.
    std::unordered_map<std::string, std::int64_t> rowids;
    for (const auto& row : ex.select("SELECT scope, rowid FROM projection_state_records WHERE scope > ? AND scope < ?",
                                     db::SqlArgs{scope + "/", scope + "0"}))
        rowids.emplace(row.at(0).toText(), row.at(1).toInt());
    std::string whole;
    // Sized from the names, so that adding parts of the named lengths does not move the buffer.
    whole.reserve(size + room);
    prepareBulkMemory(whole.data(), whole.capacity());
    const int column = snapshotColumn();
    for (const std::string_view name : names) {
        const auto found = rowids.find(std::string(name));
        if (found == rowids.end()) return std::nullopt;
        if (auto part = ex.readLargeValue("projection_state_records", "snapshot_json", found->second)) {
            whole += *part;
            continue;
        }
        // When the direct read gives nothing, the row is read through a statement; one whose value
        // is not text leaves `read` false, and the whole read gives nothing.
        bool read = false;
        ex.forEachStatementRow(ProjectionStateRecordsTable::info(), "WHERE scope = ?", db::SqlArgs{name},
                               [&](const db::StatementRow& r) {
                                   if (r.type(column) != db::StatementRow::Type::Text) return;
                                   whole += r.text(column);
                                   read = true;
                               });
        if (!read) return std::nullopt;
    }
    // A part that is no text reads as none: the lengths the names give then do not add up.
    if (whole.size() != size) return std::nullopt;
    return whole;
}

}  // namespace qv
