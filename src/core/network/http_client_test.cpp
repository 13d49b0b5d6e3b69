/*
 * Drives the HTTP client end to end against a real server on loopback, with fake time, network
 * status and secure storage, and checks retries, token refresh, time-outs, log masking and body
 * parsing. The HttpClientTest fixture builds the client with hooks, so that retry waits are
 * recorded instead of slept and request ids are counted; TokenRefreshTest adds the refresh step
 * with switches for its failures. Handlers run on server threads, so their hits are stored and
 * copied out under a mutex. A typical test installs a route, sends requests, then compares the
 * hits, the recorded waits and the captured log lines.
 */
#include "core/network/create_http_client.h"

#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/network/api_client.h"
#include "core/network/auth_interceptor.h"
#include "core/network/cancel_token.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/network/logging_interceptor.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "core/text/number_text.h"
#include "support/in_memory_secure_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Network status under the test's control: it starts online, and changes are not announced, since
// onStatusChange drops the callback and returns an empty subscription.
class FakeNetworkInfo : public NetworkInfo {
public:
    std::atomic<bool> online{true};
    std::atomic<int> checks{0};
    bool isConnected() override {
        ++checks;
        return online.load();
    }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// A cloud service double on 127.0.0.1 with a port of the system's choosing.
class FakeCloud {
public:
    FakeCloud() {
        server_.set_keep_alive_max_count(1);  // no lingering connections at teardown
        // Bound here rather than on the thread, so that the port is known when the constructor
        // returns and baseUrl() needs no waiting.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeCloud() {
        // Stopping comes first: it makes listen_after_bind return, without which the join would
        // wait forever.
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + intText(port_); }

    // What a handler saw of one request, copied because the request object does not outlive the
    // handler. A header that was not sent reads as empty text, so an empty authorization stands
    // for no token.
    struct Hit {
        std::string path;
        std::string authorization;
        std::string requestId;
        std::string accept;
        std::string body;
    };
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        hits_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("X-Request-Id"),
                         req.get_header_value("Accept"), req.body});
    }
    // Returns a copy, so that a test can index it while handlers are still adding hits.
    std::vector<Hit> hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Hit> hits_;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { build(AppEnvironment::dev); }

    // Can be called again within a test to replace the client by one for another environment; the
    // cloud, the store, the recorded waits and the id counter carry over.
    void build(AppEnvironment environment) {
        HttpClientHooks hooks;
        // Records the wait and returns at once, so waits of 300 and 900 ms cost no time. onSleep
        // runs with sleepMutex held, so it must not call sleepsSoFar(), which locks the same
        // non-recursive mutex.
        hooks.sleeper = [this](std::chrono::milliseconds d, const CancelToken*) {
            std::lock_guard lock(sleepMutex);
            sleeps.push_back(d.count());
            if (onSleep) onSleep();
        };
        hooks.newRequestId = [this] { return "req-" + intText(++ids); };
        hooks.clock = &clock;
        client = createHttpClient(AppEnv{environment, cloud.baseUrl()}, logger, network, storage, hooks);
    }

    std::vector<long> sleepsSoFar() {
        std::lock_guard lock(sleepMutex);
        return sleeps;
    }

    // Returns the error a request is expected to end with. Other exception types are not caught
    // and fail the test by themselves. If the request succeeds, the failure is noted and a
    // placeholder error is returned, so the caller's own checks still run.
    HttpError fetchError(HttpRequest request) {
        try {
            client->fetch(std::move(request));
        } catch (const HttpError& e) {
            return e;
        }
        ADD_FAILURE() << "request did not fail";
        return HttpError(HttpErrorKind::unknown, std::nullopt, HttpRequest{});
    }

    static HttpRequest request(const std::string& method, const std::string& path) {
        HttpRequest r;
        r.method = method;
        r.path = path;
        return r;
    }

    testing::LogCapture logs;
    FakeCloud cloud;
    AppLogger logger{"Quenval.网络"};
    std::shared_ptr<FakeNetworkInfo> network = std::make_shared<FakeNetworkInfo>();
    // Tests write tokens straight into this store; the client reads them through the storage
    // service that wraps it.
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<SecureStorageService> storage = std::make_shared<SecureStorageService>(store);
    testing::FakeClock clock;
    std::mutex sleepMutex;
    std::vector<long> sleeps;
    std::function<void()> onSleep;
    std::atomic<int> ids{0};
    // Declared last, so it is destroyed first, while the clock, the mutex and the counters that
    // its hooks reach through `this` still exist.
    std::shared_ptr<HttpClient> client;
};

