/*
 * Puts the cloud service together: CloudServer forwards to Impl, which owns the request context,
 * the endpoint groups, the route table and the HTTP transport. A request first passes the injected
 * faults, then goes to the first route whose method and path match, whose handler runs inside
 * guard so that exceptions become JSON errors. Object uploads take another way: receiveObject
 * hands the transport a receiver that passes the body on in pieces. The route table is filled
 * before the transport starts and not changed afterwards, so workers read it without a lock; the
 * fault list can change while serving and has a mutex.
 */
#include "cloud_server.h"

#include "account_endpoints.h"
#include "cloud_crypto.h"
#include "cloud_store.h"
#include "cloud_text.h"
#include "http_service.h"
#include "mailbox_endpoints.h"
#include "pairing_endpoints.h"
#include "request_context.h"
#include "snapshot_endpoints.h"
#include "sync_endpoints.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <iterator>
#include <locale>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::cloud {

using json = nlohmann::json;

// Reads "METHOD PATH STATUS CODE option=value...", with "-" for any method. "GET /v1/health 503
// unavailable retry=7 times=1" gives one 503 answer with Retry-After 7. With status 0 no code is
// read, so "- /v1/sync 0 delay=200" slows matching requests and lets them go on. Any malformed or
// unknown part gives nullopt.
std::optional<CloudFault> parseCloudFault(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    CloudFault f;
    std::string status;
    if (!(in >> f.method >> f.path >> status)) return std::nullopt;
    if (f.method == "-") f.method.clear();
    auto s = parseInt(status);
    // 0 stands for no answer of its own; other values must lie between 100 and 599.
    if (!s || (*s != 0 && (*s < 100 || *s > 599))) return std::nullopt;
    f.status = static_cast<int>(*s);
    if (f.status != 0 && !(in >> f.code)) return std::nullopt;
    std::string option;
    while (in >> option) {
        const auto eq = option.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = option.substr(0, eq), value = option.substr(eq + 1);
        if (name == "retry") {
            f.retryAfter = value;
        } else if (name == "delay" || name == "times") {
            auto n = parseInt(value);
            // The cap of 600,000 also keeps the value within the range of int; as a delay it is
            // ten minutes.
            if (!n || *n > 600000) return std::nullopt;
            (name == "delay" ? f.delayMs : f.times) = static_cast<int>(*n);
        } else {
            return std::nullopt;
        }
    }
    return f;
}

