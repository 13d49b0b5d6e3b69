/*
 * Turns the synced rows of the database into snapshot text, one JSON object per line, and such
 * text back into upsert events. For reading, add cuts the text into parts at line feeds, handOn
 * numbers a part's lines and has them parsed on another thread, finish waits for the parts, and
 * takeEvents, which must come after finish, joins their events in text order. The line index runs
 * on across parts and goes into the event's id and clock, so the result does not depend on where
 * the cuts fall.
 */
#include "features/sync/data/sync_snapshot_file.h"

#include "core/database/executor.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/domain/sync/hlc.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "core/text/outside_json.h"
#include "features/sync/data/sync_apply_mappers.h"
#include "features/sync/domain/sync_crypto_primitives.h"
#include "features/sync/domain/sync_snapshot_types.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <utility>
#include <thread>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

constexpr std::string_view kLive = "WHERE deleted_at IS NULL";

// Joined by hand so that a payload that is already JSON goes in as it stands, without another
// parse and dump. The name and the id go through the JSON library, which quotes and escapes them.
std::string snapshotLine(SyncEntity entity, const std::string& entityId, const std::string& payload) {
    std::string line;
    // The 64 extra bytes cover 35 of fixed text, four quotes and a name of up to 25; escapes in
    // the id at worst cost a regrowth.
    line.reserve(payload.size() + entityId.size() + 64);
    line += "{\"entity\":";
    line += nlohmann::json(std::string(wireName(entity))).dump();
    line += ",\"entityId\":";
    line += nlohmann::json(entityId).dump();
    line += ",\"payload\":";
    line += payload;  // the payload writers give compact JSON objects
    line += "}\n";
    return line;
}

// Streams a table to the sink row by row, without first gathering the rows in a list.
template <class Row, class Payload>
void writeRows(db::Executor& ex, SyncEntity entity, std::string_view where, Payload payload,
               const std::function<void(std::string_view)>& sink) {
    ex.forEachStatementRow(Row::Table::info(), where, {}, [&](const db::StatementRow& r) {
        const Row row = Row::fromStatement(r);
        sink(snapshotLine(entity, row.id, payload(row)));
    });
}

// Reads the whole child table once and groups it by snapshot, in place of a query for each
// holdings snapshot.
template <class Row>
std::unordered_map<std::string, std::vector<Row>> rowsBySnapshot(db::Executor& ex) {
    std::unordered_map<std::string, std::vector<Row>> out;
    ex.forEachStatementRow(Row::Table::info(), {}, {}, [&](const db::StatementRow& r) {
        Row row = Row::fromStatement(r);
        auto& list = out[row.snapshotId];
        list.push_back(std::move(row));
    });
    return out;
}

// Children first, so that no reference is left dangling while the rows go.
struct ClearedTable {
    std::string_view table;
    // Empty for the whole table, or else a clause with its own leading space, as it is joined
    // straight onto the table name.
    std::string_view where;
};
// Children first, so that no restricting reference is left pointing at a row that goes.
constexpr auto kClearedBeforeSnapshot = std::to_array<ClearedTable>({
    {"snapshot_position_records", ""},
    {"snapshot_balance_records", ""},
    {"holdings_snapshot_records", ""},
    {"activity_records", ""},
    {"contribution_limit_records", ""},
    {"quote_records", " WHERE source = 'manual'"},
    {"asset_taxonomy_assignment_records", ""},
    {"taxonomy_category_records", ""},
    {"taxonomy_records", ""},
    {"account_records", ""},
    {"portfolio_records", ""},
    {"asset_records", ""},
    {"platform_records", ""},
    {"sync_entity_meta_records", ""},
    {"sync_tombstone_records", ""},
    {"sync_conflict_records", ""},
    {"sync_applied_event_records", ""},
    {"sync_outbox_records", ""},
    {"sync_snapshot_records", ""},
});

std::string_view trimmedLine(std::string_view line) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = line.find_first_not_of(kSpace);
    // A blank line gives an empty view; substr would throw on npos.
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

