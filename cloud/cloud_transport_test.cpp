/*
 * Runs the cloud service inside the test process and checks its transport behaviour over loopback:
 * connection and size limits, malformed requests, store outages, logging, and streamed bodies.
 * Most tests start a RunningCloud on its own port, then speak to it through raw sockets, httplib
 * or its call helper. Upload tests first prepare an address, send a body computed from byte
 * offsets, then complete the snapshot and look at the object files left on disk. Since client and
 * service share one process, memory readings, descriptor limits and captured stderr cover both
 * sides.
 */
#include "http_service.h"
#include "pg_cloud_store.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A sanitizer's allocator keeps freed blocks aside, so resident memory says nothing about what is held.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_CLOUD_TRANSPORT_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The inner #if is separate because a preprocessor without __has_feature could not parse its call
// in the same condition as defined().
#define QV_CLOUD_TRANSPORT_OWN_ALLOCATOR 1
#endif
#endif

namespace qv::cloud {
namespace transport_test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the service, for what an HTTP client library would not send.
class RawConnection {
public:
    // A failed socket or connect does not throw: connected() stays false and send() then returns
    // false, so the tests decide whether that matters.
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice, possibly after
    // the number had gone to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // False once the peer stopped taking data (closed or reset).
    bool send(const std::string& data) {
        std::size_t done = 0;
        // The kernel may take only part of the data, so the loop goes on from `done`. Empty data
        // returns true without touching the socket.
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it SIGPIPE
            // would end the whole process, service included, in the tests where the peer is
            // expected to close early.
            const auto n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What arrives within `timeoutMs`, up to the peer closing; `closed` tells whether it did.
    std::string receive(int timeoutMs, bool* closed = nullptr, std::size_t enough = 1) {
        std::string got;
        // The deadline is fixed once, so data that trickles in does not extend the wait.
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (closed) *closed = false;
        // Reading goes on until there are `enough` bytes and a blank line has ended the headers.
        // The default of 1 returns once the header block is complete, without waiting for more
        // body; a value larger than any expected answer, such as 1 << 20, reads until the peer
        // closes or time runs out.
        while (got.size() < enough || got.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // A negative timeout would make poll wait forever, so the loop ends before it could
            // pass one. Less than a whole millisecond left is cut to 0 and ends it too.
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buffer[65536];
            const auto n = recv(fd_, buffer, sizeof buffer, 0);
            // recv gives 0 for an orderly close and a negative value for an error such as a reset;
            // both are reported as closed. A timeout leaves `closed` false.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The status of the answer that arrives within `timeoutMs`; 0 when none did.
    int status(int timeoutMs = 3000) {
        const std::string answer = receive(timeoutMs);
        // "HTTP/1.1 " takes nine characters, so the three digits of the status sit at index 9 to
        // 11 and an answer needs at least 12 characters. An interim answer counts as well:
        // "HTTP/1.1 100 Continue" gives 100.
        if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
        return std::stoi(answer.substr(9, 3));
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Reads the VmRSS line of /proc/self/status, which the kernel gives in kB. The figure is for the
// whole process, so buffers of the test's own client are in it; callers compare two readings.
// Without that file the result is 0.
std::int64_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream in(line.substr(6));
            // A global locale with digit grouping could otherwise change how the number is read.
            in.imbue(std::locale::classic());
            std::int64_t kib = 0;
            in >> kib;
            return kib;
        }
    return 0;
}

// What the process writes to stderr while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output is caught whichever thread or library writes it.
    // The first flush sends text buffered earlier to the real stderr, and the original descriptor
    // is duplicated before dup2 replaces it, since it could not be restored otherwise.
    StderrCapture() {
        std::fflush(stderr);
        path_ = dir_.path() + ".log";
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Descriptor 2 now keeps the log file open, so this one is no longer needed.
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so the text is complete up to this call and later output
    // goes to the real stderr again.
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    // Runs from text() and again from the destructor; the second run finds saved_ at -1 and does
    // nothing. The flush must come before dup2, or text still buffered would land on the real
    // stderr instead of in the log.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    testing::TempStoreFile dir_;
    std::string path_;
    // Duplicate of the original stderr, owned here; -1 once it has been put back.
    int saved_ = -1;
};

// Has no Connection header, so under HTTP/1.1 the connection stays open after the answer. The host
// is inserted as it is, which lets a test send malformed ones.
std::string healthRequest(const std::string& host = "127.0.0.1") {
    return "GET /v1/health HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// With four workers and up to 1200 waiting connections, a service that tied a worker to each
// connection would leave none for the timed health requests.
TEST(CloudTransport, SlowAndIdleClientsLeaveEveryoneElseAnsweredAtOnce) {
    CloudOptions options;
    options.threads = 4;
    options.keepAliveSeconds = 30;
    // The connections here come from one loopback address, so the cap must lie above the idle,
    // slow and timed ones together.
    options.maxConnectionsPerAddress = 5000;
    testing::RunningCloud cloud(options, ":memory:", true);

    // Each connection is two descriptors here (both ends live in this process).
    rlimit files{};
    // Raises the soft descriptor limit to the hard one. This holds for the whole process and is
    // not undone after the test.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Half the limit is the number of connections that fit; 300 of them are kept for the slow
    // clients and everything else. A limit of 1024 gives 512 - 300 = 212. Capping at a million
    // first keeps an unlimited value within a sensible range.
    const auto budget = static_cast<std::int64_t>(std::min<rlim_t>(files.rlim_cur, 1'000'000) / 2) - 300;
    // The budget can be negative, as with a limit of 256 (128 - 300 = -172); the test then still
    // opens 100 connections. A limit of 4096 gives 1748, cut to 1000.
    const int idleCount = static_cast<int>(std::clamp<std::int64_t>(budget, 100, 1000));
    // Kept-alive connections that asked once and now wait: far more than there are workers.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(std::make_unique<RawConnection>(cloud.port));
        ASSERT_TRUE(idle.back()->send(healthRequest()));
        // Waiting for the answer makes sure that this connection is idle, rather than still being
        // served, before the next one opens.
        ASSERT_EQ(idle.back()->status(), 200) << i;
    }
    // Clients that send their headers a line at a time and never finish.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawConnection>(cloud.port));
        ASSERT_TRUE(slow.back()->send("POST /v1/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int line = 0; !done; ++line) {
            // Each round sends one more complete header line but not the blank line that would end
            // the request. The result is ignored, so a client the service has dropped does not
            // stop the others.
            for (auto& c : slow) c->send("X-Slow-" + intText(line) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::vector<double> ms;
    httplib::Client client("127.0.0.1", cloud.port);
    client.set_read_timeout(10, 0);
    // The client is not set to keep connections alive, so each sample includes connecting and
    // being accepted, not only the answer.
    for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        auto res = client.Get("/v1/health");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ASSERT_TRUE(res) << i;
        ASSERT_EQ(res->status, 200);
    }
    // One more kept-alive connection still works once the others are all busy waiting.
    RawConnection late(cloud.port);
    ASSERT_TRUE(late.send(healthRequest()));
    EXPECT_EQ(late.status(), 200);
    // The trickle thread uses `slow` and `done` by reference, so it is stopped and joined while
    // both still exist.
    done = true;
    trickle.join();
    std::sort(ms.begin(), ms.end());
    // Of 100 sorted samples, index 98 is the second slowest: one outlier is tolerated, two are
    // not.
    EXPECT_LT(ms[98], 250.0) << "p99 of GET /v1/health with " << idleCount << " idle and 200 slow connections";
}

TEST(CloudTransport, ConnectionsThatSendNothingAreClosedAfterTheIdleLimit) {
    CloudOptions options;
    options.keepAliveSeconds = 1;
    testing::RunningCloud cloud(options, ":memory:", true);
    struct Case {
        const char* name;
        std::string first;
        bool answered;
    };
    // The flag says whether the first bytes earn an answer. Where they do, it is read before the
    // clock starts, so the limit is measured from the moment the connection falls idle.
    const std::vector<Case> cases{{"half a request", "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
                                  {"kept alive after an answer", healthRequest(), true},
                                  {"nothing at all", "", false}};
    for (const auto& c : cases) {
        RawConnection conn(cloud.port);
        ASSERT_TRUE(conn.connected());
        if (!c.first.empty()) {
            ASSERT_TRUE(conn.send(c.first));
        }
        if (c.answered) {
            ASSERT_EQ(conn.status(), 200) << c.name;
        }
        const auto t0 = Clock::now();
        bool closed = false;
        // Asking for 1 MiB makes receive read on to the close, so an error answer sent just before
        // closing does not end the wait. The content is not checked.
        const std::string rest = conn.receive(4000, &closed, 1u << 20);
        EXPECT_TRUE(closed) << c.name;
        // The bound lies above the one-second idle limit, leaving room for a coarse timer, and
        // below the four seconds that receive would wait.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3500)) << c.name;
    }
}

TEST(CloudTransport, ConnectionsBeyondThePerAddressCapAreClosedAndOthersServed) {
    CloudOptions options;
    options.maxConnectionsPerAddress = 3;
    options.keepAliveSeconds = 30;
    testing::RunningCloud cloud(options, ":memory:", true);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(cloud.port));
        ASSERT_TRUE(held.back()->send(healthRequest()));
        // An answered request proves that the service has accepted and counted the connection
        // before the next one opens.
        ASSERT_EQ(held.back()->status(), 200);
    }
    {
        RawConnection extra(cloud.port);
        extra.send(healthRequest());
        bool closed = false;
        const std::string answer = extra.receive(3000, &closed);
        // receive stops at a complete header block before it could notice a close, so `closed`
        // here also means that no complete answer came first.
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.find("200"), std::string::npos);
    }
    held.pop_back();
    // Once one is gone, another connection from the address is taken.
    int status = 0;
    // The service notices the closed connection in its own time, so the slot may not be free at
    // once. Each refused attempt gives its own connection back before the next one starts.
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        RawConnection next(cloud.port);
        next.send(healthRequest());
        status = next.status(1000);
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

// Builds an object whose `x` holds depth - 1 nested arrays, the object itself being the first
// level: nested(3) is {"account":"a","x":[[]]}. The depth must be at least 1, as a smaller one
// turns into a huge string length.
std::string nested(int depth) {
    return "{\"account\":\"a\",\"x\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

// The issue path shows which step refused the body: "body" means it was turned down as a whole,
// while "password" means it was parsed and then found to lack that field.
TEST(CloudTransport, BodiesAreBoundedBeforeTheyAreParsed) {
    CloudOptions options;
    options.maxJsonBytes = 4096;
    testing::RunningCloud cloud(options);
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string issuePath;  // of the 400's first issue; empty: not checked
    };
    const std::string head = "POST /v1/auth/account HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const auto withBody = [&](const std::string& body) {
        return head + "Content-Length: " + intText(static_cast<std::int64_t>(body.size())) + "\r\n\r\n" + body;
    };
    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    // Hex 400 is 1024 bytes. Four chunks fill the 4096 allowed exactly and the fifth goes over, so
    // only counting while reading can find it, as no length is declared.
    for (int i = 0; i < 5; ++i) chunked += "400\r\n" + std::string(1024, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    const std::vector<Case> cases{
        // The length alone refuses it: the body is never sent.
        {"declared too large", head + "Content-Length: 4097\r\n\r\n", 413, ""},
        {"chunked beyond the limit", chunked, 413, ""},
        {"nested one level too deep", withBody(nested(65)), 400, "body"},
        {"nested as deep as allowed", withBody(nested(64)), 400, "password"},
        {"unbalanced brackets to the limit", withBody(std::string(4096, '[')), 400, "body"},
    };
    for (const auto& c : cases) {
        RawConnection conn(cloud.port);
        conn.send(c.request);
        const std::string answer = conn.receive(3000, nullptr, 1);
        // rfind with position 0 matches only at the start, so this compares the beginning of the
        // status line.
        ASSERT_EQ(answer.rfind("HTTP/1.1 " + intText(c.status), 0), 0u) << c.name << ": " << answer.substr(0, 200);
        if (!c.issuePath.empty()) {
            // With exceptions turned off, text that is not JSON gives a discarded value, and the
            // check for an object below then fails with the name of the case.
            const auto body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
            ASSERT_TRUE(body.is_object()) << c.name;
            EXPECT_EQ(body["error"]["details"]["issues"][0]["path"], c.issuePath) << c.name;
        }
    }
}

TEST(CloudTransport, SixteenMebibytesOfOpenBracketsBeforeSignInCostLittleMemory) {
    testing::RunningCloud cloud;
    const std::string brackets((16u << 20) - 2, '[');
    // Read after the client's own 16 MiB string exists, so that copy does not count against the
    // service.
    const auto before = residentKiB();
    httplib::Client client("127.0.0.1", cloud.port);
    client.set_read_timeout(20, 0);
    client.set_write_timeout(20, 0);
    const auto t0 = Clock::now();
    auto res = client.Post("/v1/auth/account", brackets, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // The body itself is held once or twice; building 16 million nested arrays would take gigabytes.
    EXPECT_LT(residentKiB() - before, 200 * 1024);
}

TEST(CloudTransport, HeadersBeyondTheirCapsAreRefused) {
    CloudOptions options;
    testing::RunningCloud cloud(options);
    struct Case {
        const char* name;
        int lines;
        std::size_t lineBytes;
    };
    // Each case goes over in its own way: many small lines, one line of 40 KiB, and a flood. The
    // longest flood line, "X-999999: vvvv" with its line end, is 16 bytes, which makes a request
    // of nearly 16 MB.
    const std::vector<Case> cases{{"too many headers", 200, 8}, {"one huge header", 1, 40u << 10},
                                  {"a million header lines", 1'000'000, 4}};
    for (const auto& c : cases) {
        // Taken before the request is built, so the test's own copy of it counts towards the 64
        // MiB allowed below.
        const auto before = residentKiB();
        RawConnection conn(cloud.port);
        std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < c.lines; ++i) request += "X-" + intText(i) + ": " + std::string(c.lineBytes, 'v') + "\r\n";
        request += "\r\n";
        conn.send(request);  // the service may close before all of it is taken
        bool closed = false;
        const std::string answer = conn.receive(3000, &closed, 1);
        // A service that closes while data is still arriving may reset the connection, and a reset
        // can discard an answer already sent. No answer is therefore accepted, but only together
        // with a close; a silent timeout fails.
        EXPECT_TRUE(answer.rfind("HTTP/1.1 4", 0) == 0 || (answer.empty() && closed))
            << c.name << ": " << answer.substr(0, 100);
        EXPECT_EQ(answer.find("200 OK"), std::string::npos) << c.name;
#ifndef QV_CLOUD_TRANSPORT_OWN_ALLOCATOR
        EXPECT_LT(residentKiB() - before, 64 * 1024) << c.name;
#endif
    }
    // Within the caps a request is served.
    RawConnection fine(cloud.port);
    std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 30; ++i) request += "X-" + intText(i) + ": ok\r\n";
    fine.send(request + "\r\n");
    EXPECT_EQ(fine.status(), 200);
}

TEST(CloudTransport, HostHeaderIsCheckedAndNeverNamesThePresignedAddresses) {
    testing::RunningCloud cloud;
    const std::string bound = "http://127.0.0.1:" + intText(cloud.port);
    struct Case {
        std::string host;
        int status;
    };
    // A well-formed host is served even when it names another machine, because it has no influence
    // on the addresses in the answer. The refused ones contain bytes outside ASCII, a space, a
    // slash or user part, a port out of range, or a broken IPv6 literal.
    const std::vector<Case> cases{{"127.0.0.1", 200},         {"sync.example:8443", 200},
                                  {"[::1]:8080", 200},        {"evil.example", 200},
                                  {"bad\xff\xfe", 400},       {"caf\xc3\xa9.example", 400},
                                  {"a b", 400},               {"host/../x", 400},
                                  {"user@host", 400},         {"host:99999999", 400},
                                  {"[::1", 400},              {"[zz::1]", 400}};
    for (const auto& c : cases) {
        RawConnection conn(cloud.port);
        conn.send(healthRequest(c.host));
        const std::string answer = conn.receive(3000, nullptr, 1);
        ASSERT_EQ(answer.rfind("HTTP/1.1 " + intText(c.status), 0), 0u) << c.host << ": " << answer.substr(0, 80);
        const auto body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
        ASSERT_TRUE(body.is_object()) << c.host;
        if (c.status == 200) {
            // The same expected address for each accepted host shows that it comes from where the
            // service is bound, not from the header.
            EXPECT_EQ(body["url"], bound + "/v1/health") << c.host;
        } else {
            EXPECT_EQ(body["error"]["code"], "invalid_request") << c.host;
        }
    }
    // The presigned upload address of a snapshot names the bound address too, whatever Host says.
    auto session = cloud.signIn("hana", "laptop");
    httplib::Client client("127.0.0.1", cloud.port);
    auto res = client.Post("/v1/sync/snapshot/prepare",
                           {{"Authorization", "Bearer " + session["accessToken"].get<std::string>()},
                            {"Host", "evil.example"}},
                           json{{"snapshotId", "snap-1"}, {"seq", 0}, {"size", 10}, {"checksum", std::string(64, 'a')},
                                {"schemaVersion", 1}, {"keyVersion", 1}}
                               .dump(),
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body.find("evil.example"), std::string::npos) << res->body;
    // The slash after the port keeps a longer port number from matching: ":4000/" is not found in
    // ":40001/".
    EXPECT_NE(res->body.find(bound + "/"), std::string::npos) << res->body;
}

// A store whose connection can be made to fail the way a lost database connection does.
class FailingCloudStore : public SqliteCloudStore {
public:
    FailingCloudStore() : SqliteCloudStore(":memory:") {}
    // Every signed-in request authenticates through this one call.
    std::optional<AuthRecord> authenticateToken(const std::string& hash) override {
        // The delay is copied under the lock and slept through after it is released. Sleeping with
        // the lock held would make parallel calls wait in turn and would block delay() and fail().
        int sleepMs = 0;
        {
            std::lock_guard lock(mutex);
            // An empty message means that the store works. The typed form throws StoreUnavailable;
            // the other throws a plain runtime_error, which leaves the message as the only sign of
            // what went wrong.
            if (!failure.empty()) {
                if (typed) throw StoreUnavailable(failure);
                throw std::runtime_error(failure);
            }
            sleepMs = delayMs;
        }
        if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        return SqliteCloudStore::authenticateToken(hash);
    }
    void delay(int ms) {
        std::lock_guard lock(mutex);
        delayMs = ms;
    }
    // Takes effect with the next authentication and lasts until it is called again; an empty
    // message makes the store work again.
    void fail(std::string message, bool asStoreUnavailable = false) {
        std::lock_guard lock(mutex);
        failure = std::move(message);
        typed = asStoreUnavailable;
    }

private:
    // Guards the three fields below, which the test sets while service threads read them.
    std::mutex mutex;
    std::string failure;
    bool typed = false;
    int delayMs = 0;
};

TEST(CloudTransport, HealthIsAnsweredWhileEveryWorkerWaitsForTheStore) {
    auto store = std::make_shared<FailingCloudStore>();
    CloudOptions options;
    options.threads = 2;
    testing::RunningCloud cloud(store, options);
    auto session = cloud.signIn("uma", "laptop");
    const std::string token = session["accessToken"];
    // Set only after the sign-in, so just the calls below are slowed.
    store->delay(800);
    std::vector<std::thread> busy;
    // Four calls meet two workers: two sleep in the store while the other two queue, so the
    // workers stay taken for about 1.6 seconds.
    for (int i = 0; i < 4; ++i) busy.emplace_back([&] { cloud.call("GET", "/v1/sync/cursor", token); });
    // Gives the calls time to occupy the workers before health is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        EXPECT_EQ(cloud.call("GET", "/v1/health").status, 200);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    for (auto& t : busy) t.join();
    // A health request that had to wait for a worker would take around 700 ms, the rest of the 800
    // ms delay, so 250 tells the two apart.
    EXPECT_LT(worst, 250.0);
}

TEST(CloudTransport, AnUnreachableStoreAnswers503WithRetryAfter) {
    auto store = std::make_shared<FailingCloudStore>();
    testing::RunningCloud cloud(store, {});
    auto session = cloud.signIn("ivo", "laptop");
    const std::string token = session["accessToken"];
    struct Case {
        std::string failure;
        int status;
        std::string retryAfter;
    };
    // These are thrown as plain errors, so the answer depends on their text: wordings of a lost
    // connection give 503, while an ordinary SQL error stays 500 without Retry-After. The empty
    // last entry clears the failure and shows that the same service answers again.
    const std::vector<Case> cases{
        {"cloud store: server closed the connection unexpectedly\n\tThis probably means the server terminated "
         "abnormally\n",
         503, "5"},
        {"cloud store: no connection to the server\n", 503, "5"},
        {"cloud store: cannot connect: connection to server at \"127.0.0.1\", port 5432 failed: Connection refused",
         503, "5"},
        {"cloud store: FATAL:  terminating connection due to administrator command", 503, "5"},
        {"cloud store: ERROR:  duplicate key value violates unique constraint", 500, ""},
        {"", 200, ""},
    };
    // The store's own type for a lost store, whatever its message says.
    store->fail("cloud store: the file stayed locked", true);
    {
        auto reply = cloud.call("GET", "/v1/sync/cursor", token);
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.header("Retry-After"), "5");
    }
    for (const auto& c : cases) {
        store->fail(c.failure);
        auto reply = cloud.call("GET", "/v1/sync/cursor", token);
        EXPECT_EQ(reply.status, c.status) << c.failure;
        EXPECT_EQ(reply.header("Retry-After"), c.retryAfter) << c.failure;
        if (c.status == 503) {
            EXPECT_EQ(reply.errorCode(), "unavailable");
        }
    }
}

// A throwaway PostgreSQL cluster that the test can take down; none (the test is skipped) without initdb.
class OutagePgCluster {
public:
    // Returning early leaves conninfo_ empty, which is how the test learns that there is no
    // cluster. It is set last, after initdb and the first start have both succeeded.
    OutagePgCluster() {
        if (std::system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") != 0) return;
        std::string as;
        // PostgreSQL refuses to run as root, so for root the commands go through the postgres
        // user, who must then also own the directory.
        if (geteuid() == 0) {
            if (std::system("id postgres >/dev/null 2>&1") != 0) return;
            as = "runuser -u postgres -- ";
        }
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("qv-pg-outage-" + intText(rd()));
        std::filesystem::create_directories(dir_);
        if (!as.empty() && std::system(("chown postgres " + dir_.string()).c_str()) != 0) return;
        // Gives 40000 to 59999. With listen_addresses empty no TCP port is opened; the number only
        // becomes part of the socket's file name.
        const std::string port = intText(40000 + rd() % 20000);
        const std::string data = (dir_ / "data").string();
        const std::string init = as + "initdb -D " + data + " -U qv --auth=trust -E UTF8 >/dev/null 2>&1";
        // Kept as a member so that start() can bring the same data directory back. With -w, pg_ctl
        // returns only when the server is ready, and -k puts the socket into the cluster's own
        // directory.
        start_ = as + "pg_ctl -D " + data + " -o \"-k " + dir_.string() + " -c listen_addresses='' -p " + port +
                 " -c fsync=off\" -w -l " + (dir_ / "log").string() + " start >/dev/null 2>&1";
        if (std::system(init.c_str()) != 0 || std::system(start_.c_str()) != 0) return;
        // Set only after a successful start, so stop() does nothing for a cluster that never ran.
        // Immediate mode ends the server without a clean shutdown, so open connections are cut off
        // as in a crash.
        stop_ = as + "pg_ctl -D " + data + " -m immediate stop >/dev/null 2>&1";
        // libpq takes a host that begins with a slash as the directory of a Unix socket.
        conninfo_ = "host=" + dir_.string() + " port=" + port + " user=qv dbname=postgres";
    }
    ~OutagePgCluster() {
        // The server has to be down before its files are removed. The error_code form keeps a
        // failed removal from throwing out of the destructor.
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& conninfo() const { return conninfo_; }
    void stop() {
        // The result is ignored on purpose: after the test has stopped the cluster itself, the
        // destructor's second stop may fail.
        if (!stop_.empty()) [[maybe_unused]] int rc = std::system(stop_.c_str());
    }
    bool start() { return std::system(start_.c_str()) == 0; }

private:
    std::filesystem::path dir_;
    std::string start_, stop_, conninfo_;
};

TEST(CloudTransport, APostgresqlOutageAnswers503UntilTheDatabaseIsBack) {
    OutagePgCluster cluster;
    if (cluster.conninfo().empty()) GTEST_SKIP() << "no PostgreSQL on this machine";
    testing::RunningCloud cloud(std::make_shared<PgCloudStore>(cluster.conninfo(), 2), {});
    auto session = cloud.signIn("ola", "laptop");
    const std::string token = session["accessToken"];
    // Shows that the signed-in call works before the outage, so the 503s that follow come from the
    // stopped database.
    ASSERT_EQ(cloud.call("GET", "/v1/sync/cursor", token).status, 200);
    cluster.stop();
    for (int i = 0; i < 3; ++i) {
        auto reply = cloud.call("GET", "/v1/sync/cursor", token);
        EXPECT_EQ(reply.status, 503) << reply.raw;
        EXPECT_EQ(reply.header("Retry-After"), "5");
        EXPECT_EQ(reply.errorCode(), "unavailable");
    }
    ASSERT_TRUE(cluster.start());
    int status = 0;
    // The store may first run into connections that died with the old server, so up to four calls
    // are allowed before one has to succeed.
    for (int i = 0; i < 4 && status != 200; ++i) status = cloud.call("GET", "/v1/sync/cursor", token).status;
    EXPECT_EQ(status, 200);
}

// The encoded path contains a line break followed by text shaped like another log entry. Written
// raw it would add a forged line; escaped, it stays within its own. The 3000 filler characters
// make lines long enough for mixed writes from eight clients to show.
TEST(CloudTransport, RequestLogLinesAreEscapedAndNeverInterleave) {
    StderrCapture capture;
    {
        // This scope ends the service before the log is read, so no request is still being logged
        // by then.
        CloudOptions options;
        options.logRequests = true;
        testing::RunningCloud cloud(options, ":memory:", true);
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t)
            clients.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", cloud.port);
                for (int i = 0; i < 20; ++i)
                    client.Get("/v1/none-" + intText(t) + std::string(3000, 'x') +
                               "%0AGET%20/v1/forged%20200%0D%1B[2J");
            });
        for (auto& c : clients) c.join();
    }
    const std::string log = capture.text();
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    // regex_match must cover the whole line, so a piece of another entry before or after it fails.
    // The doubled backslashes stand for the literal characters \x0a, \x0d and \x1b in the log.
    const std::regex shape(R"(GET /v1/none-[0-7]x{3000}\\x0aGET /v1/forged 200\\x0d\\x1b\[2J 404)");
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, shape)) << line.substr(0, 120);
    }
    // Eight clients with 20 requests each make 160 lines; a raw line break or a lost entry would
    // change the count.
    EXPECT_EQ(count, 160);
}

