/*
 * Parses a Set-Cookie value into one cookie and decides which URLs may receive it. fromSetCookie
 * takes the first name=value pair and starts with the origin URL's host as scope; it adopts the
 * Domain attribute only when that holds a dot and domainMatches accepts it for the host. allows
 * later puts the target URL through the same hostOf, so both sides compare lower-case hosts
 * without port or user part.
 */
#include "core/market_data/provider/yahoo/yahoo_cookie.h"

#include "core/text/ascii.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {
namespace {

// Digits and dots alone count as an IPv4 address, without checking the groups; a leading bracket
// marks an IPv6 literal.
bool isIpAddress(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (isIpAddress(host) || host.size() <= domain.size()) return false;
    // The dot makes the match end at a whole label: evilyahoo.com ends in yahoo.com, but the
    // character before that is "l", so it fails.
    return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// The Domain attribute of the first cookie; none when it has none.
std::optional<std::string> firstCookieDomain(std::string_view header) {
    std::size_t pos = header.find(';');
    // A comma before the first semicolon means the attributes that follow belong to a later
    // cookie.
    if (pos == std::string_view::npos || header.substr(0, pos).find(',') != std::string_view::npos) return std::nullopt;
    while (pos != std::string_view::npos) {
        const std::size_t next = header.find(';', pos + 1);
        std::string attribute =
            trim(header.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        bool lastOfCookie = false;
        if (asciiLower(attribute).rfind("expires=", 0) == 0) {
            // The date holds one comma; a second one starts the next cookie.
            const auto comma = attribute.find(',');
            lastOfCookie = comma != std::string::npos && attribute.find(',', comma + 1) != std::string::npos;
        } else if (const auto comma = attribute.find(','); comma != std::string::npos) {
            lastOfCookie = true;
            attribute.resize(comma);
        }
        if (asciiLower(attribute).rfind("domain=", 0) == 0) {
            std::string domain = asciiLower(trim(std::string_view(attribute).substr(7)));
            while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
            if (!domain.empty()) return domain;
        }
        // Tested after the Domain check because the cut attribute can itself be the Domain, as in
        // "Domain=yahoo.com, B=2".
        if (lastOfCookie) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

std::string YahooCookie::hostOf(std::string_view url) {
    auto start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string_view authority =
        url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The path is already cut off, so an "@" in it cannot be mistaken for the end of the user
    // part.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Brackets come first: an IPv6 literal holds colons, and the port cut below would stop at the
    // first one.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return asciiLower(authority.substr(0, close == std::string_view::npos ? std::string_view::npos : close + 1));
    }
    return asciiLower(authority.substr(0, authority.find(':')));
}

std::optional<YahooCookie> YahooCookie::fromSetCookie(std::string_view header, const std::string& originUrl) {
    std::string_view pair = header.substr(0, header.find(';'));
    pair = pair.substr(0, pair.find(','));  // a second cookie joined after an attribute-less first one
    YahooCookie cookie;
    cookie.pair_ = trim(pair);
    if (cookie.pair_.empty()) return std::nullopt;
    cookie.domain_ = hostOf(originUrl);
    // A parent domain only: never a bare top-level name, never another site, never for an address.
    if (auto domain = firstCookieDomain(header);
        domain && domain->find('.') != std::string::npos && domainMatches(cookie.domain_, *domain)) {
        cookie.domain_ = *domain;
        cookie.hostOnly_ = isIpAddress(cookie.domain_);
    }
    return cookie;
}

bool YahooCookie::allows(const std::string& url) const {
    const std::string host = hostOf(url);
    return hostOnly_ ? host == domain_ : domainMatches(host, domain_);
}

}  // namespace qv