TEST_F(HttpClientTest, SendsRequestIdAcceptAndStoredBearerToken) {
    cloud.server().Get("/v1/health", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.set_content(R"({"url":"https://cloud.example/v1/health","origin":null})", "application/json");
    });
    ApiClient api(client);
    EXPECT_EQ(api.health(), (HealthResponse{"https://cloud.example/v1/health", std::nullopt}));
    // Written between two requests of the same client: the token has to be looked up for each
    // request, not once when the client is built.
    store->write("auth_token", "tok-1");
    api.health();
    // An empty stored token counts as none: the third hit carries no authorization, rather than a
    // bare "Bearer ".
    store->write("auth_token", "");
    api.health();

    const auto hits = cloud.hits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].accept, "application/json");
    EXPECT_EQ(hits[0].requestId, "req-1");
    EXPECT_EQ(hits[0].authorization, "");
    EXPECT_EQ(hits[1].authorization, "Bearer tok-1");
    EXPECT_EQ(hits[2].authorization, "");
    EXPECT_EQ(hits[2].requestId, "req-3");
}

TEST_F(HttpClientTest, DefaultRequestIdIsALowerCaseUuidV4) {
    // The hooks stay at their defaults, so that the built-in id generator runs instead of the
    // fixture's counter.
    HttpClientHooks hooks;
    auto real = createHttpClient(AppEnv{AppEnvironment::dev, cloud.baseUrl()}, logger, network, storage, hooks);
    cloud.server().Get("/v1/health", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.set_content("{}", "application/json");
    });
    real->get("/v1/health");
    const std::string id = cloud.hits().at(0).requestId;
    ASSERT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 layout the version digit opens the third group: 8 + 1 + 4 + 1 = index 14.
    EXPECT_EQ(id[14], '4');
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
}

TEST_F(HttpClientTest, OfflineFailsAtOnceWithoutFailureLineOrRetry) {
    network->online = false;
    cloud.server().Get("/v1/health", [&](const httplib::Request& req, httplib::Response& res) { cloud.record(req); });
    ApiClient api(client);
    try {
        api.health();
        FAIL() << "expected the offline error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
        EXPECT_EQ(e.message(),
                  "The connection errored: 当前设备未连接网络 This indicates an error which most likely "
                  "cannot be solved by the library.");
    }
    // The request ends before the transport, so the cloud sees nothing. No wait is recorded
    // either, although a connectionError from the transport itself is retried, as
    // ConnectionFailuresAreRetried shows.
    EXPECT_TRUE(cloud.hits().empty());
    EXPECT_TRUE(sleepsSoFar().empty());
    EXPECT_TRUE(logs.startingWith("✕ 请求失败").empty());
    EXPECT_TRUE(logs.startingWith("请求重试").empty());
    EXPECT_EQ(logs.startingWith("网络不可用，已取消请求 | 方法=GET | 地址=" + cloud.baseUrl() + "/v1/health").size(),
              1u);
}

TEST_F(HttpClientTest, RetriesTransientFailuresTwiceWithGrowingDelays) {
    // One status on one path, with the number of requests the server should see: 3 means the first
    // try plus two retries, 1 means no retry.
    struct Case {
        std::string path;
        int status;
        std::size_t expectedHits;
    };
    // Covers both sides of the rule: 408, 429, 500 and 503 are repeated, while 501 and the other
    // 4xx statuses are not. The path matters too: the same 503 gives three hits on /v1/sync/pull
    // but one on /v1/auth/refresh.
    const std::vector<Case> cases = {
        {"/v1/sync/pull", 503, 3}, {"/v1/auth/refresh", 503, 1}, {"/v1/items", 500, 3}, {"/v1/items", 429, 3},
        {"/v1/items", 408, 3},     {"/v1/items", 404, 1},        {"/v1/items", 400, 1}, {"/v1/items", 501, 1},
        {"/v1/items", 401, 1},     {"/v1/items", 403, 1},
    };
    // One route serves the whole table; the status is atomic because the test thread sets it and a
    // server thread reads it.
    std::atomic<int> status{0};
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = status.load();
        res.set_content(R"({"error":{"code":"x"}})", "application/json");
    };
    cloud.server().Get(R"(/v1/.*)", handler);
    for (const auto& c : cases) {
        status = c.status;
        // Hits and waits pile up over the cases, so differences are compared: 3 hits after the
        // first case, 4 after the second.
        const auto before = cloud.hits().size();
        const auto sleepsBefore = sleepsSoFar().size();
        const HttpError e = fetchError(request("GET", c.path));
        EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
        EXPECT_EQ(e.statusCode(), c.status);
        EXPECT_EQ(cloud.hits().size() - before, c.expectedHits) << c.path << " " << c.status;
        const auto all = sleepsSoFar();
        const std::vector<long> waited(all.begin() + static_cast<long>(sleepsBefore), all.end());
        if (c.expectedHits == 3)
            EXPECT_EQ(waited, (std::vector<long>{300, 900})) << c.status;
        else
            EXPECT_TRUE(waited.empty()) << c.status;
    }
    // The path in the prefix picks out the first case's two lines; the three repeated /v1/items
    // cases log lines of their own.
    const auto retries = logs.startingWith("请求重试 | [/v1/sync/pull]");
    ASSERT_EQ(retries.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves the rest of the error text open.
    EXPECT_EQ(
        retries[0].rfind("请求重试 | [/v1/sync/pull] An error occurred during request, trying again (attempt: 1/2, "
                         "wait 300 ms, error: HttpError [badResponse]",
                         0),
        0u)
        << retries[0];
    EXPECT_NE(retries[1].find("(attempt: 2/2, wait 900 ms"), std::string::npos);
}