TEST(CloudTransport, WarnsAtStartWhenServingBeyondLoopbackWithoutAPublicUrl) {
    struct Case {
        std::string host;
        std::string publicUrl;
        bool warns;
    };
    const std::vector<Case> cases{{"0.0.0.0", "", true}, {"0.0.0.0", "https://sync.example", false},
                                  {"127.0.0.1", "", false}, {"localhost", "", false}};
    for (const auto& c : cases) {
        // Created before the server, since the warning is written while it starts. A new capture
        // for each case keeps an earlier warning out of the next one.
        StderrCapture capture;
        CloudOptions options;
        options.publicUrl = c.publicUrl;
        CloudServer server(std::make_shared<SqliteCloudStore>(":memory:"), options);
        // Port 0 lets the system choose a free port, and start() returns the one it got.
        const int port = server.start(c.host, 0);
        server.stop();
        const std::string said = capture.text();
        EXPECT_EQ(said.find("warning") != std::string::npos, c.warns) << c.host << " " << c.publicUrl << ": " << said;
        if (c.warns) {
            EXPECT_NE(said.find("--public-url"), std::string::npos);
        }
        EXPECT_GT(port, 0);
    }
}

TEST(CloudTransport, BodiesWrittenByAContentProviderArriveWholeAndReleaseTheirSource) {
    // Declared before the service, whose release callbacks refer to them, so they outlive it.
    std::atomic<int> released{0}, succeeded{0};
    HttpService service(
        HttpLimits{},
        [&](httplib::Request& req, httplib::Response& res) {
            const auto release = [&](bool success) {
                ++released;
                if (success) ++succeeded;
            };
            res.status = 200;
            if (req.path == "/sized") {
                // Writes less than asked each time, as a file reader may.
                res.set_content_provider(
                    300'000, "application/octet-stream",
                    [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // With at most 7000 bytes a call, 300,000 bytes take at least 43 calls.
                        // Each byte depends only on its absolute offset, so a piece sent twice or
                        // left out shifts the letters that follow.
                        std::string piece(std::min<std::size_t>(length, 7'000), ' ');
                        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (offset + i) % 26);
                        return sink.write(piece.data(), piece.size());
                    },
                    release);
            } else {
                res.set_chunked_content_provider(
                    "text/plain",
                    [n = 0](std::size_t, httplib::DataSink& sink) mutable {
                        // The counter lives in the lambda, which is why it is mutable. The call
                        // after the fifth line ends the body through done(), as a chunked answer
                        // has no length to reach.
                        if (n == 5) {
                            sink.done();
                            return true;
                        }
                        const std::string line = "line " + intText(n++) + "\n";
                        return sink.write(line.data(), line.size());
                    },
                    release);
            }
        },
        [](const httplib::Request&, httplib::Response&) {}, [](const httplib::Request&) { return std::size_t{0}; });
    const int port = service.start("127.0.0.1", 0);
    httplib::Client client("127.0.0.1", port);
    auto sized = client.Get("/sized");
    ASSERT_TRUE(sized);
    ASSERT_EQ(sized->body.size(), 300'000u);
    // 4999 leaves 7 when divided by 26, so successive samples fall on different letters and do not
    // line up with the 7000-byte pieces.
    for (std::size_t i = 0; i < sized->body.size(); i += 4999)
        ASSERT_EQ(sized->body[i], static_cast<char>('a' + i % 26)) << i;
    auto chunked = client.Get("/chunked");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, "line 0\nline 1\nline 2\nline 3\nline 4\n");
    // The counts are read only after the stop, because the client can have its whole body before
    // the service has called release.
    service.stop();
    EXPECT_EQ(released, 2);
    EXPECT_EQ(succeeded, 2);
}

// The bytes of a test upload at any offset, however they are cut; `flipAt` alters one of them.
std::string uploadPiece(std::size_t offset, std::size_t length, std::size_t flipAt = std::string::npos) {
    std::string piece(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t at = offset + i;
        // The value depends only on the absolute offset, so any cut gives the same upload: offset
        // 0 is 0 and offset 1 is 239. The flip changes the lowest bit, so flipAt 0 makes the first
        // byte 1. The default flipAt lies beyond any real offset and alters nothing.
        piece[i] = static_cast<char>(((at * 2654435761u) >> 11) ^ (at == flipAt ? 1 : 0));
    }
    return piece;
}

// Hashes the pattern in steps of 1 MiB, the last one shorter, which gives the same digest as
// hashing it whole without holding it in memory. The result is 64 lowercase hex characters.
std::string uploadChecksum(std::size_t size) {
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    for (std::size_t at = 0; at < size; at += 1u << 20) {
        const std::string piece = uploadPiece(at, std::min<std::size_t>(1u << 20, size - at));
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// `input` is sent to prepare and again to complete, so both calls describe the same snapshot.
struct PreparedUpload {
    json input;
    std::string path;  // of the upload address
};

PreparedUpload prepareUpload(testing::RunningCloud& cloud, const std::string& token, const std::string& id,
                             std::size_t size) {
    PreparedUpload up;
    up.input = json{{"snapshotId", id}, {"seq", 0}, {"size", size}, {"checksum", uploadChecksum(size)},
                    {"schemaVersion", 1}, {"keyVersion", 1}};
    const auto prepared = cloud.call("POST", "/v1/sync/snapshot/prepare", token, up.input);
    const std::string url = prepared.body.value("uploadUrl", "");
    const auto slash = url.find('/', url.find("//") + 2);
    up.path = slash == std::string::npos ? std::string() : url.substr(slash);
    return up;
}

// Sent in pieces, so that the client never holds the body whole either.
int putUpload(int port, const std::string& path, std::size_t size, std::size_t flipAt = std::string::npos) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
    auto res = client.Put(
        path, size,
        [flipAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Hands over at most 64 KiB a call; httplib calls again with the next offset until
            // `size` bytes are sent.
            const std::string piece = uploadPiece(offset, std::min<std::size_t>(length, 64u << 10), flipAt);
            return sink.write(piece.data(), piece.size());
        },
        "application/octet-stream");
    // 0 stands for no answer at all, such as a lost connection or a timeout.
    return res ? res->status : 0;
}

std::vector<std::string> objectFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that does not exist yet gives an empty list through `ec` instead of an
    // exception. Files of uploads still in progress are counted too.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    return names;
}

TEST(CloudTransport, SnapshotUploadsGoToTheirFileInPiecesAndOnlyWholeAndMatchingOnesStay) {
    testing::TempStoreFile storeFile;
    testing::RunningCloud cloud(CloudOptions{}, storeFile.path());
    const std::string objects = storeFile.path() + "-objects";
    const json session = cloud.signIn("uma", "a");
    const std::string token = session.value("accessToken", "");
    ASSERT_FALSE(token.empty());

    // The largest snapshot the service takes raises its memory by a small part of its size.
    const std::size_t size = static_cast<std::size_t>(CloudOptions{}.maxSnapshotBytes);
    const PreparedUpload big = prepareUpload(cloud, token, "big", size);
    ASSERT_FALSE(big.path.empty());
    std::atomic<bool> sampling{true};
    std::atomic<std::int64_t> peak{0};
    // Read after prepareUpload, so the work of computing the checksum is over before measuring
    // starts.
    const std::int64_t before = residentKiB();
    std::thread sampler([&] {
        while (sampling) {
            // Only this thread writes `peak`, so a separate load and store cannot lose a value.
            peak = std::max<std::int64_t>(peak, residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    const int status = putUpload(cloud.port, big.path, size);
    // The sampler is stopped and joined before the first assertion on the result: leaving the test
    // with a thread still joinable would end the process.
    sampling = false;
    sampler.join();
    ASSERT_EQ(status, 200);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
#ifndef QV_CLOUD_TRANSPORT_OWN_ALLOCATOR
    // The limit is 12 MiB and includes the buffers of the sending client, which runs in the same
    // process.
    EXPECT_LT(peak - before, 12 * 1024) << "KiB over " << before;
#endif
    ASSERT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, big.input).status, 200);
    ASSERT_EQ(objectFilesIn(objects).size(), 1u);

    // What was stored is the body, in its order.
    const auto latest = cloud.call("GET", "/v1/sync/snapshot/latest", token);
    const std::string download = latest.body.value("downloadUrl", "");
    httplib::Client client("127.0.0.1", cloud.port);
    client.set_read_timeout(30, 0);
    std::size_t received = 0, wrongAt = std::string::npos;
    auto fetched = client.Get(download.substr(download.find('/', download.find("//") + 2)),
                              [&](const char* data, std::size_t length) {
                                  const std::string expected = uploadPiece(received, length);
                                  // Compares each piece as it arrives, so the download is not held
                                  // whole either. wrongAt keeps the start of the first piece that
                                  // differs.
                                  if (wrongAt == std::string::npos && std::memcmp(data, expected.data(), length) != 0)
                                      wrongAt = received;
                                  received += length;
                                  return true;
                              });
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(received, size);
    EXPECT_EQ(wrongAt, std::string::npos);

    // Cut off midway, refused for its checksum or its size: nothing of it stays, and the snapshot is not uploaded.
    const std::size_t small = 3u << 20;
    const PreparedUpload next = prepareUpload(cloud, token, "next", small);
    ASSERT_FALSE(next.path.empty());
    {
        RawConnection raw(cloud.port);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send("PUT " + next.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/octet-stream\r\nContent-Length: " + intText(small) + "\r\n\r\n"));
        // Half of the 3 MiB announced; the connection then closes at the end of this scope with
        // the body unfinished.
        ASSERT_TRUE(raw.send(uploadPiece(0, small / 2)));
        // Pieces reach the file before the connection is lost.
        const auto until = Clock::now() + std::chrono::seconds(5);
        // The completed snapshot is one file and the partial upload the second, so two files prove
        // that data is written to disk before the body is whole.
        while (objectFilesIn(objects).size() < 2 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(objectFilesIn(objects).size(), 2u);
    }
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, next.input).errorCode(), "conflict");
    // A loss seen while a piece is being written is found at the latest by the idle limit (5 s).
    const auto until = Clock::now() + std::chrono::seconds(15);
    // The service cleans up in its own time, so this polls until only the first snapshot's file is
    // left.
    while (objectFilesIn(objects).size() > 1 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(objectFilesIn(objects).size(), 1u);

    struct Refused {
        const char* name;
        std::size_t sent;
        std::size_t flipAt;
    };
    // The first two have the right size and can only be refused for their checksum; flipping the
    // very first and very last byte shows that the hash covers both ends. The other two match the
    // pattern but not the prepared size.
    for (const Refused& c : {Refused{"one byte altered at the end", small, small - 1},
                             Refused{"one byte altered at the start", small, 0},
                             Refused{"one byte short", small - 1, std::string::npos},
                             Refused{"one byte over", small + 1, std::string::npos}}) {
        EXPECT_EQ(putUpload(cloud.port, next.path, c.sent, c.flipAt), 400) << c.name;
        EXPECT_EQ(objectFilesIn(objects).size(), 1u) << c.name;
        EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, next.input).errorCode(), "conflict")
            << c.name;
    }
    // The same address still takes the right body, so a refused upload does not use it up.
    ASSERT_EQ(putUpload(cloud.port, next.path, small), 200);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, next.input).status, 200);
}

