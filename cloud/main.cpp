// quenvale-cloud: the cloud service of Quenvale's sync, on one SQLite file or a PostgreSQL database.
#include "cloud_server.h"
#include "cloud_store.h"
#include "pg_cloud_store.h"
#include "sqlite_cloud_store.h"

#include <csignal>
#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage = R"(usage:
  quenvale-cloud [serve] [--store FILE] [--host ADDRESS] [--port N] [--public-url URL]
                 [--retention-days N] [--threads N] [--io-threads N] [--pool N] [--objects DIR]
                 [--idle-seconds N] [--max-connections N] [--max-connections-per-address N] [--log-requests]
                 [--mail-root DIR] [--mail-domain DOMAIN]
  quenvale-cloud add-account [--store FILE] [--email ADDRESS] NAME   (reads the password from standard input)

  --store FILE        the SQLite store (default quenvale-cloud.sqlite), or a PostgreSQL connection string
  --pool N            connections to PostgreSQL (default: one per worker thread)
  --objects DIR       where snapshot objects of a PostgreSQL store are kept, shared by all instances
                      (default quenvale-cloud-objects; a SQLite store keeps them in FILE-objects)
  --host ADDRESS      the address to listen on (default 127.0.0.1)
  --port N            the port (default 8787; 0 picks a free one)
  --public-url URL    the base of presigned snapshot addresses (default: the bound address; set it whenever
                      clients reach the service by another name, e.g. behind a proxy)
  --retention-days N  how long events covered by a snapshot are kept (default 30)
  --threads N         workers that answer requests (default 32); connections never hold one
  --io-threads N      event loops that read and write connections (default 4)
  --idle-seconds N    a connection that sends nothing this long is closed (default 5)
  --max-connections N, --max-connections-per-address N   further connections are closed at once
                      (default 20000 and 256)
  --mail-root DIR     where the host's mail server delivers: one Maildir per mailbox, named by the local
                      part of its address (default: no mailboxes)
  --mail-domain NAME  the domain of the forwarding addresses (default mail.localhost)
  --google-client-id ID --google-keys FILE   accept Google identity tokens for this client id, signed by a
                                             key of this JWKS file
  --apple-client-id ID --apple-keys FILE     the same for Apple identity tokens
)";

// Returns 2 so that "return usage();" ends main with a status distinct from the 1 of runtime
// failures. The text goes to standard error, apart from the normal output.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Accepts a decimal number only when it fills the whole text and lies within min and max, both
// included. "80x" fails because *end is 'x', and "" because end equals text. On failure out keeps
// its old value, so a default survives.
bool parseNumber(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (errno || !end || *end || end == text || n < min || n > max) return false;
    out = n;
    return true;
}