TEST_F(HttpClientTest, RetryKeepsTheRequestIdAndSucceedsOnALaterAttempt) {
    std::atomic<int> calls{0};
    cloud.server().Get("/v1/items", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        // Just the first call fails, so the second attempt succeeds after the 300 ms wait and the
        // 900 ms one is not used.
        if (++calls == 1)
            res.status = 502;
        else
            res.set_content(R"({"ok":true})", "application/json");
    });
    const auto response = client->get("/v1/items");
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.data, (nlohmann::json{{"ok", true}}));
    const auto hits = cloud.hits();
    ASSERT_EQ(hits.size(), 2u);
    // Both attempts carry one id, so a server can tell a repeat from a new request; the id must
    // therefore be assigned once, not per attempt.
    EXPECT_EQ(hits[0].requestId, hits[1].requestId);
    EXPECT_EQ(sleepsSoFar(), (std::vector<long>{300}));
}

TEST_F(HttpClientTest, MalformedJsonAndCancelledRequestsAreNotRetried) {
    cloud.server().Get("/v1/bad-json", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        // Declared as JSON but not parsable: dispatch raises an unknown error caused by a format
        // error, although the status is 200.
        res.set_content("{not json", "application/json");
    });
    cloud.server().Get("/v1/busy", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 503;
    });
    const HttpError bad = fetchError(request("GET", "/v1/bad-json"));
    EXPECT_EQ(bad.kind(), HttpErrorKind::unknown);
    EXPECT_TRUE(bad.causeIsFormatError());
    EXPECT_EQ(cloud.hits().size(), 1u);

    // Cancelled while waiting for the retry: the first error is passed on.
    auto token = std::make_shared<CancelToken>();
    // The sleeper runs inside the retry step, so the token is already cancelled when the wait
    // returns and before a second attempt could start.
    onSleep = [token] { token->cancel(); };
    HttpRequest busy = request("GET", "/v1/busy");
    busy.cancelToken = token;
    const HttpError cancelled = fetchError(busy);
    // The caller gets the 503 that came first, not a cancel error. The total of 2 hits is one for
    // the bad JSON and one for this request.
    EXPECT_EQ(cancelled.statusCode(), 503);
    EXPECT_EQ(cloud.hits().size(), 2u);
    EXPECT_EQ(logs.startingWith("请求重试 | Request was cancelled. Cancel retrying.").size(), 1u);

    // Already cancelled: nothing is sent and nothing retried.
    const HttpError early = fetchError(busy);
    EXPECT_EQ(early.kind(), HttpErrorKind::cancel);
    EXPECT_EQ(cloud.hits().size(), 2u);
}

