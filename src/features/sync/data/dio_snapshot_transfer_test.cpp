// The snapshot transfer client against servers on 127.0.0.1: headers, progress, the size cap, retries, cancel,
// and the watchdog that ends a transfer stalled in either direction (time-outs shortened so it takes seconds).
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "features/sync/data/dio_snapshot_transfer.h"
#include "features/sync/domain/sync_snapshot_types.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Answers PUT and GET on /object with the statuses queued in `statuses` (then 200), keeping what it saw.
class SnapshotObjectServer {
public:
    SnapshotObjectServer() {
        // Each connection serves one request, so a retry has to connect anew.
        server_.set_keep_alive_max_count(1);
        // 64 MiB is 67,108,864 bytes, above the client's cap of 52,428,800, so an upload of
        // exactly the cap is not turned away by the server.
        server_.set_payload_max_length(64u << 20);
        // Handlers run on the server's own threads, so everything they record is written under the
        // mutex. The body has been read in full by the time this runs, which means an upload
        // broken off midway is not counted.
        server_.Put("/object", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests;
            contentType = req.get_header_value("Content-Type");
            extraHeader = req.get_header_value("x-amz-meta-kind");
            body = req.body;
            res.status = nextStatus();
        });
        server_.Get("/object", [this](const httplib::Request&, httplib::Response& res) {
            {
                // The request is counted before any stall begins, so a client that gives up early
                // has still been seen.
                std::lock_guard lock(mutex_);
                ++requests;
                res.status = nextStatus();
            }
            if (stallDownload) {
                std::unique_lock lock(mutex_);
                // The wait gives up the mutex while it sleeps, so several stalled downloads can be
                // counted and held at once. It ends when the destructor sets `released`, or after
                // 10 s.
                released_.wait_for(lock, 10s, [this] { return released; });
            }
            res.set_content(object, "application/octet-stream");
        });
        // The port is bound before the thread starts, so url() is right from the moment the
        // constructor returns; the loop below holds the constructor until the server is running.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // Stalled handlers are released before the server is stopped and its thread joined. In the
    // other order the join would have to sit out the rest of their 10 s wait.
    ~SnapshotObjectServer() {
        {
            std::lock_guard lock(mutex_);
            released = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + intText(port_) + "/object?sig=abc"; }
    // The requests seen once `count` have come in, or after a few seconds. A client that timed out may
    // have given up before a busy machine ran the handler of its last request.
    int requestsOnceAt(int count) {
        // The deadline makes a missing request show up as a wrong count in the test, not as a
        // hang. The lock is taken afresh for each look, so handlers can get in and count between
        // two looks.
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (requests >= count || std::chrono::steady_clock::now() > until) return requests;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::mutex mutex_;
    std::vector<int> statuses;
    int requests = 0;
    std::string contentType, extraHeader, body, object;
    // Atomic because the download handler reads it after letting go of the mutex.
    std::atomic<bool> stallDownload{false};
    bool released = false;

private:
    // Must be called with mutex_ held, as both handlers do. It uses up the queue from the front:
    // {500, 404} answers 500, then 404, then 200 from there on.
    int nextStatus() {
        if (statuses.empty()) return 200;
        const int status = statuses.front();
        statuses.erase(statuses.begin());
        return status;
    }
    httplib::Server server_;
    std::condition_variable released_;
    int port_ = 0;
    std::thread thread_;
};

// A listener that never accepts: the kernel completes connections and buffers what arrives until its buffers
// are full, after which a sender stalls.
class SilentSnapshotListener {
public:
    SilentSnapshotListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A fixed small receive buffer (inherited by the queued connections) keeps the kernel from taking the
        // whole body, so the sender stalls after a few megabytes whatever the machine's autotuning.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname reads back which one it was.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentSnapshotListener() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + intText(port_) + "/object"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Connecting gets 2 s; the same stall limit serves for sending and receiving.
HttpTimeouts snapshotTestTimeouts(std::chrono::milliseconds stall) { return HttpTimeouts{2000ms, stall, stall, 0ms}; }

// Turns the outcome into text that a test can compare. Only SyncSnapshotException is caught, so a
// cancel or any other exception escapes and fails the test.
std::string snapshotFailure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SyncSnapshotException& e) {
        return e.message();
    }
    return "no failure";
}

TEST(DioSnapshotTransfer, UploadsWithServerHeadersOverTheDefaultAndReportsProgress) {
    SnapshotObjectServer server;
    DioSnapshotTransfer transfer(snapshotTestTimeouts(5s), 1ms);
    const std::string bytes(3'000'000, 'x');
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    transfer.upload(server.url(), bytes, std::make_shared<CancelToken>(),
                    {{"Content-Type", "application/x-snapshot"}, {"x-amz-meta-kind", "snap"}},
                    [&](std::int64_t sent, std::int64_t total) { reports.emplace_back(sent, total); });
    EXPECT_EQ(server.body, bytes);
    EXPECT_EQ(server.contentType, "application/x-snapshot");
    EXPECT_EQ(server.extraHeader, "snap");
    ASSERT_FALSE(reports.empty());
    // The last report must show the whole body as sent, 3,000,000 of 3,000,000.
    EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(bytes.size()), std::int64_t(bytes.size())));

    // With no headers from the caller the default content type has to appear. The server keeps
    // only the latest request, so this overwrites what was seen above.
    transfer.upload(server.url(), "abc", std::make_shared<CancelToken>(), {});
    EXPECT_EQ(server.contentType, "application/octet-stream");
}