// Where the line from `at` ends: its "\r" or "\n", or the end of the text. Eight bytes at a time while none
// of them is either (a word holds a byte where its XOR with that byte repeated has a zero byte), then byte by
// byte: on a snapshot of a hundred megabytes a plain scan costs a tenth of a second.
std::size_t lineEnd(std::string_view text, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    // Subtracting one from a zero byte sets its high bit, and `~w` drops bytes whose high bit was
    // set before. For a line feed, 0x0A ^ 0x0A is 0x00, which gives 0xFF & 0xFF & 0x80 = 0x80. For
    // 'A', 0x41 ^ 0x0A is 0x4B, which gives 0x4A & 0xB4 & 0x80 = 0.
    const auto holdsZero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
    const char* p = text.data() + at;
    const char* end = text.data() + text.size();
    while (end - p >= 8) {
        std::uint64_t word;
        // Copied because `p` need not be aligned for a 64-bit read.
        std::memcpy(&word, p, 8);
        if (holdsZero(word ^ (kOnes * '\n')) || holdsZero(word ^ (kOnes * '\r'))) break;
        p += 8;
    }
    while (p != end && *p != '\n' && *p != '\r') ++p;
    return static_cast<std::size_t>(p - text.data());
}

}  // namespace

void writeSyncSnapshotLines(db::Executor& ex, const std::function<void(std::string_view)>& sink) {
    writeRows<PlatformRecord>(ex, SyncEntity::platform, kLive, SyncPayloads::platform, sink);
    writeRows<AssetRecord>(ex, SyncEntity::asset, kLive, SyncPayloads::asset, sink);
    writeRows<PortfolioRecord>(ex, SyncEntity::portfolio, kLive, SyncPayloads::portfolio, sink);
    writeRows<AccountRecord>(ex, SyncEntity::account, kLive, SyncPayloads::account, sink);
    writeRows<ContributionLimitRecord>(ex, SyncEntity::contributionLimit, kLive, SyncPayloads::contributionLimit,
                                       sink);
    {
        // Both maps live only in this block, so they are freed before the later tables are read.
        auto positions = rowsBySnapshot<SnapshotPositionRecord>(ex);
        auto balances = rowsBySnapshot<SnapshotBalanceRecord>(ex);
        // A snapshot without positions or balances gets one of these empty lists.
        const std::vector<SnapshotPositionRecord> noPositions;
        const std::vector<SnapshotBalanceRecord> noBalances;
        writeRows<HoldingsSnapshotRecord>(
            ex, SyncEntity::holdingsSnapshot, kLive,
            [&](const HoldingsSnapshotRecord& r) {
                const auto p = positions.find(r.id);
                const auto b = balances.find(r.id);
                return SyncPayloads::holdingsSnapshot(r, p == positions.end() ? noPositions : p->second,
                                                      b == balances.end() ? noBalances : b->second);
            },
            sink);
    }
    writeRows<ActivityRecord>(ex, SyncEntity::activity, kLive, SyncPayloads::activity, sink);
    writeRows<QuoteRecord>(ex, SyncEntity::manualQuote, "WHERE deleted_at IS NULL AND source = 'manual'",
                           SyncPayloads::manualQuote, sink);
    writeRows<TaxonomyRecord>(ex, SyncEntity::taxonomy, kLive, SyncPayloads::taxonomy, sink);
    writeRows<TaxonomyCategoryRecord>(ex, SyncEntity::taxonomyCategory, kLive, SyncPayloads::taxonomyCategory, sink);
    writeRows<AssetTaxonomyAssignmentRecord>(ex, SyncEntity::assetTaxonomyAssignment, kLive,
                                             SyncPayloads::assetTaxonomyAssignment, sink);
    writeRows<WidgetTargetRecord>(ex, SyncEntity::widgetTarget, kLive, SyncPayloads::widgetTarget, sink);
    // Does not fit writeRows, which takes row.id and a payload made from the row alone: here the
    // key serves as the entity id. No filter is given, so every row of the table is written.
    ex.forEachStatementRow(AppKvData::Table::info(), {}, {}, [&](const db::StatementRow& r) {
        const AppKvData row = AppKvData::fromStatement(r);
        sink(snapshotLine(SyncEntity::appPreference, row.key,
                          SyncPayloads::appPreference(row.key, row.updatedAt, row.value)));
    });
}

// A line of the text with its index; named outside the file's own namespace, as the reader's parts hold them.
struct SyncSnapshotLine {
    // Points into the text it was cut from, which must outlive it.
    std::string_view text;
    std::int64_t index;
};

