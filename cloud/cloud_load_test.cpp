/*
 * Runs 20 devices at once against the cloud service over loopback HTTP and checks that each
 * account's event log reaches both of its devices complete and in order. The test signs in two
 * devices for each of ten accounts and gives every session its own thread. A thread alternates
 * between pushing a page of events and pulling one, and records what it saw in its own result. An
 * atomic flag lets one failure stop the others. The results are checked after all threads have
 * joined, so they need no lock.
 */
#include "testing/cloud_test_kit.h"

#include "cloud_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv::cloud {
namespace {

using nlohmann::json;

constexpr int kLoadAccounts = 10;
constexpr int kLoadDevicesPerAccount = 2;
// Must be a multiple of kLoadPage, because a device pushes whole pages: 10,000 / 200 gives 50
// batches. Any other number would push too many events and break the exact counts below.
constexpr int kLoadEventsPerDevice = 10'000;
constexpr int kLoadPage = 200;

// Written by a single device thread and read by the test after the join. seqs keeps repeated
// events while ids collapses them, so comparing both sizes with the expected total exposes
// duplicates as well as losses.
struct LoadDeviceResult {
    std::vector<std::int64_t> seqs;
    std::set<std::string> ids;
    std::map<std::string, std::string> deviceOf;  // event id → pushing device
    std::string failure;
    int requests = 0;
};

// One device: pushes its events in batches of a page while pulling, then pulls until the whole log is seen.
// A device stops when another one failed, or when its pulls brought nothing new for a minute: waiting for a peer
// that gave up would otherwise hang the test instead of telling why.
void runLoadDevice(int port, const json& session, const std::string& tag, std::int64_t expectedTotal,
                   std::atomic<bool>& anyFailed, LoadDeviceResult& out) {
    const auto fail = [&](std::string why) {
        out.failure = std::move(why);
        anyFailed = true;
    };
    auto lastProgress = std::chrono::steady_clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(60, 0);
    const httplib::Headers auth{{"Authorization", "Bearer " + session["accessToken"].get<std::string>()}};
    int pushed = 0;
    std::int64_t cursor = 0;
    bool more = true;
    // Three things must hold before a device is done: its own events are pushed, the last page
    // said there is no more, and the whole log was received. An empty last page alone does not
    // suffice, because the peer may still be pushing.
    while (pushed < kLoadEventsPerDevice || more || static_cast<std::int64_t>(out.seqs.size()) < expectedTotal) {
        if (anyFailed) return;
        if (pushed < kLoadEventsPerDevice) {
            json events = json::array();
            // pushed advances together with i, so event ids run on across batches. The remainder
            // by 97 makes events share rows: events 0, 97 and 194 all name row-0.
            for (int i = 0; i < kLoadPage; ++i, ++pushed)
                events.push_back(testing::cloudTestEvent(tag + "-" + intText(pushed), "row-" + intText(pushed % 97)));
            const json body{{"workspaceId", session["workspace"]["id"]}, {"deviceId", session["device"]["id"]}, {"events", events}};
            auto res = client.Post("/v1/sync/push", auth, body.dump(), "application/json");
            ++out.requests;
            if (!res || res->status != 200) {
                return fail("push failed: " + (res ? intText(res->status) + " " + res->body : std::string("no answer")));
            }
            // A 200 answer alone does not prove that the whole batch was taken, so the accepted
            // entries are counted too.
            if (json::parse(res->body)["accepted"].size() != static_cast<std::size_t>(kLoadPage)) {
                return fail("push lost events");
            }
        }
        auto res = client.Get("/v1/sync/pull?cursor=" + intText(cursor) + "&limit=" + intText(kLoadPage), auth);
        ++out.requests;
        if (!res || res->status != 200) {
            return fail("pull failed: " + (res ? intText(res->status) : std::string("no answer")));
        }
        const json page = json::parse(res->body);
        const auto now = std::chrono::steady_clock::now();
        // Any event counts as progress, including the device's own ones coming back. The time
        // limit is tested just on empty pages.
        if (!page["events"].empty()) lastProgress = now;
        else if (now - lastProgress > std::chrono::minutes(1))
            return fail("no new events for a minute after " + intText(out.seqs.size()) + " of " +
                        intText(expectedTotal));
        for (const auto& e : page["events"]) {
            out.seqs.push_back(e["seq"]);
            out.ids.insert(e["id"].get<std::string>());
            out.deviceOf[e["id"]] = e["deviceId"];
        }
        // Taken from the answer rather than computed, so the next pull continues where the service
        // says this page ended.
        cursor = page["cursor"];
        more = page["hasMore"] == true;
    }
}

TEST(CloudLoad, TwentyDevicesPushAndPullTenThousandEventsEachWithNothingLost) {
    testing::TempStoreFile storeFile;
    CloudOptions options;
    options.threads = 8;  // fewer workers than devices: a waiting connection holds none
    testing::RunningCloud cloud(options, storeFile.path(), true);
    std::vector<json> sessions;
    std::vector<std::string> tags;
    for (int a = 0; a < kLoadAccounts; ++a)
        for (int d = 0; d < kLoadDevicesPerAccount; ++d) {
            sessions.push_back(cloud.signIn("load" + intText(a), "device" + intText(d)));
            ASSERT_TRUE(sessions.back().is_object());
            tags.push_back("a" + intText(a) + "d" + intText(d));
        }
    const std::int64_t perWorkspace = static_cast<std::int64_t>(kLoadEventsPerDevice) * kLoadDevicesPerAccount;
    // Sized before the threads start, since each thread keeps a reference to its element and a
    // growing vector would move them.
    std::vector<LoadDeviceResult> results(sessions.size());
    std::atomic<bool> anyFailed{false};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> threads;
        // i is captured by value; by reference, a thread could read it after the loop has moved
        // on.
        for (std::size_t i = 0; i < sessions.size(); ++i)
            threads.emplace_back([&, i] { runLoadDevice(cloud.port, sessions[i], tags[i], perWorkspace, anyFailed, results[i]); });
        for (auto& t : threads) t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string failures;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].failure.empty()) failures += tags[i] + ": " + results[i].failure + "\n";
    // Reported before the counts, so that a failed device shows its reason instead of a short
    // total.
    ASSERT_TRUE(failures.empty()) << failures;
    int requests = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        requests += r.requests;
        ASSERT_EQ(static_cast<std::int64_t>(r.seqs.size()), perWorkspace) << tags[i];
        // Sequence numbers must be exactly 1 to 20,000 in the order received, which rules out
        // gaps, repeats and reordering within an account.
        for (std::size_t k = 0; k < r.seqs.size(); ++k) ASSERT_EQ(r.seqs[k], static_cast<std::int64_t>(k + 1)) << tags[i];
        ASSERT_EQ(static_cast<std::int64_t>(r.ids.size()), perWorkspace) << tags[i];
        // Every event of both devices of the account arrived, under the device that pushed it.
        const std::size_t account = i / kLoadDevicesPerAccount;
        for (int d = 0; d < kLoadDevicesPerAccount; ++d) {
            const std::size_t peer = account * kLoadDevicesPerAccount + static_cast<std::size_t>(d);
            // A step of 997 samples 11 events per device, from 0 to 9970, instead of looking up
            // all 10,000.
            for (int n = 0; n < kLoadEventsPerDevice; n += 997) {
                const std::string id = tags[peer] + "-" + intText(n);
                ASSERT_EQ(r.deviceOf.at(id), sessions[peer]["device"]["id"]) << id;
            }
        }
    }
    for (const auto& s : sessions) EXPECT_EQ(cloud.store->eventCount(s["workspace"]["id"]), perWorkspace);
    const double pushed = static_cast<double>(sessions.size()) * kLoadEventsPerDevice;
    // Each device pulls its whole account's log, its own events included: 20 devices times 20,000
    // is 400,000 events pulled for 200,000 pushed.
    const double pulled = static_cast<double>(sessions.size()) * static_cast<double>(perWorkspace);
    std::printf("cloud load: %zu devices, %.0f events pushed, %.0f pulled, %d requests in %.2f s "
                "(%.0f events pushed/s, %.0f pulled/s, %.0f requests/s)\n",
                sessions.size(), pushed, pulled, requests, seconds, pushed / seconds, pulled / seconds,
                requests / seconds);
}

}  // namespace
}  // namespace qv::cloud
