/*
 * Serves the HTTP requests by which a device exchanges its workspace's events with the store and
 * learns how far both have come. Each handler authenticates first, and the store is then addressed
 * with the caller's own workspace and device; refusals are thrown, not written to the response.
 * Event sequence numbers link the calls: push reports them, pull pages by them and ack records the
 * one a device has reached. The caller's workspace record is as old as the authentication, so
 * pushes made meanwhile may not show in it.
 */
#include "sync_endpoints.h"

#include "cloud_crypto.h"
#include "cloud_json.h"
#include "cloud_text.h"
#include "mail_service.h"
#include "pull_page_text.h"
#include "request_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace qv::cloud {
namespace {

using json = nlohmann::json;

// Builds one event from its JSON, throwing at the first field that does not fit. `at` is the
// event's place in the body, so a bad `op` in the fourth event is reported as "events[3].op". The
// ciphertext is checked as text of limited length and passed on unread.
EventInput readEvent(const json& e, const std::string& at, std::size_t maxCiphertext) {
    if (!e.is_object()) throw invalid(at, "must be an object");
    EventInput in;
    in.id = needText(e, "id", at + ".id", 128);
    in.entity = needText(e, "entity", at + ".entity", 64);
    in.entityId = needText(e, "entityId", at + ".entityId", 256);
    in.op = needText(e, "op", at + ".op", 16);
    if (in.op != "upsert" && in.op != "delete") throw invalid(at + ".op", "must be \"upsert\" or \"delete\"");
    in.hlc = needText(e, "hlc", at + ".hlc", 128);
    in.entityVersion = needInt(e, "entityVersion", at + ".entityVersion");
    in.keyVersion = needInt(e, "keyVersion", at + ".keyVersion");
    in.enc = needInt(e, "enc", at + ".enc");
    in.ciphertext = needText(e, "ciphertext", at + ".ciphertext", maxCiphertext);
    return in;
}

}  // namespace

void SyncEndpoints::pull(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    // A request without a cursor starts from 0, which the floor check below refuses once the
    // workspace's floor has risen above it.
    auto cursor = parseInt(req.has_param("cursor") ? req.get_param_value("cursor") : "0");
    if (!cursor) throw invalid("cursor", "must be a non-negative integer");
    const std::int64_t limit = limitParam(req, 200, context_.options().maxPullLimit);
    // A cursor equal to the floor still passes: with a floor of 100, 100 is served and 99 is
    // refused.
    if (*cursor < caller.workspace.floorSeq)
        throw ApiError{409, "snapshot_required", "Events before this cursor are no longer kept; restore a snapshot."};
    CloudStore& store = context_.store();
    const PullResult page =
        store.pullEvents(caller.workspace.id, *cursor, static_cast<int>(limit), context_.options().maxPullBytes);
    // The floor may have risen while this page was read; a page that skips past it must not be served.
    if (auto ws = store.workspaceById(caller.workspace.id); ws && *cursor < ws->floorSeq)
        throw ApiError{409, "snapshot_required", "Events before this cursor are no longer kept; restore a snapshot."};
    std::optional<json> mail;
    // Mail is polled after both floor checks, so a refused pull does not touch it. A missing
    // parameter reads as an empty string and counts as no.
    if (req.get_param_value("includeMail") == "true") mail = context_.mail().poll(caller.token.userId);
    res.status = 200;
    // The next cursor is the sequence of the page's last event, so the store must return events in
    // ascending order. An empty page hands back the cursor it was asked with: from 40, events 41
    // to 45 give 45, and none give 40.
    res.set_content(pullPageText(page.events, page.events.empty() ? *cursor : page.events.back().seq, page.hasMore,
                                 mail ? &*mail : nullptr),
                    "application/json");
}

