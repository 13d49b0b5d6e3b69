/*
 * Checks the sync gateway at three depths: the JSON readers alone, HTTP calls to a scripted local
 * server, and whole flows against a running cloud service. GatewayClientKit builds the app's HTTP
 * client over an in-memory store, a switchable network state and a sleeper that does not wait, so
 * the tests differ mainly in the base URL they pass. In the scripted tests answer() comes before
 * the gateway call it is meant for, and lastTarget() or lastBody() is read after that call has
 * returned. gatewayFailureOf turns an expected exception into a value whose code, status and wait
 * can be compared.
 */
#include "features/sync/data/dio_sync_gateway.h"

#include "cloud_crypto.h"
#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/data/sync_wire_types.h"
#include "support/in_memory_secure_store.h"
#include "support/log_capture.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using nlohmann::json;

// Connectivity as a switch the test flips. onStatusChange drops its callback, so a change of
// `online` is announced to nobody and shows only when isConnected() is asked.
class GatewayNetworkInfo : public NetworkInfo {
public:
    std::atomic<bool> online{true};
    bool isConnected() override { return online.load(); }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// The shared cloud client of the app (request id, connectivity, bearer, network log, retry) pointed at `baseUrl`.
struct GatewayClientKit {
    explicit GatewayClientKit(const std::string& baseUrl) {
        HttpClientHooks hooks;
        // Waits the client makes through this hook end at once, so a repeated request does not
        // hold up the test by its back-off time.
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        client = createHttpClient(AppEnv{AppEnvironment::dev, baseUrl}, AppLogger("Quenval.网络"), network,
                                  std::make_shared<SecureStorageService>(store), hooks);
    }
    // Default member initialisers run before the constructor body, so network and store exist when
    // the body hands them to createHttpClient. The kit keeps its own pointers to both, which lets
    // a test go offline or write a token after the client is built.
    std::shared_ptr<GatewayNetworkInfo> network = std::make_shared<GatewayNetworkInfo>();
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<HttpClient> client;
};

// A server that answers every request with what the test sets, and records what came.
class GatewayScriptedServer {
public:
    GatewayScriptedServer() {
        // Runs on a thread of the server, not of the test. The lock covers the whole handler, so
        // status, headers and body come from one answer() call. The request is recorded before the
        // response is sent, so a gateway call that got its answer finds its own request last in
        // the lists.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // The raw target with its query and percent escapes; a decoded path could not show
            // whether an id was escaped.
            targets.push_back(req.target);
            bodies.push_back(req.body);
            res.status = status;
            for (const auto& [name, value] : headers) res.set_header(name, value);
            res.set_content(body, contentType);
        };
        server_.set_keep_alive_max_count(1);  // no idle connection for stop() to wait on
        // The pattern matches every path, so a wrong path does not fail by itself; a test has to
        // compare lastTarget(). The handler captures `this`, which is sound because the mutex
        // member makes the class impossible to copy or move.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        // Binding here, before the thread starts, gives baseUrl() its port without a race. The
        // system picks a free port, so servers of tests running side by side do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor returns only once the server reports that it runs, so neither the first
        // request nor an early stop() can come ahead of the listening loop.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GatewayScriptedServer() {
        // stop() makes listen_after_bind() return and so ends the thread. The join has to follow,
        // because destroying a std::thread that is still joinable terminates the program.
        server_.stop();
        thread_.join();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + intText(port_); }
    // Sets the answer for all requests until the next call, repeated attempts included. The
    // headers are replaced too: leaving out `h` clears a Retry-After set earlier, which the 409
    // case below relies on.
    void answer(int s, std::string b, std::string type = "application/json",
                std::vector<std::pair<std::string, std::string>> h = {}) {
        std::lock_guard lock(mutex_);
        status = s;
        body = std::move(b);
        contentType = std::move(type);
        headers = std::move(h);
    }
    // Returns a copy made under the lock, or empty text when no request has come. If the client
    // repeated a request, this is the last attempt.
    std::string lastTarget() {
        std::lock_guard lock(mutex_);
        return targets.empty() ? "" : targets.back();
    }
    std::string lastBody() {
        std::lock_guard lock(mutex_);
        return bodies.empty() ? "" : bodies.back();
    }

private:
    std::mutex mutex_;
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> targets, bodies;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Catches only SyncGatewayException; another type passes through and fails the test. When nothing
// is thrown it records a failure and returns a placeholder, since FAIL() returns without a value
// and cannot be used in a function that has a result.
template <typename F>
SyncGatewayException gatewayFailureOf(F&& call) {
    try {
        call();
    } catch (const SyncGatewayException& e) {
        return e;
    }
    ADD_FAILURE() << "the call did not fail";
    return SyncGatewayException("none", "none");
}

TEST(DioSyncGatewayReaders, LooselyTypedAnswersReadAsDefaults) {
    const SyncPullPage empty = SyncPullPage::fromJson(syncWireObject("{}"));
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.cursor, 0);
    EXPECT_FALSE(empty.hasMore);
    EXPECT_FALSE(empty.mail);
    // Empty text, JSON that is not an object and broken JSON all read like `{}`, without an
    // exception.
    for (const char* body : {"", "[1,2]", "\"text\"", "42", "{broken"})
        EXPECT_TRUE(SyncPullPage::fromJson(syncWireObject(body)).events.empty()) << body;

