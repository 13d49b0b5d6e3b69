/*
 * Exercises the PostgreSQL store through a running cloud service, mainly by HTTP calls, with a few
 * direct questions to the store. Both tests use the one cluster held by pgTestCluster() and are
 * skipped when it gives no connection string. The first leads two devices of one account through a
 * chain of steps, where later calls use the tokens, ids and addresses of earlier answers. The
 * second pushes from six devices at once and then checks the sequence numbers that were handed
 * out.
 */
#include "cloud_crypto.h"
#include "cloud_text.h"
#include "pg_cloud_store.h"
#include "testing/cloud_test_kit.h"
#include "testing/pg_test_cluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::cloud {
namespace {

using nlohmann::json;

using testing::PgTestCluster;

// The function-local static builds the cluster on the first call and keeps it until the process
// ends, so both tests share it; they sign in under different accounts to stay apart.
PgTestCluster& pgTestCluster() {
    static PgTestCluster cluster;
    return cluster;
}

json pgPushBody(const json& session, json events) {
    return {{"workspaceId", session["workspace"]["id"]}, {"deviceId", session["device"]["id"]}, {"events", std::move(events)}};
}

TEST(PgCloudStore, ServesSignInSyncSnapshotsAndPairing) {
    if (pgTestCluster().conninfo().empty()) GTEST_SKIP() << "no PostgreSQL server to test with";
    auto store = std::make_shared<PgCloudStore>(pgTestCluster().conninfo());
    testing::RunningCloud cloud(store, CloudOptions{});
    const json a = cloud.signIn("pg-user", "a");
    const json b = cloud.signIn("pg-user", "b");
    ASSERT_TRUE(a.is_object());
    const std::string tokenA = a["accessToken"], tokenB = b["accessToken"];

    // e1 stands twice in one batch: e1 and e2 take sequences 1 and 2, and the repeat is reported
    // as a duplicate carrying the first one's sequence, 1.
    auto pushed = cloud.call("POST", "/v1/sync/push", tokenA,
                             pgPushBody(a, json::array({testing::cloudTestEvent("e1"), testing::cloudTestEvent("e2"),
                                                        testing::cloudTestEvent("e1")})));
    ASSERT_EQ(pushed.status, 200) << pushed.raw;
    EXPECT_EQ(pushed.body["accepted"].size(), 2u);
    EXPECT_EQ(pushed.body["duplicate"][0]["seq"], 1);
    // Two events are stored and the limit is 1, so the answer must announce more; device b reads
    // here what device a pushed.
    auto page = cloud.call("GET", "/v1/sync/pull?cursor=0&limit=1", tokenB);
    EXPECT_EQ(page.body["events"][0]["deviceId"], a["device"]["id"]);
    EXPECT_EQ(page.body["hasMore"], true);
    // The first fingerprint settles the key for the workspace, so a different one from the other
    // device is refused.
    EXPECT_EQ(cloud.call("POST", "/v1/sync/key", tokenA, json{{"fingerprint", sha256Hex("k")}}).status, 200);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/key", tokenB, json{{"fingerprint", sha256Hex("j")}}).errorCode(), "sync_key_mismatch");

    // The explicit length of 18 (three raw bytes and 15 characters) keeps the leading NUL; without
    // it the string would end there and be empty.
    const std::string bytes("\x00\x01\xff snapshot bytes", 18);
    const json input{{"snapshotId", "s1"}, {"seq", 2}, {"size", bytes.size()}, {"checksum", sha256Hex(bytes)},
                     {"schemaVersion", 1}, {"keyVersion", 1}};
    auto prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", tokenA, input);
    const std::string upload = prepared.body["uploadUrl"];
    ASSERT_EQ(cloud.send("PUT", upload.substr(upload.find("/v1/")), "", bytes, "application/octet-stream").status, 200);
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", tokenA, input).status, 200);
    const std::string download = cloud.call("GET", "/v1/sync/snapshot/latest", tokenB).body["downloadUrl"];
    EXPECT_EQ(cloud.send("GET", download.substr(download.find("/v1/")), "", "", "").raw, bytes);
    store->pruneSnapshots(a["workspace"]["id"], 0, 0);
    EXPECT_FALSE(store->latestSnapshot(a["workspace"]["id"]));

    auto started = cloud.call("POST", "/v1/pair/start", tokenB,
                              json{{"ephemeralPub", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}, {"codeHash", sha256Hex("123456")}});
    const std::string pairId = started.body["pairId"];
    // Nothing has moved the pairing on since its start, so asking for its result is a conflict.
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/result", tokenB).errorCode(), "conflict");

    auto rotated = cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", a["refreshToken"]}});
    ASSERT_EQ(rotated.status, 200);
    // A refresh token works once: the call above used it up. Device b's access token must survive
    // this refusal, as the deletion below needs it.
    EXPECT_EQ(cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", a["refreshToken"]}}).errorCode(), "refresh_reused");
    EXPECT_EQ(cloud.call("DELETE", "/v1/me", tokenB, json{{"confirm", "DELETE"}}).status, 200);
    EXPECT_FALSE(store->userByAccount("pg-user"));
}

TEST(PgCloudStore, ConcurrentPushesOfOneWorkspaceGetDistinctSequences) {
    if (pgTestCluster().conninfo().empty()) GTEST_SKIP() << "no PostgreSQL server to test with";
    // Six connections for six pushing threads, so that the pushes can meet in the database instead
    // of queueing for the pool.
    auto store = std::make_shared<PgCloudStore>(pgTestCluster().conninfo(), 6);
    testing::RunningCloud cloud(store, CloudOptions{});
    std::vector<json> sessions;
    for (int d = 0; d < 6; ++d) sessions.push_back(cloud.signIn("pg-many", "d" + intText(d)));
    std::vector<std::thread> threads;
    for (int d = 0; d < 6; ++d)
        threads.emplace_back([&, d] {
            // Numbers run from 0 to 199 per device (batch 3, i 5 gives 65), so no id repeats and 6
            // * 10 * 20 = 1200 events are expected.
            for (int batch = 0; batch < 10; ++batch) {
                json events = json::array();
                for (int i = 0; i < 20; ++i)
                    events.push_back(testing::cloudTestEvent("d" + intText(d) + "-" + intText(batch * 20 + i)));
                // The answer is not looked at here; a failed push shows in the final count as
                // missing sequences.
                cloud.call("POST", "/v1/sync/push", sessions[d]["accessToken"], pgPushBody(sessions[d], events));
            }
        });
    for (auto& t : threads) t.join();
    std::set<std::int64_t> seqs;
    std::int64_t cursor = 0;
    // Each page's cursor starts the next pull, until the service says that nothing is left.
    for (bool more = true; more;) {
        auto page = cloud.call("GET", "/v1/sync/pull?cursor=" + intText(cursor) + "&limit=500", sessions[0]["accessToken"]);
        for (const auto& e : page.body["events"]) seqs.insert(e["seq"].get<std::int64_t>());
        cursor = page.body["cursor"];
        more = page.body["hasMore"] == true;
    }
    // 1200 distinct values with lowest 1 and highest 1200 leave no room for a gap or a shared
    // number.
    ASSERT_EQ(seqs.size(), 1200u);
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), 1200);
}

}  // namespace
}  // namespace qv::cloud