TEST(CloudTransport, RefusedUploadsAreAnsweredBeforeTheBodyWhenTheClientWaitsForContinue) {
    testing::RunningCloud cloud;
    const json session = cloud.signIn("vic", "a");
    const PreparedUpload up = prepareUpload(cloud, session.value("accessToken", ""), "s", 1000);
    ASSERT_FALSE(up.path.empty());
    std::string forged = up.path;
    // Ensures a different last character whatever it was: '0' becomes '1' and anything else
    // becomes '0'.
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string path;
        std::string length;
        int status;
    };
    // The address was prepared for 1000 bytes, so for the last two the declared length alone is
    // enough to refuse.
    for (const Case& c : {Case{"forged signature", forged, "1000", 403}, Case{"another size", up.path, "999", 400},
                          Case{"an empty body", up.path, "0", 400}}) {
        RawConnection raw(cloud.port);
        ASSERT_TRUE(raw.connected()) << c.name;
        // No body follows, so the answer has to come from the headers. If the service asked for
        // the body first, status() would read 100 and the case would fail.
        ASSERT_TRUE(raw.send("PUT " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                             "Content-Length: " + c.length + "\r\n\r\n")) << c.name;
        EXPECT_EQ(raw.status(3000), c.status) << c.name;
    }
}

TEST(CloudTransport, AnswersAreNeverCompressedWithBrotliAndSmallOnesNotAtAll) {
    testing::RunningCloud cloud;
    const json session = cloud.signIn("wes", "a");
    const std::string token = session.value("accessToken", "");
    json events = json::array();
    // Two hundred events make the pull page large, in contrast to the two short answers below.
    for (int i = 0; i < 200; ++i) events.push_back(testing::cloudTestEvent("e" + intText(i), "row-" + intText(i)));
    ASSERT_EQ(cloud.call("POST", "/v1/sync/push", token,
                         json{{"workspaceId", session["workspace"]["id"]},
                              {"deviceId", session["device"]["id"]},
                              {"events", events}})
                  .status,
              200);
    struct Case {
        const char* name;
        std::string target;
        bool small;
    };
    for (const Case& c : {Case{"a pull page", "/v1/sync/pull?cursor=0&limit=500", false},
                          Case{"a cursor", "/v1/sync/cursor", true}, Case{"health", "/v1/health", true}}) {
        RawConnection raw(cloud.port);
        ASSERT_TRUE(raw.connected()) << c.name;
        // The client offers brotli first, so its absence is the service's choice. Connection:
        // close lets receive read up to the close and so take in the whole answer.
        ASSERT_TRUE(raw.send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nAccept-Encoding: br, gzip, deflate\r\nConnection: close\r\n\r\n"))
            << c.name;
        bool closed = false;
        std::string answer = raw.receive(5000, &closed, std::size_t{1} << 30);
        const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
        std::string lower;
        // Header names may come in any case, so the head is lowered before searching. The body is
        // left out, so nothing in it can match.
        for (const char ch : head) lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        ASSERT_EQ(lower.rfind("http/1.1 200", 0), 0u) << c.name << ": " << head;
        EXPECT_EQ(lower.find("content-encoding: br"), std::string::npos) << c.name;
        if (c.small) {
            // The large page may still be compressed some other way; only the small answers must
            // have no encoding at all.
            EXPECT_EQ(lower.find("content-encoding"), std::string::npos) << c.name;
        }
    }
}

// Leaves out the closing zero chunk, so that several calls can be joined into one body; the caller
// adds "0" and the blank line at the end.
std::string chunkedBody(std::size_t offset, std::size_t size) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < size; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, size - at);
        std::string length;
        // Takes the lowest four bits each time and puts the digit in front: 4096 becomes "1000". A
        // body of 50,001 bytes is twelve such chunks and one of 849, written "351".
        for (std::size_t v = n; v > 0; v >>= 4) length.insert(length.begin(), kHex[v & 15]);
        out += length + "\r\n" + uploadPiece(offset + at, n) + "\r\n";
    }
    return out;
}

