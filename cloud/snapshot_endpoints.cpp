/*
 * Takes workspace snapshots from client to storage and back over HTTP. A client first declares a
 * snapshot's size, checksum and versions and receives a signed PUT address. It then sends the
 * bytes there and asks for completion, which also prunes old events and snapshots. The record
 * saved by the first step is the measure for the later ones: the upload must match its size and
 * checksum, and completion must repeat its fields. The two object routes rest on the signature in
 * the address instead of an authenticated caller, and refusals leave as ApiError.
 */
#include "snapshot_endpoints.h"

#include "cloud_crypto.h"
#include "cloud_json.h"
#include "cloud_text.h"
#include "request_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>

namespace qv::cloud {
namespace {

using json = nlohmann::json;

// sodium_bin2hex ends its output with a zero byte, so the buffer has one character more than the
// digits and the last is dropped: a 32-byte digest fills 65 characters and returns 64.
std::string digestHex(const unsigned char* digest, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, size);
    hex.pop_back();
    return hex;
}

// Compares only what the client declares. The object key, creation time and complete flag are set
// on the server and are not filled in on a record just read from a request.
bool sameSnapshot(const SnapshotRecord& a, const SnapshotRecord& b) {
    return a.seq == b.seq && a.size == b.size && a.checksum == b.checksum && a.schemaVersion == b.schemaVersion &&
           a.keyVersion == b.keyVersion;
}

}  // namespace

std::string SnapshotEndpoints::presign(const httplib::Request& req, const std::string& method,
                                       const std::string& key) const {
    // now() is in milliseconds, the address carries whole seconds: at 1700000000500 ms with
    // presignSeconds of 900, expires is 1700000900.
    const std::string expires = intText(context_.now() / 1000 + context_.options().presignSeconds);
    // The method is signed along with key and expiry, so an address made for GET does not pass as
    // one for PUT. checkPresigned must build exactly the same text.
    const std::string sig = hmacSha256Hex(context_.signingKey(), method + "\n" + key + "\n" + expires);
    return context_.publicBase(req) + "/v1/objects/" + key + "?expires=" + expires + "&sig=" + sig;
}

void SnapshotEndpoints::checkPresigned(const httplib::Request& req, const std::string& method,
                                       const std::string& key) const {
    const std::string expires = req.get_param_value("expires");
    const std::string sig = req.get_param_value("sig");
    const auto at = parseInt(expires);
    // The signature is taken over the expiry text as received, not over the parsed number, because
    // presign signed that text.
    const std::string expected = hmacSha256Hex(context_.signingKey(), method + "\n" + key + "\n" + expires);
    // The order matters: the expiry is multiplied only once the signature matches, so the number
    // is one this service signed. An address whose expiry equals now is already refused, and all
    // three failures give the same answer.
    if (!at || !constantTimeEquals(sig, expected) || *at * 1000 <= context_.now())
        throw ApiError{403, "forbidden", "The address is not valid or has expired."};
}

// Both prepare and complete read their body through this, so the same limits hold for the two.
// Object key, creation time and complete flag are left for the caller to set.
SnapshotRecord SnapshotEndpoints::readSnapshotInput(const httplib::Request& req, const Caller& caller) {
    const json body = context_.parseBody(req);
    SnapshotRecord s;
    s.id = needText(body, "snapshotId", "snapshotId", 128);
    s.workspaceId = caller.workspace.id;
    s.seq = needInt(body, "seq", "seq");
    s.size = needInt(body, "size", "size", 1);
    s.checksum = needText(body, "checksum", "checksum", 64);
    if (!isLowerHex(s.checksum, 64)) throw invalid("checksum", "must be 64 lower-case hexadecimal digits");
    s.schemaVersion = needInt(body, "schemaVersion", "schemaVersion", 1);
    s.keyVersion = needInt(body, "keyVersion", "keyVersion", 1);
    // Completing a snapshot lets events up to its seq be pruned and raises the workspace floor, so
    // a seq past the latest event could put the floor beyond the end of the log.
    if (s.seq > caller.workspace.latestSeq) throw invalid("seq", "is beyond the latest event");
    if (s.size > context_.options().maxSnapshotBytes)
        throw ApiError{413, "payload_too_large", "The snapshot is larger than the service accepts."};
    return s;
}

void SnapshotEndpoints::prepareSnapshot(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    CloudStore& store = context_.store();
    SnapshotRecord input = readSnapshotInput(req, caller);
    auto existing = store.snapshotById(caller.workspace.id, input.id);
    if (existing && existing->complete) throw ApiError{409, "conflict", "This snapshot is already complete."};
    // Preparing an unfinished snapshot again keeps its first key. The store does not change the
    // key of an existing row either, so a fresh key here would yield an address that no row
    // answers to.
    input.objectKey = existing ? existing->objectKey : "snapshots/" + caller.workspace.id + "/" + randomToken(18);
    input.createdAt = context_.now();
    // The row has to exist before the address is handed out, since the upload finds its snapshot
    // by object key.
    store.savePendingSnapshot(input);
    sendJson(res, 200,
             {{"snapshotId", input.id},
              {"r2Key", input.objectKey},
              {"uploadUrl", presign(req, "PUT", input.objectKey)},
              {"uploadHeaders", {{"content-type", "application/octet-stream"}}},
              {"expiresAt", (context_.now() / 1000 + context_.options().presignSeconds) * 1000}});
}

