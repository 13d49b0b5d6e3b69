/*
 * Checks the contract of CloudStore: once against the store directly, and once through a running
 * HTTP service on top of it. The parameterized tests run on a SQLite file and on a PostgreSQL
 * database, and take a new store instance whenever they need to see what a second process or a
 * restart would see. Races are provoked by releasing threads together, and results are read only
 * after those threads have joined. Direct store calls get their time as an argument, so windows
 * and expiries can be tested to the millisecond. The tests at the end build their own stores,
 * because they lock the file, fill it, prepare it beforehand or stop the server.
 */
#include "cloud_crypto.h"
#include "cloud_text.h"
#include "pg_cloud_store.h"
#include "sqlite_cloud_store.h"
#include "testing/cloud_test_kit.h"
#include "testing/pg_test_cluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv::cloud::store_test {

using nlohmann::json;

// The cluster is built on the first call and lives until the process ends, so the PostgreSQL cases
// share one server. They stay apart because SetUp asks it for a fresh database per test.
testing::PgTestCluster& storeTestCluster() {
    static testing::PgTestCluster cluster;
    return cluster;
}

// A request that got no answer at all (the listen queue was full) is sent again, so that every guess lands.
testing::CloudReply answered(const std::function<testing::CloudReply()>& send) {
    // Status 0 marks a request without an answer. It is resent up to 20 times with 20 ms between
    // tries, so after roughly 400 ms of waiting the caller gets the status 0 reply back and has to
    // cope with it.
    testing::CloudReply reply = send();
    for (int i = 0; i < 20 && reply.status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = send();
    }
    return reply;
}

// Runs `work(i)` on `n` threads that start together; returns once all are done.
void together(int n, const std::function<void(int)>& work) {
    // The latch count must equal the number of threads: each arrival counts it down by one and
    // nobody passes before it reaches zero. With one thread fewer, the others would wait forever.
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop variable moves on while the thread
            // runs. The references to the latch and to the work stay valid since the function
            // joins before it returns.
            start.arrive_and_wait();
            work(i);
        });
    for (auto& t : threads) t.join();
}

// A fixed "now" for the direct store calls. Expiries and windows are written as offsets from it,
// so edge cases such as "expires exactly now" do not depend on how fast the test runs.
constexpr std::int64_t kT0 = 1'800'000'000'000;

// Each test runs on both stores: a SQLite file, and a database of its own on the test's PostgreSQL server.
class CloudStoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // Only the PostgreSQL case needs preparation. An empty connection string means there is no
    // server, and skipping here keeps the test body from running at all.
    void SetUp() override {
        if (GetParam() == "postgres") {
            conninfo_ = storeTestCluster().freshDatabase();
            if (conninfo_.empty()) GTEST_SKIP() << "no PostgreSQL server to test with";
        }
    }

    bool sqlite() const { return GetParam() == "sqlite"; }
    // For SQLite the path is not handed to the store, which is opened with the file path alone, so
    // the "-objects" suffix here must match the directory the store picks itself. For PostgreSQL
    // this path is passed to the constructor.
    std::filesystem::path objectsDir() const {
        return sqlite() ? std::filesystem::path(file_.path() + "-objects") : std::filesystem::path(file_.path() + "-pg");
    }
    // Another instance over the same data each time: what a second process or a restart sees.
    std::shared_ptr<CloudStore> openStore() const {
        if (sqlite()) return std::make_shared<SqliteCloudStore>(file_.path());
        return std::make_shared<PgCloudStore>(conninfo_, 16, objectsDir().string());
    }
    // A user with its workspace ("ws_<id>") and one device ("dev_<id>").
    static void addUser(CloudStore& store, const std::string& id) {
        // A failed ASSERT leaves only this helper, not the calling test: the device is then
        // missing and later checks fail as well. The workspace id is not passed in, so the "ws_"
        // prefix used below relies on how the store names the workspace it creates along with the
        // user.
        ASSERT_TRUE(store.createUser({id, "acct-" + id, "!", std::nullopt, kT0}, "Personal"));
        DeviceRecord d;
        d.id = "dev_" + id;
        d.userId = id;
        d.workspaceId = "ws_" + id;
        d.nonce = "n";
        d.platform = "macos";
        d.name = "Mac";
        d.createdAt = d.lastSeenAt = kT0;
        store.saveDevice(d);
    }
    // Events made here differ only in id and ciphertext length. They share entity and row, so
    // whatever the store reports as a duplicate is decided by the id and not by the row changed.
    static EventInput event(const std::string& id, std::size_t cipherBytes = 8) {
        return EventInput{id, "activity", "row-1", "upsert", "0001-0000-dev", 1, 1, 0, std::string(cipherBytes, 'c')};
    }

    testing::TempStoreFile file_;
    std::string conninfo_;
};