TEST(CloudTransport, UploadsWithoutADeclaredLengthAreCountedAndCutAtTheLimit) {
    testing::TempStoreFile storeFile;
    CloudOptions options;
    options.maxSnapshotBytes = 100'000;
    testing::RunningCloud cloud(options, storeFile.path());
    const std::string objects = storeFile.path() + "-objects";
    const json session = cloud.signIn("xia", "a");
    const std::string token = session.value("accessToken", "");
    const PreparedUpload up = prepareUpload(cloud, token, "s", 50'000);
    ASSERT_FALSE(up.path.empty());
    const std::string head = "PUT " + up.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        // Far beyond the limit: the connection is closed and nothing stays.
        RawConnection raw(cloud.port);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send(head));
        bool stopped = false;
        // Sends up to 8 MiB in steps of 64 KiB and stops at the first failed write, which means
        // that the service has closed the connection.
        for (std::size_t at = 0; at < (8u << 20) && !stopped; at += 64u << 10) stopped = !raw.send(chunkedBody(at, 64u << 10));
        bool closed = stopped;
        // If the socket took everything, the close may still be on its way, so it is waited for
        // here.
        if (!closed) raw.receive(3000, &closed, std::size_t{1} << 30);
        EXPECT_TRUE(closed);
    }
    {
        RawConnection raw(cloud.port);
        ASSERT_TRUE(raw.connected());
        // One byte more than was prepared but well below the limit of 100,000, so this is answered
        // with 400 instead of being cut off.
        ASSERT_TRUE(raw.send(head + chunkedBody(0, 50'001) + "0\r\n\r\n"));
        EXPECT_EQ(raw.status(3000), 400);
    }
    EXPECT_TRUE(objectFilesIn(objects).empty());
    RawConnection raw(cloud.port);
    ASSERT_TRUE(raw.connected());
    // The exact size is accepted at the same address, so neither the missing length nor the
    // earlier refusals stand in its way.
    ASSERT_TRUE(raw.send(head + chunkedBody(0, 50'000) + "0\r\n\r\n"));
    EXPECT_EQ(raw.status(3000), 200);
    EXPECT_EQ(cloud.call("POST", "/v1/sync/snapshot/complete", token, up.input).status, 200);
}

}  // namespace transport_test
}  // namespace qv::cloud