TEST_F(HttpClientTest, SlowResponseTimesOutAndCancelStopsATransfer) {
    HttpClientHooks hooks;
    // The last value, 400 ms, is the one meant to run out: the handler below holds its answer for
    // up to 300 × 10 ms = 3 s.
    hooks.timeouts = HttpTimeouts{2000ms, 2000ms, 400ms};
    hooks.sleeper = [](auto, auto) {};
    auto quick = createHttpClient(AppEnv{AppEnvironment::dev, cloud.baseUrl()}, logger, network, storage, hooks);
    std::atomic<bool> release{false};
    // The path lies under /v1/auth, where the retry table expects a single attempt even for a
    // transient failure.
    cloud.server().Get(R"(/v1/auth/slow)", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
        res.set_content("{}", "application/json");
    });
    HttpRequest slow = request("GET", "/v1/auth/slow");
    try {
        quick->fetch(slow);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
    }

    auto token = std::make_shared<CancelToken>();
    slow.cancelToken = token;
    // Cancels from another thread after 150 ms, while the handler is still holding the answer
    // back. The fixture's client lacks the short 400 ms limit, so the cancel is what has to end
    // this transfer.
    std::thread canceller([token] {
        std::this_thread::sleep_for(150ms);
        token->cancel();
    });
    try {
        client->fetch(slow);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::cancel);
    }
    canceller.join();
    release = true;
}

TEST_F(HttpClientTest, ConnectionFailuresAreRetried) {
    // A cloud is started just to obtain a port and is torn down at the end of the block, which
    // leaves an address where nothing listens.
    std::string deadBase;
    {
        FakeCloud dead;
        deadBase = dead.baseUrl();
    }
    const HttpError e = fetchError(request("GET", deadBase + "/v1/items"));
    EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
    EXPECT_EQ(sleepsSoFar(), (std::vector<long>{300, 900}));
}

// Adds the token refresh step to the fixture's client. The callbacks count refreshes and collect
// the reasons for ending the session; a test sets the switches below before it sends the request
// that should meet them.
class TokenRefreshTest : public HttpClientTest {
protected:
    void attach() {
        // The first callback is told that the session has to end; the second fetches a new access
        // token.
        attachTokenRefreshInterceptor(
            *client, AppLogger("Quenval.认证"),
            [this](const std::string& reason) {
                std::lock_guard lock(sleepMutex);
                invalidations.push_back(reason);
                // The text carries a token on purpose, so that a log line quoting the exception
                // would be caught. The reason is recorded before the throw, so the call counts
                // even when it fails.
                if (invalidationThrows) throw std::runtime_error("cleanup failed for tok-old");
            },
            [this]() -> std::optional<std::string> {
                ++refreshes;
                if (refreshDelay.count()) std::this_thread::sleep_for(refreshDelay);
                if (refreshThrows)
                    throw HttpError(HttpErrorKind::badResponse, "refresh rejected for refresh-tok-secret",
                                    HttpRequest{}, HttpResponse{500, {}, "", nullptr, {}});
                // Stored as well as returned, because requests take their token from the store;
                // without this, later ones would still carry the old one.
                store->write("auth_token", "tok-new");
                return std::string("tok-new");
            });
    }
    std::atomic<int> refreshes{0};
    std::chrono::milliseconds refreshDelay{0};
    bool refreshThrows = false;
    bool invalidationThrows = false;
    std::vector<std::string> invalidations;
};

TEST_F(TokenRefreshTest, RefreshesOnceAndReplaysWithTheNewToken) {
    attach();
    attach();  // a second attach does nothing
    store->write("auth_token", "tok-old");
    cloud.server().Get("/v1/sync/pull", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        // Accepts the new token alone, so the 200 below is proof that the request was replayed
        // after the refresh.
        if (req.get_header_value("Authorization") != "Bearer tok-new")
            res.status = 401;
        else
            res.set_content(R"({"events":[]})", "application/json");
    });
    EXPECT_EQ(client->get("/v1/sync/pull").statusCode, 200);
    EXPECT_EQ(refreshes, 1);
    const auto hits = cloud.hits();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].authorization, "Bearer tok-new");
    // The replay keeps the id of the request it repeats, as a retry does.
    EXPECT_EQ(hits[0].requestId, hits[1].requestId);
    EXPECT_EQ(logs.startingWith("访问令牌已刷新，正在重放请求").size(), 1u);
}

TEST_F(TokenRefreshTest, SecondUnauthorizedOnTheReplayIsPassedOnAndAuthPathsAreNotRefreshed) {
    attach();
    cloud.server().Get(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 401;
    });
    EXPECT_EQ(fetchError(request("GET", "/v1/sync/pull")).statusCode(), 401);
    // The handler answers 401 to everything, so the replay fails too. It must not start a second
    // refresh, which could go on without end: one request plus one replay gives 2 hits.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(cloud.hits().size(), 2u);
    // A 401 on an auth path is passed on directly: one more hit, 3 in total, and still one
    // refresh.
    EXPECT_EQ(fetchError(request("GET", "/v1/auth/session")).statusCode(), 401);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(cloud.hits().size(), 3u);
}

