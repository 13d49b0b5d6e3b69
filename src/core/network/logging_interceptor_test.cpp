// Debug records of network traffic never hold a secret: secret-named fields of URL-encoded forms and of
// JSON bodies, requests and responses alike, are masked before anything is logged.
#include "core/network/logging_interceptor.h"

#include "core/logging/app_logger.h"
#include "core/logging/log_level.h"
#include "core/network/http_request.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

HttpRequest formLogin() {
    HttpRequest request;
    request.method = "POST";
    request.baseUrl = "https://example.test";
    request.path = "/login";
    request.headers["Content-Type"] = "application/x-www-form-urlencoded";
    request.body = std::string("username=ann%40example.test&password=hunter%262&remember=1&crumb=Zx9&code=77");
    return request;
}

TEST(LoggingInterceptorMasking, APasswordInAFormBodyIsMaskedInTheDebugRecord) {
    qv::testing::LogCapture logs;
    LoggingInterceptor interceptor(AppLogger("Quenval.网络"), [] { return std::int64_t{0}; });
    HttpRequest request = formLogin();
    interceptor.onRequest(request);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log_level::kFine);  // debug
    EXPECT_EQ(records[0].message, "→ 发起请求 | 方法=POST | 地址=https://example.test/login | 请求体="
                                  "username=ann%40example.test&password=***&remember=1&crumb=***&code=***");
    EXPECT_EQ(logs.all().find("hunter"), std::string::npos);

    // The same body failing, and a form answered back.
    HttpResponse response;
    response.request = request;
    response.statusCode = 200;
    response.request.responseType = ResponseType::plain;
    response.data = "access_token=abc123&scope=read&expires_in=3600";
    interceptor.onResponse(response);
    EXPECT_NE(logs.all().find("access_token=***&scope=read&expires_in=3600"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.all().find("abc123"), std::string::npos);
}

TEST(LoggingInterceptorMasking, BodiesOfEveryShape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // JSON: nested and in arrays, whatever the spelling of the name.
        {R"({"user":"ann","Password":"p1","session":{"apiKey":"k1","cookie":"c1"},"list":[{"secret_code":"s1"}]})",
         R"({"user":"ann","Password":"***","session":{"apiKey":"***","cookie":"***"},"list":[{"secret_code":"***"}]})"},
        // A form with an empty value, a repeated secret and a name that only contains a secret word's letters.
        {"a=&token=t1&keyword=stocks&token=t2", "a=&token=***&keyword=stocks"},
        // Text that is no form stays as it is.
        {"password is not logged here", "password is not logged here"},
        {"one=1 & two=2", "one=1 & two=2"},
    };
    for (const auto& [body, logged] : cases) EXPECT_EQ(LoggingInterceptor::formatText(body), logged) << body;
    EXPECT_EQ(LoggingInterceptor::formatBody(std::string("pin_code=1234&note=x")), "pin_code=***&note=x");
    EXPECT_EQ(LoggingInterceptor::formatBody(nlohmann::json("password=x&a=1")), "password=***&a=1");
}

TEST(LoggingInterceptorMasking, SecretWords) {
    for (const char* name : {"password", "token", "secret", "code", "authCode", "passcode", "key", "api_key", "apiKey",
                             "apikey", "X-Api-Key", "crumb", "cookie", "sessionCookie"})
        EXPECT_TRUE(LoggingInterceptor::isSensitiveKey(name)) << name;
    for (const char* name : {"keyword", "codec", "monkeys", "symbol", "amount", "page"})
        EXPECT_FALSE(LoggingInterceptor::isSensitiveKey(name)) << name;
}

}  // namespace
}  // namespace qv