namespace {

// The non-blank lines of `text`, whose first line has index `first`; the index after its last line.
std::int64_t snapshotLinesOf(std::string_view text, std::int64_t first, std::vector<SyncSnapshotLine>& lines) {
    std::int64_t index = first;
    std::size_t at = 0;
    while (at < text.size()) {
        // A line ends at "\n", "\r" or "\r\n"; blank lines still count in the index.
        std::size_t end = lineEnd(text, at);
        if (const auto trimmed = trimmedLine(text.substr(at, end - at)); !trimmed.empty())
            lines.push_back({trimmed, index});
        // "a\r\n\nb" from index 0 gives a the index 0 and b the index 2, and returns 3. Text that
        // ends in a line break has no further line after it, so the next part's numbering follows
        // on without a gap.
        ++index;
        if (end == text.size()) break;
        at = end + 1;
        if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    }
    return index;
}

// Builds the event of one line or throws: OutsideJsonError for text that is nested too deep or is
// not JSON, SyncSnapshotException for JSON of the wrong shape. The depth is measured before the
// parser runs.
SyncApplyEvent snapshotLineEvent(const SyncSnapshotLine& line, const std::string& snapshotId, std::int64_t seq,
                                 const std::string& deviceId, std::int64_t nowMs) {
    // Read as the apply reads a payload: a number with a fraction keeps its source text, where a pass through
    // double would round a long decimal before the apply sees it.
    if (jsonNestingDepth(line.text) > kMaxOutsideJsonDepth)
        throw OutsideJsonError("Invalid snapshot JSON: nested too deep");
    ExactJsonFailure failure;
    auto parsed = parseExactJson(line.text, ExactJsonFractions::tagged, &failure);
    if (!parsed) throw OutsideJsonError("Invalid snapshot JSON: " + failure.reason);
    auto& json = *parsed;
    if (!json.is_object()) throw SyncSnapshotException(SyncSnapshotException::kInvalidLine);
    const auto entityIt = json.find("entity");
    std::optional<SyncEntity> entity;
    if (entityIt != json.end() && entityIt->is_string())
        entity = syncEntityTryParse(entityIt->get_ref<const std::string&>());
    const auto idIt = json.find("entityId");
    const auto payloadIt = json.find("payload");
    // A name that is no known entity is refused like a missing one, and so is an empty id.
    if (!entity || idIt == json.end() || !idIt->is_string() || idIt->get_ref<const std::string&>().empty() ||
        payloadIt == json.end() || !payloadIt->is_object())
        throw SyncSnapshotException(SyncSnapshotException::kInvalidEntry);
    SyncApplyEvent event;
    event.id = "snap_" + snapshotId + "_" + intText(line.index);
    event.entity = *entity;
    event.entityId = std::move(idIt->get_ref<std::string&>());
    event.op = SyncOperation::upsert;
    event.payload = decodedSyncPayloadText(*payloadIt);
    // The lines of a snapshot share nowMs and deviceId; the index is what sets their clocks apart.
    event.hlc = Hlc(nowMs, line.index, deviceId).encode();
    event.seq = seq;
    return event;
}

// Runs of lines parsed at once; the reader waits for the oldest before it starts more.
unsigned snapshotPartsAtOnce() { return std::clamp(std::thread::hardware_concurrency(), 1u, 12u); }

}  // namespace

// The work of one helper thread and its result. Each part is allocated on its own, so the pointer
// its thread holds stays good while `parts_` grows.
struct SyncSnapshotLineReader::Part {
    std::string text;
    std::vector<SyncSnapshotLine> lines;
    std::vector<SyncApplyEvent> events;
    // Kept here and not in the future, so that waiting on `done` never throws and takeEvents
    // decides when the failure surfaces.
    std::exception_ptr failure;
    bool utf8 = true;
    std::future<void> done;
};

SyncSnapshotLineReader::SyncSnapshotLineReader(std::string snapshotId, std::int64_t seq, std::string deviceId,
                                               std::int64_t nowMs, std::size_t partBytes)
    : snapshotId_(std::move(snapshotId)),
      deviceId_(std::move(deviceId)),
      seq_(seq),
      nowMs_(nowMs),
      partBytes_(std::max<std::size_t>(partBytes, 1)) {}

// A reader dropped before finish may still have helpers reading its ids and filling its parts, so
// they are waited for before the members go.
SyncSnapshotLineReader::~SyncSnapshotLineReader() {
    for (auto& part : parts_)
        if (part->done.valid()) part->done.wait();
}

void SyncSnapshotLineReader::add(std::string_view piece) {
    pending_.append(piece);
    // Cut after a line feed only: a "\r\n" is never split, and no UTF-8 sequence holds that byte.
    std::size_t from = 0;
    while (pending_.size() - from >= partBytes_) {
        // A part is at least partBytes_ long and runs to the first line feed from there. With
        // partBytes_ 5, "abc\ndefgh\nij" is cut after the second line feed, and "ij" stays
        // pending.
        const auto cut = pending_.find('\n', from + partBytes_ - 1);
        // Without a line feed the text keeps growing here until one arrives or finish hands it on
        // whole.
        if (cut == std::string::npos) break;
        handOn(pending_.substr(from, cut + 1 - from));
        from = cut + 1;
    }
    // Erased once after the loop, so the remainder is moved a single time however many parts were
    // cut.
    if (from > 0) pending_.erase(0, from);
}