    // The types are wrong on purpose. Fractions are cut, so 12.9 reads as 12; the texts "1" for
    // enc and "12" for seq read as 0, yet unreadCount "4" reads as 4. The bare 7 is not dropped
    // but becomes a blank event, hence three events.
    const auto page = SyncPullPage::fromJson(syncWireObject(
        R"({"events":[{"id":"e1","seq":12.9,"entity":"activity","enc":"1"},{"seq":"12"},7],"cursor":-3.7,)"
        R"("hasMore":"true","mail":{"status":"","unreadCount":"4"}})"));
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].seq, 12);
    EXPECT_EQ(page.events[0].enc, 0);
    EXPECT_EQ(page.events[1].seq, 0);
    EXPECT_EQ(page.events[2].id, "");
    EXPECT_EQ(page.events[2].seq, 0);
    // Cut toward zero: rounding down would give -4.
    EXPECT_EQ(page.cursor, -3);
    EXPECT_FALSE(page.hasMore);
    ASSERT_TRUE(page.mail);
    EXPECT_EQ(page.mail->status, "disabled");
    EXPECT_EQ(page.mail->unreadCount, 4);
    // Mail that is not an object counts as absent, and hasMore needs a JSON true: neither 1 nor
    // the text "true" will do.
    EXPECT_FALSE(SyncPullPage::fromJson(syncWireObject(R"({"mail":"on","hasMore":1})")).mail);
    EXPECT_TRUE(SyncPullPage::fromJson(syncWireObject(R"({"hasMore":true})")).hasMore);

    // An empty or non-text fingerprint reads as none, so a present one has content.
    EXPECT_FALSE(SyncCursorSummary::fromJson(syncWireObject(R"({"keyFingerprint":""})")).keyFingerprint);
    EXPECT_FALSE(SyncCursorSummary::fromJson(syncWireObject(R"({"keyFingerprint":5})")).keyFingerprint);
    EXPECT_EQ(SyncCursorSummary::fromJson(syncWireObject(R"({"keyFingerprint":"ab"})")).keyFingerprint, "ab");

    // A header whose value is not text is left out rather than converted, so x-size disappears
    // while content-type stays.
    const auto prepared = SnapshotPrepareResult::fromJson(
        syncWireObject(R"({"uploadUrl":5,"uploadHeaders":{"content-type":"application/x","x-size":12}})"));
    EXPECT_EQ(prepared.uploadUrl, "");
    EXPECT_EQ(prepared.uploadHeaders, (std::map<std::string, std::string>{{"content-type", "application/x"}}));
    // The entry "x" still takes a place in accepted, with an empty id; an object where the
    // duplicate list belongs reads as an empty list.
    const auto acks = SyncPushResult::fromJson(syncWireObject(R"({"accepted":[{"id":"a","seq":1},"x"],"duplicate":{}})"));
    ASSERT_EQ(acks.accepted.size(), 2u);
    EXPECT_EQ(acks.accepted[1].id, "");
    EXPECT_TRUE(acks.duplicate.empty());
}

