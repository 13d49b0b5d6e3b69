/*
 * Sends one HTTP request over libcurl and returns the raw response, or throws an
 * HttpTransportError whose kind comes from the curl code and the recorded stop reason. send()
 * checks the address, sets up this thread's handle and lets perform() drive the transfer in short
 * slices. A Transfer on send()'s stack is the shared state: the callbacks collect headers and body
 * in it and note why they stopped. Callbacks and loop run on the calling thread, so it needs no
 * lock.
 */
#include "core/network/curl_http_transport.h"

#include "core/network/cancel_token.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"

#include <curl/curl.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(httpLog, "quenvale.network")
}  // namespace
namespace {

using Clock = std::chrono::steady_clock;

void globalInit() {
    static std::once_flag once;
    // Several transports may be built on different threads, while curl's global set-up is to run
    // once, before the first handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// 127.0.0.0/8 written as four decimal numbers (so "127.0.0.1.example.com" is not one).
bool isLoopbackIpv4(const std::string& host) {
    // A value of -1 means no digit since the last dot, so empty parts as in "127..0.1" are
    // refused. The loop runs one step past the end to close the last part like a dot would.
    int parts = 0, value = -1;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (value < 0 || value > 255) return false;
            if (parts == 0 && value != 127) return false;
            ++parts;
            value = -1;
        } else if (host[i] >= '0' && host[i] <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (host[i] - '0');
            // Checking after each digit also keeps a long run of digits from overflowing the int.
            if (value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4;
}

// Why this code stopped a transfer. Curl's own result can't tell a cancel from a time-out, so
// send() reads this to choose the error; `none` means curl ended it by itself.
enum class Abort { none, cancelled, sendTimeout, receiveTimeout, deadline, tooLarge, failed };

// How long the transfer loop waits for the sockets before it looks at the token and the clocks again.
constexpr std::chrono::milliseconds kPollSlice{25};

// State of a single send() call. Curl holds raw pointers to it, so it must stay in place until
// perform() returns.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpTimeouts timeouts;
    std::size_t maxBodyBytes = kDefaultMaxResponseBodyBytes;
    RawHttpResponse response;
    Abort abort = Abort::none;
    std::exception_ptr error;  // what a callback threw; it must not unwind through libcurl
    Clock::time_point started = Clock::now();
    // Starts at the beginning of the call, so name lookup and connecting count as silence too. It
    // must be declared after `started`, which initializes it.
    Clock::time_point lastActivity = started;
    curl_off_t lastUp = 0, lastDown = 0;
    bool sending = false;

    // A total of zero or less means no overall limit.
    std::optional<Clock::time_point> deadline() const {
        if (timeouts.total.count() <= 0) return std::nullopt;
        return started + timeouts.total;
    }
};

// Runs a callback's work; an exception is kept for send() and stops the transfer with `failed`.
template <class F>
auto guarded(Transfer* t, decltype(std::declval<F>()()) failed, F&& work) noexcept {
    try {
        return work();
    } catch (...) {
        // An exception can't cross curl's C frames. The `failed` value tells curl to stop: 0 bytes
        // taken for the body and header callbacks, 1 for the progress callback.
        t->error = std::current_exception();
        t->abort = Abort::failed;
        return failed;
    }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, std::size_t{0}, [&]() -> std::size_t {
        const std::size_t n = size * count;
        // Compares with the room left instead of adding sizes, which could overflow. With a limit
        // of 10 and 7 bytes stored, 4 more exceed the remaining 3 and stop the transfer; std::min
        // keeps the subtraction from wrapping.
        if (n > t->maxBodyBytes - std::min(t->maxBodyBytes, t->response.body.size())) {
            t->abort = Abort::tooLarge;
            return 0;  // anything other than n ends the transfer
        }
        t->response.body.append(data, n);
        return n;
    });
}

std::size_t readHeader(Transfer* t, char* data, std::size_t n) {
    // Curl passes one complete header line per call, without a terminating zero.
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();  // a new response (after 100-continue)
        return n;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers comes here; it must still be reported as consumed or
    // curl would abort.
    if (colon == std::string::npos) return n;
    // Names are stored in lower case, so lookups must use lower case. Repeated headers are joined:
    // "A: 1" and "a: 2" become "1, 2" under "a".
    std::string name = asciiLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    auto it = t->response.headers.find(name);
    if (it == t->response.headers.end())
        t->response.headers[name] = value;
    else
        it->second += ", " + value;
    return n;
}

// The reason to stop the transfer now, if any: a cancel, the total deadline or silence beyond the send or
// receive time-out. Called from the progress callback and from the transfer loop between polls.
Abort checkProgress(Transfer* t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    // Cancelling is tested first, so it wins over a time-out that is due at the same moment.
    if (t->request->isCancelled()) return Abort::cancelled;
    const auto now = Clock::now();
    // Set before the deadline test because send() uses it to choose between a send and a receive
    // time-out. An unknown or zero upload size counts as receiving.
    t->sending = ultotal > 0 && ulnow < ultotal;
    // Tested before activity, so a slow transfer that keeps moving still ends at the deadline.
    if (const auto deadline = t->deadline(); deadline && now >= *deadline) return Abort::deadline;
    if (ulnow != t->lastUp || dlnow != t->lastDown) {
        if (ulnow != t->lastUp && t->request->onSendProgress) {
            try {  // also called outside libcurl's callbacks, so it catches for itself
                t->request->onSendProgress(ulnow, ultotal);
            } catch (...) {
                t->error = std::current_exception();
                return Abort::failed;
            }
        }
        t->lastUp = ulnow;
        t->lastDown = dlnow;
        // Movement in either direction restarts the silence clock. With a 20 s receive limit and
        // the last byte at 5 s, the first look after 25 s stops the transfer.
        t->lastActivity = now;
        return Abort::none;
    }
    const auto limit = t->sending ? t->timeouts.send : t->timeouts.receive;
    if (limit.count() > 0 && now - t->lastActivity > limit)
        return t->sending ? Abort::sendTimeout : Abort::receiveTimeout;
    return Abort::none;
}

// Adapts checkProgress to curl's convention, where a non-zero result aborts the transfer.
int progressAbort(Transfer* t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    const Abort abort = checkProgress(t, dlnow, ultotal, ulnow);
    if (abort == Abort::none) return 0;
    t->abort = abort;
    return 1;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, std::size_t{0}, [&] { return readHeader(t, data, size * count); });
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, 1, [&] { return progressAbort(t, dlnow, ultotal, ulnow); });
}

