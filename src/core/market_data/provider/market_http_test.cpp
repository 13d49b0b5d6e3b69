#include "core/market_data/provider/market_http.h"

#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "support/fake_market_server.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMarketServer;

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
    EXPECT_TRUE(options.baseUrl.empty());
    ASSERT_EQ(options.defaultHeaders.size(), 1u);
    EXPECT_EQ(options.defaultHeaders.at("user-agent"), kMarketUserAgent);
    EXPECT_TRUE(client->interceptors().empty());  // no retry, no cloud session

    FakeMarketServer server(
        [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const HttpResponse answer = client->fetch(get(server.base() + "/x"));
    EXPECT_EQ(answer.rawBody, "ok");
    ASSERT_EQ(server.hits().size(), 1u);
    EXPECT_EQ(server.hits()[0].header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/122.0.0.0 Safari/537.36");
    EXPECT_NE(server.hits()[0].header("Accept"), "application/json");
}

TEST(MarketHttpTest, OnlyTwoHundredsSucceedAndOtherStatusesCarryTheirStatus) {
    FakeMarketServer server([](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.path.substr(1));
        res.set_content("body", "text/plain");
    });
    auto client = createMarketHttp();
    for (int status : {200, 203, 299}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(client->fetch(get(server.base() + "/" + std::to_string(status))).statusCode, status);
    }
    for (int status : {301, 304, 400, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        try {
            client->fetch(get(server.base() + "/" + std::to_string(status)));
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
        server.stall();
        res.set_content("late", "text/plain");
    });
    auto client = createMarketHttp({HttpTimeouts{2000ms, 2000ms, 300ms}, nullptr});
    try {
        client->fetch(get(server.base() + "/slow"));
        ADD_FAILURE() << "succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
        EXPECT_TRUE(isTimeout(e));
        EXPECT_FALSE(e.statusCode());
    }
    server.release();
}

TEST(MarketHttpTest, PlainHttpGoesOnlyToLoopback) {
    auto client = createMarketHttp({HttpTimeouts{500ms, 500ms, 500ms}, nullptr});
    try {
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