TEST(DioSyncGatewayWire, RequestsCarryTheQueryPathAndBodyTheServiceExpects) {
    GatewayScriptedServer server;
    GatewayClientKit kit(server.baseUrl());
    DioSyncGateway gateway(kit.client);

    server.answer(200, R"({"events":[],"cursor":7})");
    // Without mail the parameter is left out altogether; it is not sent as false.
    gateway.pull("7", false, 200);
    EXPECT_EQ(server.lastTarget(), "/v1/sync/pull?cursor=7&limit=200");
    gateway.pull("7", true, 200);
    EXPECT_EQ(server.lastTarget(), "/v1/sync/pull?cursor=7&limit=200&includeMail=true");

    // The three ones are entityVersion, keyVersion and enc, in that order. On the wire the
    // operation `remove` is spelled "delete". The body is compared as text, so the order of its
    // fields counts as well.
    SyncEventEnvelope e{"ev-1", SyncEntity::holdingsSnapshot, "row", SyncOperation::remove, "hlc", 1, 1, 1, "Y2lwaGVy"};
    server.answer(200, R"({"accepted":[{"id":"ev-1","seq":3}],"duplicate":[],"cursor":3})");
    const auto pushed = gateway.push("ws", "dev", {e});
    EXPECT_EQ(pushed.accepted[0].id, "ev-1");
    EXPECT_EQ(server.lastBody(),
              R"({"workspaceId":"ws","deviceId":"dev","events":[{"id":"ev-1","entity":"holdings_snapshot",)"
              R"("entityId":"row","op":"delete","hlc":"hlc","entityVersion":1,"keyVersion":1,"enc":1,"ciphertext":"Y2lwaGVy"}]})");

    // An answer without a cursor gives back the acknowledged value, 41; one with a cursor wins,
    // and 40.9 is cut to 40.
    server.answer(200, R"({"ok":true})");
    EXPECT_EQ(gateway.ack(41), 41);
    server.answer(200, R"({"cursor":40.9})");
    EXPECT_EQ(gateway.ack(41), 40);

    // The id is escaped as a single path segment: "/" becomes %2F and the space %20. Left bare,
    // the slash would split the id in two and address another path.
    server.answer(200, R"({"approverPub":"p","wrapped":"w","nonce":"n","pairId":"a/b"})");
    EXPECT_EQ(gateway.pairingResult("a/b c").wrapped, "w");
    EXPECT_EQ(server.lastTarget(), "/v1/pair/a%2Fb%20c/result");

    SnapshotInput input{"snap", 9, 120, "ab", 1, 1};
    server.answer(200, R"({"snapshotId":"snap","seq":9})");
    EXPECT_EQ(gateway.completeSnapshot(input).seq, 9);
    EXPECT_EQ(server.lastBody(), R"({"snapshotId":"snap","seq":9,"size":120,"checksum":"ab","schemaVersion":1,"keyVersion":1})");
}

// The push body as the document of the envelopes dumps it, for every entity and operation and awkward texts;
// invalid UTF-8 is refused as the dump refuses it.
TEST(DioSyncGatewayWire, PushBodyTextIsWhatTheDocumentDumps) {
    // The reference text, built the slow way. It needs ordered_json, because plain json sorts its
    // keys and would give another field order.
    const auto asDocument = [](const std::string& ws, const std::string& dev, const std::vector<SyncEventEnvelope>& list) {
        nlohmann::ordered_json body;
        body["workspaceId"] = ws;
        body["deviceId"] = dev;
        body["events"] = nlohmann::ordered_json::array();
        for (const auto& e : list) body["events"].push_back(e.toJson());
        return body.dump();
    };
    // Control characters 0x01 to 0x1F, which JSON requires to be escaped.
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    // Empty, plain, escaped, two- to four-byte UTF-8 and long text, so that both the escaping and
    // the copying of unescaped runs are compared.
    const std::vector<std::string> texts = {"",        "plain",        "q\"b\\s/" + controls + "\x7f",
                                            "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", std::string(3000, 'c')};
    std::vector<SyncEventEnvelope> events;
    // Two rounds over the entities, while operation and enc alternate. The numbers reach the
    // edges: at i = 0 entityVersion is -3 and keyVersion is the largest 64-bit value.
    for (std::size_t i = 0; i < 2 * allSyncEntities().size(); ++i) {
        const auto& t = texts[i % texts.size()];
        events.push_back({"ev-" + t, allSyncEntities()[i % allSyncEntities().size()], "row " + t,
                          i % 2 ? SyncOperation::remove : SyncOperation::upsert, "hlc:" + t,
                          static_cast<std::int64_t>(i) - 3, std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(i),
                          static_cast<std::int64_t>(i % 2), "Y2lw+/=" + t});
    }
    EXPECT_EQ(syncPushBodyText("ws", "dev", {}), asDocument("ws", "dev", {}));
    EXPECT_EQ(syncPushBodyText("ws \"1\"", "d\xC3\xA9v", events), asDocument("ws \"1\"", "d\xC3\xA9v", events));
    // A lead byte without its continuation, a byte that never occurs in UTF-8, and an encoded
    // surrogate. The workspace id is checked even when there are no events.
    for (const std::string bad : {"\xC3", "a\xFF", "\xED\xA0\x80"}) {
        auto e = events.front();
        e.ciphertext = bad;
        EXPECT_THROW(syncPushBodyText("ws", "dev", {e}), nlohmann::json::type_error);
        EXPECT_THROW(syncPushBodyText(bad, "dev", {}), nlohmann::json::type_error);
    }
}

