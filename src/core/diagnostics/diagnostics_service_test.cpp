/*
 * Tests both self-checks of the diagnostics service through their futures, results and log lines.
 * The database check runs against a real database in a temporary directory and against a fake
 * store that returns the wrong value. The network check goes through the real HTTP client to a
 * server that the fixture runs on a loopback port, which the test makes healthy, failing and
 * finally absent. The fixture's clock is set by hand, so the expected timestamps are exact.
 */
#include "core/diagnostics/diagnostics_service.h"
#include "core/text/number_text.h"
#include "support/in_memory_secure_store.h"

#include "core/config/app_env.h"
#include "core/config/app_kv_store.h"
#include "core/error/failure.h"
#include "core/network/api_client.h"
#include "core/network/create_http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

// Always reports a connection, so the outcome of a request depends on the local server alone and
// not on the machine's network.
class Online : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// A store whose reads never give back what was written.
class ForgetfulStore : public AppKvStore {
public:
    QFuture<std::optional<std::string>> read(const std::string&) override {
        // This text can never equal an ISO timestamp, so the comparison is sure to fail.
        return QtFuture::makeReadyFuture(std::optional<std::string>("stale"));
    }
    // Writing succeeds, which leaves the comparison as the only step that can fail.
    QFuture<void> write(const std::string&, const std::string&) override { return QtFuture::makeReadyFuture(); }
    Stream<std::optional<std::string>> watch(const std::string&) override { return {}; }
};

// Each test gets its own server, bound to a free port and already accepting requests when the test
// body starts.
class DiagnosticsServiceTest : public ::testing::Test {
protected:
    DiagnosticsServiceTest() {
        // One request per connection: no idle kept-alive connection is left to delay the server's
        // shutdown.
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        // The port is bound before the thread starts, so it is already known. The wait below
        // matters for short tests: a stop issued before the server runs would have no effect, and
        // the join would hang.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DiagnosticsServiceTest() override {
        // Stopping makes the listening call return, so the join can finish; a thread still
        // joinable when destroyed would end the process. A test may have stopped the server
        // already, and a second stop does nothing.
        server.stop();
        thread.join();
    }

    std::shared_ptr<ApiClient> api(std::chrono::milliseconds receive = std::chrono::milliseconds(5000)) {
        HttpClientHooks hooks;
        // Pauses the client takes through this hook return at once, so the error cases do not slow
        // the test.
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        hooks.timeouts = HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000), receive};
        auto client = createHttpClient(
            AppEnv{AppEnvironment::prod, "http://127.0.0.1:" + intText(port)}, AppLogger("Quenval.网络"),
            std::make_shared<Online>(),
            std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()), hooks);
        return std::make_shared<ApiClient>(client);
    }
    // The service is a temporary in these tests and may be gone before its job ends, which works
    // because the job owns what it uses.
    DiagnosticsService service(std::shared_ptr<AppKvStore> store, std::shared_ptr<ApiClient> client = nullptr) {
        return DiagnosticsService(std::move(store), std::move(client), AppLogger("Quenval.诊断"), clock);
    }

    testing::TempDir dir;
    testing::LogCapture log;
    testing::FakeClock clock;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

TEST_F(DiagnosticsServiceTest, DatabaseCheckWritesTheTimeAndReadsItBack) {
    auto database = db::testing::openDatabase(dir.file("q.sqlite"));
    auto store = std::make_shared<DatabaseAppKvStore>(database, nullptr);
    // Microseconds that are not zero print six fraction digits; the second time below, with no
    // fraction, prints three.
    clock.set(DateTime::utc(2025, 1, 31, 8, 15, 2, 123, 456));
    EXPECT_EQ(service(store).runDatabaseCheck().result(), "2025-01-31T08:15:02.123456Z");
    clock.set(DateTime::utc(2025, 1, 31, 8, 16));
    EXPECT_EQ(service(store).runDatabaseCheck().result(), "2025-01-31T08:16:00.000Z");
    // Both runs share one key, so the later value has replaced the earlier one.
    EXPECT_EQ(store->read("last_database_check").result(), "2025-01-31T08:16:00.000Z");
    EXPECT_EQ(log.startingWith("开始数据库自检 | key=last_database_check").size(), 2u);
    EXPECT_EQ(log.startingWith("数据库自检成功 | 值=2025-01-31T08:16:00.000Z").size(), 1u);
}

TEST_F(DiagnosticsServiceTest, MismatchIsLoggedAndRaised) {
    try {
        // Waiting rethrows the worker's exception here with its type intact; FAIL is reached only
        // if nothing was thrown.
        service(std::make_shared<ForgetfulStore>()).runDatabaseCheck().waitForFinished();
        FAIL();
    } catch (const DatabaseCheckError& e) {
        EXPECT_STREQ(e.what(), "Database read/write mismatch");
    }
    EXPECT_EQ(log.startingWith("数据库自检失败 | 写入值与读取值不一致").size(), 1u);
}

TEST_F(DiagnosticsServiceTest, NetworkCheckReportsSuccessAndEveryErrorAsAResult) {
    // Atomic because the server's threads read it while the test thread changes it.
    std::atomic<bool> healthy{true};
    server.Get("/v1/health", [&healthy](const httplib::Request&, httplib::Response& res) {
        if (healthy)
            res.set_content(R"({"origin":"1.2.3.4"})", "application/json");
        else
            res.status = 503;
    });
    // The network check never touches the store, so none is given.
    auto ok = service(nullptr, api()).checkNetwork().result();
    ASSERT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.value().origin, "1.2.3.4");
    // The reply has no url field, so the log shows the dash used in its place.
    EXPECT_EQ(log.startingWith("网络自检成功 | 服务地址=-").size(), 1u);

    healthy = false;
    auto down = service(nullptr, api()).checkNetwork().result();
    ASSERT_TRUE(down.isFailure());
    // A 503 is an answer from the server, so its kind is server and the status code is kept; the
    // unreachable case below is of kind network.
    EXPECT_EQ(down.failure().kind(), FailureKind::server);
    EXPECT_EQ(down.failure().statusCode(), 503);
    EXPECT_EQ(log.startingWith("网络自检失败 | Server error").size(), 1u);

    // Nobody listening: a connection error, still a result.
    server.stop();
    // A new client is built for this call, so it has to connect afresh to a port that no longer
    // listens.
    auto unreachable = service(nullptr, api()).checkNetwork().result();
    ASSERT_TRUE(unreachable.isFailure());
    EXPECT_EQ(unreachable.failure().kind(), FailureKind::network);
}

}  // namespace
}  // namespace qv