TEST_F(TokenRefreshTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
    attach();
    // Keeps the refresh running for 300 ms, long enough for the other two failures to arrive and
    // join it instead of starting their own.
    refreshDelay = 300ms;
    store->write("auth_token", "tok-old");
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    cloud.server().Get(R"(/v1/items/\d+)", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        if (req.get_header_value("Authorization") == "Bearer tok-new") {
            res.set_content(R"({"ok":true})", "application/json");
            return;
        }
        // Hold the first failures until all three have arrived, so they fail together.
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, 5s, [&] { return arrived >= 3; });
        res.status = 401;
    });
    std::vector<std::thread> workers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&, i] {
            if (client->get("/v1/items/" + intText(i)).statusCode == 200) ++ok;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(ok, 3);
    EXPECT_EQ(refreshes, 1);
    // Three requests with the old token plus three replays with the new one.
    EXPECT_EQ(cloud.hits().size(), 6u);
}

TEST_F(TokenRefreshTest, ARefreshWhoseOwnRequestIsUnauthorizedDoesNotWaitOnItself) {
    attachTokenRefreshInterceptor(
        *client, logger, [](const std::string&) {},
        [this]() -> std::optional<std::string> {
            ++refreshes;
            // Runs on the thread that is doing the refresh and comes back to the refresh step with
            // its own 401. Waiting there for the refresh in progress would block forever, so the
            // error has to come out of this call; the return below is not reached.
            client->get("/v1/profile");  // fails with 401 as well
            return std::string("never");
        });
    cloud.server().Get(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 401;
    });
    // The caller sees the 401 of its own request; the failure of the nested one appears in the log
    // line alone.
    EXPECT_EQ(fetchError(request("GET", "/v1/items")).statusCode(), 401);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(logs.startingWith("访问令牌刷新失败 | 类型=badResponse | 状态码=401").size(), 1u);
}

TEST_F(TokenRefreshTest, DeviceRevokedEndsTheSessionAndPassesThe403On) {
    attach();
    cloud.server().Get(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 403;
        // The path picks the error code, so one route gives both a revoked device and an ordinary
        // refusal, each with status 403.
        const bool revoked = req.path.find("revoked") != std::string::npos;
        res.set_content(revoked ? R"({"error":{"code":"device_revoked"}})" : R"({"error":{"code":"forbidden"}})",
                        "application/json");
    });
    const HttpError revoked = fetchError(request("GET", "/v1/sync/revoked"));
    EXPECT_EQ(revoked.statusCode(), 403);
    EXPECT_EQ(invalidations, (std::vector<std::string>{"device_revoked"}));
    // Neither request may end the session: the first has another error code, and the second has
    // the right code but lies on an auth path. The count stays at 1, and a 403 does not trigger a
    // refresh.
    fetchError(request("GET", "/v1/devices/other"));
    fetchError(request("GET", "/v1/auth/revoked"));
    EXPECT_EQ(invalidations.size(), 1u);
    EXPECT_EQ(refreshes, 0);

    // Even when the clean-up throws, the caller gets the original 403. The log names the kind of
    // failure without the exception's text, which contains a token.
    invalidationThrows = true;
    EXPECT_EQ(fetchError(request("GET", "/v1/sync/revoked")).statusCode(), 403);
    EXPECT_EQ(logs.startingWith("设备撤销后清理会话失败 | 类型=unknown").size(), 1u);
    EXPECT_EQ(logs.all().find("tok-old"), std::string::npos);
}

TEST_F(TokenRefreshTest, RefreshFailureLogsKindAndStatusButNoToken) {
    attach();
    refreshThrows = true;
    store->write("auth_token", "tok-old");
    cloud.server().Get("/v1/items", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 401;
    });
    // The caller gets the 401 of its own request, not the 500 with which the refresh failed; that
    // one shows up in the log, without the message that names the refresh token.
    EXPECT_EQ(fetchError(request("GET", "/v1/items")).statusCode(), 401);
    EXPECT_EQ(logs.startingWith("访问令牌刷新失败 | 类型=badResponse | 状态码=500").size(), 1u);
    EXPECT_EQ(logs.all().find("refresh-tok-secret"), std::string::npos);
    EXPECT_EQ(logs.all().find("tok-old"), std::string::npos);
}

