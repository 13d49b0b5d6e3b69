#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// A market-data service double on 127.0.0.1 with a port of the system's choosing. One handler
// answers every GET; every request is recorded with its raw target and headers.
class FakeMarketServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Hit {
        std::string target;  // path and query exactly as sent
        std::string path;    // decoded path
        httplib::Headers headers;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };

    explicit FakeMarketServer(Handler handler = {}) : handler_(std::move(handler)) {
        server_.set_keep_alive_max_count(1);  // no lingering connections at teardown
        server_.Get(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                hits_.push_back({req.target, req.path, req.headers});
                handler = handler_;
            }
            if (handler) handler(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeMarketServer() {
        release();
        server_.stop();
        thread_.join();
    }
    FakeMarketServer(const FakeMarketServer&) = delete;
    FakeMarketServer& operator=(const FakeMarketServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Hit> hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    void clearHits() {
        std::lock_guard lock(mutex_);
        hits_.clear();
    }

    // For a handler that stalls to provoke a time-out: waits until released (at most five seconds).
    void stall() const {
        for (int i = 0; i < 500 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void release() { released_ = true; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Hit> hits_;
    std::atomic<bool> released_{false};
};

}  // namespace qv::testing
