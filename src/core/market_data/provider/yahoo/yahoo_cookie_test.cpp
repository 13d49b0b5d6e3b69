/*
 * Runs a table of Set-Cookie values through fromSetCookie and checks the pair it keeps and the
 * URLs that allows accepts or refuses. The rows cover parent domains, foreign and top-level
 * domains, several cookies joined in one header, IP addresses and headers without a pair.
 */
#include "core/market_data/provider/yahoo/yahoo_cookie.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(YahooCookieTest, TheFirstCookieGoesOnlyWhereItsOriginAllows) {
    // A row whose pair is none expects fromSetCookie to return no cookie at all.
    struct Case {
        const char* name;
        std::string header, origin;
        std::optional<std::string> pair;
        std::vector<std::string> allowed, refused;
    };
    // A sibling of the origin host fc.yahoo.com: it may get the cookie only when a Domain of
    // yahoo.com was accepted, so most rows list it as refused.
    const std::string q = "https://query1.finance.yahoo.com/v1/test/getcrumb";
    const Case cases[] = {
        {"parent domain named by its host",
         "A3=d=AQAB&S=x; Expires=Thu, 19 Dec 2024 09:52:13 GMT; Max-Age=31557600; Domain=.yahoo.com; Path=/; Secure",
         "https://fc.yahoo.com",
         "A3=d=AQAB&S=x",
         {q, "https://yahoo.com/", "https://FC.YAHOO.COM:443/x"},
         {"https://evilyahoo.com/", "https://yahoo.com.evil.test/", "https://example.com/"}},
        {"no domain: the origin host only, any port",
         "B=1; Path=/",
         "https://fc.yahoo.com",
         "B=1",
         {"https://fc.yahoo.com:8443/", "http://user@fc.yahoo.com/"},
         {q, "https://yahoo.com/"}},
        {"another site's domain is ignored",
         "B=1; Domain=example.com",
         "https://fc.yahoo.com",
         "B=1",
         {"https://fc.yahoo.com/"},
         {"https://example.com/", q}},
        {"a bare top-level name is ignored",
         "B=1; Domain=.com",
         "https://fc.yahoo.com",
         "B=1",
         {"https://fc.yahoo.com/"},
         {"https://yahoo.com/"}},
        {"the domain of the second cookie does not count",
         "A=1; Expires=Thu, 19 Dec 2024 09:52:13 GMT, B=2; Domain=yahoo.com",
         "https://fc.yahoo.com",
         "A=1",
         {"https://fc.yahoo.com/"},
         {q}},
        {"attribute-less first cookie",
         "A=1, B=2; Domain=yahoo.com",
         "https://fc.yahoo.com",
         "A=1",
         {"https://fc.yahoo.com/"},
         {q}},
        {"an address is its own scope",
         "B=1; Domain=127.0.0.1",
         "http://127.0.0.1:4000",
         "B=1",
         {"http://127.0.0.1:5000/v10"},
         {"http://localhost:4000/", "http://127.0.0.2/"}},
        {"IPv6 literal", "B=1", "http://[::1]:4000", "B=1", {"http://[::1]:9/"}, {"http://127.0.0.1:4000/"}},
        {"no pair", "; Path=/", "https://fc.yahoo.com", std::nullopt, {}, {}},
        {"no header", "", "https://fc.yahoo.com", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failures reported in this pass of the loop.
        SCOPED_TRACE(c.name);
        const auto cookie = YahooCookie::fromSetCookie(c.header, c.origin);
        // ASSERT leaves the whole test on a mismatch, so later rows do not run. It also guarantees
        // that c.pair holds a value wherever it is dereferenced below.
        ASSERT_EQ(cookie.has_value(), c.pair.has_value());
        // Rows that expect no cookie end here, which is why their URL lists are empty.
        if (!cookie) continue;
        EXPECT_EQ(cookie->pair(), *c.pair);
        for (const auto& url : c.allowed) EXPECT_TRUE(cookie->allows(url)) << url;
        for (const auto& url : c.refused) EXPECT_FALSE(cookie->allows(url)) << url;
    }
}

}  // namespace
}  // namespace qv