// The parameter doubles as the test name suffix, which lets one store be picked with a filter.
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Stores, CloudStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(CloudStoreTest, SignInAttemptsAreCountedOnceEachAcrossThreadsInstancesAndRestarts) {
    auto store = openStore();
    std::atomic<int> admitted = 0;
    // An empty result means the attempt is admitted; a value is the wait in milliseconds. With a
    // limit of 5, a store that read the count and wrote it back in separate steps could let more
    // than five of the 30 threads through.
    together(30, [&](int) {
        if (!store->beginLoginAttempt("alice", kT0, 60'000, 5)) ++admitted;
    });
    EXPECT_EQ(admitted.load(), 5);

    // Another instance (or the same service after a restart) sees the same count.
    auto other = openStore();
    // The window began at kT0 and lasts 60,000 ms, so one second later 59,000 ms remain. The
    // instance answering is not the one that counted, which shows that the count lives in the
    // stored data.
    const auto wait = other->beginLoginAttempt("alice", kT0 + 1000, 60'000, 5);
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, 59'000);
    EXPECT_FALSE(other->beginLoginAttempt("bob", kT0, 60'000, 5)) << "another account has its own count";
    // The end of the window is exclusive: exactly 60,000 ms after its start a new one begins, and
    // this attempt is the first one counted in it.
    EXPECT_FALSE(other->beginLoginAttempt("alice", kT0 + 60'000, 60'000, 5)) << "the window has passed";

    // Clearing has to forget the attempt just counted at kT0 + 60,000. If it did not, only four of
    // the next five would be admitted.
    other->clearLoginAttempts("alice");
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(store->beginLoginAttempt("alice", kT0 + 61'000, 60'000, 5));
    EXPECT_TRUE(store->beginLoginAttempt("alice", kT0 + 61'000, 60'000, 5));
    // Counts of ended windows are swept with the expired tokens.
    store->deleteExpiredTokens(kT0 + 10 * 60'000);
    // With a limit of 1 this attempt gets through only if nothing from the earlier windows still
    // counts against the account.
    EXPECT_FALSE(store->beginLoginAttempt("alice", kT0 + 10 * 60'000, 60'000, 1));
}

TEST_P(CloudStoreTest, RefreshRotationSpendsTheTokenAndStoresItsSuccessorsInOneStep) {
    auto store = openStore();
    addUser(*store, "u1");
    // The successors are passed with empty user, device and family. The store must fill these in
    // from the token being spent, which the checks on the successor below confirm.
    auto fresh = [](const std::string& name, TokenKind kind) {
        return TokenRecord{sha256Hex(name), kind, "", "", "", kT0 + 3'600'000, std::nullopt};
    };
    // The cases run in order on one device, and revoking it is never undone, so the revoked case
    // has to stay last. A token whose expiry equals the current time already counts as expired,
    // and an access token offered for rotation is answered as unknown, as if it had never been
    // issued.
    struct Case {
        const char* name;
        TokenKind kind;
        std::int64_t expiresAt;
        bool revoke;
        RefreshStatus expected;
    } cases[] = {
        {"live", TokenKind::refresh, kT0 + 1000, false, RefreshStatus::rotated},
        {"expired", TokenKind::refresh, kT0, false, RefreshStatus::expired},
        {"an access token", TokenKind::access, kT0 + 1000, false, RefreshStatus::unknown},
        {"revoked device", TokenKind::refresh, kT0 + 1000, true, RefreshStatus::revoked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("old ") + c.name;
        store->saveToken({sha256Hex(name), c.kind, "u1", "dev_u1", std::string("fam ") + c.name, c.expiresAt, std::nullopt});
        // Revoking happens after the token is saved, and the token must still be recognized
        // afterwards: the expected answer is revoked, not unknown.
        if (c.revoke) store->revokeDevice("dev_u1", kT0);
        const auto r = store->rotateRefreshToken(sha256Hex(name), kT0, fresh(name + " a", TokenKind::access),
                                                 fresh(name + " r", TokenKind::refresh));
        EXPECT_EQ(r.status, c.expected);
        const auto successor = store->tokenByHash(sha256Hex(name + " r"));
        // The successor exists only if the status is rotated. A refusal must not leave a usable
        // token behind, even though the caller had already supplied both successors.
        EXPECT_EQ(successor.has_value(), c.expected == RefreshStatus::rotated);
        if (successor) {
            EXPECT_EQ(successor->familyId, std::string("fam ") + c.name);
            EXPECT_EQ(successor->deviceId, "dev_u1");
            EXPECT_EQ(successor->userId, "u1");
            EXPECT_EQ(store->tokenByHash(sha256Hex(name + " a"))->kind, TokenKind::access);
        }
    }
    EXPECT_EQ(store->rotateRefreshToken(sha256Hex("never issued"), kT0, fresh("x", TokenKind::access),
                                        fresh("y", TokenKind::refresh))
                  .status,
              RefreshStatus::unknown);
}

// Presenting a spent refresh token again means two parties hold it, and the store cannot tell
// which one is legitimate. It therefore ends the whole family, including the tokens the first
// rotation has just received.
TEST_P(CloudStoreTest, TwoRotationsOfOneRefreshTokenLeaveNoSessionOfThatSignIn) {
    auto store = openStore();
    addUser(*store, "u1");
    // One round could pass by luck of scheduling, so the race is repeated. Family and token names
    // carry the round number to keep the rounds independent.
    for (int round = 0; round < 30; ++round) {
        const std::string family = "fam" + intText(round), old = "old" + intText(round);
        store->saveToken({sha256Hex(old), TokenKind::refresh, "u1", "dev_u1", family, kT0 + 3'600'000, std::nullopt});
        // Each thread writes only its own element, and the array is read after the join, so no
        // lock is needed.
        RefreshStatus status[2];
        together(2, [&](int i) {
            const std::string mine = old + "-" + intText(i);
            status[i] = store->rotateRefreshToken(sha256Hex(old), kT0,
                                                  {sha256Hex(mine + "a"), TokenKind::access, "", "", "", kT0 + 900'000, std::nullopt},
                                                  {sha256Hex(mine + "r"), TokenKind::refresh, "", "", "", kT0 + 900'000, std::nullopt})
                            .status;
        });
        // Comparing sets leaves open which thread wins. Two rotated results would collapse into a
        // set of one element and fail the comparison.
        ASSERT_EQ(std::set<RefreshStatus>({status[0], status[1]}),
                  std::set<RefreshStatus>({RefreshStatus::rotated, RefreshStatus::reused}))
            << "round " << round;
        // Both sets of successors must be gone: those of the loser were never stored, and those of
        // the winner were removed when the reuse was noticed.
        for (int i = 0; i < 2; ++i) {
            const std::string mine = old + "-" + intText(i);
            EXPECT_FALSE(store->tokenByHash(sha256Hex(mine + "a"))) << "round " << round << ": a session stayed alive";
            EXPECT_FALSE(store->tokenByHash(sha256Hex(mine + "r"))) << "round " << round;
        }
    }
}

TEST_P(CloudStoreTest, PairingChecksAreCountedBeforeTheCodeIsCompared) {
    auto store = openStore();
    addUser(*store, "u1");
    PairingRecord p;
    p.id = "pair1";
    p.userId = "u1";
    p.deviceId = "dev_u1";
    p.ephemeralPub = "pub";
    p.codeHash = sha256Hex("123456");
    p.status = "pending";
    p.expiresAt = kT0 + 600'000;
    store->savePairing(p);
    std::atomic<int> granted = 0;
    // A claim is granted, and counted as a failed attempt, before any code is compared. Of 64
    // simultaneous claims exactly 5 succeed, so parallel guessing gains nothing over guessing one
    // at a time.
    together(64, [&](int) {
        if (store->claimPairingCheck("pair1", kT0, 5)) ++granted;
    });
    EXPECT_EQ(granted.load(), 5);
    // Refused claims do not raise the counter, which stops at the limit of 5 instead of reaching
    // 64.
    EXPECT_EQ(store->pairingById("pair1")->failedAttempts, 5);

    p.id = "pair2";
    store->savePairing(p);
    // The expiry is exclusive: at exactly kT0 + 600,000 the session no longer grants a check,
    // while at kT0 it still does.
    EXPECT_FALSE(store->claimPairingCheck("pair2", kT0 + 600'000, 5)) << "expired";
    // The claim returns the session record, so the caller can compare the code hash without a
    // second read that might see a different state.
    const auto claimed = store->claimPairingCheck("pair2", kT0, 5);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->codeHash, p.codeHash);
    EXPECT_TRUE(store->approvePairing("pair2", "approver", "wrapped", "nonce"));
    // A second approval must change nothing. Otherwise another approver could replace the wrapped
    // key material that the waiting device is about to fetch.
    EXPECT_FALSE(store->approvePairing("pair2", "other", "other", "other")) << "approved once only";
    EXPECT_EQ(store->pairingById("pair2")->wrapped, "wrapped");
    EXPECT_FALSE(store->claimPairingCheck("pair2", kT0, 5)) << "no longer pending";
    store->failPairing("pair2");
    EXPECT_EQ(store->pairingById("pair2")->status, "approved") << "only a pending session fails";
}

TEST_P(CloudStoreTest, PullPagesEndAtTheByteBudgetButAlwaysCarryOneEvent) {
    auto store = openStore();
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        // A budget of 0 is a marker: the loop below replaces it with the exact cost of the stored
        // events. For "cut by bytes", an event costs 1000 + 200 + 40 bytes of other texts = 1240,
        // so two take 2480 of the 2600 and a third would need 3720.
        std::int64_t budget;
        int limit;
        std::size_t expected;
        bool more;
    } cases[] = {
        {"cut by bytes", {1000, 1000, 1000}, 2600, 10, 2, true},
        {"all fit", {1000, 1000, 1000}, 10'000, 10, 3, false},
        {"one larger than the budget goes alone", {50'000, 10}, 1000, 10, 1, true},
        {"cut by count", {10, 10, 10}, 100'000, 2, 2, true},
        {"exactly the budget", {1000, 1000}, 0, 10, 2, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = "u" + intText(++n);
        addUser(*store, user);
        std::vector<EventInput> events;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) events.push_back(event("e" + intText(i), c.sizes[i]));
        store->pushEvents("ws_" + user, "dev_" + user, events, kT0);
        std::int64_t budget = c.budget;
        if (budget == 0) {
            // The sum of what the events cost, to the byte: both fit.
            const auto all = store->pullEvents("ws_" + user, 0, 10, 1'000'000);
            // This repeats the store's own cost rule: the lengths of the seven texts plus the
            // fixed overhead. If a text field is added to the rule, it must be added here too, or
            // the exact-fit case breaks.
            for (const auto& e : all.events)
                budget += static_cast<std::int64_t>(e.id.size() + e.deviceId.size() + e.entity.size() + e.entityId.size() +
                                                    e.op.size() + e.hlc.size() + e.ciphertext.size()) +
                          kPullEventOverheadBytes;
        }
        const auto page = store->pullEvents("ws_" + user, 0, c.limit, budget);
        EXPECT_EQ(page.events.size(), c.expected);
        EXPECT_EQ(page.hasMore, c.more);
        ASSERT_FALSE(page.events.empty());
        EXPECT_EQ(page.events.front().ciphertext.size(), c.sizes.front());
        // The last sequence of a page is the cursor for the next one. Page and remainder together
        // must give the pushed count, so nothing is skipped or sent twice at the cut, even after a
        // single oversized event.
        const auto rest = store->pullEvents("ws_" + user, page.events.back().seq, 10, 1'000'000);
        EXPECT_EQ(page.events.size() + rest.events.size(), c.sizes.size()) << "the next page goes on where this one ended";
    }
}

TEST_P(CloudStoreTest, TextsDifferingAfterANulByteAreKeptApartOrRefused) {
    auto store = openStore();
    addUser(*store, "u1");
    // The explicit length of 3 keeps the bytes after the NUL. Code that treats these texts as C
    // strings would see "a" twice and take the second event for a repeat of the first.
    const std::string a("a\0x", 3), b("a\0y", 3);
    try {
        const auto out = store->pushEvents("ws_u1", "dev_u1", {event(a), event(b)}, kT0);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_FALSE(out[0].duplicate);
        EXPECT_FALSE(out[1].duplicate) << "two ids became one";
        const auto page = store->pullEvents("ws_u1", 0, 10, 1'000'000);
        ASSERT_EQ(page.events.size(), 2u);
        EXPECT_EQ(page.events[0].id, a);
        EXPECT_EQ(page.events[1].id, b);
    } catch (const std::exception&) {
        // Refusing is the other accepted outcome, but then for the whole batch: no event is stored
        // and the workspace sequence does not advance.
        EXPECT_EQ(store->eventCount("ws_u1"), 0) << "a refused push stores nothing";
        EXPECT_EQ(store->workspaceById("ws_u1")->latestSeq, 0);
    }
}

TEST_P(CloudStoreTest, PushOfManyEventsKeepsOrderAndDuplicatesInOneBatch) {
    auto store = openStore();
    addUser(*store, "u1");
    std::vector<EventInput> events;
    // Ids run from e0 to e1499 and then start over at e0, so the repeats are duplicates of events
    // in the same push, not of events stored earlier.
    for (int i = 0; i < 2000; ++i) events.push_back(event("e" + intText(i % 1500)));  // the last 500 repeat
    const auto out = store->pushEvents("ws_u1", "dev_u1", events, kT0);
    ASSERT_EQ(out.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        // A duplicate reports the sequence its first copy received: index 1500 is e0 again and
        // answers 1. Duplicates use up no number, so the latest sequence below is 1500 and not
        // 2000.
        EXPECT_EQ(out[i].seq, i % 1500 + 1);
        EXPECT_EQ(out[i].duplicate, i >= 1500);
    }
    EXPECT_EQ(store->workspaceById("ws_u1")->latestSeq, 1500);
    // Across pushes the same rule holds: e7 was the eighth event and answers 8, while the new one
    // continues at 1501 without a gap.
    const auto again = store->pushEvents("ws_u1", "dev_u1", {event("e7"), event("new")}, kT0);
    EXPECT_TRUE(again[0].duplicate);
    EXPECT_EQ(again[0].seq, 8);
    EXPECT_EQ(again[1].seq, 1501);
}

TEST_P(CloudStoreTest, ObjectsAreFilesThatAppearWholeOrNotAtAll) {
    auto store = openStore();
    std::string bytes(3 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 65,536-byte read size, so
    // chunks returned from a wrong offset would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    store->putObject("snapshots/ws/one", bytes);
    EXPECT_EQ(store->objectSize("snapshots/ws/one"), static_cast<std::int64_t>(bytes.size()));
    auto reader = store->openObject("snapshots/ws/one");
    ASSERT_TRUE(reader);
    std::string back, chunk;
    for (std::int64_t at = 0; at < reader->size(); at += 65536) {
        // The buffer is reused between reads, so read must replace its content. If it appended,
        // the collected bytes would grow far beyond the original.
        ASSERT_TRUE(reader->read(at, std::min<std::int64_t>(65536, reader->size() - at), chunk));
        back += chunk;
    }
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(store->openObject("snapshots/ws/none"));
    // A key that tries to climb out of the objects directory must look like an object that does
    // not exist.
    EXPECT_FALSE(store->objectSize("../../etc/passwd"));

    // A write cut off midway leaves only a temporary file, which the next start drops.
    store->putObject("snapshots/ws/one", "replaced");
    {
        std::ofstream half(objectsDir() / ".part-crashed", std::ios::binary);
        half << "half a snapshot";
    }
    // The first instance is closed before the next one opens, because leftovers with the ".part-"
    // prefix are removed at start. The finished object beside them has to survive that.
    store.reset();
    store = openStore();
    EXPECT_FALSE(std::filesystem::exists(objectsDir() / ".part-crashed"));
    EXPECT_EQ(store->objectSize("snapshots/ws/one"), 8);
    // The iterator does not descend into subdirectories, so the count of 1 also shows that a key
    // containing slashes is kept as a single file directly in the objects directory.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(objectsDir())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // Dropping a snapshot drops its file, though a reader that has it open still reads it whole.
    addUser(*store, "u1");
    SnapshotRecord s{"s1", "ws_u1", 0, 8, sha256Hex("replaced"), 1, 1, "snapshots/ws/one", false, kT0};
    store->savePendingSnapshot(s);
    store->markSnapshotComplete("ws_u1", "s1", kT0);
    // Opened before the pruning, on purpose: the lookup by key fails afterwards, but this reader
    // must still deliver all 8 bytes.
    auto open = store->openObject("snapshots/ws/one");
    store->pruneSnapshots("ws_u1", 0, kT0);
    EXPECT_FALSE(store->objectSize("snapshots/ws/one"));
    ASSERT_TRUE(open);
    ASSERT_TRUE(open->read(0, 8, chunk));
    EXPECT_EQ(chunk, "replaced");
}

TEST_P(CloudStoreTest, AnObjectWrittenInPiecesShowsOnlyOnceCommitted) {
    auto store = openStore();
    store->putObject("snapshots/ws/k", "old bytes");
    {
        auto writer = store->createObject("snapshots/ws/k");
        writer->write("new ", 4);
        // The earlier object of 9 bytes keeps answering under the key while its replacement is
        // being written, so a reader never meets a gap or a mixture of both.
        EXPECT_EQ(store->objectSize("snapshots/ws/k"), 9) << "half an object is never visible";
        // Dropped without commit: a refused or cut upload.
    }
    EXPECT_EQ(store->objectSize("snapshots/ws/k"), 9);
    auto writer = store->createObject("snapshots/ws/k");
    writer->write("new ", 4);
    writer->write("bytes!", 6);
    writer->commit();
    EXPECT_EQ(store->objectSize("snapshots/ws/k"), 10);
    // Two writers were created and one was abandoned, yet a single file remains: the abandoned
    // temporary was deleted and the committed one took the place of the old object.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(objectsDir())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary stays behind";
}

TEST_P(CloudStoreTest, AuthenticationReadsTokenDeviceAndWorkspaceTogether) {
    auto store = openStore();
    addUser(*store, "u1");
    store->saveToken({sha256Hex("acc"), TokenKind::access, "u1", "dev_u1", "f", kT0 + 1000, std::nullopt});
    store->saveToken({sha256Hex("orphan"), TokenKind::access, "u1", "dev_gone", "f", kT0 + 1000, std::nullopt});
    const auto found = store->authenticateToken(sha256Hex("acc"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->token.deviceId, "dev_u1");
    ASSERT_TRUE(found->device);
    EXPECT_EQ(found->device->name, "Mac");
    ASSERT_TRUE(found->workspace);
    EXPECT_EQ(found->workspace->id, "ws_u1");
    // A token whose device does not exist is still found, only with an empty device. Callers
    // therefore have to check the device as well, and not just whether a record came back.
    const auto orphan = store->authenticateToken(sha256Hex("orphan"));
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->device);
    EXPECT_FALSE(store->authenticateToken(sha256Hex("nothing")));
}

// Over HTTP, on either store: what the endpoints make of the store's single steps.
TEST_P(CloudStoreTest, ParallelWrongPasswordsGetNoMoreChecksThanTheLimit) {
    testing::RunningCloud cloud(openStore(), CloudOptions{});
    cloud.server->addAccount("carol", "correct horse battery");
    std::atomic<int> checked = 0, locked = 0;
    together(30, [&](int i) {
        const auto reply = answered([&] {
            return cloud.call("POST", "/v1/auth/account", "",
                              json{{"account", "carol"},
                                   {"password", "wrong " + intText(i)},
                                   {"device", {{"nonce", "n" + intText(i)}, {"platform", "macos"}, {"name", "m"}}}});
        });
        // A 401 means the password was compared and found wrong; a 429 means the request was
        // turned away by the attempt limit. The sum of 30 below requires every request to end in
        // one of these answers.
        if (reply.status == 401 || reply.status == 200) ++checked;
        if (reply.status == 429) ++locked;
    });
    EXPECT_LE(checked.load(), 5);
    EXPECT_EQ(checked.load() + locked.load(), 30);

    // A second instance of the service over the same data refuses as well.
    testing::RunningCloud second(openStore(), CloudOptions{});
    *second.clockMs = cloud.clockMs->load();
    // The second service has a clock of its own, set to the first one's time above so that the
    // lockout window is still running for it. Even the correct password is refused, since the
    // limit is applied regardless of what was sent.
    const auto reply = second.call("POST", "/v1/auth/account", "",
                                   json{{"account", "carol"}, {"password", "correct horse battery"},
                                        {"device", {{"nonce", "x"}, {"platform", "macos"}, {"name", "m"}}}});
    EXPECT_EQ(reply.status, 429) << "the right password waits out the window too";
    EXPECT_FALSE(reply.header("Retry-After").empty());
}

TEST_P(CloudStoreTest, ParallelWrongPairingCodesGetAtMostFiveChecks) {
    testing::RunningCloud cloud(openStore(), CloudOptions{});
    // One account on two devices: "new" opens the pairing session and "old" tries to approve it.
    const json fresh = cloud.signIn("dave", "new"), approver = cloud.signIn("dave", "old");
    const std::string pub = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string pairId = cloud.call("POST", "/v1/pair/start", fresh["accessToken"],
                                          json{{"ephemeralPub", pub}, {"codeHash", sha256Hex("482913")}})
                                   .body["pairId"];
    const json wrong{{"code", "000000"}, {"approverPub", pub},
                     {"wrapped", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"},
                     {"nonce", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"}};
    std::atomic<int> checked = 0;
    together(64, [&](int) {
        if (answered([&] { return cloud.call("POST", "/v1/pair/" + pairId + "/approve", approver["accessToken"], wrong); })
                .status == 403)
            ++checked;
    });
    EXPECT_LE(checked.load(), 5);
    // The lower bound keeps the test honest: if every request failed for some other reason, the
    // upper bound alone would still pass.
    EXPECT_GE(checked.load(), 1);
    EXPECT_EQ(cloud.call("GET", "/v1/pair/" + pairId, fresh["accessToken"]).body["status"], "failed");
    json right = wrong;
    right["code"] = "482913";
    // Once the checks are used up the session has failed for good, so even the right code is
    // answered with a conflict.
    EXPECT_EQ(cloud.call("POST", "/v1/pair/" + pairId + "/approve", approver["accessToken"], right).errorCode(), "conflict");
}

TEST_P(CloudStoreTest, SimultaneousRefreshesWithOneTokenLeaveNoLiveSession) {
    testing::RunningCloud cloud(openStore(), CloudOptions{});
    for (int round = 0; round < 10; ++round) {
        const json session = cloud.signIn("erin", "n" + intText(round));
        testing::CloudReply replies[2];
        together(2, [&](int i) {
            replies[i] = answered(
                [&] { return cloud.call("POST", "/v1/auth/refresh", "", json{{"refreshToken", session["refreshToken"]}}); });
        });
        // At least one of the two must be told about the reuse. Both may be, and then the loop
        // below has no winner to examine.
        ASSERT_TRUE(replies[0].errorCode() == "refresh_reused" || replies[1].errorCode() == "refresh_reused");
        for (const auto& r : replies) {
            if (r.status != 200) continue;
            EXPECT_EQ(cloud.call("GET", "/v1/sync/status", r.body["accessToken"]).status, 401)
                << "round " << round << ": the winner's new session stayed alive";
        }
    }
}

TEST_P(CloudStoreTest, TwoServicesOverOneStoreHandOutDistinctSequences) {
    testing::RunningCloud a(openStore(), CloudOptions{});
    testing::RunningCloud b(openStore(), CloudOptions{});
    const json sa = a.signIn("frank", "a");
    const json sb = b.signIn("frank", "b");
    // Each service pushes 10 batches of 20 events for the same account. The thread index in front
    // of the event id keeps the two groups distinct, so none of the 400 can be dropped as a
    // duplicate.
    together(2, [&](int i) {
        auto& cloud = i == 0 ? a : b;
        const json& s = i == 0 ? sa : sb;
        for (int batch = 0; batch < 10; ++batch) {
            json events = json::array();
            for (int k = 0; k < 20; ++k) events.push_back(testing::cloudTestEvent(intText(i) + "-" + intText(batch * 20 + k)));
            cloud.call("POST", "/v1/sync/push", s["accessToken"],
                       json{{"workspaceId", s["workspace"]["id"]}, {"deviceId", s["device"]["id"]}, {"events", events}});
        }
    });
    std::set<std::int64_t> seqs;
    std::int64_t cursor = 0;
    for (bool more = true; more;) {
        // The pull goes through the second service with a token issued by the first, which works
        // only because sessions are kept in the shared store.
        auto page = b.call("GET", "/v1/sync/pull?cursor=" + intText(cursor) + "&limit=1000", sa["accessToken"]);
        ASSERT_EQ(page.status, 200);
        for (const auto& e : page.body["events"]) seqs.insert(e["seq"].get<std::int64_t>());
        cursor = page.body["cursor"];
        more = page.body["hasMore"] == true;
    }
    ASSERT_EQ(seqs.size(), 400u);
    // 400 distinct sequences with a highest value of 400 leave no room for gaps: the two services
    // together handed out 1 to 400. A push that failed in a thread would show up here as well.
    EXPECT_EQ(*seqs.rbegin(), 400);
}

TEST_P(CloudStoreTest, AckBeyondTheLatestSequenceAndNulInTextAreRefused) {
    testing::RunningCloud cloud(openStore(), CloudOptions{});
    const json s = cloud.signIn("gina", "a");
    const std::string token = s["accessToken"];
    auto push = [&](json events) {
        return cloud.call("POST", "/v1/sync/push", token,
                          json{{"workspaceId", s["workspace"]["id"]}, {"deviceId", s["device"]["id"]}, {"events", events}});
    };
    ASSERT_EQ(push(json::array({testing::cloudTestEvent("e1"), testing::cloudTestEvent("e2")})).status, 200);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/ack", token, json{{"cursor", 2}}).status, 200);
    // Only two events exist, so a cursor of 3 claims something the device cannot have received.
    // The refusal must also leave the stored acknowledgement at 2.
    const auto beyond = cloud.call("POST", "/v1/sync/ack", token, json{{"cursor", 3}});
    EXPECT_EQ(beyond.status, 400);
    EXPECT_EQ(beyond.errorCode(), "invalid_request");
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", token).body["lastAckSeq"], 2);

    const auto nul = push(json::array({testing::cloudTestEvent(std::string("x\0a", 3)), testing::cloudTestEvent(std::string("x\0b", 3))}));
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.errorCode(), "invalid_request");
    // Neither event of the refused push may have taken a number, so the latest sequence is still
    // that of the first push.
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", token).body["latestSeq"], 2);
}

TEST_P(CloudStoreTest, ExpiredTokensAreSweptWithoutAnySignIn) {
    CloudOptions options;
    options.sweepSeconds = 1;
    testing::RunningCloud cloud(openStore(), options);
    const json s = cloud.signIn("hank", "a");
    // Saved straight into the store, already expired by one millisecond on the service's clock. No
    // sign-in or refresh follows, so only the periodic sweep can remove it.
    cloud.store->saveToken({sha256Hex("stale"), TokenKind::access, "x", "y", "z", cloud.clockMs->load() - 1, std::nullopt});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in real time because the sweep runs in the background. The deadline turns a missing
    // sweep into a failed check instead of an endless loop.
    while (cloud.store->tokenByHash(sha256Hex("stale")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cloud.store->tokenByHash(sha256Hex("stale")));
    EXPECT_EQ(cloud.call("GET", "/v1/sync/status", s["accessToken"]).status, 200) << "live tokens stay";
}

TEST_P(CloudStoreTest, APullPageStopsAtTheConfiguredBudget) {
    CloudOptions options;
    options.maxPullBytes = 300'000;
    testing::RunningCloud cloud(openStore(), options);
    const json s = cloud.signIn("ivy", "a");
    json events = json::array();
    // Three ciphertexts alone fill the budget of 300,000 bytes, and their other fields and
    // overhead push them past it. The page therefore stops after two events, and its raw JSON also
    // stays below the budget.
    for (int i = 0; i < 5; ++i) {
        json e = testing::cloudTestEvent("big" + intText(i));
        e["ciphertext"] = std::string(100'000, 'A');
        events.push_back(e);
    }
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", s["accessToken"],
                         json{{"workspaceId", s["workspace"]["id"]}, {"deviceId", s["device"]["id"]}, {"events", events}})
                  .status,
              200);
    const auto page = cloud.call("GET", "/v1/sync/pull?cursor=0&limit=100", s["accessToken"]);
    EXPECT_EQ(page.body["events"].size(), 2u);
    EXPECT_EQ(page.body["cursor"], 2);
    EXPECT_EQ(page.body["hasMore"], true);
    EXPECT_LT(page.raw.size(), 300'000u);
}

TEST_P(CloudStoreTest, SnapshotUploadsShowOnlyWhenTheyMatchAndDownloadsComeWhole) {
    testing::RunningCloud cloud(openStore(), CloudOptions{});
    const json s = cloud.signIn("jack", "a");
    const std::string token = s["accessToken"];
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", token,
                         json{{"workspaceId", s["workspace"]["id"]}, {"deviceId", s["device"]["id"]},
                              {"events", json::array({testing::cloudTestEvent("e1")})}})
                  .status,
              200);
    std::string bytes(5 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 253);
    const json input{{"snapshotId", "s1"}, {"seq", 1}, {"size", bytes.size()}, {"checksum", sha256Hex(bytes)},
                     {"schemaVersion", 1}, {"keyVersion", 1}};
    const std::string upload = cloud.call("POST", "/v1/sync/snapshot/prepare", token, input).body["uploadUrl"];
    // The service returns a full URL, while the test client takes a path, so everything before
    // "/v1/" is cut off.
    const std::string path = upload.substr(upload.find("/v1/"));

    std::string forged = bytes;
    // One flipped bit leaves the size unchanged, so only the checksum announced in the prepare
    // call can reveal the difference.
    forged[4711] ^= 1;
    EXPECT_EQ(cloud.send("PUT", path, "", forged, "application/octet-stream").errorCode(), "invalid_request");
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, input).errorCode(), "conflict")
        << "a refused upload left an object";

    // The refusal did not use up the upload address: the same path accepts the correct bytes
    // afterwards.
    ASSERT_EQ(cloud.send("PUT", path, "", bytes, "application/octet-stream").status, 200);
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, input).status, 200);
    const std::string download = cloud.call("GET", "/v1/sync/snapshot/latest", token).body["downloadUrl"];
    const auto got = cloud.send("GET", download.substr(download.find("/v1/")), "", "", "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.raw.size(), bytes.size());
    // Compared as a boolean so that a mismatch does not print megabytes of binary data into the
    // test log.
    EXPECT_TRUE(got.raw == bytes);
}

// SQLite alone: readers of their own, and a file another process holds.
TEST(SqliteCloudStoreFile, ReadsGoOnWhileAnotherProcessWritesAndWritesThenReportTheStoreUnavailable) {
    testing::TempStoreFile file;
    SqliteCloudStore store(file.path(), 200);
    ASSERT_TRUE(store.createUser({"u1", "acct", "!", std::nullopt, kT0}, "Personal"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.path().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, and the transaction is left open. A separate
    // connection meets this lock just as another process would.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO meta VALUES ('x', 'y')", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(store.userByAccount("acct"));
    EXPECT_TRUE(store.workspaceOfUser("u1"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150)) << "reads waited for the writer";
    EXPECT_THROW(store.touchDevice("d", kT0), StoreUnavailable);

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock released the same call succeeds, as the unavailable error promises. No device
    // "d" exists, so touching an unknown device is not an error.
    EXPECT_NO_THROW(store.touchDevice("d", kT0));
}

// The commits leave the copying of the log into the file to a thread of the store: it must still happen while
// the store is open, and every event must read back in order from another instance, during and after.
TEST(SqliteCloudStoreFile, TheLogIsCopiedIntoTheFileWhileTheStoreIsOpen) {
    testing::TempStoreFile file;
    std::int64_t pushed = 0;
    {
        SqliteCloudStore store(file.path());
        ASSERT_TRUE(store.createUser({"u1", "acct", "!", std::nullopt, kT0}, "Personal"));
        DeviceRecord d;
        d.id = "dev_u1";
        d.userId = "u1";
        d.workspaceId = "ws_u1";
        d.nonce = "n";
        d.platform = "macos";
        d.name = "Mac";
        d.createdAt = d.lastSeenAt = kT0;
        store.saveDevice(d);
        for (int batch = 0; batch < 30; ++batch) {
            std::vector<EventInput> events;
            // 30 batches of 200 events with 1000 bytes each come to about 6 MB of ciphertext, well
            // above the 4 MB the main file must reach below while the store is still open.
            for (int i = 0; i < 200; ++i, ++pushed)
                events.push_back(EventInput{"e" + intText(pushed), "activity", "row-" + intText(pushed), "upsert",
                                            "0001-0000-dev", 1, 1, 0, std::string(1000, 'a' + batch % 26)});
            store.pushEvents("ws_u1", "dev_u1", events, kT0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::filesystem::file_size(file.path()) < 4'000'000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(std::filesystem::file_size(file.path()), 4'000'000u) << "the log was not copied into the file";
        SqliteCloudStore other(file.path());
        EXPECT_EQ(other.eventCount("ws_u1"), pushed);
    }
    SqliteCloudStore reopened(file.path());
    std::int64_t seq = 0;
    for (std::int64_t after = 0;;) {
        // The 64 MiB budget is far more than 1000 such events cost, so the count limit ends the
        // pages and the 6000 events take six of them.
        const auto page = reopened.pullEvents("ws_u1", after, 1000, 64 << 20);
        for (const auto& e : page.events) {
            ASSERT_EQ(e.seq, ++seq);
            ASSERT_EQ(e.id, "e" + intText(seq - 1));
            // The sequence was advanced two lines above, so seq - 1 is the zero-based event index
            // and dividing by 200 gives its batch. Sequence 5201 belongs to batch 26, whose letter
            // is "a" again.
            ASSERT_EQ(e.ciphertext, std::string(1000, 'a' + (seq - 1) / 200 % 26));
        }
        if (!page.hasMore) break;
        after = page.events.back().seq;
    }
    EXPECT_EQ(seq, pushed);
}

TEST(SqliteCloudStoreFile, ObjectsOfAnOlderStoreMoveOutOfTheFile) {
    testing::TempStoreFile file;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.path().c_str(), &db), SQLITE_OK);
        // The table is written before any store has opened the file, so the store finds an object
        // kept inside the database. The bytes include 00 and ff to show that the move treats them
        // as binary and not as text.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE objects (key TEXT PRIMARY KEY, bytes BLOB NOT NULL);"
                                   "INSERT INTO objects VALUES ('snapshots/ws/old', x'00ff0102')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    SqliteCloudStore store(file.path());
    auto reader = store.openObject("snapshots/ws/old");
    ASSERT_TRUE(reader);
    std::string bytes;
    ASSERT_TRUE(reader->read(0, 4, bytes));
    EXPECT_EQ(bytes, std::string("\x00\xff\x01\x02", 4));
}

TEST(PgCloudStoreOutage, ALostServerIsReportedAsStoreUnavailable) {
    // A cluster of its own, because the test stops the server and the shared one is still needed
    // by other tests. It is declared before the store, so the store is destroyed first.
    testing::PgTestCluster cluster;
    if (cluster.conninfo().empty() || std::getenv("QV_TEST_POSTGRES")) GTEST_SKIP() << "no PostgreSQL server of its own";
    PgCloudStore store(cluster.conninfo(), 2);
    // A successful query first proves that the connection worked. The next call then discovers the
    // loss on a connection believed good, the one after it starts from a known loss, and the last
    // check covers connecting anew.
    EXPECT_FALSE(store.userByAccount("nobody"));
    ASSERT_TRUE(cluster.stop());
    EXPECT_THROW(store.userByAccount("nobody"), StoreUnavailable);
    EXPECT_THROW(store.userByAccount("nobody"), StoreUnavailable) << "also once the connection is known lost";
    EXPECT_THROW(PgCloudStore(cluster.conninfo(), 1), StoreUnavailable);
}

}  // namespace qv::cloud::store_test