TEST(DioSyncGatewayWire, EveryFailureBecomesOneExceptionWithCodeStatusAndWait) {
    GatewayScriptedServer server;
    GatewayClientKit kit(server.baseUrl());
    DioSyncGateway gateway(kit.client);

    // The body is not JSON, so code and message fall back to general ones, while status and wait
    // still come from the response.
    server.answer(503, "down for maintenance", "text/plain", {{"Retry-After", "30"}});
    auto unavailable = gatewayFailureOf([&] { gateway.status(); });
    EXPECT_EQ(unavailable.code(), "http_error");
    EXPECT_EQ(unavailable.statusCode(), 503);
    EXPECT_EQ(unavailable.retryAfterSeconds(), 30);
    EXPECT_EQ(unavailable.message(), "The request returned an invalid status code of 503.");

    // Here code and message are taken from the error object in the body.
    server.answer(409, R"({"error":{"code":"conflict","message":"Not approved yet."}})");
    auto conflict = gatewayFailureOf([&] { gateway.pairingResult("p1"); });
    EXPECT_EQ(conflict.code(), "conflict");
    EXPECT_EQ(conflict.message(), "Not approved yet.");
    EXPECT_EQ(conflict.statusCode(), 409);
    EXPECT_FALSE(conflict.retryAfterSeconds());
    EXPECT_EQ(std::string(conflict.what()), "SyncGatewayException(conflict): Not approved yet.");

    // Only whole seconds count: " +12 " gives 12, while a date or "1.5" gives no wait at all
    // rather than a guess.
    struct RetryCase {
        const char* header;
        std::optional<std::int64_t> seconds;
    } retries[] = {{" +12 ", 12}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"1.5", std::nullopt}, {"7", 7}};
    for (const auto& r : retries) {
        server.answer(429, R"({"error":{"code":"rate_limited","message":"Slow down."}})", "application/json",
                      {{"Retry-After", r.header}});
        EXPECT_EQ(gatewayFailureOf([&] { gateway.cursor(); }).retryAfterSeconds(), r.seconds) << r.header;
    }

    // Offline there is no response, hence no status code. The message is only required not to be
    // empty.
    kit.network->online = false;
    auto offline = gatewayFailureOf([&] { gateway.cursor(); });
    EXPECT_EQ(offline.code(), "network_error");
    EXPECT_FALSE(offline.statusCode());
    EXPECT_FALSE(offline.message().empty());
}

// Two devices of one user, each with its own client and token; workspaceId and deviceA come from
// the first sign-in.
class DioSyncGatewayCloud : public ::testing::Test {
protected:
    void SetUp() override {
        const json a = cloud.signIn("una", "old-mac");
        const json b = cloud.signIn("una", "new-mac");
        workspaceId = a["workspace"]["id"];
        deviceA = a["device"]["id"];
        // The clients exist already, but they share these stores, so a token written now still
        // reaches their requests.
        kitA.store->write("auth_token", a["accessToken"]);
        kitB.store->write("auth_token", b["accessToken"]);
    }

    // Must stay above the kits: their initialisers read cloud.port, and members are built in the
    // order of declaration and destroyed in reverse, so the clients go before the service.
    cloud::testing::RunningCloud cloud;
    GatewayClientKit kitA{"http://127.0.0.1:" + intText(cloud.port)};
    GatewayClientKit kitB{"http://127.0.0.1:" + intText(cloud.port)};
    std::string workspaceId, deviceA;
};