// Every connection is a descriptor: the soft limit (often 1024) would cap the connected devices far below what
// the event loops can carry.
void raiseOpenFileLimit() {
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the old limit stays and the service still starts.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string command = "serve";
    // The command counts only as the first argument. In "--port 80 serve" the last word becomes
    // positional, which the serving path refuses with the usage text.
    if (!args.empty() && (args[0] == "serve" || args[0] == "add-account")) {
        command = args[0];
        args.erase(args.begin());
    }
    std::string store = "quenvale-cloud.sqlite", host = "127.0.0.1", email;
    std::string objects = "quenvale-cloud-objects";
    // Zero stands for "not given", as --pool itself accepts only 1 to 1024.
    int pool = 0;
    long long port = 8787;
    qv::cloud::CloudOptions options;
    std::vector<qv::cloud::CloudFault> faults;
    std::vector<std::string> positional;
    // Only the exact value "1" turns this on. Otherwise the two --test options fail their
    // conditions below and end in the branch for unknown options.
    const bool testMode = [] {
        const char* v = std::getenv("QUENVALE_TEST_MODE");
        return v && std::strcmp(v, "1") == 0;
    }();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The reference stays on the option's own text while next() moves i on to its value; args
        // must not be resized inside the loop.
        const std::string& a = args[i];
        // Consumes the following argument as the option's value, or gives null when the option is
        // last. A leading dash is not looked at here: "--port -1" hands "-1" to parseNumber, which
        // refuses it by range.
        auto next = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
        long long n = 0;
        if (a == "--store") {
            auto v = next();
            if (!v) return usage();
            store = v;
        } else if (a == "--host") {
            auto v = next();
            if (!v) return usage();
            host = v;
        } else if (a == "--port") {
            auto v = next();
            if (!v || !parseNumber(v, 0, 65535, port)) return usage();
        } else if (a == "--public-url") {
            auto v = next();
            if (!v) return usage();
            // Trailing slashes are stripped, so "base//" becomes "base". The loop tests for empty
            // first because back() on an empty string is undefined.
            options.publicUrl = v;
            while (!options.publicUrl.empty() && options.publicUrl.back() == '/') options.publicUrl.pop_back();
        } else if (a == "--mail-root" || a == "--mail-domain") {
            auto v = next();
            // An empty value is treated like a missing one, so an empty shell variable cannot
            // silently set these options.
            if (!v || !*v) return usage();
            (a == "--mail-root" ? options.mailRoot : options.mailDomain) = v;
        } else if (a == "--retention-days") {
            auto v = next();
            if (!v || !parseNumber(v, 0, 36500, n)) return usage();
            // n is a long long, so the product is formed in 64 bits: the maximum of 36500 days is
            // 3,153,600,000 seconds, more than a 32-bit int holds.
            options.retentionSeconds = n * 24 * 3600;
        } else if (a == "--pool") {
            auto v = next();
            if (!v || !parseNumber(v, 1, 1024, n)) return usage();
            pool = static_cast<int>(n);
        } else if (a == "--objects") {
            auto v = next();
            if (!v || !*v) return usage();
            objects = v;
        } else if (a == "--threads") {
            auto v = next();
            if (!v || !parseNumber(v, 1, 1024, n)) return usage();
            options.threads = static_cast<int>(n);
        } else if (a == "--io-threads" || a == "--idle-seconds") {
            auto v = next();
            if (!v || !parseNumber(v, 1, 4096, n)) return usage();
            (a == "--io-threads" ? options.ioThreads : options.keepAliveSeconds) = static_cast<int>(n);
        } else if (a == "--max-connections" || a == "--max-connections-per-address") {
            auto v = next();
            if (!v || !parseNumber(v, 1, 1'000'000, n)) return usage();
            (a == "--max-connections" ? options.maxConnections : options.maxConnectionsPerAddress) =
                static_cast<unsigned>(n);
        } else if (a == "--email") {
            auto v = next();
            if (!v) return usage();
            email = v;
        } else if (a == "--google-client-id" || a == "--apple-client-id" || a == "--google-keys" ||
                   a == "--apple-keys") {
            auto v = next();
            if (!v) return usage();
            const bool google = a.rfind("--google", 0) == 0;
            auto& provider = google ? options.google : options.apple;
            // The client id and the keys file arrive as separate options in either order. The
            // first one creates the provider and sets its issuers; creating it again for the
            // second would wipe the field already stored.
            if (!provider) {
                provider.emplace();
                provider->issuers = google ? std::vector<std::string>{"https://accounts.google.com", "accounts.google.com"}
                                           : std::vector<std::string>{"https://appleid.apple.com"};
            }
            if (a.find("client-id") != std::string::npos) {
                provider->clientId = v;
            } else {
                std::ifstream file(v);
                std::stringstream text;
                text << file.rdbuf();
                // A file that could not be opened has left the stream failed since its
                // constructor, so one test after the read is enough. This returns 1 and not the
                // usage text, since the command line itself was well formed.
                if (!file) {
                    std::cerr << "quenvale-cloud: cannot read " << v << "\n";
                    return 1;
                }
                provider->jwks = text.str();
            }
        } else if (a == "--log-requests") {
            options.logRequests = true;
        } else if (a == "--test-fault" && testMode) {
            // Fault injection for the tests that start this program; refused outside them.
            auto v = next();
            // A missing value and one that parseCloudFault rejects both end up empty, so one test
            // covers them.
            auto fault = v ? qv::cloud::parseCloudFault(v) : std::nullopt;
            if (!fault) return usage();
            faults.push_back(*fault);
        } else if (a == "--test-password-cost" && testMode) {
            options.testPasswordCost = true;
        } else if (!a.empty() && a[0] == '-') {
            // Must come after the known options and before the positional branch, so a mistyped
            // option is refused and not taken for an account name.
            return usage();
        } else {
            positional.push_back(a);
        }
    }

    try {
        std::shared_ptr<qv::cloud::CloudStore> stored;
        if (qv::cloud::PgCloudStore::isConnectionString(store)) {
            // Settled only after all arguments are read, so --threads sizes the default pool
            // wherever it stands on the command line.
            stored = std::make_shared<qv::cloud::PgCloudStore>(store, pool > 0 ? pool : options.threads, objects);
        } else {
            stored = std::make_shared<qv::cloud::SqliteCloudStore>(store);
        }
        if (command == "add-account") {
            if (positional.size() != 1) return usage();
            std::string password;
            // Reading from standard input keeps the password out of the process's argument list,
            // which other local users can often see.
            std::getline(std::cin, password);
            // getline removes only the line feed, so input with CRLF line ends would otherwise
            // leave a carriage return in the password.
            if (!password.empty() && password.back() == '\r') password.pop_back();
            // Here the server object is built but never started; it only serves to create the
            // account, with the same store and options as a serving run.
            qv::cloud::CloudServer server(stored, options);
            const auto user = server.addAccount(positional[0], password,
                                                email.empty() ? std::nullopt : std::optional<std::string>(email));
            std::cout << "account " << user.account << " created (" << user.id << ")\n";
            return 0;
        }
        if (!positional.empty()) return usage();

        // Signals are taken by one thread that stops the server; every other thread has them blocked.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Has to happen before the server starts threads, because a new thread inherits the mask
        // of its creator. A thread with SIGTERM unblocked could receive it and end the process by
        // the default action.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        raiseOpenFileLimit();
        qv::cloud::CloudServer server(stored, options);
        // Faults go in before start, so they are in place when the first request arrives.
        for (auto& f : faults) server.injectFault(std::move(f));
        const int bound = server.start(host, static_cast<int>(port));
        // Prints the port that start returned, which matters with --port 0. std::endl flushes, so
        // a program reading this through a pipe gets the line at once.
        std::cout << "quenvale-cloud listening on http://" << host << ":" << bound << std::endl;
        // sigwait takes the blocked signal in ordinary thread context, so stop() is free of the
        // limits on signal handlers, such as not taking locks. The signal set is copied into the
        // thread, while the server is held by reference.
        std::thread([&server, signals] {
            int received = 0;
            sigwait(&signals, &received);
            server.stop();
        }).detach();
        // The server lives in this scope and the signal thread refers to it, so main has to stay
        // here while it runs.
        server.wait();
        return 0;
    } catch (const std::exception& e) {
        // Failures to open the store, create the account or start listening arrive here as
        // exceptions and end the program with 1.
        std::cerr << "quenvale-cloud: " << e.what() << "\n";
        return 1;
    }
}