// May be repeated: for a snapshot already complete, the same fields give the same answer and the
// pruning is skipped.
void SnapshotEndpoints::completeSnapshot(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    CloudStore& store = context_.store();
    const SnapshotRecord input = readSnapshotInput(req, caller);
    auto existing = store.snapshotById(caller.workspace.id, input.id);
    if (!existing) throw ApiError{404, "not_found", "No such snapshot was prepared."};
    if (!sameSnapshot(*existing, input)) throw invalid("snapshotId", "differs from the prepared snapshot");
    if (!existing->complete) {
        // objectSize returns an empty optional for an object that is not there, which also
        // compares unequal. The checksum needs no second look here, because an upload is committed
        // only after its digest matched.
        if (store.objectSize(existing->objectKey) != existing->size)
            throw ApiError{409, "conflict", "The snapshot has not been uploaded."};
        // Marking comes before pruning, so that events are dropped only once a complete snapshot
        // covers them.
        store.markSnapshotComplete(caller.workspace.id, existing->id, context_.now());
        store.pruneEvents(caller.workspace.id, existing->seq,
                          context_.now() - context_.options().retentionSeconds * 1000);
        // The previous snapshot stays for a device that is downloading it right now.
        store.pruneSnapshots(caller.workspace.id, 2, context_.now() - 24LL * 3600 * 1000);
    }
    sendJson(res, 200, {{"snapshotId", existing->id}, {"seq", existing->seq}});
}

void SnapshotEndpoints::latestSnapshot(const httplib::Request& req, httplib::Response& res) {
    const Caller caller = context_.authenticate(req);
    // Only complete snapshots are considered, so one still being uploaded is never offered for
    // download.
    auto latest = context_.store().latestSnapshot(caller.workspace.id);
    if (!latest) throw ApiError{404, "not_found", "No snapshot exists yet."};
    sendJson(res, 200,
             {{"snapshotId", latest->id},
              {"seq", latest->seq},
              {"downloadUrl", presign(req, "GET", latest->objectKey)},
              {"checksum", latest->checksum},
              {"size", latest->size},
              {"schemaVersion", latest->schemaVersion},
              {"keyVersion", latest->keyVersion},
              {"createdAt", isoTime(latest->createdAt)}});
}

namespace {

// Hashed and written on the way; the prepared size and checksum decide whether it becomes the object.
class HashedObjectUpload : public ObjectUpload {
public:
    // Takes over the writer. The hash state must be initialised before the first write() feeds it.
    HashedObjectUpload(SnapshotRecord snapshot, std::unique_ptr<ObjectWriter> writer)
        : snapshot_(std::move(snapshot)), writer_(std::move(writer)) {
        crypto_hash_sha256_init(&hash_);
    }

    void write(const char* data, std::size_t size) override {
        // Counting before writing stops an oversized body at the piece that crosses the limit:
        // with 1000 bytes prepared and pieces of 600, the second brings the count to 1200 and is
        // refused unwritten.
        received_ += static_cast<std::int64_t>(size);
        if (received_ > snapshot_.size) throw wrongSize();
        crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(data), size);
        writer_->write(data, size);
    }

    // A short body is caught here, since write() only notices an excess. The commit comes last, so
    // a wrong size or digest throws while the writer is still uncommitted. Finalising uses up the
    // hash state, so this can run only once.
    void finish(httplib::Response& res) override {
        if (received_ != snapshot_.size) throw wrongSize();
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&hash_, digest);
        if (digestHex(digest, sizeof digest) != snapshot_.checksum)
            throw invalid("body", "differs from the prepared checksum");
        writer_->commit();
        res.status = 200;
    }

private:
    static ApiError wrongSize() { return invalid("body", "differs in size from the prepared snapshot"); }

    SnapshotRecord snapshot_;
    std::unique_ptr<ObjectWriter> writer_;
    crypto_hash_sha256_state hash_{};
    std::int64_t received_ = 0;
};

}  // namespace

std::unique_ptr<ObjectUpload> SnapshotEndpoints::beginObjectUpload(const httplib::Request& req) {
    const std::string key = req.matches[1];
    // The signature is checked before the store is asked, so an unsigned request cannot learn
    // whether a key exists.
    checkPresigned(req, "PUT", key);
    CloudStore& store = context_.store();
    auto snapshot = store.snapshotByObjectKey(key);
    if (!snapshot) throw ApiError{404, "not_found", "No such object."};
    // An address can outlive the completion of its snapshot; this keeps it from replacing bytes
    // that devices may already be downloading.
    if (snapshot->complete) throw ApiError{409, "conflict", "This snapshot is already complete."};
    // The header is absent for a chunked body. The running count in HashedObjectUpload then
    // enforces the size alone; with the header, a wrong size is refused before any object is
    // begun.
    if (req.has_header("Content-Length")) {
        const auto declared = parseInt(req.get_header_value("Content-Length"));
        if (!declared || *declared != snapshot->size)
            throw invalid("body", "differs in size from the prepared snapshot");
    }
    return std::make_unique<HashedObjectUpload>(*snapshot, store.createObject(key));
}

void SnapshotEndpoints::getObject(const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.matches[1];
    checkPresigned(req, "GET", key);
    // httplib runs the content provider after this handler has returned, so the lambda below holds
    // its own share of the reader.
    auto object = context_.store().openObject(key);
    if (!object) throw ApiError{404, "not_found", "No such object."};
    res.status = 200;
    // Sent in pieces straight from the file: a snapshot is never whole in memory.
    res.set_content_provider(static_cast<std::size_t>(object->size()), "application/octet-stream",
                             [object](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // httplib asks again with the next offset until the announced
                                 // size is sent. With full reads, a 600 KiB object goes out as
                                 // 256, 256 and 88 KiB. Returning false breaks off the response.
                                 std::string chunk;
                                 if (!object->read(static_cast<std::int64_t>(offset),
                                                   std::min<std::size_t>(length, 256 * 1024), chunk))
                                     return false;
                                 return sink.write(chunk.data(), chunk.size());
                             });
}

}  // namespace qv::cloud
