#pragma once

#include "core/network/http_transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv {

class CancelToken;
class HttpClient;

// An upload stopped by its cancel token; never retried.
class SnapshotTransferCancelled : public std::runtime_error {
public:
    SnapshotTransferCancelled() : std::runtime_error("The snapshot transfer was cancelled.") {}
};

// Moves snapshot files to and from presigned addresses on a connection of its own: no base address, no
// token, no interceptors (the addresses carry their own authorisation). libcurl has no per-direction time-out,
// so the transport's progress watchdog ends a transfer that has been silent for longer than the send or
// receive limit. Each transfer is tried at most three times; calls block.
class DioSnapshotTransfer {
public:
    static constexpr std::size_t kMaxBytes = 52'428'800;
    static constexpr int kAttempts = 3;
    static HttpTimeouts defaultTimeouts();  // 15 s connect, 90 s of silence either way

    using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;

    explicit DioSnapshotTransfer(HttpTimeouts timeouts = defaultTimeouts(),
                                 std::chrono::milliseconds retryStep = std::chrono::milliseconds(300),
                                 std::shared_ptr<HttpTransport> transport = {});
    ~DioSnapshotTransfer();

    // PUTs the bytes; "content-type" is "application/octet-stream" unless `headers` names one. Refuses more
    // than kMaxBytes before any request.
    void upload(const std::string& url, const std::string& bytes, std::shared_ptr<CancelToken> cancel,
                const std::map<std::string, std::string>& headers, Progress progress = {});
    // The object's bytes; a body above kMaxBytes is refused, since no valid snapshot is that large.
    std::string download(const std::string& url);

private:
    std::unique_ptr<HttpClient> client_;
    std::chrono::milliseconds retryStep_;
};

}  // namespace qv
