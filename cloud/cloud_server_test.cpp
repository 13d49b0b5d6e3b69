/*
 * Drives a running cloud service through its HTTP interface and checks status codes, error codes
 * and bodies, looking into the store directly where a reply cannot show what was kept or dropped.
 * Each test starts its own RunningCloud, so accounts, sequences and the clock begin afresh. Most
 * tests sign in one or more devices, pass the session JSON to the small helpers here for the token
 * and the push body, and then walk through a sequence of requests. The order of requests matters,
 * since later expectations rest on sequence numbers, tokens and sessions made earlier. Expiry is
 * reached by moving the test clock instead of sleeping.
 */
#include "cloud_crypto.h"
#include "cloud_server.h"
#include "cloud_text.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace qv::cloud {
namespace {

using nlohmann::json;
using testing::CloudReply;
using testing::RunningCloud;
using testing::cloudTestEvent;

// A session object without the key gives an empty token instead of an exception; value() throws
// only when the session is not an object.
std::string tokenOf(const json& session) { return session.value("accessToken", ""); }

// The session must be a full sign-in reply, because looking up a missing key in a const json is
// undefined. The events value goes in unchecked, which lets a test send an object where the
// service wants a list.
json pushBody(const json& session, json events) {
    return {{"workspaceId", session["workspace"]["id"]}, {"deviceId", session["device"]["id"]}, {"events", events}};
}

// Keeps order and repeats, so comparing the result checks the order of the reply as well. A null
// list gives an empty vector, while an entry whose id is not a string throws.
std::vector<std::string> idsIn(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
}

// Follows one refresh token through its life: used once it yields a new pair, used twice it ends
// the sign-in it came from, including the pair that was issued in between.
TEST(CloudServerAuth, SignInRotatesRefreshTokensAndEndsTheSessionOnReuse) {
    RunningCloud cloud;
    cloud.server->addAccount("ada", "correct horse battery", "ada@example.test");
    // One wrong guess stays below the limit of five failures, so the sign-in that follows is not
    // locked out.
    auto wrong = cloud.call("POST", "/v1/auth/account", "",
                            json{{"account", "ada"}, {"password", "nope-nope"}, {"device", {{"nonce", "n1"}, {"platform", "macos"}, {"name", "Mac"}}}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.errorCode(), "invalid_credentials");

    // The ASSERT on the next line stops the test if sign-in gave no object; the lookups below
    // would otherwise throw or be undefined.
    const json first = cloud.signIn("ada", "n1");
    ASSERT_TRUE(first.is_object());
    // 900 is the default accessTokenSeconds; the tests on expiry move the clock just past it.
    EXPECT_EQ(first["expiresIn"], 900);
    EXPECT_EQ(first["user"]["email"], "ada@example.test");
    EXPECT_FALSE(first["workspace"]["id"].get<std::string>().empty());
    EXPECT_EQ(first["device"]["name"], "n1");
    EXPECT_EQ(first["device"]["current"], true);
    // The same installation signing in again keeps its device.
    EXPECT_EQ(cloud.signIn("ada", "n1")["device"]["id"], first["device"]["id"]);

    // The token argument is empty: a refresh is authorised by the refresh token in the body, so it
    // also works once the access token has expired.
    auto rotated = cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", first["refreshToken"]}});
    ASSERT_EQ(rotated.status, 200);
    EXPECT_NE(rotated.body["refreshToken"], first["refreshToken"]);
    EXPECT_NE(rotated.body["accessToken"], first["accessToken"]);
    // Shows that the new access token works before the replay, so its refusal further down can
    // only come from the replay.
    EXPECT_EQ(cloud.call("GET", "/v1/sync/cursor", tokenOf(rotated.body)).status, 200);

    // The first refresh token comes back: every token of that sign-in dies.
    auto replay = cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", first["refreshToken"]}});
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.errorCode(), "refresh_reused");
    // The clock has not moved, hence "unauthorized" and not "token_expired": the token was ended
    // early.
    EXPECT_EQ(cloud.call("GET", "/v1/sync/cursor", tokenOf(rotated.body)).errorCode(), "unauthorized");
    // This refresh token was never used itself, yet it is refused too, because reuse of an older
    // one ends the whole chain.
    EXPECT_EQ(cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", rotated.body["refreshToken"]}}).status, 401);
}

// A client reacts differently to each code: "token_expired" can be cured by a refresh,
// "device_revoked" and "unauthorized" cannot. The test brings about each cause separately and
// checks that the codes do not mix.
TEST(CloudServerAuth, ExpiredAndRevokedSessionsAreToldApart) {
    RunningCloud cloud;
    const json laptop = cloud.signIn("bo", "laptop");
    const json desktop = cloud.signIn("bo", "desktop");
    // One second past the 900 seconds of an access token, but far within the 60 days of a refresh
    // token, so the refresh below still succeeds.
    cloud.advanceSeconds(901);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", tokenOf(laptop)).errorCode(), "token_expired");
    auto renewed = cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", laptop["refreshToken"]}});
    ASSERT_EQ(renewed.status, 200);

    auto devices = cloud.call("GET", "/v1/devices", tokenOf(renewed.body));
    // The size is asserted first because the next lines index both entries. "current" follows the
    // token that asks, here the laptop's.
    ASSERT_EQ(devices.body["devices"].size(), 2u);
    EXPECT_EQ(devices.body["devices"][0]["current"], true);
    EXPECT_EQ(devices.body["devices"][1]["current"], false);

    const std::string desktopId = desktop["device"]["id"];
    EXPECT_EQ(cloud.call("POST", "/v1/devices/" + desktopId + "/revoke", tokenOf(renewed.body)).status, 200);
    // The desktop's refresh token is neither expired nor used before, so revoking the device is
    // the only reason left for the refusal.
    auto desktopNow = cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", desktop["refreshToken"]}});
    EXPECT_EQ(desktopNow.errorCode(), "device_revoked");
    // A revoked device signing in again becomes a new device.
    EXPECT_NE(cloud.signIn("bo", "desktop")["device"]["id"], desktopId);

    // Another account's device is not found, not revoked.
    const json stranger = cloud.signIn("cy", "phone");
    // The answer is "not_found" and not "forbidden", so it does not tell a stranger that the id
    // exists in another account.
    EXPECT_EQ(cloud.call("POST", "/v1/devices/" + desktopId + "/revoke", tokenOf(stranger)).errorCode(), "not_found");

    // Logout takes effect at once: the access token has most of its 900 seconds left and is
    // refused all the same.
    EXPECT_EQ(cloud.call("POST", "/v1/auth/logout", tokenOf(renewed.body)).status, 200);
    EXPECT_EQ(cloud.call("GET", "/v1/devices", tokenOf(renewed.body)).errorCode(), "unauthorized");
}

TEST(CloudServerAuth, WrongPasswordsAreThrottledAndProvidersWithoutKeysRefused) {
    RunningCloud cloud;
    cloud.server->addAccount("dee", "correct horse battery");
    const json device{{"nonce", "n"}, {"platform", "macos"}, {"name", "Mac"}};
    // Five failures are the default maxLoginFailures. Each of them is still answered 401; the lock
    // shows only on the sixth attempt.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cloud.call("POST", "/v1/auth/account", "", json{{"account", "dee"}, {"password", "guess" + intText(i)}, {"device", device}}).status, 401);
    // The password is right this time, so the 429 shows that the lock applies before a correct
    // password can help.
    auto locked = cloud.call("POST", "/v1/auth/account", "",
                             json{{"account", "dee"}, {"password", "correct horse battery"}, {"device", device}});
    EXPECT_EQ(locked.status, 429);
    // The full 900 seconds of loginLockSeconds remain, because the test clock has stood still
    // since the failures.
    EXPECT_EQ(locked.header("Retry-After"), "900");
    // Exactly the lock time and not a second more: the lock must already be over at its end.
    cloud.advanceSeconds(900);
    EXPECT_EQ(cloud.call("POST", "/v1/auth/account", "",
                         json{{"account", "dee"}, {"password", "correct horse battery"}, {"device", device}}).status, 200);

    // CloudOptions leaves the keys of both providers unset unless they are filled in, and such a
    // provider is refused with an ordinary 401 rather than treated as an unknown path.
    for (const char* path : {"/v1/auth/google", "/v1/auth/apple"}) {
        auto reply = cloud.call("POST", path, "", json{{"identityToken", "a.b.c"}, {"nonce", "raw"}, {"device", device}});
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.errorCode(), "identity_invalid") << path;
    }
    // The account is a number and the password is missing; the first issue reported must name the
    // account field.
    auto invalid = cloud.call("POST", "/v1/auth/account", "", json{{"account", 7}, {"device", device}});
    EXPECT_EQ(invalid.errorCode(), "invalid_request");
    EXPECT_EQ(invalid.body["error"]["details"]["issues"][0]["path"], "account");
    // The password is longer than the minimum of 8 characters, so the exception can only come from
    // the name being taken.
    EXPECT_THROW(cloud.server->addAccount("dee", "another password"), std::invalid_argument);
}

// The pushed event gives the deletion something to remove, so the count of 0 at the end means more
// than an empty log.
TEST(CloudServerAuth, DeletingTheAccountNeedsTheConfirmationAndRemovesEverything) {
    RunningCloud cloud;
    const json s = cloud.signIn("eve", "n");
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e1")}))).status, 200);
    // The confirmation is compared with case: "delete" is refused and leaves the account in place,
    // which the successful call on the next line depends on.
    EXPECT_EQ(cloud.call("DELETE", "/v1/me", tokenOf(s), json{{"confirm", "delete"}}).errorCode(), "invalid_request");
    EXPECT_EQ(cloud.call("DELETE", "/v1/me", tokenOf(s), json{{"confirm", "DELETE"}}).status, 200);
    // The store is asked directly, since the deleted account no longer has a token that could ask
    // over HTTP.
    EXPECT_FALSE(cloud.store->userByAccount("eve"));
    EXPECT_EQ(cloud.store->eventCount(s["workspace"]["id"]), 0);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/cursor", tokenOf(s)).status, 401);
}

TEST(CloudServerSync, PushIsIdempotentAndPullsComeInStrictlyIncreasingOrder) {
    RunningCloud cloud;
    const json a = cloud.signIn("fay", "a");
    const json b = cloud.signIn("fay", "b");
    // e1 appears twice in one push. The first copy gets sequence 1 and e2 gets 2; the second copy
    // is reported as a duplicate and uses up no number.
    auto first = cloud.call("POST", "/v1/sync/push", tokenOf(a),
                            pushBody(a, json::array({cloudTestEvent("e1"), cloudTestEvent("e2"), cloudTestEvent("e1")})));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(idsIn(first.body["accepted"]), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(idsIn(first.body["duplicate"]), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(first.body["accepted"][1]["seq"], 2);
    // A retried push is answered as duplicates under the sequences first given.
    auto again = cloud.call("POST", "/v1/sync/push", tokenOf(a),
                            pushBody(a, json::array({cloudTestEvent("e2"), cloudTestEvent("e1")})));
    EXPECT_TRUE(again.body["accepted"].empty());
    // Duplicates come back in the order of the request, so e2 with sequence 2 stands before e1
    // with sequence 1.
    EXPECT_EQ(again.body["duplicate"][0]["seq"], 2);
    EXPECT_EQ(again.body["duplicate"][1]["seq"], 1);
    // This event gets sequence 3, as the four duplicates before it left no gaps.
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(b),
                         pushBody(b, json::array({cloudTestEvent("e3", "row-2", "delete")}))).status, 200);

    // Three events exist and the page holds two, so it ends at cursor 2 with hasMore set. The
    // cursor is exclusive: the next pull passes 2 and begins with sequence 3.
    auto page = cloud.call("GET", "/v1/sync/pull?cursor=0&limit=2", tokenOf(b));
    ASSERT_EQ(page.status, 200);
    ASSERT_EQ(page.body["events"].size(), 2u);
    EXPECT_EQ(page.body["events"][0]["seq"], 1);
    // Device b reads the log but sees the id of device a, which pushed the event.
    EXPECT_EQ(page.body["events"][0]["deviceId"], a["device"]["id"]);
    EXPECT_EQ(page.body["events"][0]["ciphertext"], "c2VhbGVk");
    EXPECT_EQ(page.body["cursor"], 2);
    EXPECT_EQ(page.body["hasMore"], true);
    // The mail part appears only when includeMail=true is asked for, as in the next pull.
    EXPECT_FALSE(page.body.contains("mail"));
    auto rest = cloud.call("GET", "/v1/sync/pull?cursor=2&limit=200&includeMail=true", tokenOf(b));
    ASSERT_EQ(rest.body["events"].size(), 1u);
    EXPECT_EQ(rest.body["events"][0]["op"], "delete");
    EXPECT_EQ(rest.body["events"][0]["deviceId"], b["device"]["id"]);
    EXPECT_EQ(rest.body["hasMore"], false);
    EXPECT_EQ(rest.body["mail"]["status"], "disabled");
    // At the end of the log the cursor is returned unchanged, not reset to 0, so a client may
    // store whatever cursor it receives.
    auto empty = cloud.call("GET", "/v1/sync/pull?cursor=3&limit=200", tokenOf(b));
    EXPECT_TRUE(empty.body["events"].empty());
    EXPECT_EQ(empty.body["cursor"], 3);

    // Another account's log is its own, starting at 1.
    const json other = cloud.signIn("gus", "x");
    // The id e1 is accepted here although the other account has already used it, so ids need to be
    // unique only within a workspace.
    auto theirs = cloud.call("POST", "/v1/sync/push", tokenOf(other), pushBody(other, json::array({cloudTestEvent("e1")})));
    EXPECT_EQ(theirs.body["accepted"][0]["seq"], 1);
}

// Each request here is wrong in one respect, so the code it gets back points to a single check.
// The store is counted at the end to show that a refusal leaves nothing behind.
TEST(CloudServerSync, RefusesForeignWorkspacesDevicesAndMalformedRequests) {
    RunningCloud cloud;
    const json s = cloud.signIn("hal", "a");
    const json other = cloud.signIn("ida", "b");
    json badOp = cloudTestEvent("e1");
    badOp["op"] = "merge";
    json noId = cloudTestEvent("");
    json manyEvents = json::array();
    // One event more than the default maxPushEvents of 1000. It is refused with 413 and not 400,
    // which lets a client tell a batch it should split from one that is malformed.
    for (int i = 0; i < 1001; ++i) manyEvents.push_back(cloudTestEvent("m" + intText(i)));
    // The two foreign cases carry an empty event list, so only the workspace or device id can
    // cause the refusal. Each mixes one id of the other account with one of the caller's own.
    struct Case {
        const char* name;
        json body;
        int status;
        const char* code;
    } cases[] = {
        {"foreign workspace", {{"workspaceId", other["workspace"]["id"]}, {"deviceId", s["device"]["id"]}, {"events", json::array()}}, 403, "workspace_forbidden"},
        {"foreign device", {{"workspaceId", s["workspace"]["id"]}, {"deviceId", other["device"]["id"]}, {"events", json::array()}}, 403, "forbidden"},
        {"unknown operation", pushBody(s, json::array({badOp})), 400, "invalid_request"},
        {"empty id", pushBody(s, json::array({noId})), 400, "invalid_request"},
        {"events not a list", pushBody(s, json::object()), 400, "invalid_request"},
        {"too many events", pushBody(s, manyEvents), 413, "payload_too_large"},
    };
    // The case name is added to each message, since a failure in the loop would otherwise not say
    // which row it belongs to.
    for (const auto& c : cases) {
        auto reply = cloud.call("POST", "/v1/sync/push", tokenOf(s), c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.errorCode(), c.code) << c.name;
    }
    // The issue path holds the index and the field, so a client can find the bad event within a
    // batch.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({badOp}))).body["error"]["details"]["issues"][0]["path"], "events[0].op");
    // Broken JSON cannot be built as a json value, so this request goes through send(), which
    // takes the body as raw text.
    EXPECT_EQ(cloud.send("POST", "/v1/sync/push", tokenOf(s), "{not json", "application/json").errorCode(), "invalid_request");
    EXPECT_EQ(cloud.call("GET", "/v1/sync/pull?cursor=abc", tokenOf(s)).errorCode(), "invalid_request");
    EXPECT_EQ(cloud.call("GET", "/v1/sync/pull?cursor=-1", tokenOf(s)).errorCode(), "invalid_request");
    // A missing token and an unknown one get the same code.
    EXPECT_EQ(cloud.call("GET", "/v1/sync/pull?cursor=0").errorCode(), "unauthorized");
    EXPECT_EQ(cloud.call("GET", "/v1/sync/pull?cursor=0", "qva_forged").errorCode(), "unauthorized");
    // Nothing of the refused pushes was kept.
    EXPECT_EQ(cloud.store->eventCount(s["workspace"]["id"]), 0);
}

// Acknowledged cursors belong to a device, while the key fingerprint belongs to the workspace; two
// devices of one account make the difference visible.
TEST(CloudServerSync, AcknowledgesCursorsAndKeepsOneKeyFingerprintPerWorkspace) {
    RunningCloud cloud;
    const json s = cloud.signIn("jo", "a");
    const json second = cloud.signIn("jo", "b");
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e1"), cloudTestEvent("e2")}))).status, 200);
    // The extra parentheses around the expected json are needed: the preprocessor would otherwise
    // split the macro's arguments at the comma inside the braces.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/ack", tokenOf(s), json{{"cursor", 2}}).body, (json{{"cursor", 2}}));
    // A number written as a string is refused, not converted.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/ack", tokenOf(s), json{{"cursor", "2"}}).errorCode(), "invalid_request");
    auto status = cloud.call("GET", "/v1/sync/status", tokenOf(s)).body;
    EXPECT_EQ(status["latestSeq"], 2);
    EXPECT_EQ(status["lastAckSeq"], 2);
    EXPECT_EQ(status["cursor"], 2);
    EXPECT_EQ(status["eventCount"], 2);
    EXPECT_EQ(status["snapshotSeq"], 0);
    // The second device has acknowledged nothing, so its value stays 0 while the first device's is
    // 2.
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", tokenOf(second)).body["lastAckSeq"], 0);

    EXPECT_TRUE(cloud.call("GET", "/v1/sync/cursor", tokenOf(s)).body["keyFingerprint"].is_null());
    const std::string a = sha256Hex("key a"), b = sha256Hex("key b");
    // The first fingerprint sent settles the workspace's value. Sending the same one again, even
    // from another device, succeeds; a different one gets 409.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/key", tokenOf(s), json{{"fingerprint", a}}).status, 200);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/key", tokenOf(second), json{{"fingerprint", a}}).status, 200);
    auto clash = cloud.call("POST", "/v1/sync/key", tokenOf(second), json{{"fingerprint", b}});
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.errorCode(), "sync_key_mismatch");
    EXPECT_EQ(cloud.call("POST", "/v1/sync/key", tokenOf(s), json{{"fingerprint", "ABC"}}).errorCode(), "invalid_request");
    auto cursor = cloud.call("GET", "/v1/sync/cursor", tokenOf(second)).body;
    // The refused fingerprint b must not have replaced a.
    EXPECT_EQ(cursor["keyFingerprint"], a);
    EXPECT_EQ(cursor["latestSeq"], 2);
}

