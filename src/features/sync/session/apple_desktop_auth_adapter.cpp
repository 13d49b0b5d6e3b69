/*
 * Runs browser sign-ins for Apple and Google through a temporary listener on the loopback address,
 * and supplies the device details sent with a sign-in. Both flows take the same path: open the
 * listener, learn its port, build the authorize URL, launch the browser, then block in
 * loopbackCallback until a callback or the deadline. Apple's flow returns the code with its
 * redirect address and nonce, while Google's goes on to exchange the code for an ID token.
 * Failures raised here leave as AuthException, whose code separates cancelled, timed out and
 * invalid sign-ins.
 */
#include "features/sync/session/apple_desktop_auth_adapter.h"

#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "features/sync/session/percent_encoding.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <vector>
#include <optional>

namespace qv {
namespace {

// Closes the listener on every way out.
struct AppleLoopbackSocket {
    // Minus one means nothing is open, so a failed socket or accept call leaves the destructor
    // with nothing to close. Don't copy a filled instance: both copies would close the same
    // descriptor.
    int fd = -1;
    ~AppleLoopbackSocket() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes no "=" padding, so results can go into a URL as they are. Twelve bytes give 16
// characters, 16 give 22 and 32 give 43.
std::string appleBase64Url(const unsigned char* data, std::size_t size) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Testing i + 2 < size rather than subtracting from size keeps the unsigned arithmetic from
    // wrapping on inputs shorter than three bytes.
    for (; i + 2 < size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One byte left over gives two characters and two give three; the missing low bits count as
    // zero. For empty input neither branch runs and the result is empty.
    if (i + 1 == size) {
        unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == size) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
    }
    return out;
}

std::string appleRandomNonce() {
    unsigned char bytes[12];
    // A failed random source ends the sign-in, because the buffer would otherwise hold unset bytes
    // and the nonce could not be relied on.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw AuthException("identity_invalid", "Apple sign-in failed.");
    return appleBase64Url(bytes, sizeof bytes);
}

std::string appleEncode(const std::string& text) {
    return percentEncoded(text, "-_.~");
}

// Reverses form encoding: "a+b%2Fc" becomes "a b/c". A percent sign without two hex digits after
// it is kept literally, so "5%" stays "5%" and std::stoi is never given text it would throw on.
std::string appleDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && isAsciiHexDigit(text[i + 1]) &&
                   isAsciiHexDigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> appleQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // The end of the query counts as a separator. After the last pair start becomes size + 1,
    // which ends the loop, and an empty query takes one pass and adds nothing.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = appleDecode(pair.substr(0, eq));
            // The first value of a repeated key wins, so "state=a&state=b" yields "a". A key
            // without "=" is stored with an empty value and still counts as present.
            if (!out.count(key)) out[key] = eq == std::string::npos ? "" : appleDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

void appleSend(int fd, const std::string& status, const std::string& body) {
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        intText(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a browser that
        // has hung up into an error return instead of a SIGPIPE that would end the process. Such
        // an error just stops the sending, since the sign-in result doesn't depend on the page
        // arriving.
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads the request head; none when the peer sends nothing usable before the deadline.
std::optional<std::string> appleReadHead(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string head;
    char buf[2048];
    // The size limit stops a peer that never ends its headers from growing the buffer without
    // bound. At the limit the text is returned without the blank line, which suffices because the
    // caller parses just the first line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // Waits at most a second at a time, then works out the remaining time again. An
        // interrupted poll therefore retries without stretching the deadline, and the check above
        // keeps a negative timeout, which would wait forever, from reaching poll.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// Waits for the first GET of "/callback", answers it with the fixed page and returns its query.
std::map<std::string, std::string> loopbackCallback(int listenerFd, std::chrono::milliseconds timeout,
                                                    const std::function<bool(std::map<std::string, std::string>&)>& ok) {
    const int fdListener = listenerFd;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Connections are served one at a time. Unreadable requests, other methods and other paths go
    // round again under the same deadline, so a browser asking for an icon first doesn't use up
    // the wait.
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw AuthException("timeout", "Timed out waiting for the browser sign-in.");
        pollfd p{fdListener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        // Declared inside the loop so that each continue, as well as the return, closes this
        // connection before the next accept.
        AppleLoopbackSocket client;
        client.fd = ::accept4(fdListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client.fd < 0) continue;
        // A connection that sends nothing holds up the queue for five seconds at most, and never
        // beyond the overall deadline.
        auto head = appleReadHead(client.fd, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        if (!head) continue;
        std::size_t lineEnd = head->find("\r\n");
        std::string line = head->substr(0, lineEnd);
        // For "GET /callback?code=x HTTP/1.1" the spaces are at 3 and 20, which gives the target
        // "/callback?code=x". If there is no first space, sp1 + 1 wraps to zero, the second search
        // fails too, and the check below drops the request.
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) continue;
        std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t q = target.find('?');
        std::string path = target.substr(0, q);
        if (method != "GET") {
            appleSend(client.fd, "405 Method Not Allowed", appleCallbackPage(false));
            continue;
        }
        if (path != "/callback") {
            appleSend(client.fd, "404 Not Found", "");
            continue;
        }
        auto query = appleQuery(q == std::string::npos ? "" : target.substr(q + 1));
        // ok only chooses the wording of the page; the query is returned whatever it says, and the
        // callers do their own checks and throw. It gets a mutable map, so entries it adds are in
        // the returned query as well.
        appleSend(client.fd, "200 OK", appleCallbackPage(ok(query)));
        return query;
    }
}

}  // namespace

AuthDeviceInput DefaultDeviceInfoProvider::describe(const std::string& nonce) {
    // A missing source, a throwing one and an empty text all become an absent value, so a failed
    // version lookup can't stop a sign-in. Text of exactly 64 stays whole, while 80 is cut to 64.
    auto cut = [](const std::function<std::optional<std::string>()>& source) -> std::optional<std::string> {
        std::optional<std::string> text;
        try {
            if (source) text = source();
        } catch (...) {
            return std::nullopt;
        }
        if (!text || text->empty()) return std::nullopt;
        return text->size() > 64 ? text->substr(0, 64) : *text;
    };
    AuthDeviceInput input;
    input.nonce = nonce;
    input.name = "Quenvale on macos";
    input.osVersion = cut(osVersion_);
    input.appVersion = cut(appVersion_);
    return input;
}

std::string appleCallbackPage(bool signedIn) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Quenvale</title></head>"
                       "<body style=\"font-family:system-ui; text-align:center;padding:48px\"><h2>") +
           (signedIn ? "Signed in" : "Sign-in failed") + "</h2><p>You can close this tab and return to Quenvale.</p></body></html>";
}

// An empty randomNonce falls back to appleRandomNonce; passing one lets a caller fix the nonce and
// so the whole URL.
AppleDesktopAuthAdapter::AppleDesktopAuthAdapter(BridgeRequest bridge, BrowserLauncher launcher,
                                                 std::string authorizeBase, std::chrono::milliseconds timeout,
                                                 std::function<std::string()> randomNonce)
    : bridge_(std::move(bridge)),
      launcher_(std::move(launcher)),
      authorizeBase_(std::move(authorizeBase)),
      timeout_(timeout),
      randomNonce_(randomNonce ? std::move(randomNonce) : std::function<std::string()>(appleRandomNonce)) {}

AppleDesktopAuthorization AppleDesktopAuthAdapter::authorize() {
    AppleLoopbackSocket listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    // Port zero lets the system choose a free port. getsockname then writes the chosen one back
    // into addr, which is why the port is read only after that call.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.fd, 8) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw AuthException("identity_invalid", "Apple sign-in failed: the local listener could not start.");
    const int port = ntohs(addr.sin_port);

    // The listener has to be up first, because the bridge is told its port. The redirect address
    // in the URL is the one the bridge gives, not the loopback address.
    AppleBridgeInfo bridge = bridge_(port);
    if (bridge.state.empty() || bridge.clientId.empty() || bridge.redirectUri.empty())
        throw AuthException("identity_invalid", "Apple desktop sign-in is not configured.");
    const std::string nonce = randomNonce_();
    const std::string url = authorizeBase_ + "/auth/authorize?client_id=" + appleEncode(bridge.clientId) +
                            "&redirect_uri=" + appleEncode(bridge.redirectUri) +
                            "&response_type=code&scope=" + appleEncode("name email") +
                            "&response_mode=form_post&state=" + appleEncode(bridge.state) +
                            "&nonce=" + appleEncode(nonce);
    // The socket is already listening, so a callback that arrives before loopbackCallback starts
    // waits in the backlog.
    if (!launcher_(url)) throw AuthException("identity_invalid", "The system browser could not be opened.");

    auto query = loopbackCallback(listener.fd, timeout_, [&](std::map<std::string, std::string>& q) {
        return !q.count("error") && q.count("code") && q.count("state") && q["state"] == bridge.state;
    });
    // An error is examined before state and code, so a cancelled sign-in is reported as canceled
    // and not as a missing code.
    if (query.count("error")) {
        const std::string& error = query["error"];
        if (error == "user_cancelled_authorize" || error == "access_denied")
            throw AuthException("canceled", "Apple sign-in was cancelled.");
        throw AuthException("identity_invalid", "Apple sign-in failed: " + error);
    }
    if (query["state"] != bridge.state) throw AuthException("identity_invalid", "The Apple sign-in state did not match.");
    if (query["code"].empty()) throw AuthException("identity_invalid", "Apple did not return an authorization code.");
    // The redirect address and nonce are the same values that went into the authorize URL, so
    // whoever redeems the code can present matching ones.
    return {query["code"], bridge.redirectUri, nonce};
}

}  // namespace qv

namespace qv {
namespace {

// Listens on 127.0.0.1 only, on a port the system picks; closed when it goes out of scope.
int googleListen(AppleLoopbackSocket& listener) {
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.fd, 8) != 0 || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw AuthException("identity_invalid", "Google sign-in failed.");
    return ntohs(addr.sin_port);
}

// Takes a byte count, not a text length. The result uses only URL-safe characters, which is why
// idToken adds the state and verifier without percent-encoding.
std::string googleRandom(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    if (RAND_bytes(data.data(), static_cast<int>(bytes)) != 1) throw AuthException("identity_invalid", "Google sign-in failed.");
    return appleBase64Url(data.data(), data.size());
}

}  // namespace

std::string pkceChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // Encodes the 32 raw digest bytes, not their hex form, giving 43 characters.
    return appleBase64Url(digest, sizeof digest);
}

