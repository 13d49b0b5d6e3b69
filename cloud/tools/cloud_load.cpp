// quenvale-cloud-load: a bounded load run against quenvale-cloud processes on 127.0.0.1, on SQLite and on a
// throwaway PostgreSQL cluster, printing one table row per run. Devices push and pull as fast as the service
// answers for a fixed time, while 200 clients trickle request headers and a probe asks GET /v1/health; then
// every device pulls the whole log and counts what it missed.
#include "cloud_server.h"
#include "cloud_text.h"
#include "pg_cloud_store.h"
#include "sqlite_cloud_store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qv::cloud::intText;

// Text too long for the buffer comes out as `?`, never cut short. `std::to_chars` ignores the
// locale, so the decimal mark stays a point.
std::string fixed(double v, int decimals) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Takes the samples by value because it sorts them; the caller's order is kept. No samples give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cut rounds to the nearest rank. For 100 samples and p = 0.99 this is
    // 0.99 * 99 + 0.5 = 98.51, so index 98, the second largest value.
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int runCommand(const std::string& command) { return std::system(command.c_str()); }

// A throwaway PostgreSQL cluster on a socket in a temporary directory; run as postgres when we are root.
class LoadPgCluster {
public:
    // Returns only once the server accepts connections, and throws if either command fails. The
    // caller's directory has to be reachable by the postgres account when this runs as root.
    explicit LoadPgCluster(const std::filesystem::path& dir) : dir_(dir / "pg") {
        std::string as;
        if (geteuid() == 0) as = "runuser -u postgres -- ";
        std::filesystem::create_directories(dir_);
        // The postgres account creates the data directory, the socket and the log in here, so it
        // must own the directory.
        if (!as.empty()) runCommand("chown postgres " + dir_.string());
        std::random_device rd;
        // Between 40000 and 59999. With `listen_addresses` empty no TCP port is opened; the number
        // only becomes part of the socket's file name.
        const std::string port = intText(40000 + rd() % 20000);
        const std::string data = (dir_ / "data").string();
        if (runCommand(as + "initdb -D " + data + " -U qv --auth=trust -E UTF8 >/dev/null 2>&1") != 0)
            throw std::runtime_error("initdb failed");
        // `-w` makes pg_ctl wait until the server is up, so the first connection needs no retry
        // loop.
        if (runCommand(as + "pg_ctl -D " + data + " -o \"-k " + dir_.string() + " -c listen_addresses='' -p " + port +
                       " -c max_connections=300 -c shared_buffers=256MB\" -w -l " + (dir_ / "log").string() +
                       " start >/dev/null 2>&1") != 0)
            throw std::runtime_error("pg_ctl start failed");
        // An immediate stop skips the clean shutdown work, which would be wasted on data that is
        // deleted afterwards.
        stop_ = as + "pg_ctl -D " + data + " -m immediate stop >/dev/null 2>&1";
        // A `host` that starts with a slash makes libpq look for a Unix socket in that directory.
        conninfo_ = "host=" + dir_.string() + " port=" + port + " user=qv dbname=postgres";
    }
    // Stops the server but leaves its files; `main` removes them with the root directory at the
    // end.
    ~LoadPgCluster() { runCommand(stop_); }
    const std::string& conninfo() const { return conninfo_; }

private:
    std::filesystem::path dir_;
    std::string stop_, conninfo_;
};

