/*
 * Runs the market HTTP client against local fake servers, and checks the Retry-After parser and
 * the URL encoders with tables. A network test installs a handler, fetches through a client from
 * createMarketHttp, then judges the HttpError, the elapsed time or the hits the server recorded.
 * Handlers run beside the test thread, so flags that a test changes while its server is up are
 * atomics. Where a handler stalls, the test releases it once the client has given up.
 */
#include "core/market_data/provider/market_http.h"

#include "core/network/cancel_token.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/number_text.h"
#include "support/fake_market_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;

// Puts the absolute URL in `path`, which works because these clients have no base address.
HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.path = url;
    r.responseType = ResponseType::plain;
    return r;
}

TEST(MarketHttpTest, DefaultsAreTheBrowserIdentityAndTheLongTimeOuts) {
    auto client = createMarketHttp();
    const auto& options = client->options();
    EXPECT_EQ(options.timeouts.connect, 20s);
    EXPECT_EQ(options.timeouts.send, 20s);
    EXPECT_EQ(options.timeouts.receive, 30s);
    EXPECT_EQ(options.timeouts.total, 60s);
    EXPECT_EQ(options.maxRetryAfter, 60s);
    EXPECT_TRUE(options.baseUrl.empty());
    ASSERT_EQ(options.defaultHeaders.size(), 1u);
    // The header was set as "User-Agent", so this lookup also relies on the map ignoring case.
    EXPECT_EQ(options.defaultHeaders.at("user-agent"), kMarketUserAgent);
    EXPECT_TRUE(client->interceptors().empty());  // no retry, no cloud session

    // The options show only what is configured; a real request shows what the server receives.
    FakeMarketServer server(
        [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const HttpResponse answer = client->fetch(get(server.base() + "/x"));
    EXPECT_EQ(answer.rawBody, "ok");
    ASSERT_EQ(server.hits().size(), 1u);
    // The text is spelled out instead of using kMarketUserAgent, so an accidental change of the
    // constant fails here.
    EXPECT_EQ(server.hits()[0].header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/122.0.0.0 Safari/537.36");
    EXPECT_NE(server.hits()[0].header("Accept"), "application/json");
}

TEST(MarketHttpTest, OnlyTwoHundredsSucceedAndOtherStatusesCarryTheirStatus) {
    FakeMarketServer server([](const httplib::Request& req, httplib::Response& res) {
        // The path names the wanted status: "/404" makes the server answer 404.
        res.status = std::stoi(req.path.substr(1));
        res.set_content("body", "text/plain");
    });
    auto client = createMarketHttp();
    for (int status : {200, 203, 299}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(client->fetch(get(server.base() + "/" + intText(status))).statusCode, status);
    }
    // The 3xx statuses count as failures too. None of these may pass for a time-out, or a provider
    // would report the wrong error type.
    for (int status : {301, 304, 400, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        try {
            client->fetch(get(server.base() + "/" + intText(status)));
            // Reached only when fetch did not throw; the loop still goes on to the next status.
            ADD_FAILURE() << "succeeded";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
            EXPECT_EQ(e.statusCode(), status);
            EXPECT_FALSE(isTimeout(e));
        }
    }
}

TEST(MarketHttpTest, ASilentServerFailsWithATimeOut) {
    FakeMarketServer server;
    server.setHandler([&server](const httplib::Request&, httplib::Response& res) {
        // Holds the answer back until release(), so the client meets a connection that stays
        // silent.
        server.stall();
        res.set_content("late", "text/plain");
    });
    // The receive limit is the shortest of the three, so it is the one that must fire.
    auto client = createMarketHttp({HttpTimeouts{2000ms, 2000ms, 300ms}, nullptr});
    try {
        client->fetch(get(server.base() + "/slow"));
        ADD_FAILURE() << "succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
        EXPECT_TRUE(isTimeout(e));
        // No answer arrived, so there is no status to carry.
        EXPECT_FALSE(e.statusCode());
    }
    server.release();
}

// Hands back the HttpError a call throws, so that tests can check it outside a catch block. If the
// call succeeds, the test is marked as failed and a placeholder of kind `unknown` is returned;
// other exception types pass through.
HttpError httpFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "succeeded";
    return HttpError(HttpErrorKind::unknown, std::nullopt, HttpRequest{});
}

// The receive time-out measures silence between bytes: a server sending a byte now and then used to hold a
// worker for as long as it liked.
TEST(MarketHttpTest, ADrippingServerHitsTheTotalDeadline) {
    // Declared before the server, so it is destroyed after it and outlives the handler that reads
    // it.
    std::atomic<bool> stop{false};
    FakeMarketServer server([&](const httplib::Request&, httplib::Response& res) {
        // Not a text type, which the server would compress and so hold back.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            // Ten sleeps of 10 ms put about 100 ms between bytes, well under the 300 ms receive
            // limit, so only the 700 ms total can end the request. The short slices also let
            // `stop` take effect quickly.
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(10ms);
            // Returning false makes httplib end the response, either because the test is done or
            // because the write failed.
            return !stop && sink.write("x", 1);
        });
    });
    auto client = createMarketHttp({HttpTimeouts{2000ms, 2000ms, 300ms, 700ms}, nullptr});
    const auto started = std::chrono::steady_clock::now();
    const HttpError e = httpFailureOf([&] { client->fetch(get(server.base() + "/drip")); });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    stop = true;
    // The total deadline has no kind of its own; the message is what tells it from plain silence.
    EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
    EXPECT_TRUE(isTimeout(e));
    EXPECT_EQ(e.message(), "The request took longer than 700 ms in all.");
    // The lower bound shows that no shorter limit ended the request, with 10 ms of slack.
    EXPECT_GE(elapsed, 690ms);
    EXPECT_LT(elapsed, 2s);
}

TEST(MarketHttpTest, ACancelEndsARequestAtOnceAndTheScopeReachesRequestsWithoutAToken) {
    FakeMarketServer server;
    server.setHandler([&server](const httplib::Request&, httplib::Response& res) {
        server.stall();
        res.set_content("late", "text/plain");
    });
    auto client = createMarketHttp({HttpTimeouts{10s, 10s, 10s}, nullptr});
    // The first pass puts the token on the request; the second leaves the request without one and
    // relies on the CancelScope around the fetch.
    for (const bool viaScope : {false, true}) {
        SCOPED_TRACE(viaScope ? "scope" : "request");
        auto token = std::make_shared<CancelToken>();
        // The thread shares ownership of the token. Its 200 ms delay lets the request get under
        // way before the cancel arrives.
        std::thread canceller([token] {
            std::this_thread::sleep_for(200ms);
            token->cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        const HttpError e = httpFailureOf([&] {
            HttpRequest request = get(server.base() + "/silent");
            if (viaScope) {
                const CancelScope scope(token);
                client->fetch(request);
            } else {
                request.cancelToken = token;
                client->fetch(request);
            }
        });
        // Must come before the thread object is destroyed, since destroying a joinable thread
        // terminates the program.
        canceller.join();
        EXPECT_EQ(e.kind(), HttpErrorKind::cancel);
        // With the cancel at about 200 ms, the client has some 500 ms to react, far less than the
        // 10 s time-outs that would otherwise end the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms);
    }
    EXPECT_FALSE(CancelScope::current());  // the scope put back what was there
    server.release();
}

// A host that answers 429 or 503 with Retry-After gets no request until then (within the cap): the requests
// fail at once with its status, without a worker waiting on it.
TEST(MarketHttpTest, RetryAfterHoldsBackRequestsToThatHostWithinTheCap) {
    std::atomic<int> status{429};
    std::atomic<bool> dated{false};
    FakeMarketServer busy([&](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        if (res.status != 200) res.set_header("Retry-After", dated ? "Wed, 21 Oct 2037 07:28:00 GMT" : "120");
        res.set_content("x", "text/plain");
    });
    FakeMarketServer other([](const httplib::Request&, httplib::Response& res) { res.set_content("y", "text/plain"); });
    MarketHttpOptions options{HttpTimeouts{2000ms, 2000ms, 2000ms}, nullptr, 400ms};
    auto client = createMarketHttp(options);

    // Both passes use one client, so the pause from the first must have run out before the second
    // begins; the sleep at the end of the loop sees to that.
    for (const bool asDate : {false, true}) {
        SCOPED_TRACE(asDate ? "HTTP date" : "seconds");
        const int asked = asDate ? 503 : 429;
        status = asked;
        dated = asDate;
        // The hit count checked below must cover this pass alone.
        busy.clearHits();
        EXPECT_EQ(httpFailureOf([&] { client->fetch(get(busy.base() + "/a")); }).statusCode(), asked);
        // From here the server would answer 200, so a failure of the next request can come only
        // from the client holding it back.
        status = 200;
        const auto started = std::chrono::steady_clock::now();
        const HttpError held = httpFailureOf([&] { client->fetch(get(busy.base() + "/b")); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
        EXPECT_EQ(held.kind(), HttpErrorKind::badResponse);
        EXPECT_EQ(held.statusCode(), asked);
        EXPECT_EQ(busy.hits().size(), 1u);                                // not sent
        EXPECT_EQ(client->fetch(get(other.base() + "/c")).rawBody, "y");  // another host is not held back
        // 120 s or 2037 asked, 400 ms allowed.
        std::this_thread::sleep_for(450ms);
        EXPECT_EQ(client->fetch(get(busy.base() + "/d")).rawBody, "x");
    }

    // Not honoured by a client without a cap.
    options.maxRetryAfter = 0ms;
    // createMarketHttp takes the options by value, so the changed cap needs a new client.
    client = createMarketHttp(options);
    status = 429;
    // This failure only delivers the Retry-After header; if it were honoured, the next fetch would
    // throw.
    httpFailureOf([&] { client->fetch(get(busy.base() + "/e")); });
    status = 200;
    EXPECT_EQ(client->fetch(get(busy.base() + "/f")).rawBody, "x");
}

TEST(MarketHttpTest, RetryAfterIsDelaySecondsOrAnHttpDate) {
    // A fixed present gives the dates known distances: 07:28:00 lies 60 s ahead, while 07:00:00
    // has passed and gives 0 instead of a negative wait.
    const auto now = std::chrono::system_clock::from_time_t(1445412420);  // Wed, 21 Oct 2015 07:27:00 GMT
    struct Case {
        std::string value;
        std::optional<std::chrono::milliseconds> wait;
    };
    // An empty result means the value is unusable, which is different from 0 s, a valid wait that
    // is already over.
    const Case cases[] = {
        {"5", 5s},
        {" 0 ", 0s},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 60s},
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0s},
        {"99999999999999999999999", std::chrono::hours(24 * 365)},  // bounded, no overflow
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto wait = parseRetryAfter(c.value, now);
        // Values over 20 characters, the dates among them, are checked against a lower bound;
        // shorter ones must match exactly, including the absence of a wait.
        if (c.value.size() > 20) {
            ASSERT_TRUE(wait);
            EXPECT_GE(*wait, *c.wait);
        } else {
            EXPECT_EQ(wait, c.wait);
        }
    }
}

TEST(MarketHttpTest, PlainHttpGoesOnlyToLoopback) {
    auto client = createMarketHttp({HttpTimeouts{500ms, 500ms, 500ms}, nullptr});
    try {
        // The .invalid domain is reserved and does not resolve, so no outside host is contacted
        // whatever the client does.
        client->fetch(get("http://example.invalid/x"));
        ADD_FAILURE() << "succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
    }
}

TEST(MarketHttpTest, EncodingsLeaveOnlyUnreservedCharacters) {
    struct Case {
        std::string text, segment, form;
    };
    // The two expected columns differ only for the blank in "a b". In "../etc" the dots stay and
    // the slash alone is escaped, while CR and LF become %0D%0A and cannot break a request line.
    const Case cases[] = {
        {"AAPL", "AAPL", "AAPL"},
        {"0700.HK", "0700.HK", "0700.HK"},
        {"EURUSD=X", "EURUSD%3DX", "EURUSD%3DX"},
        {"^GSPC", "%5EGSPC", "%5EGSPC"},
        {"a b", "a%20b", "a+b"},
        {"x&y=1/2+3", "x%26y%3D1%2F2%2B3", "x%26y%3D1%2F2%2B3"},
        {"../etc", "..%2Fetc", "..%2Fetc"},
        {"a'(b)!*", "a%27%28b%29%21%2A", "a%27%28b%29%21%2A"},
        {"sh600519,day,2024-01-02", "sh600519%2Cday%2C2024-01-02", "sh600519%2Cday%2C2024-01-02"},
        {"茅台", "%E8%8C%85%E5%8F%B0", "%E8%8C%85%E5%8F%B0"},
        {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encodePathSegment(c.text), c.segment);
        EXPECT_EQ(encodeFormComponent(c.text), c.form);
    }
}

}  // namespace
}  // namespace qv