namespace {

// A lost or refused connection to the store: the request may be tried again once it is back.
bool storeUnreachable(const std::exception& e) {
    // The store's own exception type decides first; the message is searched just for exceptions
    // that lack it.
    if (dynamic_cast<const StoreUnavailable*>(&e)) return true;
    // Messages of a lost connection that reach here without the store's own type (libpq's, at start).
    static const char* const kMarks[] = {"cannot connect",          "could not connect",
                                         "no connection to the server", "server closed the connection",
                                         "connection to server",    "terminating connection",
                                         "the database system is",  "unavailable"};
    const std::string what = e.what();
    return std::any_of(std::begin(kMarks), std::end(kMarks),
                       [&](const char* mark) { return what.find(mark) != std::string::npos; });
}

// Control characters and bytes outside ASCII as \xNN, so that a request can never forge or split a log line.
std::string logSafe(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped as well, so an escape in the log cannot be mistaken for text
        // the client sent: a line feed becomes \x0a, while a typed \x0a becomes \x5cx0a.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            // The high four bits pick the first digit and the low four the second, so byte 0x1f
            // gives 1 and f.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// One whole line per write, so that lines of concurrent requests never interleave.
void writeLogLine(const std::string& line) {
    // One mutex for the whole process, so servers running side by side in it share it too.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

class CloudServer::Impl {
public:
    // The endpoint groups receive context_ while the members are being initialised, so it has to
    // be declared before them. The callbacks given to the transport capture this, so an Impl must
    // stay at one address; CloudServer keeps it behind a pointer.
    Impl(std::shared_ptr<CloudStore> store, CloudOptions options)
        : context_(std::move(store), std::move(options)), accounts_(context_), sync_(context_), snapshots_(context_),
          pairing_(context_), mailbox_(context_) {
        routes();
        const CloudOptions& opts = context_.options();
        HttpLimits limits;
        // At least one worker, one I/O thread, one second and one request per connection, whatever
        // the options say; the limits below are passed on unchanged.
        limits.workers = std::max(1, opts.threads);
        limits.ioThreads = std::max(1, opts.ioThreads);
        limits.idleSeconds = std::max(1, opts.keepAliveSeconds);
        limits.requestsPerConnection = std::max(1, opts.keepAliveMaxCount);
        limits.maxConnections = opts.maxConnections;
        limits.maxConnectionsPerAddress = opts.maxConnectionsPerAddress;
        limits.maxHeaderBytes = opts.maxHeaderBytes;
        limits.maxHeaderCount = opts.maxHeaderCount;
        HttpService::Logger logger;
        // Without request logging the logger stays empty.
        if (opts.logRequests)
            logger = [](const httplib::Request& req, const httplib::Response& res) {
                writeLogLine(logSafe(req.method) + " " + logSafe(req.path) + " " + intText(res.status) + "\n");
            };
        // The transport gets one callback for complete requests, one that rewrites its own
        // refusals as JSON errors, and one that gives the size limit for a request's body.
        http_ = std::make_unique<HttpService>(
            limits, [this](httplib::Request& req, httplib::Response& res) { handle(req, res); },
            [this](const httplib::Request&, httplib::Response& res) { refusal(res); },
            [this](const httplib::Request& req) { return bodyLimit(req); }, std::move(logger));
        http_->receiveBodies(&Impl::isObjectUpload, [this](httplib::Request& req, httplib::Response& res) {
            return receiveObject(req, res);
        });
        // Health touches no store; an injected fault may sleep, so then it waits for a worker like the rest.
        http_->answerOnLoop([this](const httplib::Request& req) {
            return req.method == "GET" && req.path == "/v1/health" && faultCount_.load() == 0;
        });
    }

    int start(const std::string& host, int port) {
        // Keeps the port the transport reports rather than the one asked for, since port 0 leaves
        // the choice to the system.
        port_ = http_->start(host, port);
        host_ = host;
        const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        // Has to follow the transport's start, because the port is unknown until then.
        context_.setBoundBase("http://" + shown + ":" + intText(port_));
        if (context_.options().publicUrl.empty() && !isLoopback(host))
            writeLogLine("quenvale-cloud: warning: listening on " + host +
                         " without --public-url; presigned addresses name http://" + shown + ":" + intText(port_) +
                         ", which clients elsewhere may not reach\n");
        return port_;
    }

    void stop() { http_->stop(); }
    void wait() { http_->wait(); }

    std::string baseUrl() const { return "http://" + host_ + ":" + intText(port_); }

    void injectFault(CloudFault fault) {
        std::lock_guard lock(faultMutex_);
        faults_.push_back(std::move(fault));
        // Updated under the lock together with the list, so the count the health check reads
        // without a lock follows each change.
        faultCount_ = faults_.size();
    }
    void clearFaults() {
        std::lock_guard lock(faultMutex_);
        faults_.clear();
        faultCount_ = 0;
    }

    UserRecord addAccount(const std::string& account, const std::string& password, std::optional<std::string> email) {
        // Both checks come before the hash, which is costly by design, so refused input costs
        // little. Sizes are counted in bytes, not characters.
        if (account.empty() || account.size() > 256) throw std::invalid_argument("The account name is not valid.");
        if (password.size() < 8) throw std::invalid_argument("The password must have at least 8 characters.");
        // 12 random bytes encode to 16 characters, so an id is "usr_" and 16 more.
        UserRecord user{"usr_" + randomToken(12), account, hashPassword(password, context_.options().testPasswordCost),
                        std::move(email), context_.now()};
        auto created = context_.store().createUser(user, "Personal");
        // The store alone tells whether the name is taken, by returning no record; there is no
        // lookup beforehand.
        if (!created) throw std::invalid_argument("The account name is taken.");
        return *created;
    }

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // method is compared as text and pattern against the whole path; handle tries the routes in
    // the order they were added.
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    // Refusals become their error answers; an unreachable store a 503 to try again; anything else 500. False
    // when `step` failed and res holds its error answer.
    template <typename Step>
    bool guard(const httplib::Request& req, httplib::Response& res, Step&& step) {
        try {
            step();
            return true;
        } catch (const ApiError& e) {
            // Starts from an empty response, so that headers or a body set before the failure do
            // not leak into the error answer.
            res = httplib::Response();
            sendError(res, e);
        } catch (const std::exception& e) {
            res = httplib::Response();
            // Separates a passing outage from a real failure: the first answers 503 with the
            // configured retry time, the second 500. In both cases the exception text goes to the
            // log and the client gets a fixed message.
            if (storeUnreachable(e)) {
                writeLogLine("quenvale-cloud: " + logSafe(req.method) + " " + logSafe(req.path) +
                             ": store unreachable: " + logSafe(e.what()) + "\n");
                sendError(res, {503, "unavailable", "The service cannot reach its store; try again later.",
                                context_.options().unavailableRetrySeconds});
                return false;
            }
            writeLogLine("quenvale-cloud: " + logSafe(req.method) + " " + logSafe(req.path) +
                         " failed: " + logSafe(e.what()) + "\n");
            sendError(res, {500, "internal_error", "The service failed to answer."});
        }
        return false;
    }

    Handler guarded(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            guard(req, res, [&] { handler(req, res); });
        };
    }

    // An object upload between the transport and its endpoint: a refusal on the way is kept as the answer, and
    // the unfinished object is dropped at once.
    class GuardedUpload : public HttpService::BodyReceiver {
    public:
        // Keeps references to the server and the request, so both must live until the upload is
        // finished or dropped.
        GuardedUpload(Impl& server, const httplib::Request& req, std::unique_ptr<ObjectUpload> upload)
            : server_(server), req_(req), upload_(std::move(upload)) {}
        void write(const char* data, std::size_t size) override {
            // The first failure fills refusal_ and releases the upload; later pieces are then
            // ignored, and finish delivers the stored answer.
            if (upload_ && !server_.guard(req_, refusal_, [&] { upload_->write(data, size); })) upload_.reset();
        }
        void finish(httplib::Response& res) override {
            if (!upload_) {
                res = std::move(refusal_);
                return;
            }
            // Errors while finishing go straight into res, as no earlier refusal exists at this
            // point.
            server_.guard(req_, res, [&] { upload_->finish(res); });
            upload_.reset();
        }

    private:
        Impl& server_;
        const httplib::Request& req_;
        std::unique_ptr<ObjectUpload> upload_;
        httplib::Response refusal_;
    };

    // Uploads of objects (up to the snapshot limit) reach their endpoint in pieces, never whole in memory.
    static bool isObjectUpload(const httplib::Request& req) {
        return req.method == "PUT" && req.path.rfind("/v1/objects/", 0) == 0;
    }

    // A null receiver means that res already holds the answer: a fault, a 404, or the error of a
    // refused upload. Otherwise the transport feeds the body to the receiver.
    std::unique_ptr<HttpService::BodyReceiver> receiveObject(httplib::Request& req, httplib::Response& res) {
        std::unique_ptr<HttpService::BodyReceiver> receiver;
        if (applyFaults(req, res)) return receiver;
        // Compiled on the first upload and reused. The prefix test in isObjectUpload also lets
        // through "/v1/objects/" with no key, which fails here and gets the 404.
        static const std::regex pattern(R"(/v1/objects/(.+))");
        // The matches refer into req.path, so the path must not change while an endpoint still
        // reads them.
        if (!std::regex_match(req.path, req.matches, pattern)) {
            sendError(res, {404, "not_found", "No such endpoint."});
            return receiver;
        }
        // When beginObjectUpload throws, the assignment never happens: receiver stays null and
        // guard has written the error.
        guard(req, res, [&] {
            receiver = std::make_unique<GuardedUpload>(*this, req, snapshots_.beginObjectUpload(req));
        });
        return receiver;
    }

    // True when an injected fault answered the request.
    bool applyFaults(const httplib::Request& req, httplib::Response& res) {
        std::optional<CloudFault> hit;
        {
            std::lock_guard lock(faultMutex_);
            // The first matching fault wins and the search ends there, so the order of injection
            // matters.
            for (auto it = faults_.begin(); it != faults_.end(); ++it) {
                // An empty method matches any method, and the path is a prefix: a fault on
                // /v1/sync hits both /v1/sync/pull and /v1/sync/push.
                if ((!it->method.empty() && it->method != req.method) || req.path.rfind(it->path, 0) != 0) continue;
                // Copied before the entry may be erased, and so that the rest can run without the
                // lock.
                hit = *it;
                // With times=2 the first hit leaves 1 and the second brings it to 0 and removes
                // the fault. A fault whose times is 0 from the start stays until clearFaults.
                if (it->times > 0 && --it->times == 0) faults_.erase(it);
                faultCount_ = faults_.size();
                break;
            }
        }
        if (!hit) return false;
        // Sleeps after the lock is released, so a delayed request does not hold up the others.
        if (hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
        // A fault with status 0 just delays; the request then goes on to its real handler.
        if (hit->status == 0) return false;
        if (hit->retryAfter) res.set_header("Retry-After", *hit->retryAfter);
        json error{{"code", hit->code}, {"message", hit->message}};
        sendJson(res, hit->status, {{"error", error}});
        return true;
    }

    void handle(httplib::Request& req, httplib::Response& res) {
        if (applyFaults(req, res)) return;
        // HEAD runs the handler of the matching GET route.
        const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
        for (const Route& route : routes_) {
            // The whole path must match, and the captured parts land in req.matches for the
            // handler. "/v1/mail/abc/raw" does not match the pattern for a single mail, because
            // its group stops at a slash.
            if (route.method != method || !std::regex_match(req.path, req.matches, route.pattern)) continue;
            route.handler(req, res);
            return;
        }
        // A known path with the wrong method ends here too and gets a 404.
        sendError(res, {404, "not_found", "No such endpoint."});
    }

    void refusal(httplib::Response& res) {
        // Status and Retry-After are saved before the response is replaced, because they are all
        // that is kept of the transport's own answer.
        const std::string retry = res.get_header_value("Retry-After");
        const int status = res.status;
        res = httplib::Response();
        if (!retry.empty()) res.set_header("Retry-After", retry);
        if (status == 413) sendError(res, {413, "payload_too_large", "The request body is too large."});
        else if (status == 431) sendError(res, {431, "invalid_request", "The request headers are too large."});
        else if (status == 503) sendError(res, {503, "unavailable", "The service is stopping; try again later."});
        else if (status >= 400 && status < 500) sendError(res, {status, "invalid_request", "The request is invalid."});
        else sendError(res, {500, "internal_error", "The service failed to answer."});
    }

    // Only an object upload may be larger than a JSON body.
    std::size_t bodyLimit(const httplib::Request& req) const {
        const CloudOptions& opts = context_.options();
        if (req.method == "PUT" && req.path.rfind("/v1/objects/", 0) == 0)
            return static_cast<std::size_t>(std::max<std::int64_t>(opts.maxSnapshotBytes, 0));
        return opts.maxJsonBytes;
    }

    void add(const char* method, const std::string& pattern, Handler handler) {
        // The pattern is compiled once, at registration, so a request pays just for the matching.
        routes_.push_back({method, std::regex(pattern), std::move(handler)});
    }

    template <typename Group>
    Handler bind(Group& group, Endpoint Group::*method) {
        // Captures the group by reference, which holds because groups and routes are members of
        // the same Impl. The guard is added here, so endpoints can refuse a request by throwing
        // ApiError.
        return guarded(
            [&group, method](const httplib::Request& req, httplib::Response& res) { (group.*method)(req, res); });
    }

    // Within one method no two patterns match the same path, so their order does not matter now. A
    // new pattern that overlaps another has to be placed with care, as the first match wins.
    void routes() {
        add("GET", "/v1/health", guarded([this](const httplib::Request& req, httplib::Response& res) {
            sendJson(res, 200, {{"url", context_.publicBase(req) + "/v1/health"}, {"origin", req.remote_addr}});
        }));
        add("POST", "/v1/auth/account", bind(accounts_, &AccountEndpoints::loginWithAccount));
        add("POST", "/v1/auth/google", bind(accounts_, &AccountEndpoints::loginWithGoogle));
        add("POST", "/v1/auth/apple", bind(accounts_, &AccountEndpoints::loginWithApple));
        // The browser sign-in with Apple needs a service that redeems codes with Apple; without "clientId" the
        // desktop reports it as not set up.
        add("GET", "/v1/auth/apple/bridge", guarded([](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200, json::object());
        }));
        add("POST", "/v1/auth/refresh", bind(accounts_, &AccountEndpoints::refresh));
        add("POST", "/v1/auth/logout", bind(accounts_, &AccountEndpoints::logout));
        add("GET", "/v1/devices", bind(accounts_, &AccountEndpoints::listDevices));
        add("POST", R"(/v1/devices/([^/]+)/revoke)", bind(accounts_, &AccountEndpoints::revokeDevice));
        add("DELETE", "/v1/me", bind(accounts_, &AccountEndpoints::deleteAccount));

        add("GET", "/v1/sync/pull", bind(sync_, &SyncEndpoints::pull));
        add("POST", "/v1/sync/push", bind(sync_, &SyncEndpoints::push));
        add("POST", "/v1/sync/ack", bind(sync_, &SyncEndpoints::ack));
        add("GET", "/v1/sync/cursor", bind(sync_, &SyncEndpoints::cursor));
        add("GET", "/v1/sync/status", bind(sync_, &SyncEndpoints::status));
        add("POST", "/v1/sync/key", bind(sync_, &SyncEndpoints::registerKey));
        add("POST", "/v1/sync/snapshot/prepare", bind(snapshots_, &SnapshotEndpoints::prepareSnapshot));
        add("POST", "/v1/sync/snapshot/complete", bind(snapshots_, &SnapshotEndpoints::completeSnapshot));
        add("GET", "/v1/sync/snapshot/latest", bind(snapshots_, &SnapshotEndpoints::latestSnapshot));
        // Object keys may contain slashes, hence .+ where the other routes use [^/]+. The PUT for
        // the same paths is missing here because receiveObject takes it.
        add("GET", R"(/v1/objects/(.+))", bind(snapshots_, &SnapshotEndpoints::getObject));

        add("GET", "/v1/mailbox", bind(mailbox_, &MailboxEndpoints::getMailbox));
        add("POST", "/v1/mailbox", bind(mailbox_, &MailboxEndpoints::createMailbox));
        add("POST", "/v1/mailbox/rotate", bind(mailbox_, &MailboxEndpoints::rotateMailbox));
        add("POST", "/v1/mailbox/enable", bind(mailbox_, &MailboxEndpoints::enableMailbox));
        add("POST", "/v1/mailbox/disable", bind(mailbox_, &MailboxEndpoints::disableMailbox));
        add("GET", "/v1/mail", bind(mailbox_, &MailboxEndpoints::listMail));
        add("POST", "/v1/mail/read", bind(mailbox_, &MailboxEndpoints::markMailRead));
        add("POST", R"(/v1/mail/([^/]+)/read)", bind(mailbox_, &MailboxEndpoints::markOneMailRead));
        add("GET", R"(/v1/mail/([^/]+)/raw)", bind(mailbox_, &MailboxEndpoints::mailRaw));
        add("GET", R"(/v1/mail/([^/]+))", bind(mailbox_, &MailboxEndpoints::mailDetail));

        add("POST", "/v1/pair/start", bind(pairing_, &PairingEndpoints::startPairing));
        add("GET", R"(/v1/pair/([^/]+))", bind(pairing_, &PairingEndpoints::pairingSession));
        add("POST", R"(/v1/pair/([^/]+)/approve)", bind(pairing_, &PairingEndpoints::approvePairing));
        add("POST", R"(/v1/pair/([^/]+)/result)", bind(pairing_, &PairingEndpoints::pairingResult));
    }

    RequestContext context_;
    AccountEndpoints accounts_;
    SyncEndpoints sync_;
    SnapshotEndpoints snapshots_;
    PairingEndpoints pairing_;
    MailboxEndpoints mailbox_;
    std::vector<Route> routes_;
    std::unique_ptr<HttpService> http_;
    std::string host_;
    int port_ = -1;
    std::mutex faultMutex_;
    std::vector<CloudFault> faults_;
    // Mirrors the size of faults_, so that the health check on the transport's loop need not take
    // faultMutex_.
    std::atomic<std::size_t> faultCount_{0};
};

CloudServer::CloudServer(std::shared_ptr<CloudStore> store, CloudOptions options)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(options))) {}

// Stops the transport before any member is destroyed: the fault list and its mutex are declared
// after http_, so they would go first while requests might still use them.
CloudServer::~CloudServer() { impl_->stop(); }

int CloudServer::start(const std::string& host, int port) { return impl_->start(host, port); }
void CloudServer::stop() { impl_->stop(); }
void CloudServer::wait() { impl_->wait(); }
std::string CloudServer::baseUrl() const { return impl_->baseUrl(); }
void CloudServer::injectFault(CloudFault fault) { impl_->injectFault(std::move(fault)); }
void CloudServer::clearFaults() { impl_->clearFaults(); }
UserRecord CloudServer::addAccount(const std::string& account, const std::string& password,
                                   std::optional<std::string> email) {
    return impl_->addAccount(account, password, std::move(email));
}

}  // namespace qv::cloud