// One quenvale-cloud process; its port from the line it prints once it listens.
class ServiceProcess {
public:
    // Starts the binary with its standard output on a pipe and blocks until the first line
    // arrives, so a constructed object stands for a service that already listens and has a known
    // port.
    ServiceProcess(const std::string& binary, const std::vector<std::string>& args, const std::string& logPath) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) dup2(log, STDERR_FILENO);
            close(out[0]);
            // Set after the fork, so it reaches the service and leaves this process's environment
            // alone.
            setenv("QUENVALE_TEST_MODE", "1", 1);
            std::vector<std::string> all{binary};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers refer to the strings in `all`, so that vector must be complete before
            // this loop; growing it later could move them.
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only when `execv` fails. `_exit` skips the exit handlers and the buffered
            // output copied from the parent, which `exit` would run and print a second time.
            _exit(127);
        }
        // The parent has to drop its write end; otherwise a child that died early would never
        // cause end of file, and `fgets` below would wait forever.
        close(out[1]);
        FILE* output = fdopen(out[0], "r");
        char line[512];
        if (!output || !fgets(line, sizeof line, output)) throw std::runtime_error("the service did not start");
        const std::string text = line;
        const auto colon = text.rfind(':');
        const char* digits = text.c_str() + colon + 1;
        std::from_chars(digits, text.c_str() + text.size(), port_);
        if (port_ <= 0) throw std::runtime_error("the service did not say its port");
        fclose(output);
    }
    // Waiting after the signal reaps the child and makes sure it is gone before the database or
    // the directory it uses is taken away.
    ~ServiceProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    // The peak resident set so far, in MiB.
    double peakMiB() const {
        // Needs the process to be alive, because its `/proc` entry goes with it. `VmHWM` is given
        // in kB, so 20480 becomes 20 MiB; a missing file or line gives 0.
        std::ifstream status("/proc/" + intText(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) {
                std::int64_t kib = 0;
                const std::string digits = line.substr(line.find_first_of("0123456789"));
                std::from_chars(digits.data(), digits.data() + digits.size(), kib);
                return static_cast<double>(kib) / 1024.0;
            }
        return 0;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Keep `devices` even: two devices share an account, and `devices / 2` accounts are created. With
// 5 devices the last one would ask for `load2` when only `load0` and `load1` exist.
struct LoadConfig {
    std::string store;  // "sqlite" or "postgresql"
    int instances = 1;
    int devices = 50;
};

// Times are in milliseconds. `lost` counts per device, so one event that both devices of an
// account missed adds 2.
struct LoadRow {
    LoadConfig config;
    double eventsPerSecond = 0, pushP50 = 0, pushP99 = 0, pullP50 = 0, pullP99 = 0, healthP99 = 0, peakMiB = 0;
    std::int64_t lost = 0, failures = 0;
};

// Written by one thread at a time: the sign-in, load and catch-up threads of a device follow each
// other, with a join between them. `pushed` counts acknowledged events and is also the number of
// the next event id.
struct DeviceRun {
    json session;
    int instance = 0;
    std::string tag;
    std::int64_t pushed = 0;
    std::vector<double> pushMs, pullMs;
    std::int64_t failures = 0;
    std::set<std::string> seen;
};

// Sets `status` to 0 and returns null when no answer came; an answer that is not JSON gives a
// discarded value with the real status.
json postJson(httplib::Client& client, const std::string& path, const json& body, const std::string& token, int* status) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto res = client.Post(path, headers, body.dump(), "application/json");
    *status = res ? res->status : 0;
    return res ? json::parse(res->body, nullptr, false) : json();
}

// The row name repeats after 97 events, so event 100 changes `row-3` again. The log thus holds
// many changes to few rows, while the ids stay distinct.
json loadEvent(const std::string& id, int n) {
    return {{"id", id},          {"entity", "activity"}, {"entityId", "row-" + intText(n % 97)}, {"op", "upsert"},
            {"hlc", "0001-0000-dev"}, {"entityVersion", 1},  {"keyVersion", 1}, {"enc", 0},
            {"ciphertext", "c2VhbGVkIGJ5dGVzIG9mIGFuIGV2ZW50IHBheWxvYWQ="}};
}

// Clients that send a request line and then one header line a second, never finishing.
class SlowClients {
public:
    // Keeps only sockets that connected, so there may be fewer than `count`. The headers are never
    // ended by an empty line, which leaves the service waiting for the rest of each request.
    SlowClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) fds_.push_back(fd);
            else if (fd >= 0) close(fd);
        }
        sendAll("POST /v1/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        thread_ = std::thread([this] {
            for (int line = 0; !done_; ++line) {
                sendAll("X-Slow-" + intText(line) + ": 1\r\n");
                // The one-second pause is cut into ten naps, so the destructor waits about 100 ms
                // for the thread and not a full second.
                for (int i = 0; i < 10 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SlowClients() {
        done_ = true;
        // Join before closing: the thread could otherwise send to a descriptor number that has
        // been closed and given to another connection.
        thread_.join();
        for (int fd : fds_) close(fd);
    }

private:
    void sendAll(const std::string& text) {
        // `MSG_NOSIGNAL` turns a connection the service has closed into an error result; without
        // it SIGPIPE would end the whole load run. The result is ignored, so a dropped client
        // stays in the list and is not replaced.
        for (int fd : fds_) [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    std::vector<int> fds_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// GET /v1/health every 20 ms on a kept-alive connection of its own.
class HealthProbe {
public:
    explicit HealthProbe(int port) {
        thread_ = std::thread([this, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_tcp_nodelay(true);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            while (!done_) {
                const auto t0 = Clock::now();
                auto res = client.Get("/v1/health");
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                {
                    std::lock_guard lock(mutex_);
                    // A failed probe is recorded as 30 seconds, the same as the read timeout, so
                    // failures raise the percentile and do not vanish from it.
                    ms_.push_back(res && res->status == 200 ? ms : 30'000.0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Call it exactly once: a second join throws, and destroying the object while its thread can
    // still be joined terminates the process. The wait covers the request in flight and the 20 ms
    // pause, after which nothing else writes the samples.
    std::vector<double> stop() {
        done_ = true;
        thread_.join();
        return ms_;
    }

private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<double> ms_;
    std::thread thread_;
};

constexpr int kBatch = 20;
// Well above what an account adds per round (two devices with 20 events each make 40), so that
// pulls can keep up with the growing log.
constexpr int kPullLimit = 500;

// Measures one configuration in fixed phases: create the accounts, start the services, sign in,
// load for `seconds`, stop, let every device read the whole log, then compare. Each phase joins
// its threads before the next begins, so the shared vectors need no lock.
LoadRow runOne(const std::string& binary, const LoadConfig& config, double seconds, const std::filesystem::path& dir,
               int slowCount) {
    LoadRow row{config};
    const int accounts = config.devices / 2;
    // Declared before `services`, so that on any way out the service processes end first and the
    // database they use stops after them.
    std::unique_ptr<LoadPgCluster> pg;
    std::string store;
    if (config.store == "postgresql") {
        pg = std::make_unique<LoadPgCluster>(dir);
        store = pg->conninfo();
    } else {
        store = (dir / "cloud.sqlite").string();
    }
    {
        // Accounts are written straight into the store by a server object that is never started.
        // The block ends before the services are launched, so this process has let go of the store
        // by the time they open it.
        std::shared_ptr<qv::cloud::CloudStore> direct;
        if (pg) direct = std::make_shared<qv::cloud::PgCloudStore>(store, 1);
        else direct = std::make_shared<qv::cloud::SqliteCloudStore>(store);
        qv::cloud::CloudOptions options;
        options.testPasswordCost = true;
        qv::cloud::CloudServer provisioning(direct, options);
        for (int a = 0; a < accounts; ++a) provisioning.addAccount("load" + intText(a), "load password " + intText(a));
    }
    std::vector<std::unique_ptr<ServiceProcess>> services;
    for (int i = 0; i < config.instances; ++i)
        services.push_back(std::make_unique<ServiceProcess>(
            binary,
            std::vector<std::string>{"serve", "--store", store, "--host", "127.0.0.1", "--port", "0", "--threads", "32",
                                     "--idle-seconds", "60", "--max-connections-per-address", "100000",
                                     "--test-password-cost"},
            (dir / ("service-" + intText(i) + ".log")).string()));

    // Sized once and never grown: the threads below hold references to its elements.
    std::vector<DeviceRun> devices(static_cast<std::size_t>(config.devices));
    // Counted here and checked after the join, since an exception that leaves a thread's function
    // would terminate the process.
    std::atomic<std::int64_t> signInFailures{0};
    {
        std::vector<std::thread> threads;
        for (int d = 0; d < config.devices; ++d)
            threads.emplace_back([&, d] {
                DeviceRun& dev = devices[static_cast<std::size_t>(d)];
                // Devices go round the instances while accounts go by pairs. With two instances,
                // devices 0 and 1 share `load0` but talk to different processes, so each account's
                // log is written and read through both.
                dev.instance = d % config.instances;
                dev.tag = "d" + intText(d);
                httplib::Client client("127.0.0.1", services[static_cast<std::size_t>(dev.instance)]->port());
                client.set_tcp_nodelay(true);
                client.set_read_timeout(60, 0);
                const int a = d / 2;
                int status = 0;
                dev.session = postJson(client, "/v1/auth/account",
                                       {{"account", "load" + intText(a)},
                                        {"password", "load password " + intText(a)},
                                        {"device", {{"nonce", dev.tag}, {"platform", "linux"}, {"name", dev.tag}}}},
                                       "", &status);
                if (status != 200) ++signInFailures;
            });
        for (auto& t : threads) t.join();
    }
    if (signInFailures > 0) throw std::runtime_error("sign-ins failed: " + intText(signInFailures.load()));

    // Both the slow clients and the probe use the first instance, so the health figure comes from
    // the process that carries the trickle. The slow clients connect first, so no sample is taken
    // without them.
    std::unique_ptr<SlowClients> slow = std::make_unique<SlowClients>(services[0]->port(), slowCount);
    HealthProbe probe(services[0]->port());
    std::atomic<bool> stop{false};
    const auto started = Clock::now();
    {
        std::vector<std::thread> threads;
        for (auto& dev : devices)
            threads.emplace_back([&dev, &services, &stop] {
                httplib::Client client("127.0.0.1", services[static_cast<std::size_t>(dev.instance)]->port());
                client.set_tcp_nodelay(true);
                client.set_keep_alive(true);
                client.set_read_timeout(60, 0);
                // Every client here sends without Nagle's delay, as the desktop's (libcurl) does: a request written
                // as headers and then a body would otherwise wait for the service's delayed acknowledgement, 40 ms
                // a push.
                const std::string token = dev.session["accessToken"];
                const httplib::Headers auth{{"Authorization", "Bearer " + token}};
                std::int64_t cursor = 0;
                // Checked once per round, so a device finishes its push and pull after the stop;
                // the elapsed time is therefore taken after the join.
                while (!stop) {
                    json events = json::array();
                    // Numbers continue from the last acknowledged event: at `pushed` = 40, device
                    // `d3` sends `d3-40` to `d3-59`. A failed batch is sent again under the same
                    // ids, which keeps acknowledged ids gapless from 0, as the loss count below
                    // expects.
                    for (int i = 0; i < kBatch; ++i)
                        events.push_back(loadEvent(dev.tag + "-" + intText(dev.pushed + i), static_cast<int>(dev.pushed) + i));
                    const json body{{"workspaceId", dev.session["workspace"]["id"]},
                                    {"deviceId", dev.session["device"]["id"]},
                                    {"events", events}};
                    auto t0 = Clock::now();
                    auto res = client.Post("/v1/sync/push", auth, body.dump(), "application/json");
                    // Stored before the status is looked at, so failed requests count in the
                    // percentiles too.
                    dev.pushMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (res && res->status == 200) dev.pushed += kBatch;
                    else ++dev.failures;
                    t0 = Clock::now();
                    res = client.Get("/v1/sync/pull?cursor=" + intText(cursor) + "&limit=" + intText(kPullLimit), auth);
                    dev.pullMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (!res || res->status != 200) {
                        ++dev.failures;
                        // The cursor is unchanged here, so the next round asks for the same page
                        // again.
                        continue;
                    }
                    // Only the cursor: parsing whole pages here would take the CPU the service is measured on;
                    // the final pass below reads every event.
                    const auto at = res->body.find("\"cursor\":");
                    if (at == std::string::npos) {
                        ++dev.failures;
                        continue;
                    }
                    // 9 is the length of `"cursor":` with its quotes and colon. The digits must
                    // follow at once, as they do in JSON written without spaces; parsing ends at
                    // the next comma or brace.
                    const char* digits = res->body.data() + at + 9;
                    std::from_chars(digits, res->body.data() + res->body.size(), cursor);
                }
            });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (auto& t : threads) t.join();
    }
    // Includes the last rounds that ran past `seconds`, because their events are counted in
    // `pushed` as well.
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // The probe ends before the slow clients do, so its last samples are still taken under the
    // trickle. Releasing them next keeps them out of the catch-up.
    const std::vector<double> health = probe.stop();
    slow.reset();

    // Every device catches up with the whole log of its workspace: both devices' events, none missing.
    {
        std::vector<std::thread> threads;
        for (auto& dev : devices)
            threads.emplace_back([&dev, &services] {
                httplib::Client client("127.0.0.1", services[static_cast<std::size_t>(dev.instance)]->port());
                client.set_tcp_nodelay(true);
                client.set_read_timeout(60, 0);
                const httplib::Headers auth{{"Authorization", "Bearer " + dev.session["accessToken"].get<std::string>()}};
                dev.seen.clear();
                // Starts from 0 and not from the load phase's cursor, because that phase never
                // looked at the event ids. All pushes have ended by now, so the log no longer
                // grows under the reader.
                std::int64_t cursor = 0;
                for (bool more = true; more;) {
                    auto res = client.Get("/v1/sync/pull?cursor=" + intText(cursor) + "&limit=1000", auth);
                    if (!res || res->status != 200) {
                        ++dev.failures;
                        // Giving up here leaves the unread events out of `seen`, so one failed
                        // pull shows both as a failure and as lost events.
                        break;
                    }
                    const json page = json::parse(res->body, nullptr, false);
                    for (const auto& e : page["events"]) dev.seen.insert(e["id"].get<std::string>());
                    cursor = page["cursor"];
                    more = page["hasMore"] == true;
                }
            });
        for (auto& t : threads) t.join();
    }
    std::int64_t pushedTotal = 0;
    std::vector<double> pushMs, pullMs;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const DeviceRun& dev = devices[d];
        pushedTotal += dev.pushed;
        pushMs.insert(pushMs.end(), dev.pushMs.begin(), dev.pushMs.end());
        pullMs.insert(pullMs.end(), dev.pullMs.begin(), dev.pullMs.end());
        row.failures += dev.failures;
        // The account's devices are d and its peer (d ^ 1).
        const std::size_t base = d & ~std::size_t{1};
        for (std::size_t peer = base; peer < std::min(base + 2, devices.size()); ++peer)
            for (std::int64_t n = 0; n < devices[peer].pushed; ++n)
                if (!dev.seen.count(devices[peer].tag + "-" + intText(n))) ++row.lost;
    }
    row.eventsPerSecond = static_cast<double>(pushedTotal) / elapsed;
    row.pushP50 = percentile(pushMs, 0.50);
    row.pushP99 = percentile(pushMs, 0.99);
    row.pullP50 = percentile(pullMs, 0.50);
    row.pullP99 = percentile(pullMs, 0.99);
    row.healthP99 = percentile(health, 0.99);
    // The largest single process, not the sum. It has to be read before `services` is destroyed,
    // while the processes still run.
    for (const auto& s : services) row.peakMiB = std::max(row.peakMiB, s->peakMiB());
    return row;
}

// Connected devices that only wait (a pull every 5 s each) and slow clients: what GET /v1/health costs then.
double connectedHealthP99(const std::string& binary, int connected, int slowCount, const std::filesystem::path& dir) {
    const std::string store = (dir / "connected.sqlite").string();
    {
        qv::cloud::CloudOptions options;
        options.testPasswordCost = true;
        qv::cloud::CloudServer provisioning(std::make_shared<qv::cloud::SqliteCloudStore>(store), options);
        provisioning.addAccount("idle", "idle password");
    }
    ServiceProcess service(binary,
                           {"serve", "--store", store, "--host", "127.0.0.1", "--port", "0", "--threads", "32",
                            "--idle-seconds", "60", "--max-connections-per-address", "100000", "--test-password-cost"},
                           (dir / "connected.log").string());
    httplib::Client signIn("127.0.0.1", service.port());
    int status = 0;
    const json session = postJson(signIn, "/v1/auth/account",
                                  {{"account", "idle"}, {"password", "idle password"},
                                   {"device", {{"nonce", "idle"}, {"platform", "linux"}, {"name", "idle"}}}},
                                  "", &status);
    if (status != 200) throw std::runtime_error("sign-in failed");
    const httplib::Headers auth{{"Authorization", "Bearer " + session["accessToken"].get<std::string>()}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    constexpr int kPerThread = 50;
    // 1000 connections make 20 threads of 50. A count that does not divide evenly leaves the last
    // thread with the rest: 1020 gives a 21st thread with 20 clients.
    for (int t = 0; t * kPerThread < connected; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<httplib::Client>> clients;
            for (int i = 0; i < kPerThread && t * kPerThread + i < connected; ++i) {
                clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", service.port()));
                clients.back()->set_keep_alive(true);
                clients.back()->set_tcp_nodelay(true);
                // A first pull opens the connection, so that all of them are set up early and not
                // spread over the first round.
                clients.back()->Get("/v1/sync/pull?cursor=0", auth);
            }
            while (!stop) {
                for (auto& c : clients) {
                    if (stop) break;
                    c->Get("/v1/sync/pull?cursor=0", auth);
                    // 5000 / 50 is 100 ms between two clients, so a full thread comes back to each
                    // client after about 5 s plus the time of the requests. `stop` is read before
                    // each pull, which keeps the final join short.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5000 / kPerThread));
                }
            }
        });
    // Gives the threads time to open their connections before the slow clients and the probe join
    // in.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    SlowClients slow(service.port(), slowCount);
    HealthProbe probe(service.port());
    // At one probe every 20 ms this yields at most about 400 samples; the percentile then picks
    // index 395, the fifth largest.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // Taken while the waiting and slow clients are still connected; only then are the threads told
    // to stop.
    const auto health = probe.stop();
    stop = true;
    for (auto& t : threads) t.join();
    return percentile(health, 0.99);
}

}  // namespace

// Exits with 2 for bad arguments, 1 when a run failed or lost events, and 0 otherwise. The
// measured speeds do not affect the result.
int main(int argc, char** argv) {
    std::string binary;
    double seconds = 10;
    // Device counts are even because accounts hold two each. Two instances appear only with
    // PostgreSQL.
    std::vector<LoadConfig> configs{{"sqlite", 1, 50},     {"sqlite", 1, 500},     {"postgresql", 1, 50},
                                    {"postgresql", 1, 500}, {"postgresql", 2, 50}, {"postgresql", 2, 500}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cloud" && i + 1 < argc) binary = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) {
            const std::string text = argv[++i];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // The number must use up the whole text, so `10s` is refused and not read as 10.
            if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0 || seconds > 3600) {
                std::fprintf(stderr, "quenvale-cloud-load: --seconds takes a number of seconds up to 3600\n");
                return 2;
            }
        }
        else {
            std::fprintf(stderr, "usage: quenvale-cloud-load --cloud PATH-OF-quenvale-cloud [--seconds N]\n");
            return 2;
        }
    }
    if (binary.empty()) {
        std::fprintf(stderr, "usage: quenvale-cloud-load --cloud PATH-OF-quenvale-cloud [--seconds N]\n");
        return 2;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // The 500 device or 1000 waiting connections plus 200 slow ones can exceed the usual soft
        // limit on open files. The services inherit the raised limit because they are forked
        // later.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::random_device rd;
    const auto root = std::filesystem::temp_directory_path() / ("qv-cloud-load-" + intText(rd()));
    std::filesystem::create_directories(root);
    // As root, the database runs under the postgres account, which must be able to pass through
    // this directory and the run's own one whatever the umask is.
    if (geteuid() == 0) runCommand("chmod 755 " + root.string());
    int failed = 0;
    std::printf("| store | instances | devices | events/s | push p50 / p99 ms | pull p50 / p99 ms | "
                "health p99 ms (200 slow) | peak RSS MiB | events lost | failed requests |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int run = 0;
    for (const auto& config : configs) {
        // A new directory per run keeps accounts and events of an earlier run out of the next
        // one's store.
        const auto dir = root / ("run-" + intText(run++));
        std::filesystem::create_directories(dir);
        if (geteuid() == 0) runCommand("chmod 755 " + dir.string());
        try {
            const LoadRow r = runOne(binary, config, seconds, dir, 200);
            std::printf("| %s | %d | %d | %s | %s / %s | %s / %s | %s | %s | %lld | %lld |\n", config.store.c_str(),
                        config.instances, config.devices, fixed(r.eventsPerSecond, 0).c_str(),
                        fixed(r.pushP50, 1).c_str(), fixed(r.pushP99, 1).c_str(), fixed(r.pullP50, 1).c_str(),
                        fixed(r.pullP99, 1).c_str(), fixed(r.healthP99, 1).c_str(), fixed(r.peakMiB, 0).c_str(),
                        static_cast<long long>(r.lost), static_cast<long long>(r.failures));
            // Lost events fail the whole tool, while failed requests are only shown in the row.
            if (r.lost != 0) ++failed;
        } catch (const std::exception& e) {
            std::printf("| %s | %d | %d | failed: %s |\n", config.store.c_str(), config.instances, config.devices,
                        e.what());
            // A run that throws becomes a row of its own and the remaining configurations still go
            // ahead.
            ++failed;
        }
        std::fflush(stdout);
    }
    try {
        const auto dir = root / "connected";
        std::filesystem::create_directories(dir);
        const double p99 = connectedHealthP99(binary, 1000, 200, dir);
        std::printf("\n1000 connected devices (a pull every 5 s each) and 200 slow clients, SQLite: "
                    "GET /v1/health p99 %s ms\n",
                    fixed(p99, 1).c_str());
    } catch (const std::exception& e) {
        std::printf("\nconnected devices: failed: %s\n", e.what());
        ++failed;
    }
    std::error_code ec;
    // The services and clusters were stopped when their functions returned, so nothing uses these
    // files any more. A removal that fails is ignored and does not change the exit code.
    std::filesystem::remove_all(root, ec);
    return failed == 0 ? 0 : 1;
}