// One easy handle per thread inside a multi handle of its own: the multi handle keeps the connections
// alive between the calls of a worker, and lets the transfer run in slices.
struct Handle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    // Either pointer is null if its init failed; send() tests both before use.
    Handle() : curl(curl_easy_init()), multi(curl_multi_init()) {}
    ~Handle() {
        if (multi) curl_multi_cleanup(multi);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Runs the transfer to its end, or until the token, the deadline or a time-out stops it.
CURLcode perform(Handle& handle, Transfer& t) {
    // Once the handle is added, each way out of the loop leads to the removal at the end. Skipping
    // that would make the next add on this thread fail.
    if (curl_multi_add_handle(handle.multi, handle.curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(handle.multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        bool done = false;
        while (CURLMsg* message = curl_multi_info_read(handle.multi, &left)) {
            // The message queue is emptied, but only the completion message of this handle carries
            // the result.
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle.curl) {
                code = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (running == 0) {  // ended without a result: not expected of libcurl
            code = CURLE_RECV_ERROR;
            break;
        }
        // The progress callback does not run while curl waits for a name, a connection or a silent
        // server, so the loop looks for itself.
        curl_off_t down = 0, up = 0, upTotal = 0;
        curl_easy_getinfo(handle.curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(handle.curl, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(handle.curl, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &upTotal);
        if (const Abort abort = checkProgress(&t, down, upTotal, up); abort != Abort::none) {
            t.abort = abort;
            // Uses the code curl itself gives after a progress abort, so send() handles both ways
            // of stopping alike.
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        auto slice = kPollSlice;
        if (const auto deadline = t.deadline()) {
            // Rounding up and the 1 ms minimum avoid a busy loop near the deadline, and a negative
            // wait once it has passed. With 7.2 ms left the slice is 8 ms; with 300 ms left it is
            // 25 ms.
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            slice = std::clamp(remaining, std::chrono::milliseconds(1), kPollSlice);
        }
        // Returns early when a socket becomes ready, so the slice delays the checks but not the
        // data.
        if (curl_multi_poll(handle.multi, nullptr, 0, static_cast<int>(slice.count()), nullptr) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    // Open connections stay with the multi handle for the next call, and the easy handle keeps its
    // results for send() to query.
    curl_multi_remove_handle(handle.multi, handle.curl);
    return code;
}

// Gives the bytes to send and a default content type. An empty body leaves `contentType`
// unchanged.
std::string bodyText(const HttpBody& body, std::string* contentType) {
    if (const auto* j = std::get_if<nlohmann::json>(&body)) {
        *contentType = "application/json; charset=utf-8";
        // dump() throws on strings that are not valid UTF-8, which happens before the transfer
        // starts.
        return j->dump();
    }
    if (const auto* s = std::get_if<std::string>(&body)) {
        *contentType = "text/plain; charset=utf-8";
        return *s;
    }
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&body)) {
        *contentType = "application/octet-stream";
        return std::string(b->begin(), b->end());
    }
    return {};
}

}  // namespace

CurlHttpTransport::CurlHttpTransport(std::size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {
    globalInit();
}

bool CurlHttpTransport::isAllowedAddress(const std::string& url, std::string* reason) {
    CURLU* u = curl_url();
    bool allowed = false;
    std::string why;
    // With no flags set, curl's parser refuses an address without a scheme instead of guessing
    // one.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        why = "The address is not valid";
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        const std::string s = scheme ? asciiLower(scheme) : "";
        const std::string h = host ? asciiLower(host) : "";
        if (s == "https") {
            allowed = true;
        } else if (s == "http") {
            // Curl returns an IPv6 host with its brackets, hence the form "[::1]".
            allowed = h == "localhost" || h == "[::1]" || h == "::1" || isLoopbackIpv4(h);
            if (!allowed) why = "Plain HTTP is only allowed to the loopback interface";
        } else {
            why = "Only HTTP and HTTPS addresses are supported";
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    // Written on success too, as an empty text; callers may pass null.
    if (reason) *reason = why;
    return allowed;
}

RawHttpResponse CurlHttpTransport::send(const HttpRequest& request, const std::string& url,
                                        const HttpTimeouts& timeouts) {
    std::string reason;
    if (!isAllowedAddress(url, &reason)) throw HttpTransportError(HttpErrorKind::connectionError, reason);

    // One handle per thread keeps connections alive between the calls of a worker.
    thread_local Handle handle;
    CURL* curl = handle.curl;
    if (!curl || !handle.multi) throw HttpTransportError(HttpErrorKind::unknown, "Cannot create an HTTP handle");
    // The handle still holds the last call's options, including pointers to its finished Transfer.
    // Resetting clears them but keeps connections open.
    curl_easy_reset(curl);

    Transfer t;
    t.request = &request;
    t.timeouts = timeouts;
    t.maxBodyBytes = maxBodyBytes_;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary 3xx response. Following it here would reach an address
    // that isAllowedAddress has not checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for time-outs, which is unsuitable with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Zero means curl's built-in default here, whereas zero switches off the other time-outs.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Curl leaves the progress callback off unless this is set to 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    std::string contentType;
    // Curl does not copy POSTFIELDS, so this string must live until perform() returns. The size is
    // passed separately because a binary body may contain zero bytes.
    const std::string body = bodyText(request.body, &contentType);
    const bool hasBody = !std::holds_alternative<std::monostate>(request.body);
    const std::string method = request.method.empty() ? "GET" : request.method;
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells curl not to wait for a response body; a request body given with HEAD is not sent.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A POST, PUT or PATCH without a body still sends an explicit length of zero, while a bare
        // DELETE changes just the method name. A GET with a body also takes this path.
        if (hasBody || method == "POST" || method == "PUT" || method == "PATCH") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        }
    }

    curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (asciiLower(name) == "content-type") hasContentType = true;
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    if (hasBody && !hasContentType && !contentType.empty())
        headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    // A name without a value removes the header curl may add to larger uploads, which would make
    // it wait for a 100 response first.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode code = perform(handle, t);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this call, so its pointers to the header list and the stack buffer are
    // cleared before these go away.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    if (code == CURLE_OK) {
        // The last bytes may go out between two looks at the progress: the caller still hears of them.
        curl_off_t up = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
        // Skipped when the loop has already reported this count. The request has succeeded by now,
        // so a standard exception from the callback is logged and does not fail it.
        if (request.onSendProgress && up > 0 && up != t.lastUp) {
            try {
                request.onSendProgress(up, up);
            } catch (const std::exception& e) {
                qCWarning(httpLog).noquote() << "Upload progress callback failed:" << e.what();
            }
        }
        // Any HTTP status counts as success at this level, a 404 or 500 included.
        t.response.statusCode = static_cast<int>(status);
        return std::move(t.response);
    }
    // This and the next case come before the switch because a stop inside the body or header
    // callback makes curl report a write error, which would end in the default branch.
    if (t.abort == Abort::tooLarge)
        throw HttpTransportError(HttpErrorKind::unknown, "The response body is larger than the limit of " +
                                                             intText(maxBodyBytes_) + " bytes.");
    if (t.abort == Abort::failed) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(t.error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        qCWarning(httpLog).noquote() << "HTTP transfer stopped by a failing callback:" << QString::fromStdString(what);
        throw HttpTransportError(HttpErrorKind::unknown, "The transfer failed: " + what);
    }
    // The buffer stays empty when curl had no details, for instance when perform() chose the code
    // itself.
    const std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        if (t.abort == Abort::sendTimeout)
            throw HttpTransportError(
                HttpErrorKind::sendTimeout,
                "The request took longer than " + intText(timeouts.send.count()) + " ms to send data.");
        if (t.abort == Abort::receiveTimeout)
            throw HttpTransportError(
                HttpErrorKind::receiveTimeout,
                "The request took longer than " + intText(timeouts.receive.count()) + " ms to receive data.");
        if (t.abort == Abort::deadline)
            throw HttpTransportError(
                t.sending ? HttpErrorKind::sendTimeout : HttpErrorKind::receiveTimeout,
                "The request took longer than " + intText(timeouts.total.count()) + " ms in all.");
        // The time-outs are handled above and the other reasons before the switch, so what remains
        // is a cancel.
        throw HttpTransportError(HttpErrorKind::cancel, "The request was manually cancelled by the user.");
    case CURLE_OPERATION_TIMEDOUT:
        // Only the connect phase has a curl time-out; the others are enforced in the progress callback.
        throw HttpTransportError(
            HttpErrorKind::connectionTimeout,
            "The request connection took longer than " + intText(timeouts.connect.count()) + " ms.");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        throw HttpTransportError(HttpErrorKind::badCertificate, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        throw HttpTransportError(HttpErrorKind::connectionError, detail);
    // Includes the CURLE_FAILED_INIT that perform() returns when the multi handle fails.
    default:
        throw HttpTransportError(HttpErrorKind::unknown, detail);
    }
}

}  // namespace qv