// Pairs the JSON that both prepare and complete expect with the bytes to upload. A test may alter
// the input afterwards to declare something the bytes do not match.
struct PreparedSnapshot {
    json input;
    std::string bytes;
};

// Size and checksum are taken from the bytes before these are moved into the result. The seq says
// up to which event the snapshot covers the log.
PreparedSnapshot cloudSnapshotInput(const std::string& id, std::int64_t seq, std::string bytes) {
    json input{{"snapshotId", id}, {"seq", seq}, {"size", bytes.size()}, {"checksum", sha256Hex(bytes)},
               {"schemaVersion", 1}, {"keyVersion", 1}};
    return {input, std::move(bytes)};
}

// The path and query of an absolute address on the test server.
std::string cloudPathOf(const std::string& url) {
    const auto slash = url.find('/', url.find("//") + 2);
    return url.substr(slash);
}

// Takes one snapshot through prepare, upload, complete and download, trying the wrong step or
// wrong bytes before each right one. The refused attempts must leave the state as it was, or the
// correct step after them would fail.
TEST(CloudServerSnapshot, UploadsAndDownloadsThroughPresignedAddressesOnTheServiceItself) {
    RunningCloud cloud;
    const json s = cloud.signIn("kim", "a");
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e1")}))).status, 200);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/snapshot/latest", tokenOf(s)).errorCode(), "not_found");

    // The explicit length of 14 keeps a zero byte at which the plain C string constructor would
    // stop, so the transfer is tried with binary content.
    const auto snap = cloudSnapshotInput("snap-1", 1, std::string("\x01\x02sealed\x00bytes", 14));
    auto prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), snap.input);
    ASSERT_EQ(prepared.status, 200);
    const std::string uploadUrl = prepared.body["uploadUrl"];
    // rfind with position 0 matches only at the start, so a result of 0 means that the address
    // begins with this prefix.
    EXPECT_EQ(uploadUrl.rfind("http://127.0.0.1:" + intText(cloud.port) + "/", 0), 0u);
    EXPECT_EQ(prepared.body["uploadHeaders"]["content-type"], "application/octet-stream");
    const std::string upload = cloudPathOf(uploadUrl);

    // Nothing has been uploaded yet, so there is no object to complete.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(s), snap.input).errorCode(), "conflict");
    std::string forged = upload;
    // Swaps the last character for a different one whatever it was. The PUT requests carry no
    // access token, so the address alone decides whether they are allowed.
    forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(cloud.send("PUT", forged, "", snap.bytes, "application/octet-stream").errorCode(), "forbidden");
    // 15 bytes against the declared 14 fail on size; the altered copy below has the right size and
    // can fail only on its checksum. Neither uses up the address, as the correct upload then
    // succeeds.
    EXPECT_EQ(cloud.send("PUT", upload, "", snap.bytes + "x", "application/octet-stream").errorCode(), "invalid_request");
    std::string altered = snap.bytes;
    altered[0] = 'X';
    EXPECT_EQ(cloud.send("PUT", upload, "", altered, "application/octet-stream").errorCode(), "invalid_request");
    ASSERT_EQ(cloud.send("PUT", upload, "", snap.bytes, "application/octet-stream").status, 200);

    // Complete must repeat what prepare was told; a different seq is refused even though the
    // object is already there.
    json changed = snap.input;
    changed["seq"] = 0;
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(s), changed).errorCode(), "invalid_request");
    auto done = cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(s), snap.input);
    ASSERT_EQ(done.status, 200);
    EXPECT_EQ(done.body, (json{{"snapshotId", "snap-1"}, {"seq", 1}}));
    // The id of a completed snapshot cannot be prepared again, so finished content is not
    // replaced.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), snap.input).errorCode(), "conflict");

    auto latest = cloud.call("GET", "/v1/sync/snapshot/latest", tokenOf(s));
    ASSERT_EQ(latest.status, 200);
    EXPECT_EQ(latest.body["checksum"], snap.input["checksum"]);
    EXPECT_EQ(latest.body["size"], 14);
    const std::string download = cloudPathOf(latest.body["downloadUrl"]);
    auto fetched = cloud.send("GET", download, "", "", "");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.raw, snap.bytes);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/cursor", tokenOf(s)).body["snapshotSeq"], 1);
    auto huge = cloudSnapshotInput("snap-2", 1, "x");
    // One byte above the default maxSnapshotBytes. The declared size is enough for the refusal at
    // prepare, before any data is sent.
    huge.input["size"] = 52'428'801;
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), huge.input).errorCode(), "payload_too_large");
    // The log ends at sequence 1, so a snapshot cannot claim to cover events up to 5.
    auto ahead = cloudSnapshotInput("snap-3", 5, "x");
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), ahead.input).errorCode(), "invalid_request");
    // A download address is not an upload address, and it expires.
    EXPECT_EQ(cloud.send("PUT", download, "", snap.bytes, "application/octet-stream").errorCode(), "forbidden");
    // One second past the default presignSeconds of 900.
    cloud.advanceSeconds(901);
    EXPECT_EQ(cloud.send("GET", download, "", "", "").errorCode(), "forbidden");

}