void SyncEndpoints::push(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const CloudOptions& options = context_.options();
    const json body = context_.parseBody(req);
    const std::string workspaceId = needText(body, "workspaceId", "workspaceId", 128);
    const std::string deviceId = needText(body, "deviceId", "deviceId", 128);
    // The ids in the body choose nothing; they must match the authenticated caller, whose own ids
    // go to the store. A device set up for another workspace thus gets a 403 instead of writing
    // its events here.
    if (workspaceId != caller.workspace.id) throw ApiError{403, "workspace_forbidden", "This workspace is not yours."};
    if (deviceId != caller.device.id) throw ApiError{403, "forbidden", "Events must be pushed by their device."};
    const json& list = field(body, "events");
    if (!list.is_array()) throw invalid("events", "must be an array");
    // The count is checked before any event is read or space reserved for it.
    if (list.size() > static_cast<std::size_t>(options.maxPushEvents))
        throw ApiError{413, "payload_too_large", "Too many events in one push."};
    std::vector<EventInput> events;
    events.reserve(list.size());
    // Every event is read before the store is called, so one malformed event refuses the whole
    // push with nothing stored.
    for (std::size_t i = 0; i < list.size(); ++i)
        events.push_back(readEvent(list[i], "events[" + intText(i) + "]", options.maxJsonBytes));
    const auto outcomes = context_.store().pushEvents(caller.workspace.id, caller.device.id, events, context_.now());
    json accepted = json::array(), duplicate = json::array();
    // Starting from the workspace's latest sequence keeps an old duplicate from pulling the cursor
    // back: with a latest of 50, a push holding just a duplicate at 12 answers 50, and one that
    // also adds event 51 answers 51.
    std::int64_t latest = caller.workspace.latestSeq;
    for (const auto& o : outcomes) {
        (o.duplicate ? duplicate : accepted).push_back({{"id", o.id}, {"seq", o.seq}});
        latest = std::max(latest, o.seq);
    }
    sendJson(res, 200, {{"accepted", accepted}, {"duplicate", duplicate}, {"cursor", latest}});
}

void SyncEndpoints::ack(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const json body = context_.parseBody(req);
    const std::int64_t cursor = needInt(body, "cursor", "cursor");
    // The latest sequence only grows, so the one read at authentication bounds every cursor a device has seen.
    if (cursor > caller.workspace.latestSeq) throw invalid("cursor", "is beyond the latest event");
    context_.store().setDeviceAck(caller.device.id, cursor);
    sendJson(res, 200, {{"cursor", cursor}});
}

// Gives 0 when the workspace has no snapshot yet.
std::int64_t SyncEndpoints::snapshotSeq(const std::string& workspaceId) {
    auto latest = context_.store().latestSnapshot(workspaceId);
    return latest ? latest->seq : 0;
}

void SyncEndpoints::cursor(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    sendJson(res, 200,
             {{"latestSeq", caller.workspace.latestSeq},
              {"snapshotSeq", snapshotSeq(caller.workspace.id)},
              {"keyFingerprint", optionalJson(caller.workspace.keyFingerprint)}});
}

void SyncEndpoints::status(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    // `cursor` and `lastAckSeq` carry the same value, the device's last acknowledged sequence as
    // read at authentication. The event count is read later, so it can already include events
    // beyond `latestSeq`.
    sendJson(res, 200,
             {{"workspaceId", caller.workspace.id},
              {"deviceId", caller.device.id},
              {"latestSeq", caller.workspace.latestSeq},
              {"cursor", caller.device.lastAckSeq},
              {"lastAckSeq", caller.device.lastAckSeq},
              {"eventCount", context_.store().eventCount(caller.workspace.id)},
              {"snapshotSeq", snapshotSeq(caller.workspace.id)},
              {"revoked", false},
              {"revokedAt", nullptr}});
}

void SyncEndpoints::registerKey(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    const json body = context_.parseBody(req);
    const std::string fingerprint = needText(body, "fingerprint", "fingerprint", 64);
    // The 64 passed to needText is an upper limit; this check also refuses shorter text and
    // capitals, so that a fingerprint has one spelling to compare.
    if (!isLowerHex(fingerprint, 64)) throw invalid("fingerprint", "must be 64 lower-case hexadecimal digits");
    // Just a mismatch is refused; any other outcome answers 200 with the fingerprint sent.
    if (context_.store().registerFingerprint(caller.workspace.id, fingerprint) == KeyRegistration::mismatch)
        throw ApiError{409, "sync_key_mismatch", "Another sync key is registered for this workspace."};
    sendJson(res, 200, {{"fingerprint", fingerprint}});
}

}  // namespace qv::cloud
