#pragma once

#include "identity_token.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::cloud {

class CloudStore;
struct UserRecord;

struct CloudOptions {
    // Base of the presigned object addresses; empty: the address the service is bound to (never a client's Host).
    std::string publicUrl;
    std::int64_t accessTokenSeconds = 900;
    std::int64_t refreshTokenSeconds = 60LL * 24 * 3600;
    std::int64_t pairingSeconds = 600;
    std::int64_t presignSeconds = 900;
    // Events covered by a snapshot are dropped once they are this old; older cursors then need the snapshot.
    std::int64_t retentionSeconds = 30LL * 24 * 3600;
    int maxPullLimit = 1000;
    std::int64_t maxPullBytes = 4 << 20;  // a pull page ends before it would pass this; a larger event goes alone
    std::int64_t sweepSeconds = 60;       // how often expired tokens, sign-in counts and pairings are dropped
    int maxPushEvents = 1000;
    std::size_t maxJsonBytes = 16u << 20;
    int maxJsonDepth = 64;  // arrays and objects within each other in a request body
    std::int64_t maxSnapshotBytes = 52'428'800;
    int maxLoginFailures = 5;  // per account within loginLockSeconds, then 429 with Retry-After
    std::int64_t loginLockSeconds = 900;
    int threads = 32;  // workers that answer complete requests; connections never hold one
    int ioThreads = 4;  // event loops that read and write the connections
    // Requests one connection may carry, and how long a connection that sends nothing is kept.
    int keepAliveMaxCount = 1000;
    int keepAliveSeconds = 5;
    unsigned maxConnections = 20000;
    unsigned maxConnectionsPerAddress = 256;  // further ones from that address are closed at once
    std::size_t maxHeaderBytes = 32u << 10;  // request line and headers together
    std::size_t maxHeaderCount = 64;
    std::int64_t unavailableRetrySeconds = 5;  // Retry-After of the 503 while the store cannot be reached
    bool logRequests = false;  // method, path and status to stderr; never bodies or queries
    bool testPasswordCost = false;  // tests only: the cheapest Argon2id parameters
    // Identity tokens of these providers are accepted when their keys are set; otherwise refused.
    std::optional<IdentityProviderKeys> google;
    std::optional<IdentityProviderKeys> apple;
    std::function<std::int64_t()> nowMs;  // Unix milliseconds; empty: the system clock
    // Where the host's mail server delivers: one Maildir per mailbox under it. Empty: no mailboxes.
    std::string mailRoot;
    std::string mailDomain = "mail.localhost";  // the forwarding addresses are "<local>@<mailDomain>"
};

// A test-only failure: requests whose method matches (empty: any) and whose path starts with `path` wait
// `delayMs`, then, when `status` is set, are answered with it, the error body and Retry-After.
struct CloudFault {
    std::string method;
    std::string path;
    int status = 0;
    std::string code;
    std::string message = "Injected failure.";
    std::optional<std::string> retryAfter;  // the header's text as given
    int delayMs = 0;
    int times = -1;  // how many requests it hits; -1: all
};

// Parses "METHOD PATH STATUS CODE [retry=TEXT] [delay=MS] [times=N]" ("-" for any method, status 0 for a
// delay alone); none when malformed.
std::optional<CloudFault> parseCloudFault(const std::string& text);

// The cloud service: sync, snapshots, pairing, sign-in and devices over one store, on 127.0.0.1 or any host.
class CloudServer {
public:
    CloudServer(std::shared_ptr<CloudStore> store, CloudOptions options = {});
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    // Binds (port 0: one of the system's choosing) and serves on a thread of its own; returns the port.
    // Throws when the address cannot be bound.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();
    // Blocks until stop() (from a signal handler's thread or another one).
    void wait();
    std::string baseUrl() const;

    void injectFault(CloudFault fault);
    void clearFaults();

    // Provisioning: a new account with its workspace. Throws std::invalid_argument when the name is taken
    // or the password is shorter than 8 characters.
    UserRecord addAccount(const std::string& account, const std::string& password,
                          std::optional<std::string> email = std::nullopt);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::cloud