// Retention is cut to 60 seconds so that events 1 to 3, covered by a snapshot at seq 3, can age
// out, while 4 and 5 must stay however old they are.
TEST(CloudServerSnapshot, EventsCoveredByASnapshotArePrunedAndOlderCursorsNeedTheSnapshot) {
    CloudOptions options;
    options.retentionSeconds = 60;
    RunningCloud cloud(options);
    const json s = cloud.signIn("lee", "a");
    json events = json::array();
    for (int i = 1; i <= 5; ++i) events.push_back(cloudTestEvent("e" + intText(i)));
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, events)).status, 200);
    const auto snap = cloudSnapshotInput("snap-1", 3, "sealed");
    auto prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), snap.input);
    ASSERT_EQ(cloud.send("PUT", cloudPathOf(prepared.body["uploadUrl"]), "", snap.bytes, "application/octet-stream").status, 200);
    // Within the retention period every event is still served.
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(s), snap.input).status, 200);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/pull?cursor=0", tokenOf(s)).body["events"].size(), 5u);

    cloud.advanceSeconds(61);
    // A second snapshot may cover the same seq under a new id. It is completed after the retention
    // period, and the covered events are gone afterwards.
    const auto later = cloudSnapshotInput("snap-2", 3, "sealed again");
    prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), later.input);
    ASSERT_EQ(cloud.send("PUT", cloudPathOf(prepared.body["uploadUrl"]), "", later.bytes, "application/octet-stream").status, 200);
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(s), later.input).status, 200);
    // Cursor 2 would need event 3, which is gone, so it is refused like cursor 0. Cursor 3 needs
    // only 4 and later and is still served.
    for (const char* cursor : {"0", "2"}) {
        auto refused = cloud.call("GET", std::string("/v1/sync/pull?cursor=") + cursor, tokenOf(s));
        EXPECT_EQ(refused.status, 409) << cursor;
        EXPECT_EQ(refused.errorCode(), "snapshot_required") << cursor;
    }
    auto rest = cloud.call("GET", "/v1/sync/pull?cursor=3", tokenOf(s));
    ASSERT_EQ(rest.body["events"].size(), 2u);
    EXPECT_EQ(rest.body["events"][0]["seq"], 4);
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", tokenOf(s)).body["eventCount"], 2);
    // New events still continue the sequence.
    auto next = cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e6")})));
    EXPECT_EQ(next.body["accepted"][0]["seq"], 6);

    // Two complete snapshots are kept; an upload never completed goes after a day.
    const std::string ws = s["workspace"]["id"];
    const auto abandoned = cloudSnapshotInput("snap-abandoned", 6, "never sent");
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(s), abandoned.input).status, 200);
    // The object key is read now, because the record that holds it will be gone when the test
    // checks that the object was deleted too.
    const std::string firstObject = cloud.store->snapshotById(ws, "snap-1")->objectKey;
    cloud.advanceSeconds(24 * 3600 + 1);
    // The day that passed has also ended the access token, so the same installation signs in
    // again.
    const json renewed = cloud.signIn("lee", "a");
    const auto third = cloudSnapshotInput("snap-3", 6, "third");
    prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", tokenOf(renewed), third.input);
    ASSERT_EQ(cloud.send("PUT", cloudPathOf(prepared.body["uploadUrl"]), "", third.bytes, "application/octet-stream").status, 200);
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenOf(renewed), third.input).status, 200);
    // snap-1 is the oldest of three completed snapshots and goes together with its stored object;
    // snap-2 and snap-3 remain.
    EXPECT_FALSE(cloud.store->snapshotById(ws, "snap-1"));
    EXPECT_FALSE(cloud.store->objectSize(firstObject));
    EXPECT_FALSE(cloud.store->snapshotById(ws, "snap-abandoned"));
    EXPECT_TRUE(cloud.store->snapshotById(ws, "snap-2"));
    EXPECT_EQ(cloud.call("GET", "/v1/sync/snapshot/latest", tokenOf(renewed)).body["snapshotId"], "snap-3");
}

