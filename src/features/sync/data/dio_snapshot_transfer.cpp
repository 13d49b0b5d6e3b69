/*
 * Uploads a string of bytes to a full address with PUT and fetches one back with GET, blocking the
 * caller until the transfer ends. Both methods build one request and hand it to the shared retry
 * loop, which calls the HTTP client again with that same request after a failure worth retrying.
 * Callers see either a result, SnapshotTransferCancelled or SyncSnapshotException; the HTTP error
 * itself does not leave the loop.
 */
#include "features/sync/data/dio_snapshot_transfer.h"

#include "core/network/cancel_token.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "features/sync/domain/sync_snapshot_types.h"

#include <thread>

namespace qv {

namespace {

// Runs one transfer under the retry rules: a cancel or a failure that is not an HTTP one passes at once; a
// 4xx answer or the last attempt's failure becomes "<label> failed: <message>"; otherwise it waits a growing
// step and tries again.
template <class Fn>
auto withSnapshotRetries(const char* label, std::chrono::milliseconds step, const CancelToken* cancel, Fn attempt) {
    // With the default 300 ms step, the waits after the first and second failures are 300 ms and
    // 600 ms; the third failure throws without waiting.
    for (int n = 1;; ++n) {
        try {
            return attempt();
        } catch (const HttpError& e) {
            // The token is asked as well as the error, so a failure that arrives after a cancel is
            // reported as the cancel.
            if (e.kind() == HttpErrorKind::cancel || (cancel && cancel->isCancelled()))
                throw SnapshotTransferCancelled();
            const auto status = e.statusCode();
            const bool clientError = status && *status >= 400 && *status <= 499;
            if (clientError || n >= DioSnapshotTransfer::kAttempts)
                throw SyncSnapshotException(std::string(label) + " failed: " + e.message().value_or("null"));
        }
        const auto wait = step * n;
        // A true result from waitFor ends the loop as cancelled. Without a token the comma
        // expression sleeps and yields false, so the loop goes on.
        if (cancel ? cancel->waitFor(wait) : (std::this_thread::sleep_for(wait), false))
            throw SnapshotTransferCancelled();
    }
}

}  // namespace

HttpTimeouts DioSnapshotTransfer::defaultTimeouts() {
    using std::chrono::milliseconds;
    return HttpTimeouts{milliseconds(15'000), milliseconds(90'000), milliseconds(90'000), milliseconds(0)};
}

DioSnapshotTransfer::DioSnapshotTransfer(HttpTimeouts timeouts, std::chrono::milliseconds retryStep,
                                         std::shared_ptr<HttpTransport> transport)
    : retryStep_(retryStep) {
    HttpClientOptions options;
    options.timeouts = timeouts;
    options.defaultHeaders = {};
    // The cap given to the default transport is what bounds a download, since download() checks no
    // size itself.
    if (!transport) transport = std::make_shared<CurlHttpTransport>(kMaxBytes);
    client_ = std::make_unique<HttpClient>(std::move(options), std::move(transport));
}

// Defined here because the header only declares HttpClient, and unique_ptr needs the complete type
// to delete it.
DioSnapshotTransfer::~DioSnapshotTransfer() = default;

void DioSnapshotTransfer::upload(const std::string& url, const std::string& bytes, std::shared_ptr<CancelToken> cancel,
                                 const std::map<std::string, std::string>& headers, Progress progress) {
    if (bytes.size() > kMaxBytes) throw SyncSnapshotException(SyncSnapshotException::kTooLarge);
    HttpRequest request;
    request.method = "PUT";
    request.path = url;
    request.headers["content-type"] = "application/octet-stream";
    // Written after the default, so a caller's content type replaces it.
    for (const auto& [name, value] : headers) request.headers[name] = value;
    request.body = bytes;
    request.responseType = ResponseType::plain;
    request.cancelToken = cancel;
    request.onSendProgress = std::move(progress);
    // The request is passed without a move, which leaves its body and headers intact for the next
    // attempt.
    withSnapshotRetries("Snapshot upload", retryStep_, cancel.get(), [&] { return client_->fetch(request).statusCode; });
}

std::string DioSnapshotTransfer::download(const std::string& url) {
    HttpRequest request;
    request.method = "GET";
    request.path = url;
    request.responseType = ResponseType::bytes;
    return withSnapshotRetries("Snapshot download", retryStep_, nullptr,
                               [&] { return std::move(client_->fetch(request).rawBody); });
}

}  // namespace qv