TEST_F(DioSyncGatewayCloud, PushesPullsAndAcknowledgesThroughTheService) {
    // Only b has a logger, so only its pulls write a summary line.
    DioSyncGateway a(kitA.client), b(kitB.client, AppLogger("Quenval.同步"));
    std::vector<SyncEventEnvelope> events{
        {"ev-1", SyncEntity::activity, "act-1", SyncOperation::upsert, "h1", 1, 1, 0, "c2VhbGVkMQ=="},
        {"ev-2", SyncEntity::account, "acc-1", SyncOperation::remove, "h2", 1, 1, 1, "c2VhbGVkMg=="}};
    auto first = a.push(workspaceId, deviceA, events);
    EXPECT_EQ(first.accepted.size(), 2u);
    // The same ids again come back as duplicates and add nothing; eventCount below is still 2. A
    // push whose answer was lost can therefore be repeated.
    auto again = a.push(workspaceId, deviceA, events);
    EXPECT_TRUE(again.accepted.empty());
    EXPECT_EQ(again.duplicate.size(), 2u);

    testing::LogCapture logs;
    const SyncPullPage page = b.pull("0", true, 200);
    ASSERT_EQ(page.events.size(), 2u);
    EXPECT_EQ(page.events[1].entity, "account");
    EXPECT_EQ(page.events[1].op, "delete");
    EXPECT_EQ(page.events[1].deviceId, deviceA);
    EXPECT_EQ(page.events[1].seq, 2);
    EXPECT_EQ(page.cursor, 2);
    ASSERT_EQ(logs.startingWith("拉取摘要").size(), 1u);
    // The entities stand in name order, not in the order pushed, and the cursor part shows the
    // value sent and the value received, 0→2.
    EXPECT_EQ(logs.startingWith("拉取摘要")[0],
              "拉取摘要 | 事件=2 | 游标=0→2 | 还有更多=false | 实体=account:1,activity:1 | 邮件=disabled/未读0");

    EXPECT_EQ(b.ack(2), 2);
    const auto status = b.status();
    EXPECT_EQ(status.lastAckSeq, 2);
    EXPECT_EQ(status.eventCount, 2);
    // The fingerprint a registers is visible to b, and a different one from b is refused with 409
    // instead of replacing it.
    const std::string fingerprint = cloud::sha256Hex("root key");
    a.registerKey(fingerprint);
    EXPECT_EQ(b.cursor().keyFingerprint, fingerprint);
    auto mismatch = gatewayFailureOf([&] { b.registerKey(cloud::sha256Hex("other key")); });
    EXPECT_EQ(mismatch.code(), "sync_key_mismatch");
    EXPECT_EQ(mismatch.statusCode(), 409);

    EXPECT_EQ(gatewayFailureOf([&] { b.latestSnapshot(); }).code(), "not_found");
    const auto prepared = b.prepareSnapshot({"snap-1", 2, 10, cloud::sha256Hex("0123456789"), 1, 1});
    EXPECT_EQ(prepared.uploadUrl.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(prepared.uploadHeaders.at("content-type"), "application/octet-stream");
    // Nothing was sent to uploadUrl after the prepare step, and completing the snapshot is
    // refused.
    EXPECT_EQ(gatewayFailureOf([&] { b.completeSnapshot({"snap-1", 2, 10, cloud::sha256Hex("0123456789"), 1, 1}); }).code(),
              "conflict");

    auto foreign = gatewayFailureOf([&] { b.push("another-workspace", deviceA, events); });
    EXPECT_EQ(foreign.code(), "workspace_forbidden");
    EXPECT_EQ(foreign.statusCode(), 403);
}

TEST_F(DioSyncGatewayCloud, PairsThroughTheServiceWithoutSecretsInTheNetworkLog) {
    testing::LogCapture logs;
    DioSyncGateway fresh(kitB.client), approver(kitA.client);
    const std::string pub = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string wrapped = "d3JhcHBlZC1yb290LWtleS1ieXRlcy0wMTIzNDU2Nzg5YWJjZGVmZ2hpamtsbW5v";
    const std::string nonce = "bm9uY2Utbm9uY2Utbm9uY2Utbm9uY2Uh";
    // The new device sends only the hash of the code; the approver has to send the code itself.
    const auto started = fresh.startPairing(cloud::sha256Hex("583920"), pub);
    EXPECT_FALSE(started.pairId.empty());
    const auto session = approver.pairingSession(started.pairId);
    EXPECT_EQ(session.status, "pending");
    EXPECT_EQ(session.ephemeralPub, pub);
    // Asking before the approval gives a conflict. The wrong code that follows is refused without
    // ending the session, since the right code still succeeds afterwards.
    EXPECT_EQ(gatewayFailureOf([&] { fresh.pairingResult(started.pairId); }).code(), "conflict");
    EXPECT_EQ(gatewayFailureOf([&] { approver.approvePairing(started.pairId, "111111", pub, wrapped, nonce); }).code(),
              "forbidden");
    approver.approvePairing(started.pairId, "583920", pub, wrapped, nonce);
    const auto result = fresh.pairingResult(started.pairId);
    EXPECT_EQ(result.wrapped, wrapped);
    EXPECT_EQ(result.nonce, nonce);

    // Finding the pairing path first proves that something was logged; on an empty log the
    // searches for secrets would pass without meaning anything. They cover both codes, the wrapped
    // key, the nonce and both access tokens.
    const std::string log = logs.all();
    EXPECT_NE(log.find("/v1/pair/"), std::string::npos) << "the network log was not written";
    for (const std::string& secret : {wrapped, nonce, std::string("583920"), std::string("111111"),
                                     kitA.store->read("auth_token").value(), kitB.store->read("auth_token").value()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace qv