// The new device opens the session with a hash of the code, and the old device approves it by
// sending the code itself. The wrapped key then waits for the device that opened the session.
TEST(CloudServerPairing, StaysPendingUntilApprovedWithTheRightCode) {
    RunningCloud cloud;
    const json approver = cloud.signIn("max", "old");
    const json fresh = cloud.signIn("max", "new");
    const std::string pub = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string wrapped(64, 'A'), nonce(32, 'B');
    auto started = cloud.call("POST", "/v1/pair/start", tokenOf(fresh), json{{"ephemeralPub", pub}, {"codeHash", sha256Hex("482913")}});
    ASSERT_EQ(started.status, 200);
    const std::string pairId = started.body["pairId"];
    // The default pairingSeconds of 600 in milliseconds. An exact comparison works because the
    // service reads the test clock.
    EXPECT_EQ(started.body["expiresAt"], cloud.clockMs->load() + 600'000);

    auto session = cloud.call("GET", "/v1/pair/" + pairId, tokenOf(approver));
    EXPECT_EQ(session.body["status"], "pending");
    EXPECT_EQ(session.body["ephemeralPub"], pub);
    // Before approval the answer is "conflict", which tells a polling device to try again, unlike
    // the "not_found" of a session it cannot have.
    auto early = cloud.call("POST", "/v1/pair/" + pairId + "/result", tokenOf(fresh));
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.errorCode(), "conflict");

    const json approval{{"code", "000000"}, {"approverPub", pub}, {"wrapped", wrapped}, {"nonce", nonce}};
    // A single wrong code leaves the session open, so the right one still works below.
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/approve", tokenOf(approver), approval).errorCode(), "forbidden");
    json shortWrap = approval;
    // The code is right here, so only the shortened wrapped key can cause the refusal, and the
    // session must still be pending afterwards.
    shortWrap["code"] = "482913";
    shortWrap["wrapped"] = std::string(60, 'A');
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/approve", tokenOf(approver), shortWrap).errorCode(), "invalid_request");
    json right = approval;
    right["code"] = "482913";
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/approve", tokenOf(approver), right).status, 200);
    // A session is approved once; a second approval cannot replace the wrapped key already left
    // there.
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/approve", tokenOf(approver), right).errorCode(), "conflict");
    EXPECT_EQ(cloud.call("GET", "/v1/pair/" + pairId, tokenOf(approver)).body["status"], "approved");

    // Only the device that opened the session gets the wrapped key; other accounts do not see it at all.
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/result", tokenOf(approver)).errorCode(), "not_found");
    const json stranger = cloud.signIn("ned", "x");
    EXPECT_EQ(cloud.call("GET", "/v1/pair/" + pairId, tokenOf(stranger)).errorCode(), "not_found");
    auto result = cloud.call("POST", "/v1/pair/" + pairId + "/result", tokenOf(fresh));
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(result.body["approverPub"], pub);
    EXPECT_EQ(result.body["wrapped"], wrapped);
    EXPECT_EQ(result.body["nonce"], nonce);
}

