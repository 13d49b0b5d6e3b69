/*
 * Runs a small HTTP server on its own thread for tests of code that calls a mailbox service. The
 * test sets answers and reads back the recorded requests while the handler works on the server's
 * side, so mutex_ guards both the answer map and the hit list. A route with no answer set gets
 * status 200 with an empty JSON object.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// A mailbox service double on 127.0.0.1: answers are set per "METHOD path", every request is recorded.
class FakeMailboxService {
public:
    struct Answer {
        int status = 200;
        std::string body = "{}";
        std::string contentType = "application/json";
    };
    struct Hit {
        std::string method;
        std::string target;
        std::string body;
    };

    FakeMailboxService() {
        // One request per connection, so that no idle kept-alive connection holds up the join in
        // the destructor.
        server_.set_keep_alive_max_count(1);
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                // Recording and lookup share one lock; the answer is copied out, so the response
                // is filled without it.
                std::lock_guard lock(mutex_);
                hits_.push_back({req.method, req.target, req.body});
                // By the path as sent, before any decoding.
                auto it = answers_.find(req.method + " " + req.target.substr(0, req.target.find('?')));
                if (it != answers_.end()) answer = it->second;
            }
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType);
        };
        server_.Get(R"([\s\S]*)", handler);
        server_.Post(R"([\s\S]*)", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeMailboxService() {
        // stop() ends the accept loop; joining first would wait forever.
        server_.stop();
        thread_.join();
    }

    // The route carries no query: a request for "GET /m?x=1" is looked up as "GET /m".
    void answer(const std::string& route, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[route] = std::move(a);
    }
    std::vector<Hit> hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    Hit lastHit() {
        std::lock_guard lock(mutex_);
        return hits_.empty() ? Hit{} : hits_.back();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Hit> hits_;
};

}  // namespace qv::testing
