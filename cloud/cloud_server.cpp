#include "cloud_server.h"

#include "account_endpoints.h"
#include "cloud_crypto.h"
#include "cloud_store.h"
#include "cloud_text.h"
#include "mailbox_endpoints.h"
#include "pairing_endpoints.h"
#include "request_context.h"
#include "snapshot_endpoints.h"
#include "sync_endpoints.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::cloud {

using json = nlohmann::json;

std::optional<CloudFault> parseCloudFault(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    CloudFault f;
    std::string status;
    if (!(in >> f.method >> f.path >> status)) return std::nullopt;
    if (f.method == "-") f.method.clear();
    auto s = parseInt(status);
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
            if (!n || *n > 600000) return std::nullopt;
            (name == "delay" ? f.delayMs : f.times) = static_cast<int>(*n);
        } else {
            return std::nullopt;
        }
    }
    return f;
}

class CloudServer::Impl {
public:
    Impl(std::shared_ptr<CloudStore> store, CloudOptions options)
        : context_(std::move(store), std::move(options)), accounts_(context_), sync_(context_), snapshots_(context_),
          pairing_(context_), mailbox_(context_) {
        const CloudOptions& opts = context_.options();
        const int threads = std::max(1, opts.threads);
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        server_.set_payload_max_length(static_cast<std::size_t>(
            std::max<std::int64_t>(opts.maxSnapshotBytes, static_cast<std::int64_t>(opts.maxJsonBytes)) + 1));
        server_.set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, opts.keepAliveMaxCount)));
        server_.set_keep_alive_timeout(std::max(1, opts.keepAliveSeconds));
        routes();
    }

    int start(const std::string& host, int port) {
        if (port == 0) {
            port_ = server_.bind_to_any_port(host);
        } else {
            port_ = server_.bind_to_port(host, port) ? port : -1;
        }
        if (port_ < 0) throw std::runtime_error("cannot listen on " + host + ":" + intText(port));
        host_ = host;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port_;
    }

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void wait() {
        if (thread_.joinable()) thread_.join();
    }

    std::string baseUrl() const { return "http://" + host_ + ":" + intText(port_); }

    void injectFault(CloudFault fault) {
        std::lock_guard lock(faultMutex_);
        faults_.push_back(std::move(fault));
    }
    void clearFaults() {
        std::lock_guard lock(faultMutex_);
        faults_.clear();
    }

    UserRecord addAccount(const std::string& account, const std::string& password, std::optional<std::string> email) {
        if (account.empty() || account.size() > 256) throw std::invalid_argument("The account name is not valid.");
        if (password.size() < 8) throw std::invalid_argument("The password must have at least 8 characters.");
        UserRecord user{"usr_" + randomToken(12), account, hashPassword(password, context_.options().testPasswordCost),
                        std::move(email), context_.now()};
        auto created = context_.store().createUser(user, "Personal");
        if (!created) throw std::invalid_argument("The account name is taken.");
        return *created;
    }

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Refusals become their error answers; anything else is logged and answered with 500.
    static Handler guarded(Handler handler) {
        return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const ApiError& e) {
                sendError(res, e);
            } catch (const std::exception& e) {
                std::cerr << "quenvale-cloud: " << req.method << " " << req.path << " failed: " << e.what() << "\n";
                sendError(res, {500, "internal_error", "The service failed to answer."});
            }
        };
    }

    httplib::Server::HandlerResponse applyFaults(const httplib::Request& req, httplib::Response& res) {
        std::optional<CloudFault> hit;
        {
            std::lock_guard lock(faultMutex_);
            for (auto it = faults_.begin(); it != faults_.end(); ++it) {
                if ((!it->method.empty() && it->method != req.method) || req.path.rfind(it->path, 0) != 0) continue;
                hit = *it;
                if (it->times > 0 && --it->times == 0) faults_.erase(it);
                break;
            }
        }
        if (!hit) return httplib::Server::HandlerResponse::Unhandled;
        if (hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
        if (hit->status == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (hit->retryAfter) res.set_header("Retry-After", *hit->retryAfter);
        json error{{"code", hit->code}, {"message", hit->message}};
        sendJson(res, hit->status, {{"error", error}});
        return httplib::Server::HandlerResponse::Handled;
    }

    template <typename Group>
    Handler bind(Group& group, Endpoint Group::*method) {
        return guarded(
            [&group, method](const httplib::Request& req, httplib::Response& res) { (group.*method)(req, res); });
    }

    void routes() {
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return applyFaults(req, res); });
        if (context_.options().logRequests)
            server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::cerr << req.method << " " << req.path << " " << res.status << "\n";
            });
        server_.Get("/v1/health", guarded([this](const httplib::Request& req, httplib::Response& res) {
            sendJson(res, 200, {{"url", context_.publicBase(req) + "/v1/health"}, {"origin", req.remote_addr}});
        }));
        server_.Post("/v1/auth/account", bind(accounts_, &AccountEndpoints::loginWithAccount));
        server_.Post("/v1/auth/google", bind(accounts_, &AccountEndpoints::loginWithGoogle));
        server_.Post("/v1/auth/apple", bind(accounts_, &AccountEndpoints::loginWithApple));
        // The browser sign-in with Apple needs a service that redeems codes with Apple; without "clientId" the
        // desktop reports it as not set up.
        server_.Get("/v1/auth/apple/bridge", guarded([](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200, json::object());
        }));
        server_.Post("/v1/auth/refresh", bind(accounts_, &AccountEndpoints::refresh));
        server_.Post("/v1/auth/logout", bind(accounts_, &AccountEndpoints::logout));
        server_.Get("/v1/devices", bind(accounts_, &AccountEndpoints::listDevices));
        server_.Post(R"(/v1/devices/([^/]+)/revoke)", bind(accounts_, &AccountEndpoints::revokeDevice));
        server_.Delete("/v1/me", bind(accounts_, &AccountEndpoints::deleteAccount));

        server_.Get("/v1/sync/pull", bind(sync_, &SyncEndpoints::pull));
        server_.Post("/v1/sync/push", bind(sync_, &SyncEndpoints::push));
        server_.Post("/v1/sync/ack", bind(sync_, &SyncEndpoints::ack));
        server_.Get("/v1/sync/cursor", bind(sync_, &SyncEndpoints::cursor));
        server_.Get("/v1/sync/status", bind(sync_, &SyncEndpoints::status));
        server_.Post("/v1/sync/key", bind(sync_, &SyncEndpoints::registerKey));
        server_.Post("/v1/sync/snapshot/prepare", bind(snapshots_, &SnapshotEndpoints::prepareSnapshot));
        server_.Post("/v1/sync/snapshot/complete", bind(snapshots_, &SnapshotEndpoints::completeSnapshot));
        server_.Get("/v1/sync/snapshot/latest", bind(snapshots_, &SnapshotEndpoints::latestSnapshot));
        server_.Put(R"(/v1/objects/(.+))", bind(snapshots_, &SnapshotEndpoints::putObject));
        server_.Get(R"(/v1/objects/(.+))", bind(snapshots_, &SnapshotEndpoints::getObject));

        server_.Get("/v1/mailbox", bind(mailbox_, &MailboxEndpoints::getMailbox));
        server_.Post("/v1/mailbox", bind(mailbox_, &MailboxEndpoints::createMailbox));
        server_.Post("/v1/mailbox/rotate", bind(mailbox_, &MailboxEndpoints::rotateMailbox));
        server_.Post("/v1/mailbox/enable", bind(mailbox_, &MailboxEndpoints::enableMailbox));
        server_.Post("/v1/mailbox/disable", bind(mailbox_, &MailboxEndpoints::disableMailbox));
        server_.Get("/v1/mail", bind(mailbox_, &MailboxEndpoints::listMail));
        server_.Post("/v1/mail/read", bind(mailbox_, &MailboxEndpoints::markMailRead));
        server_.Post(R"(/v1/mail/([^/]+)/read)", bind(mailbox_, &MailboxEndpoints::markOneMailRead));
        server_.Get(R"(/v1/mail/([^/]+)/raw)", bind(mailbox_, &MailboxEndpoints::mailRaw));
        server_.Get(R"(/v1/mail/([^/]+))", bind(mailbox_, &MailboxEndpoints::mailDetail));

        server_.Post("/v1/pair/start", bind(pairing_, &PairingEndpoints::startPairing));
        server_.Get(R"(/v1/pair/([^/]+))", bind(pairing_, &PairingEndpoints::pairingSession));
        server_.Post(R"(/v1/pair/([^/]+)/approve)", bind(pairing_, &PairingEndpoints::approvePairing));
        server_.Post(R"(/v1/pair/([^/]+)/result)", bind(pairing_, &PairingEndpoints::pairingResult));

        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return;
            if (res.status == 404) sendError(res, {404, "not_found", "No such endpoint."});
            else if (res.status == 413) sendError(res, {413, "payload_too_large", "The request body is too large."});
            else if (res.status >= 400 && res.status < 500) sendError(res, {res.status, "invalid_request", "The request is invalid."});
        });
    }

    RequestContext context_;
    AccountEndpoints accounts_;
    SyncEndpoints sync_;
    SnapshotEndpoints snapshots_;
    PairingEndpoints pairing_;
    MailboxEndpoints mailbox_;
    httplib::Server server_;
    std::thread thread_;
    std::string host_;
    int port_ = -1;
    std::mutex faultMutex_;
    std::vector<CloudFault> faults_;
};

CloudServer::CloudServer(std::shared_ptr<CloudStore> store, CloudOptions options)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(options))) {}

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