TEST(CloudServerPairing, EndsAfterItsExpiryOrFiveWrongCodes) {
    RunningCloud cloud;
    const json approver = cloud.signIn("ola", "old");
    const json fresh = cloud.signIn("ola", "new");
    const std::string pub = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // Starts a new session on each call, so the one used up by guesses and the one that expires do
    // not affect each other.
    auto open = [&] {
        return cloud.call("POST", "/v1/pair/start", tokenOf(fresh), json{{"ephemeralPub", pub}, {"codeHash", sha256Hex("111111")}})
            .body["pairId"].get<std::string>();
    };
    const json right{{"code", "111111"}, {"approverPub", pub}, {"wrapped", std::string(64, 'A')}, {"nonce", std::string(32, 'B')}};
    json wrong = right;
    wrong["code"] = "222222";

    const std::string guessed = open();
    // The replies are not checked one by one; what counts is that the right code comes too late
    // after the fifth wrong one.
    for (int i = 0; i < 5; ++i) cloud.call("POST", "/v1/pair/" + guessed + "/approve", tokenOf(approver), wrong);
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + guessed + "/approve", tokenOf(approver), right).errorCode(), "conflict");
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + guessed + "/result", tokenOf(fresh)).errorCode(), "not_found");

    const std::string stale = open();
    // Exactly 600 seconds already count as expired. The access tokens last 900, so these requests
    // still reach the pairing code instead of failing on sign-in.
    cloud.advanceSeconds(600);
    EXPECT_EQ(cloud.call("GET", "/v1/pair/" + stale, tokenOf(approver)).body["status"], "expired");
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + stale + "/approve", tokenOf(approver), right).errorCode(), "conflict");
    EXPECT_EQ(cloud.call("POST", "/v1/pair/start", tokenOf(fresh), json{{"ephemeralPub", "short"}, {"codeHash", sha256Hex("1")}}).errorCode(), "invalid_request");
}

