/*
 * Turns sync requests into JSON and reads sync responses back into plain structs. A response body
 * first goes through syncWireObject, then through one of the fromJson readers, which look fields
 * up with the small wire helpers. Those helpers do not report a missing or mistyped field but
 * yield zero, an empty text or an empty list, so callers must check the values they depend on.
 * Requests go the other way with a fixed key order, either as an ordered document or as text
 * written directly.
 */
#include "features/sync/data/sync_wire_types.h"

#include "core/text/exact_json.h"
#include "core/text/json_text.h"
#include "core/text/number_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using nlohmann::json;

const json& emptyObject() {
    static const json empty = json::object();
    return empty;
}

// Returns a reference to the argument or to the shared empty object, so the argument must outlive
// the result.
const json& wireMap(const json& value) { return value.is_object() ? value : emptyObject(); }

const json& wireValue(const json& object, const char* key) {
    // Stays null, which fails every type test in the readers below; an absent key and an explicit
    // null therefore read the same.
    static const json missing;
    if (!object.is_object()) return missing;
    auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

std::int64_t wireInt(const json& object, const char* key) {
    const json& v = wireValue(object, key);
    // An unsigned value above the signed maximum would wrap to a negative number, so
    // 9223372036854775808 reads as 0.
    if (v.is_number_integer()) return v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                                          ? 0
                                          : v.get<std::int64_t>();
    if (v.is_number_float()) {
        // Rounds toward zero: 2.7 gives 2 and -2.7 gives -2.
        const double d = std::trunc(v.get<double>());
        // Casting a double outside the int64 range is undefined, so the bounds stay a little
        // inside the limit of about 9.22e18; larger values fall through to 0.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    return 0;
}

std::string wireText(const json& object, const char* key) {
    const json& v = wireValue(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::vector<SyncPushAck> wireAcks(const json& object, const char* key) {
    std::vector<SyncPushAck> out;
    const json& list = wireValue(object, key);
    if (!list.is_array()) return out;
    // An element that is no object, or has no id, still adds an entry with an empty id, so the
    // result is as long as the list.
    for (const auto& element : list) out.push_back({wireText(wireMap(element), "id")});
    return out;
}

}  // namespace

json syncWireObject(const std::string& body) {
    if (body.empty()) return json::object();
    auto parsed = parseExactJson(body, ExactJsonFractions::truncated);
    if (!parsed || !parsed->is_object()) return json::object();
    // Moves the document out of its holder, which spares a deep copy of a large page.
    return std::move(*parsed);
}

// Keys come out in the order they are assigned here. syncPushBodyText writes the same keys by
// hand, so a field added, renamed or moved must change in both places.
nlohmann::ordered_json SyncEventEnvelope::toJson() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["entity"] = std::string(wireName(entity));
    j["entityId"] = entityId;
    j["op"] = std::string(wireName(op));
    j["hlc"] = hlc;
    j["entityVersion"] = entityVersion;
    j["keyVersion"] = keyVersion;
    j["enc"] = enc;
    j["ciphertext"] = ciphertext;
    return j;
}

std::string syncPushBodyText(const std::string& workspaceId, const std::string& deviceId,
                             const std::vector<SyncEventEnvelope>& events) {
    // A capacity estimate to avoid regrowing the text: 160 per event leaves room for the key
    // names, the numbers and the entity and op names. Escaped characters may exceed it, and the
    // string then simply grows.
    std::size_t size = 64 + workspaceId.size() + deviceId.size();
    for (const auto& e : events) size += 160 + e.id.size() + e.entityId.size() + e.hlc.size() + e.ciphertext.size();
    std::string out;
    out.reserve(size);
    out += "{\"workspaceId\":";
    appendJsonString(out, workspaceId);
    out += ",\"deviceId\":";
    appendJsonString(out, deviceId);
    out += ",\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SyncEventEnvelope& e = events[i];
        // The comma goes before every event but the first, so no events give an empty array and
        // one event gives no comma.
        if (i > 0) out += ',';
        out += "{\"id\":";
        appendJsonString(out, e.id);
        out += ",\"entity\":";
        appendJsonString(out, wireName(e.entity));
        out += ",\"entityId\":";
        appendJsonString(out, e.entityId);
        out += ",\"op\":";
        appendJsonString(out, wireName(e.op));
        out += ",\"hlc\":";
        appendJsonString(out, e.hlc);
        out += ",\"entityVersion\":";
        out += intText(e.entityVersion);
        out += ",\"keyVersion\":";
        out += intText(e.keyVersion);
        out += ",\"enc\":";
        out += intText(e.enc);
        out += ",\"ciphertext\":";
        appendJsonString(out, e.ciphertext);
        out += '}';
    }
    out += "]}";
    return out;
}

SyncRemoteEvent SyncRemoteEvent::fromJson(const json& value) {
    const json& e = wireMap(value);
    // Values are matched to fields by position. Many neighbours share a type, so a swapped pair
    // would still compile; keep this order equal to the struct's.
    return {wireText(e, "id"),       wireInt(e, "seq"), wireText(e, "deviceId"),   wireText(e, "entity"),
            wireText(e, "entityId"), wireText(e, "op"), wireText(e, "hlc"),        wireInt(e, "keyVersion"),
            wireInt(e, "enc"),       wireText(e, "ciphertext")};
}

SyncPullPage SyncPullPage::fromJson(const json& value) {
    const json& p = wireMap(value);
    SyncPullPage page;
    if (const json& events = wireValue(p, "events"); events.is_array())
        for (const auto& e : events) page.events.push_back(SyncRemoteEvent::fromJson(e));
    page.cursor = wireInt(p, "cursor");
    // Holds for the JSON value true alone; 1, "true" or an absent key mean that no further page
    // follows.
    page.hasMore = wireValue(p, "hasMore") == json(true);
    // Without an object here mail stays unset, which differs from a poll read from an empty
    // object.
    if (const json& mail = wireValue(p, "mail"); mail.is_object()) page.mail = MailPoll::fromJson(mail);
    return page;
}

SyncPushResult SyncPushResult::fromJson(const json& value) {
    const json& r = wireMap(value);
    // The two lists are read independently, and a missing one becomes an empty list.
    return {wireAcks(r, "accepted"), wireAcks(r, "duplicate")};
}

SyncCursorSummary SyncCursorSummary::fromJson(const json& value) {
    const json& c = wireMap(value);
    SyncCursorSummary summary{wireInt(c, "latestSeq"), wireInt(c, "snapshotSeq"), std::nullopt};
    // An absent, mistyped or empty fingerprint leaves the field unset, so a fingerprint that is
    // set is never an empty text.
    if (auto fingerprint = wireText(c, "keyFingerprint"); !fingerprint.empty()) summary.keyFingerprint = fingerprint;
    return summary;
}

SyncStatusSummary SyncStatusSummary::fromJson(const json& value) {
    const json& s = wireMap(value);
    // Five integers in a row matched by position: the compiler cannot notice a changed order.
    return {wireInt(s, "latestSeq"), wireInt(s, "cursor"), wireInt(s, "lastAckSeq"), wireInt(s, "eventCount"),
            wireInt(s, "snapshotSeq")};
}

nlohmann::ordered_json SnapshotInput::toJson() const {
    nlohmann::ordered_json j;
    j["snapshotId"] = snapshotId;
    j["seq"] = seq;
    j["size"] = size;
    j["checksum"] = checksum;
    j["schemaVersion"] = schemaVersion;
    j["keyVersion"] = keyVersion;
    return j;
}

SnapshotPrepareResult SnapshotPrepareResult::fromJson(const json& value) {
    const json& p = wireMap(value);
    SnapshotPrepareResult result{wireText(p, "uploadUrl"), {}};
    if (const json& headers = wireValue(p, "uploadHeaders"); headers.is_object())
        for (const auto& [name, v] : headers.items())
            if (v.is_string()) result.uploadHeaders[name] = v.get<std::string>();
    return result;
}

SnapshotCompleteResult SnapshotCompleteResult::fromJson(const json& value) {
    const json& c = wireMap(value);
    return {wireText(c, "snapshotId"), wireInt(c, "seq")};
}

SnapshotLatestResult SnapshotLatestResult::fromJson(const json& value) {
    const json& l = wireMap(value);
    // An absent version reads as 0 here, while SnapshotInput starts its versions at 1.
    return {wireText(l, "snapshotId"), wireInt(l, "seq"),           wireText(l, "downloadUrl"), wireText(l, "checksum"),
            wireInt(l, "size"),        wireInt(l, "schemaVersion"), wireInt(l, "keyVersion")};
}

PairStartResult pairStartResultFromJson(const json& value) {
    const json& p = wireMap(value);
    return {wireText(p, "pairId"), wireInt(p, "expiresAt")};
}

PairSessionResult pairSessionResultFromJson(const json& value) {
    const json& p = wireMap(value);
    return {wireText(p, "ephemeralPub"), wireText(p, "status"), wireInt(p, "expiresAt")};
}

PairResult pairResultFromJson(const json& value) {
    const json& p = wireMap(value);
    return {wireText(p, "approverPub"), wireText(p, "wrapped"), wireText(p, "nonce")};
}

}  // namespace qv
