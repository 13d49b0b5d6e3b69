#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The session cookie a consent host hands out, and where it may be sent: the host that set it, or
// the parent domain that host named for itself (Domain=…, as browsers allow). Never logged.
class YahooCookie {
public:
    // From the Set-Cookie value of an answer of `originUrl` (several cookies arrive joined by ", ");
    // none when the first cookie is empty.
    static std::optional<YahooCookie> fromSetCookie(std::string_view header, const std::string& originUrl);

    // The name=value pair sent in the Cookie header.
    const std::string& pair() const { return pair_; }
    // True when the cookie may be sent to this http(s) address.
    bool allows(const std::string& url) const;

    // The lower-case host of an http(s) address (an IPv6 literal keeps its brackets).
    static std::string hostOf(std::string_view url);

private:
    YahooCookie() = default;

    std::string pair_;
    std::string domain_;  // lower case, without a leading dot
    bool hostOnly_ = true;
};

}  // namespace qv