TEST(CloudServerFaults, InjectedFailuresCarryTheirCodeRetryAfterAndDelay) {
    RunningCloud cloud;
    const json s = cloud.signIn("pia", "a");
    // The fields follow the order of CloudFault: method, path, status, code, message, Retry-After,
    // delay, times. With times at 1 only the first push fails.
    cloud.server->injectFault({"POST", "/v1/sync/push", 503, "unavailable", "Down for a moment.", "30", 0, 1});
    auto failed = cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e1")})));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.header("Retry-After"), "30");
    EXPECT_EQ(failed.errorCode(), "unavailable");
    EXPECT_EQ(failed.body["error"]["message"], "Down for a moment.");
    // The injected answer replaces the handling of the request, so the event was not stored and
    // the repeated push finds it new.
    EXPECT_EQ(cloud.store->eventCount(s["workspace"]["id"]), 0);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/push", tokenOf(s), pushBody(s, json::array({cloudTestEvent("e1")}))).status, 200);

    // Status 0 only delays: the request is then answered normally. The empty method matches any,
    // and times at -1 lasts until clearFaults().
    cloud.server->injectFault({"", "/v1/sync/cursor", 0, "", "", std::nullopt, 150, -1});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cloud.call("GET", "/v1/sync/cursor", tokenOf(s)).status, 200);
    // The delay passes in real time, so it is measured with the steady clock and not the test
    // clock. Only a lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    cloud.server->clearFaults();

    // A status other than 0 needs a code, while a delay alone does without one. The refused rows
    // lack the code, give 99 as the status, or name an unknown option.
    struct Spec {
        const char* text;
        bool valid;
    } specs[] = {{"GET /v1/sync/pull 429 rate_limited retry=5 times=2", true},
                 {"- /v1/ 0 delay=20", true},
                 {"POST /v1/sync/push 503", false},
                 {"POST /v1/sync/push 99 x", false},
                 {"POST /v1/sync/push 500 x bogus=1", false}};
    for (const auto& spec : specs) EXPECT_EQ(parseCloudFault(spec.text).has_value(), spec.valid) << spec.text;
    auto parsed = parseCloudFault("GET /v1/sync/pull 429 rate_limited retry=5 times=2");
    ASSERT_TRUE(parsed);
    // The retry value stays text, as the header is sent just as given, while times becomes a
    // number.
    EXPECT_EQ(parsed->retryAfter, "5");
    EXPECT_EQ(parsed->times, 2);
}

}  // namespace
}  // namespace qv::cloud