TEST_F(HttpClientTest, LogsRequestsWithSecretsMaskedAndOmitsAuthAndSyncBodies) {
    // The planted secrets carry different numbers, so a failure at the end tells which place
    // leaked: header, response, query or body.
    store->write("auth_token", "bearer-secret-1");
    cloud.server().Post("/v1/profile", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        res.status = 400;
        res.set_content(R"({"message":"bad","refreshToken":"resp-secret-2","amount":3})", "application/json");
    });
    cloud.server().Post("/v1/sync/push", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"cursor":"c-secret-3"})", "application/json");
    });
    HttpRequest profile = request("POST", "/v1/profile");
    // The sensitive name is given twice; the logged address and parameters show it once, masked,
    // so the second value must not slip through.
    profile.query = {{"access_token", "query-secret-4"}, {"page", "1"}, {"access_token", "query-secret-5"}};
    profile.body = nlohmann::json{{"newPassword", "body-secret-6"},
                                  {"amount", "12.50"},
                                  {"nested", {{"otp", "body-secret-7"}, {"note", "visible"}}}};
    fetchError(profile);

    const std::string address = cloud.baseUrl() + "/v1/profile?access_token=***&page=1";
    const auto sent = logs.startingWith("→ 发起请求");
    ASSERT_EQ(sent.size(), 1u);
    // The request body is logged with its keys sorted, as nlohmann::json stores them, and masking
    // reaches into nested objects: "otp" is hidden while "note" beside it stays readable.
    EXPECT_EQ(sent[0],
              "→ 发起请求 | 方法=POST | 地址=" + address + R"( | 参数={"access_token":"***","page":"1"})" +
                  R"( | 请求体={"amount":"12.50","nested":{"note":"visible","otp":"***"},"newPassword":"***"})" +
                  " | 请求ID=req-1");
    const auto failed = logs.startingWith("✕ 请求失败");
    ASSERT_EQ(failed.size(), 1u);
    // The fake clock does not move during this request, hence exactly 0 ms.
    EXPECT_EQ(failed[0].rfind("✕ 请求失败 | 类型=badResponse | 方法=POST | 地址=" + address + " | 耗时=0ms | 原因=", 0),
              0u)
        << failed[0];
    // The response keeps the server's key order, unlike the sorted request body: "amount" comes
    // last here.
    EXPECT_NE(failed[0].find(R"( | 响应内容={"message":"bad","refreshToken":"***","amount":3})"), std::string::npos)
        << failed[0];

    HttpRequest push = request("POST", "/v1/sync/push");
    // Bodies on sync paths are left out whole in both directions, so neither the events nor the
    // cursor depend on being recognised by name.
    push.body = nlohmann::json{{"events", {"e-secret-8"}}};
    client->fetch(push);
    EXPECT_EQ(logs.startingWith("→ 发起请求 | 方法=POST | 地址=" + cloud.baseUrl() +
                                "/v1/sync/push | 请求体=<已省略> | 请求ID=req-2")
                  .size(),
              1u);
    const auto done = logs.startingWith("← 请求成功");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], "← 请求成功 | 状态码=200 | 方法=POST | 地址=" + cloud.baseUrl() +
                           "/v1/sync/push | 耗时=0ms | 响应内容=<已省略>");

    const std::string all = logs.all();
    for (const char* secret : {"bearer-secret-1", "resp-secret-2", "c-secret-3", "query-secret-4", "query-secret-5",
                               "body-secret-6", "body-secret-7", "e-secret-8"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked:\n" << all;
}

TEST_F(HttpClientTest, ElapsedTimeComesFromTheClock) {
    cloud.server().Get("/v1/health", [&](const httplib::Request&, httplib::Response& res) {
        // Advanced between the start and the end of the request, so the logged time is exactly 42
        // ms however long the real transfer takes.
        clock.advanceMilliseconds(42);
        res.set_content("{}", "application/json");
    });
    client->get("/v1/health");
    const auto done = logs.startingWith("← 请求成功");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find(" | 耗时=42ms | 响应内容={}"), std::string::npos) << done[0];
}

