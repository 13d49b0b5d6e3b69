#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

// What a snapshot creation or restore ended with.
struct SyncSnapshotResult {
    std::int64_t seq = 0;
    // After a restore: whether the pull of the events after the snapshot went through.
    bool caughtUp = true;
    bool operator==(const SyncSnapshotResult&) const = default;
};

// A snapshot creation's or restore's failure, with a fixed English message the pages show as it is.
class SyncSnapshotException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }

    static constexpr const char* kPending = "Sync pending events before creating a snapshot.";
    static constexpr const char* kNoIdentity = "Sync identity is not configured.";
    static constexpr const char* kTooLarge = "Snapshot exceeds the upload limit.";
    static constexpr const char* kUploadCancelled = "Snapshot upload cancelled.";
    static constexpr const char* kSchemaTooNew = "The snapshot schema is newer than this app supports.";
    static constexpr const char* kKeyVersion = "The snapshot uses an unsupported key version.";
    static constexpr const char* kSizeMismatch = "Snapshot size does not match.";
    static constexpr const char* kChecksumMismatch = "Snapshot checksum does not match.";
    static constexpr const char* kInvalidLine = "Invalid snapshot line.";
    static constexpr const char* kInvalidEntry = "Invalid snapshot entity entry.";
    static constexpr const char* kNotUtf8 = "The snapshot text is not valid UTF-8.";
};

enum class SyncRestorePhase { idle, selecting, downloading, replacing, catchingUp, ready, failed };

}  // namespace qv