TEST(DioSnapshotTransfer, RefusesMoreThanTheCapBeforeAnyRequestAndTakesExactlyTheCap) {
    SnapshotObjectServer server;
    DioSnapshotTransfer transfer(snapshotTestTimeouts(5s), 1ms);
    // One byte over the cap, 52,428,801. Dropping that byte below tests the limit from its other
    // side with the same string.
    std::string bytes(DioSnapshotTransfer::kMaxBytes + 1, 'z');
    EXPECT_EQ(snapshotFailure([&] { transfer.upload(server.url(), bytes, std::make_shared<CancelToken>(), {}); }),
              SyncSnapshotException::kTooLarge);
    EXPECT_EQ(server.requests, 0);
    bytes.pop_back();
    transfer.upload(server.url(), bytes, std::make_shared<CancelToken>(), {});
    EXPECT_EQ(server.body.size(), DioSnapshotTransfer::kMaxBytes);
}

TEST(DioSnapshotTransfer, RetriesServerFailuresThreeTimesButNotClientFailures) {
    struct Case {
        std::vector<int> statuses;
        int requests;
        std::string failure;
    };
    // Each case lists the queued answers, the requests expected and the failure text. Two 503s
    // leave the third attempt to get the 200, while {500, 404} stops at the second request because
    // a 4xx is final even with an attempt left.
    const Case cases[] = {
        {{503, 503}, 3, "no failure"},
        {{503, 503, 503}, 3, "Snapshot upload failed: The request returned an invalid status code of 503."},
        {{403}, 1, "Snapshot upload failed: The request returned an invalid status code of 403."},
        {{500, 404}, 2, "Snapshot upload failed: The request returned an invalid status code of 404."},
    };
    for (const auto& c : cases) {
        // A fresh server for each case starts the request count at zero and leaves no queued
        // status behind.
        SnapshotObjectServer server;
        server.statuses = c.statuses;
        DioSnapshotTransfer transfer(snapshotTestTimeouts(5s), 1ms);
        EXPECT_EQ(snapshotFailure([&] { transfer.upload(server.url(), "bytes", std::make_shared<CancelToken>(), {}); }),
                  c.failure);
        EXPECT_EQ(server.requests, c.requests);
    }
    SnapshotObjectServer server;
    server.statuses = {502};
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end: two control bytes and six letters make 8. The download must bring them back
    // unchanged.
    server.object = std::string("\0\x01sealed", 8);
    DioSnapshotTransfer transfer(snapshotTestTimeouts(5s), 1ms);
    EXPECT_EQ(transfer.download(server.url()), server.object);
    EXPECT_EQ(server.requests, 2);
}

TEST(DioSnapshotTransfer, ACancelledUploadStopsAtOnceAndIsNotRetried) {
    SnapshotObjectServer server;
    DioSnapshotTransfer transfer(snapshotTestTimeouts(5s), 1ms);
    auto token = std::make_shared<CancelToken>();
    // The first progress report cancels the token, so the upload is broken off from inside its own
    // callback.
    EXPECT_THROW(transfer.upload(server.url(), std::string(8'000'000, 'c'), token, {},
                                 [&](std::int64_t, std::int64_t) { token->cancel(); }),
                 SnapshotTransferCancelled);
    // No exact count is asked for, since the cancel may come before or after the server has the
    // whole body; two requests would mean a retry.
    EXPECT_LE(server.requests, 1);
    token = std::make_shared<CancelToken>();
    // A token cancelled before the call must give the same exception, not an upload failure.
    token->cancel();
    EXPECT_THROW(transfer.upload(server.url(), "x", token, {}), SnapshotTransferCancelled);
}

TEST(DioSnapshotTransfer, TheWatchdogEndsStalledTransfersInEitherDirection) {
    const auto started = std::chrono::steady_clock::now();
    SnapshotObjectServer server;
    server.stallDownload = true;
    // Three attempts of 300 ms with waits of 1 ms and 2 ms come to a little over 0.9 s, far below
    // the 10 s bound checked later.
    DioSnapshotTransfer transfer(snapshotTestTimeouts(300ms), 1ms);
    EXPECT_EQ(snapshotFailure([&] { transfer.download(server.url()); }),
              "Snapshot download failed: The request took longer than 300 ms to receive data.");
    EXPECT_EQ(server.requestsOnceAt(3), 3);

    // The upload is timed from here, so each direction has its own 10 s allowance.
    const auto downloadEnded = std::chrono::steady_clock::now();
    EXPECT_LT(downloadEnded - started, 10s);  // against the 90 s of the real limits
    SilentSnapshotListener silent;
    EXPECT_EQ(snapshotFailure([&] {
                  transfer.upload(silent.url(), std::string(16'000'000, 's'),
                                  std::make_shared<CancelToken>(), {});
              }),
              "Snapshot upload failed: The request took longer than 300 ms to send data.");
    EXPECT_LT(std::chrono::steady_clock::now() - downloadEnded, 10s);
}

}  // namespace
}  // namespace qv