TEST_F(HttpClientTest, ProductionLogsNoTrafficAndPutsTheRefreshStepLast) {
    build(AppEnvironment::prod);
    attachTokenRefreshInterceptor(
        *client, logger, [](const std::string&) {}, [] { return std::nullopt; });
    auto chain = client->interceptors();
    // Production has no logging step, which leaves five. The retry step sits at index 3 and the
    // refresh step is appended behind it.
    ASSERT_EQ(chain.size(), 5u);
    EXPECT_TRUE(dynamic_cast<TokenRefreshInterceptor*>(chain.back().get()));
    EXPECT_TRUE(dynamic_cast<RetryInterceptor*>(chain[3].get()));

    cloud.server().Get("/v1/items", [&](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    fetchError(request("GET", "/v1/items"));
    EXPECT_EQ(sleepsSoFar().size(), 2u);  // still retried, silently
    EXPECT_TRUE(logs.startingWith("→").empty());
    EXPECT_TRUE(logs.startingWith("✕").empty());
    EXPECT_TRUE(logs.startingWith("请求重试").empty());
    // The start-up line is written in production as well; it records the address, the time-outs
    // and that traffic logging is off.
    EXPECT_EQ(logs.startingWith("网络客户端初始化完成 | 环境=prod | 地址=" + cloud.baseUrl() +
                                " | 连接超时=15s | 发送超时=20s | 接收超时=20s | 网络日志=已关闭")
                  .size(),
              1u);

    build(AppEnvironment::staging);
    attachTokenRefreshInterceptor(
        *client, logger, [](const std::string&) {}, [] { return std::nullopt; });
    chain = client->interceptors();
    // Staging has a sixth step, for logging. The refresh step now goes in right after the auth
    // step and before the logging step, instead of at the end.
    ASSERT_EQ(chain.size(), 6u);
    EXPECT_TRUE(dynamic_cast<AuthInterceptor*>(chain[2].get()));
    EXPECT_TRUE(dynamic_cast<TokenRefreshInterceptor*>(chain[3].get()));
    EXPECT_TRUE(dynamic_cast<LoggingInterceptor*>(chain[4].get()));
}

TEST_F(HttpClientTest, HealthCheckRejectsBodiesOfTheWrongShape) {
    std::atomic<int> which{0};
    cloud.server().Get("/v1/health", [&](const httplib::Request&, httplib::Response& res) {
        // One accepted body and three rejected: an array, a url that is a number, and an empty
        // body, which dispatch leaves unparsed and which therefore is not an object either.
        const char* bodies[] = {"{}", "[]", R"({"url":5})", ""};
        res.set_content(bodies[which.load()], "application/json");
    });
    ApiClient api(client);
    EXPECT_EQ(api.health(), HealthResponse{});
    for (int i = 1; i <= 3; ++i) {
        which = i;
        EXPECT_THROW(api.health(), JsonTypeError) << i;
    }
}

TEST(HealthResponse, JsonFormWritesBothKeys) {
    // The order matters in these texts: ordered_json writes "url" first, whereas a sorted object
    // would begin with "origin".
    EXPECT_EQ(HealthResponse{}.toJson().dump(), R"({"url":null,"origin":null})");
    EXPECT_EQ((HealthResponse{"u", "o"}).toJson().dump(), R"({"url":"u","origin":"o"})");
    EXPECT_EQ(HealthResponse::fromJson(nlohmann::json{{"url", nullptr}, {"origin", "o"}}),
              (HealthResponse{std::nullopt, "o"}));
}

TEST(LoggingInterceptor, TruncatesLongPayloadsAndCutsDeepNesting) {
    const std::string longText(20000, 'a');
    // Of 20000 characters the first 8192 are kept, and the note gives the original length. A text
    // of exactly 8192 is returned unchanged.
    EXPECT_EQ(LoggingInterceptor::truncate(longText), std::string(8192, 'a') + "…(已截断，原始长度 20000)");
    EXPECT_EQ(LoggingInterceptor::truncate(std::string(8192, 'b')), std::string(8192, 'b'));

    nlohmann::ordered_json deep = "leaf";
    // Ten wraps give maps at depths 0 to 9, with "leaf" inside the last one.
    for (int i = 0; i < 10; ++i) deep = nlohmann::ordered_json{{"k", deep}};
    // Depth 0 is the outer map; the value at depth 9 becomes "<deep>".
    nlohmann::ordered_json expected = "<deep>";
    // Nine maps remain around the marker: the innermost map, {"k":"leaf"}, is replaced as a whole.
    for (int i = 0; i < 9; ++i) expected = nlohmann::ordered_json{{"k", expected}};
    EXPECT_EQ(LoggingInterceptor::sanitize(deep), expected);

    EXPECT_EQ(LoggingInterceptor::formatText("plain text"), "plain text");
    EXPECT_EQ(LoggingInterceptor::formatText(""), std::nullopt);
    // Binary bodies are logged by size alone.
    EXPECT_EQ(LoggingInterceptor::formatBody(std::vector<std::uint8_t>(12)), "<12 bytes>");
}

TEST(LoggingInterceptor, SensitiveNames) {
    // Case and separators do not matter, and "password" is found inside "newPassword". "otp" is
    // matched more narrowly: "otpCount" in the list below is not sensitive, nor is "verification"
    // without "code".
    for (const char* name :
         {"password", "newPassword", "PASSWD", "client_secret", "access_token", "refreshToken", "Authorization",
          "Set-Cookie", "credentials", "private_key", "signature", "otp", "OTP", "verification_code", "code"})
        EXPECT_TRUE(LoggingInterceptor::isSensitiveKey(name)) << name;
    for (const char* name : {"amount", "otpCount", "page", "user", "verification"})
        EXPECT_FALSE(LoggingInterceptor::isSensitiveKey(name)) << name;
    // The repeated parameter is merged into its first position, so one "token=***" remains; the
    // other parameters and the fragment are kept.
    EXPECT_EQ(LoggingInterceptor::maskUri("https://h/p?a=1&token=x&b=2&token=y#f"), "https://h/p?a=1&token=***&b=2#f");
    EXPECT_EQ(LoggingInterceptor::maskUri("https://h/p"), "https://h/p");
}

TEST_F(HttpClientTest, JsonNumbersKeepTheirTextInsteadOfPassingThroughDouble) {
    cloud.server().Get("/v1/quote", [&](const httplib::Request&, httplib::Response& res) {
        // Mixes decimals, an exponent, an integer too large for 64 bits and ordinary integers,
        // since each takes a different way through the parser.
        res.set_content(
            R"({"price":0.1,"tiny":1e-7,"big":123456789012345678901234567890.05,"huge":123456789012345678901,)"
            R"("count":42,"rows":[19.999999999999999999,-3]})",
            "application/json");
    });
    const auto data = client->get("/v1/quote").data;
    // Decimals arrive as strings: 0.1 has no exact double, so a number here would already have
    // lost the server's text.
    EXPECT_EQ(data["price"], "0.1");
    EXPECT_EQ(data["tiny"], "1e-7");
    EXPECT_EQ(data["big"], "123456789012345678901234567890.05");
    EXPECT_EQ(data["huge"], "123456789012345678901");  // beyond 64 bits: no rounding either
    EXPECT_EQ(data["count"], 42);
    // The rule holds inside arrays too: the long decimal becomes text, while -3 stays a number.
    EXPECT_EQ(data["rows"], (nlohmann::json{"19.999999999999999999", -3}));
}

TEST(CurlHttpTransport, ABodyOverTheLimitFailsWithAClearErrorAndTheNextRequestWorks) {
    FakeCloud cloud;
    cloud.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'x'), "text/plain");
    });
    cloud.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1024, 'y'), "text/plain");
    });
    HttpClientOptions options;
    options.baseUrl = cloud.baseUrl();
    // Built directly, without interceptors, so the transport's error reaches the caller with no
    // retry or logging in between. The limit of 1024 bytes is a quarter of the big body.
    HttpClient client(options, std::make_shared<CurlHttpTransport>(1024));
    HttpRequest big;
    big.path = "/big";
    big.responseType = ResponseType::plain;
    try {
        client.fetch(big);
        ADD_FAILURE() << "an oversized body was accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::unknown);
        const auto message = e.message().value_or("");
        EXPECT_NE(message.find("larger than the limit of 1024 bytes"), std::string::npos) << message;
    }
    // Sent through the same client after the aborted transfer, to show that the failure leaves the
    // transport usable.
    HttpRequest small = big;
    small.path = "/small";
    EXPECT_EQ(client.fetch(small).rawBody.size(), 1024u);  // exactly the limit is fine
}

TEST(CurlHttpTransport, PlainHttpOnlyToLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{{"https://api.example.com/v1/health", true},
                                           {"http://127.0.0.1:8080/v1/health", true},
                                           {"http://127.5.6.7/x", true},
                                           {"http://localhost:9/x", true},
                                           {"http://[::1]:9/x", true},
                                           {"http://api.example.com/v1/health", false},
                                           {"http://127.0.0.1.example.com/", false},
                                           {"http://10.0.0.1/", false},
                                           {"ftp://127.0.0.1/", false},
                                           {"file:///etc/passwd", false},
                                           {"not a url", false}})
        EXPECT_EQ(CurlHttpTransport::isAllowedAddress(c.url), c.allowed) << c.url;

    // The same rule has to hold when a request is sent, not just in the helper: the plain HTTP
    // address is refused as a connection error.
    HttpClientOptions options;
    options.baseUrl = "http://example.com";
    HttpClient client(options, std::make_shared<CurlHttpTransport>());
    try {
        client.get("/v1/health");
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
    }
}

}  // namespace
}  // namespace qv