GoogleLoopbackAuthAdapter::GoogleLoopbackAuthAdapter(GoogleLoopbackConfig config,
                                                     AppleDesktopAuthAdapter::BrowserLauncher launcher,
                                                     TokenExchange exchange, std::chrono::milliseconds timeout)
    : config_(std::move(config)), launcher_(std::move(launcher)), exchange_(std::move(exchange)), timeout_(timeout) {}

std::string GoogleLoopbackAuthAdapter::idToken() {
    // Checked before a socket or browser is opened. An empty clientSecret is allowed and is left
    // out of the token form.
    if (config_.authorizeUrl.empty() || config_.tokenUrl.empty() || config_.clientId.empty())
        throw AuthException("identity_invalid", "Google sign-in is not configured.");
    AppleLoopbackSocket listener;
    const int port = googleListen(listener);
    // The same string goes into the authorize URL and the token form; OAuth requires the two to
    // match.
    const std::string redirect = "http://127.0.0.1:" + intText(port) + "/callback";
    // 32 bytes become 43 characters, the shortest verifier PKCE allows. Only its challenge goes
    // through the browser; the verifier itself is first sent in the token form.
    const std::string verifier = googleRandom(32);
    const std::string state = googleRandom(16);
    const std::string url = config_.authorizeUrl + "?client_id=" + appleEncode(config_.clientId) +
                            "&redirect_uri=" + appleEncode(redirect) + "&response_type=code&scope=" +
                            appleEncode("openid email") + "&code_challenge=" + pkceChallenge(verifier) +
                            "&code_challenge_method=S256&state=" + state;
    if (!launcher_(url)) throw AuthException("identity_invalid", "The system browser could not be opened.");
    auto query = loopbackCallback(listener.fd, timeout_, [&](std::map<std::string, std::string>& q) {
        // Indexing adds empty entries for a missing code or state, and the checks after the wait
        // treat those as empty.
        return !q.count("error") && !q["code"].empty() && q["state"] == state;
    });
    if (query.count("error")) {
        if (query["error"] == "access_denied") throw AuthException("canceled", "Google sign-in failed.");
        throw AuthException("identity_invalid", "Google sign-in failed.");
    }
    if (query["state"] != state) throw AuthException("identity_invalid", "Google sign-in failed.");
    if (query["code"].empty()) throw AuthException("identity_invalid", "Google sign-in failed.");
    const std::string form = "grant_type=authorization_code&code=" + appleEncode(query["code"]) +
                             "&redirect_uri=" + appleEncode(redirect) + "&client_id=" + appleEncode(config_.clientId) +
                             "&code_verifier=" + verifier +
                             (config_.clientSecret.empty() ? "" : "&client_secret=" + appleEncode(config_.clientSecret));
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
    // it ends in the same AuthException as an answer without a token. Exceptions from exchange_
    // itself pass through to the caller.
    nlohmann::json answer = nlohmann::json::parse(exchange_(config_.tokenUrl, form), nullptr, false);
    if (!answer.is_object() || !answer.contains("id_token") || !answer["id_token"].is_string() ||
        answer["id_token"].get<std::string>().empty())
        throw AuthException("identity_invalid", "Google did not return an ID token.");
    return answer["id_token"].get<std::string>();
}

}  // namespace qv
