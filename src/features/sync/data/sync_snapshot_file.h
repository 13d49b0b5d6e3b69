#pragma once

#include "features/sync/domain/sync_apply_event.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace db {
class Executor;
}

// The plaintext of a snapshot: one compact JSON object {"entity","entityId","payload"} per live synced row,
// each line ended by a line feed, parents before the rows that refer to them, then every app preference.
// Lines go to the sink one at a time, so the caller can compress them as they come.
void writeSyncSnapshotLines(db::Executor& ex, const std::function<void(std::string_view line)>& sink);

// The apply events of a snapshot's text, one per non-blank line ("snap_<snapshot id>_<line index>", counted
// over every line), all upserts stamped `nowMs`:<index>:<device>, numbers in the payloads as their source text.
// Checks every line before returning, so a bad line anywhere fails with SyncSnapshotException (or the JSON
// reader's error) and nothing is applied.
std::vector<SyncApplyEvent> parseSyncSnapshotLines(std::string_view text, const std::string& snapshotId,
                                                   std::int64_t seq, const std::string& deviceId,
                                                   std::int64_t nowMs);

// Reads a snapshot's text in the pieces its decompression gives: each run of whole lines is checked and parsed
// on a thread of its own while the rest is still coming, and let go once parsed. What comes out is what the
// whole text gives: parseSyncSnapshotLines' events in line order, or the failure of its first bad line; and
// whether all of the text was well-formed UTF-8.
class SyncSnapshotLineReader {
public:
    // Lines are handed on in runs of about `partBytes`.
    SyncSnapshotLineReader(std::string snapshotId, std::int64_t seq, std::string deviceId, std::int64_t nowMs,
                           std::size_t partBytes = std::size_t(2) << 20);
    ~SyncSnapshotLineReader();  // waits for the runs under way
    SyncSnapshotLineReader(const SyncSnapshotLineReader&) = delete;
    SyncSnapshotLineReader& operator=(const SyncSnapshotLineReader&) = delete;

    void add(std::string_view piece);
    // The text is complete: waits for every run.
    void finish();
    bool wellFormedUtf8() const;
    // After finish: the events, or the failure of the first bad line.
    std::vector<SyncApplyEvent> takeEvents();

private:
    struct Part;
    void handOn(std::string text);

    std::string snapshotId_, deviceId_;
    std::int64_t seq_, nowMs_;
    std::size_t partBytes_;
    std::string pending_;      // text after the last line feed handed on
    std::int64_t lineIndex_ = 0;  // the index of the first line of pending_
    std::vector<std::unique_ptr<Part>> parts_;
    std::size_t waited_ = 0;  // parts before this one are done
};

// Deletes the synced tables and the sync bookkeeping, children before parents, before a snapshot is applied
// (inside the apply's transaction). Widget targets and app preferences stay: the snapshot is laid over them.
void clearSyncedTablesForSnapshot(db::Executor& ex);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool isWellFormedUtf8(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string snapshotChecksum(std::string_view bytes);

}  // namespace qv
