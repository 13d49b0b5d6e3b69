#pragma once

#include "core/domain/sync/sync_entity.h"
#include "features/mail/data/mail_records.h"
#include "features/sync/data/sync_pairing_gateway.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One sealed change-log event as pushed.
struct SyncEventEnvelope {
    std::string id;
    SyncEntity entity = SyncEntity::activity;
    std::string entityId;
    SyncOperation op = SyncOperation::upsert;
    std::string hlc;
    std::int64_t entityVersion = 1;
    std::int64_t keyVersion = 1;
    std::int64_t enc = 0;
    std::string ciphertext;

    nlohmann::ordered_json toJson() const;
};

// The push request's body, byte for byte what the document {"workspaceId","deviceId","events":[toJson()...]}
// dumps: two hundred events built as a document and dumped cost the push about as long as sealing them. Text
// that is not valid UTF-8 throws the library's type_error, as that dump would.
std::string syncPushBodyText(const std::string& workspaceId, const std::string& deviceId,
                             const std::vector<SyncEventEnvelope>& events);

// One event as pulled; entity and op are the wire names as sent, not yet checked.
struct SyncRemoteEvent {
    std::string id;
    std::int64_t seq = 0;
    std::string deviceId;
    std::string entity;
    std::string entityId;
    std::string op;
    std::string hlc;
    std::int64_t keyVersion = 0;
    std::int64_t enc = 0;
    std::string ciphertext;

    static SyncRemoteEvent fromJson(const nlohmann::json& json);
};

struct SyncPullPage {
    std::vector<SyncRemoteEvent> events;
    std::int64_t cursor = 0;
    bool hasMore = false;
    std::optional<MailPoll> mail;

    static SyncPullPage fromJson(const nlohmann::json& json);
};

struct SyncPushAck {
    std::string id;
};

struct SyncPushResult {
    std::vector<SyncPushAck> accepted;
    std::vector<SyncPushAck> duplicate;

    static SyncPushResult fromJson(const nlohmann::json& json);
};

struct SyncCursorSummary {
    std::int64_t latestSeq = 0;
    std::int64_t snapshotSeq = 0;
    std::optional<std::string> keyFingerprint;

    static SyncCursorSummary fromJson(const nlohmann::json& json);
};

struct SyncStatusSummary {
    std::int64_t latestSeq = 0;
    std::int64_t cursor = 0;
    std::int64_t lastAckSeq = 0;
    std::int64_t eventCount = 0;
    std::int64_t snapshotSeq = 0;

    static SyncStatusSummary fromJson(const nlohmann::json& json);
};

// The body of the two snapshot-upload requests.
struct SnapshotInput {
    std::string snapshotId;
    std::int64_t seq = 0;
    std::int64_t size = 0;
    std::string checksum;
    std::int64_t schemaVersion = 1;
    std::int64_t keyVersion = 1;

    nlohmann::ordered_json toJson() const;
};

struct SnapshotPrepareResult {
    std::string uploadUrl;
    std::map<std::string, std::string> uploadHeaders;

    static SnapshotPrepareResult fromJson(const nlohmann::json& json);
};

struct SnapshotCompleteResult {
    std::string snapshotId;
    std::int64_t seq = 0;

    static SnapshotCompleteResult fromJson(const nlohmann::json& json);
};

struct SnapshotLatestResult {
    std::string snapshotId;
    std::int64_t seq = 0;
    std::string downloadUrl;
    std::string checksum;
    std::int64_t size = 0;
    std::int64_t schemaVersion = 0;
    std::int64_t keyVersion = 0;

    static SnapshotLatestResult fromJson(const nlohmann::json& json);
};

// Readers of the pairing answers (the types belong to the pairing gateway).
PairStartResult pairStartResultFromJson(const nlohmann::json& json);
PairSessionResult pairSessionResultFromJson(const nlohmann::json& json);
PairResult pairResultFromJson(const nlohmann::json& json);

// The tolerant reading of a response body: JSON whose fractions are truncated to integers, and anything that
// is not a JSON object (no body, an array, a text, a number, malformed text) as an empty object.
nlohmann::json syncWireObject(const std::string& body);

}  // namespace qv