// Waits when snapshotPartsAtOnce parts are under way, which bounds the threads. That limit is at
// least 1 because hardware_concurrency may return 0, and the loop would then wait for a part that
// does not exist.
void SyncSnapshotLineReader::handOn(std::string text) {
    auto part = std::make_unique<Part>();
    // Moved in before the lines are cut: their views point into this string, and moving a short
    // string afterwards would leave them pointing at the old place.
    part->text = std::move(text);
    // Done on the calling thread, since the next part's first index is known only once these lines
    // are counted.
    lineIndex_ = snapshotLinesOf(part->text, lineIndex_, part->lines);
    while (parts_.size() - waited_ >= snapshotPartsAtOnce()) parts_[waited_++]->done.wait();
    Part* p = part.get();
    p->done = std::async(std::launch::async, [this, p] {
        p->utf8 = isWellFormedUtf8(p->text);
        try {
            p->events.reserve(p->lines.size());
            for (const auto& line : p->lines)
                p->events.push_back(snapshotLineEvent(line, snapshotId_, seq_, deviceId_, nowMs_));
        } catch (...) {
            p->failure = std::current_exception();
        }
        // Swapped with empty ones to give the memory back at once; clear would keep the capacity.
        // The lines are views of the text, so neither is of use after the events are built.
        std::string().swap(p->text);
        std::vector<SyncSnapshotLine>().swap(p->lines);
    });
    parts_.push_back(std::move(part));
}

// The rest may lack a closing line feed and still counts as a line. A second call finds nothing
// pending and nothing to wait for.
void SyncSnapshotLineReader::finish() {
    if (!pending_.empty()) handOn(std::exchange(pending_, std::string()));
    for (; waited_ < parts_.size(); ++waited_) parts_[waited_]->done.wait();
}

// Ask after finish, as the helpers set these flags. Checking the parts one by one equals checking
// the whole text, because no cut falls inside a sequence.
bool SyncSnapshotLineReader::wellFormedUtf8() const {
    return std::all_of(parts_.begin(), parts_.end(), [](const auto& part) { return part->utf8; });
}

std::vector<SyncApplyEvent> SyncSnapshotLineReader::takeEvents() {
    std::size_t count = 0;
    // Goes through all parts before moving anything, so the failure thrown is the first in the
    // text and the events are still in place when it is.
    for (const auto& part : parts_) {
        if (part->failure) std::rethrow_exception(part->failure);
        count += part->events.size();
    }
    if (parts_.size() == 1) return std::move(parts_.front()->events);
    std::vector<SyncApplyEvent> events;
    events.reserve(count);
    for (auto& part : parts_) {
        for (auto& event : part->events) events.push_back(std::move(event));
        // Frees each part's list as soon as it is emptied, not all of them at the end.
        std::vector<SyncApplyEvent>().swap(part->events);
    }
    return events;
}

std::vector<SyncApplyEvent> parseSyncSnapshotLines(std::string_view text, const std::string& snapshotId,
                                                   std::int64_t seq, const std::string& deviceId,
                                                   std::int64_t nowMs) {
    SyncSnapshotLineReader reader(snapshotId, seq, deviceId, nowMs);
    reader.add(text);
    reader.finish();
    return reader.takeEvents();
}

void clearSyncedTablesForSnapshot(db::Executor& ex) {
    // Runs in the array's order. Quotes from other sources than 'manual' stay, as the snapshot
    // does not carry them either. No transaction is opened here; a caller that needs the clearing
    // undone on a later failure must hold one.
    for (const auto& [table, where] : kClearedBeforeSnapshot) {
        ex.execute("DELETE FROM " + std::string(table) + std::string(where));
        ex.markUpdated(table, db::UpdateKind::Delete);
    }
}

bool isWellFormedUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Snapshot text is nearly all ASCII: eight bytes at a time while none has its high bit set.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // Leaves `i` at the start of the word; the code below then takes one character, and
            // the fast loop is tried again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds for the second byte alone. After E0 and F0 they shut out longer forms of smaller
        // code points, and after F4 anything above U+10FFFF, which is F4 8F BF BF. ED A0 80 would
        // be the surrogate U+D800 and fails, as A0 is above 9F.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// The SHA-256 of the bytes as 64 lowercase hex digits, so a comparison with uppercase text would
// not match.
std::string snapshotChecksum(std::string_view bytes) {
    return sync_crypto::hexLower(sync_crypto::sha256(bytes));
}

}  // namespace qv
