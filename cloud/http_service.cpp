/*
 * Runs an HTTP server on libmicrohttpd and has callbacks written against httplib's Request and
 * Response answer it. MHD calls onRequest on an event loop several times per request: the first
 * call checks the headers, later ones gather the body, and its end queues a job for a worker while
 * the connection is suspended. The worker fills the exchange's response, raises ready and resumes
 * the connection, whose next callback sends the answer. Streamed requests queue one job to open a
 * receiver and more to feed it. Callbacks are set before start(); stop() lets queued jobs finish
 * before it ends the daemon and then the workers.
 */
#include "http_service.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::cloud {

namespace {

bool hostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// One to five digits, so a host that ends in a bare colon is refused for its empty port.
bool validPort(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A streamed body is handed to its receiver in pieces of about this size.
constexpr std::size_t kBodyPiece = 256u << 10;

// One request from its headers to its answer; owned by the connection until MHD reports it completed.
struct HttpExchange {
    httplib::Request req;
    httplib::Response res;
    std::size_t bodyLimit = 0;
    std::size_t discarded = 0;  // of a body found too large while it arrived
    bool tooLarge = false;
    bool answered = false;
    // Stored with release by the worker after its last write to res and loaded with acquire in
    // onRequest, so the event loop sees the finished response. answer() lowers it again.
    std::atomic<bool> ready{false};

    // A body taken in pieces. The receiver is used only on a worker, one job of this exchange at a time.
    bool streaming = false;
    bool opened = false;        // the receiver was asked for; later jobs hand it the body
    bool afterOpen = false;     // MHD calls once more with no data when it resumes from the headers
    std::unique_ptr<HttpService::BodyReceiver> receiver;
    // Guards pending, busy, drop and ended, which the event loop and a worker both touch.
    std::mutex bodyMutex;
    std::string pending;        // arrived, not yet handed over
    bool busy = false;          // a job of this exchange is queued or running
    bool drop = false;          // the receiver refused: the rest of the body is read and dropped
    std::size_t received = 0;   // of the body so far (on the event loop only)
    bool ended = false;         // the whole body has arrived
};

// Per connection: how many requests it carried, so that the last one allowed closes it.
struct HttpConnectionCount {
    // Raised in begin() and compared in queueWithHeaders(), both in MHD callbacks of the same
    // connection, so it needs no lock.
    int requests = 0;
};

std::string addressText(const sockaddr* addr) {
    // INET6_ADDRSTRLEN has room for either family with its terminator. The buffer starts zeroed,
    // so an address of another family, such as a Unix socket, gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (!addr) return {};
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

// MHD calls this once per header. Repeated names are all kept, since httplib holds headers in a
// multimap, and returning MHD_YES goes on to the next one.
MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize) {
    auto* req = static_cast<httplib::Request*>(cls);
    req->headers.emplace(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

MHD_Result collectParam(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize) {
    auto* req = static_cast<httplib::Request*>(cls);
    // MHD passes a null value for an argument without an equals sign, as in "?flag"; it is stored
    // as an empty string.
    req->params.emplace(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

// Folds only A to Z by hand, so the result does not depend on the process locale as tolower would.
bool asciiEqualNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool expectsContinue(const httplib::Request& req) {
    const std::string expect = req.get_header_value("Expect");
    return expect.size() == 12 && asciiEqualNoCase(expect, "100-continue");
}

// A response whose body a content provider writes as it is sent, e.g. from a file.
struct HttpStream {
    // The sink's lambdas capture this, so the object must stay at one address: answer() creates it
    // with new, and MHD's free callback deletes it.
    explicit HttpStream(httplib::Response&& from) : res(std::move(from)) {
        sink.write = [this](const char* data, std::size_t size) {
            pending.append(data, size);
            offered += size;
            return true;
        };
        sink.done = [this] { finished = true; };
        sink.is_writable = [] { return true; };
    }
    // httplib's Response hands this flag to the provider's resource releaser in its own
    // destructor, which runs after this body. A transfer cut short, say 40 of 100 bytes offered,
    // therefore reports failure.
    ~HttpStream() { res.content_provider_success_ = finished || (sized() && offered >= res.content_length_); }
    // A length of 0 counts as unknown; such a body ends when the provider calls done.
    bool sized() const { return res.content_length_ > 0; }

    httplib::Response res;
    httplib::DataSink sink;
    std::string pending;
    std::size_t taken = 0;    // of pending
    std::size_t offered = 0;  // by the provider so far
    bool finished = false;
    bool failed = false;
};

// Fills MHD's buffer from pending and asks the provider for more only once pending is used up. If
// the provider writes 70000 bytes and the buffer takes 65536, the first call copies 65536 and the
// next the remaining 4464 without asking again. MHD's own position is ignored, because offered
// already counts what the provider produced.
ssize_t readHttpStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto* stream = static_cast<HttpStream*>(cls);
    while (stream->taken == stream->pending.size()) {
        stream->pending.clear();
        stream->taken = 0;
        // Looked at only when pending is empty, so bytes written before a failure still go out
        // before the transfer is broken off.
        if (stream->failed) return MHD_CONTENT_READER_END_WITH_ERROR;
        // done() before the declared length was reached ends with an error: the client was
        // promised more bytes, and a normal end would hide the loss.
        if (stream->finished || (stream->sized() && stream->offered >= stream->res.content_length_))
            return stream->sized() && stream->offered < stream->res.content_length_ ? MHD_CONTENT_READER_END_WITH_ERROR
                                                                                    : MHD_CONTENT_READER_END_OF_STREAM;
        // With a length of 100000 and room for 65536, the provider is asked for 65536 bytes and
        // then for 34464, which keeps it from being asked past the declared end.
        const std::size_t want =
            stream->sized() ? std::min(max, stream->res.content_length_ - stream->offered) : max;
        const std::size_t before = stream->offered;
        bool ok = false;
        // The caller is MHD's C code, which an exception must not pass through, so a throwing
        // provider is treated like one that returned false.
        try {
            ok = stream->res.content_provider_(stream->offered, want, stream->sink);
        } catch (...) {
            ok = false;
        }
        // A provider that neither writes nor ends would be asked forever.
        if (!ok || (stream->offered == before && !stream->finished)) stream->failed = true;
    }
    const std::size_t n = std::min(max, stream->pending.size() - stream->taken);
    std::memcpy(buffer, stream->pending.data() + stream->taken, n);
    stream->taken += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

// Accepts a name or IPv4 address with an optional port, or a bracketed IPv6 address with one.
// "[::1]:8080" has its bracket at index 4, so "::1" is checked as hex digits, colons and dots and
// "8080" as the port. An empty host passes, as there is no character to reject.
bool validHostHeader(const std::string& host) {
    if (host.size() > 300) return false;
    std::string port;
    std::size_t end = host.size();
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        // The closing bracket must stand at index 2 or later, which rejects "[]".
        if (close == std::string::npos || close < 2) return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = host[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        }
        if (close + 1 == host.size()) return true;
        return host[close + 1] == ':' && validPort(host.substr(close + 2));
    }
    // The first colon splits off the port, so an IPv6 address without brackets such as "::1"
    // fails: what follows its first colon is ":1", not a number.
    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        if (!validPort(host.substr(colon + 1))) return false;
        end = colon;
    }
    return std::all_of(host.begin(), host.begin() + static_cast<std::ptrdiff_t>(end), hostNameChar);
}

class HttpService::Impl {
public:
    Impl(HttpLimits limits, Handler handler, Refusal refusal, BodyLimit bodyLimit, Logger logger)
        : limits_(limits), handler_(std::move(handler)), refusal_(std::move(refusal)),
          bodyLimit_(std::move(bodyLimit)), logger_(std::move(logger)) {}

    // Does nothing more if stop() already ran or start() failed, as daemon_ is null then and the
    // workers have been joined.
    ~Impl() { stop(); }

    // Binds the first address that getaddrinfo finds, starts the workers and then the daemon, and
    // returns the port in use. It throws std::runtime_error if the name does not resolve or the
    // daemon cannot start.
    int start(const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
            throw std::runtime_error("cannot listen on " + host + ":" + service);
        sockaddr_storage addr{};
        // Copied out because the list is freed on the next line, while the daemon still needs the
        // address.
        std::memcpy(&addr, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof addr));
        freeaddrinfo(found);

        // The workers wait on the queue before the daemon exists, so the first request already
        // finds them. At least one is started, since with none a queued request would stay
        // suspended.
        for (int i = 0; i < std::max(1, limits_.workers); ++i) workers_.emplace_back([this] { work(); });

        // Suspending must be allowed explicitly in MHD, and the inter-thread channel lets a resume
        // from a worker wake an event loop that sleeps in epoll.
        unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
        if (addr.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
        const unsigned ioThreads = static_cast<unsigned>(std::max(1, limits_.ioThreads));
        // Floors keep odd settings from reaching MHD: at least one connection, one second of idle
        // time and 4096 bytes of memory per connection. The per-address limit is passed as it is,
        // and MHD takes 0 there as no limit.
        std::vector<MHD_OptionItem> options{
            {MHD_OPTION_SOCK_ADDR, 0, &addr},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::onCompleted), this},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::onConnection), this},
            {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(std::max(1, limits_.idleSeconds)), nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(std::max(1u, limits_.maxConnections)), nullptr},
            {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.maxConnectionsPerAddress), nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
             static_cast<intptr_t>(std::max<std::size_t>(limits_.maxHeaderBytes, 4096)), nullptr},
            {MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, nullptr},
            {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
        };
        // A pool is requested only from two threads up; with one, the daemon's single internal
        // thread runs the loop.
        if (ioThreads > 1) options.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(ioThreads), nullptr});
        options.push_back({MHD_OPTION_END, 0, nullptr});
        daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onRequest, this, MHD_OPTION_ARRAY,
                                   options.data(), MHD_OPTION_END);
        if (!daemon_) {
            // The workers are already running, and destroying a joinable std::thread would
            // terminate the process, so they are joined before the throw.
            stopWorkers();
            throw std::runtime_error("cannot listen on " + host + ":" + service);
        }
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        // Asked from the daemon because with port 0 the system picks a free one, which the caller
        // learns here.
        return info ? info->port : port;
    }

    void stop() {
        // Taken before mutex_ and held to the end, so a second caller waits and then finds daemon_
        // null.
        std::unique_lock stopping(stopMutex_);
        if (!daemon_) return;
        {
            // From here new jobs are turned away with 503, and the wait lasts until every accepted
            // one has been resumed. MHD requires that no connection is still suspended when its
            // daemon is stopped.
            std::unique_lock lock(mutex_);
            closing_ = true;
            idle_.wait(lock, [this] { return inflight_ == 0; });
        }
        // mutex_ is not held here: the event loops take it in enqueue() and dispatch(), and
        // stopping the daemon waits for those threads.
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        stopWorkers();
        std::lock_guard lock(mutex_);
        running_ = false;
        // Cleared so that a later start() on the same object accepts requests again.
        closing_ = false;
        stopped_.notify_all();
    }

    // Call before start(): urgent_ is written without a lock, while the event loops read it once
    // the daemon runs.
    void answerOnLoop(std::function<bool(const httplib::Request&)> urgent) { urgent_ = std::move(urgent); }
    // Call before start(), for the same reason. A request for which the first callback returns
    // true goes through receive() and does not reach handler_.
    void receiveBodies(std::function<bool(const httplib::Request&)> which, Receive receive) {
        streams_ = std::move(which);
        receive_ = std::move(receive);
    }

    // Returns at once if the service is not running, so it is meant to follow a successful
    // start().
    void wait() {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return !running_; });
    }

private:
    static void onConnection(void*, MHD_Connection*, void** socketContext, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = new HttpConnectionCount;
        } else {
            delete static_cast<HttpConnectionCount*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // MHD calls this when a request is over, whether it was answered or broken off, and the
    // exchange dies here. No job may still hold it by then, which suspending the connection while
    // a job is queued or running ensures.
    static void onCompleted(void*, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode) {
        delete static_cast<HttpExchange*>(*requestContext);
        *requestContext = nullptr;
    }

    // MHD's callback, entered repeatedly for one request. The order of the tests matters: a
    // finished answer is sent first, an answered exchange swallows further data, and only then is
    // upload data or its end considered.
    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, size_t* uploadSize, void** requestContext) {
        auto* self = static_cast<Impl*>(cls);
        auto* ex = static_cast<HttpExchange*>(*requestContext);
        if (!ex) {
            ex = new HttpExchange;
            *requestContext = ex;
            return self->begin(connection, *ex, url, method, version);
        }
        if (ex->ready.load(std::memory_order_acquire)) return self->answer(connection, *ex);
        if (ex->answered) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (ex->streaming) return self->stream(connection, *ex, upload, uploadSize);
        if (*uploadSize > 0) {
            // A body without a declared length can be refused only once it ends: its rest is read and dropped,
            // but only so much of it.
            if (ex->tooLarge || *uploadSize > ex->bodyLimit - ex->req.body.size()) {
                ex->tooLarge = true;
                ex->req.body.clear();
                ex->req.body.shrink_to_fit();
                ex->discarded += *uploadSize;
                *uploadSize = 0;
                // MHD_NO closes the connection without an answer. With a limit of 100, up to 100
                // dropped bytes are tolerated in the hope that the body ends and a 413 can be
                // sent.
                return ex->discarded > ex->bodyLimit ? MHD_NO : MHD_YES;
            }
            ex->req.body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (ex->tooLarge) return self->refuse(connection, *ex, 413);
        return self->dispatch(connection, *ex);
    }

    // Runs on the first call, when only the headers are known, and answers at once with 431, 400,
    // 413 or 503 if they already rule the request out.
    MHD_Result begin(MHD_Connection* connection, HttpExchange& ex, const char* url, const char* method,
                     const char* version) {
        ex.req.method = method;
        ex.req.path = url;
        ex.req.version = version;
        const int headers = MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &ex.req);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            ex.req.remote_addr = addressText(info->client_addr);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
            if (auto* count = static_cast<HttpConnectionCount*>(info->socket_context)) ++count->requests;
        }
        if (headers < 0 || static_cast<std::size_t>(headers) > limits_.maxHeaderCount) return refuse(connection, ex, 431);
        if (ex.req.has_header("Host") && !validHostHeader(ex.req.get_header_value("Host")))
            return refuse(connection, ex, 400);
        // At this point the request has its method, path, headers and client address but no query
        // parameters yet, so neither bodyLimit_ nor streams_ can decide by those.
        ex.bodyLimit = bodyLimit_(ex.req);
        if (ex.req.has_header("Content-Length")) {
            const std::string length = ex.req.get_header_value("Content-Length");
            // At most 18 digits stay below 2^64, so the conversion that follows cannot overflow.
            if (length.size() > 18 || !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return refuse(connection, ex, 400);
            std::uint64_t bytes = 0;
            std::from_chars(length.data(), length.data() + length.size(), bytes);
            if (bytes > ex.bodyLimit) return refuse(connection, ex, 413);
        }
        if (streams_ && streams_(ex.req)) {
            // Asked before the body is read, so a refused upload is never sent (Expect: 100-continue).
            MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectParam, &ex.req);
            ex.streaming = true;
            ex.afterOpen = true;
            // Set before the job is queued, as the worker clears it when the receiver is open.
            ex.busy = true;
            if (!enqueue(connection, ex)) {
                ex.res.set_header("Retry-After", "1");
                return refuse(connection, ex, 503);
            }
        }
        return MHD_YES;
    }

    // The body of a streamed request as it arrives: gathered into pieces that a worker hands to the receiver
    // while the connection waits, so that no more than about a piece is ever held.
    MHD_Result stream(MHD_Connection* connection, HttpExchange& ex, const char* upload, size_t* uploadSize) {
        bool hand = false;
        if (*uploadSize > 0) {
            ex.afterOpen = false;
            ex.received += *uploadSize;
            std::lock_guard lock(ex.bodyMutex);
            // A body without a declared length that grows beyond the limit: nothing more of it is read.
            if (ex.received > ex.bodyLimit) {
                ex.drop = true;
                ex.pending.clear();
                *uploadSize = 0;
                // MHD_NO ends the request and onCompleted then deletes the exchange, so it is
                // returned only when no job is using it.
                return ex.busy ? MHD_YES : MHD_NO;
            }
            if (!ex.drop) ex.pending.append(upload, *uploadSize);
            *uploadSize = 0;
            // A body of 600 KiB goes over in two jobs of about 256 KiB and a last one with the
            // rest; a body smaller than a piece is handed over whole at its end.
            hand = !ex.busy && ex.pending.size() >= kBodyPiece;
            if (hand) ex.busy = true;
        } else if (ex.afterOpen) {
            ex.afterOpen = false;
            return MHD_YES;
        } else {
            std::lock_guard lock(ex.bodyMutex);
            // A call without data marks the end of the body. The job queued now passes on what is
            // left and finishes the receiver.
            ex.ended = true;
            hand = !ex.busy;
            if (hand) ex.busy = true;
        }
        if (hand && !enqueue(connection, ex)) {
            {
                std::lock_guard lock(ex.bodyMutex);
                // No job was queued, so no worker will clear the mark.
                ex.busy = false;
                ex.pending.clear();
            }
            ex.receiver.reset();
            ex.res.set_header("Retry-After", "1");
            return refuse(connection, ex, 503);
        }
        return MHD_YES;
    }

    // Queues a job for the exchange and suspends its connection until the job is done; false while stopping.
    bool enqueue(MHD_Connection* connection, HttpExchange& ex) {
        {
            // The test of closing_ and the count change under one lock, so stop() cannot see zero
            // jobs in flight while one is just being added.
            std::lock_guard lock(mutex_);
            if (closing_) return false;
            ++inflight_;
            queue_.push_back({connection, &ex});
        }
        MHD_suspend_connection(connection);
        work_.notify_one();
        return true;
    }

    // Hands a request whose body has fully arrived to a worker, or answers it right here if it is
    // urgent.
    MHD_Result dispatch(MHD_Connection* connection, HttpExchange& ex) {
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectParam, &ex.req);
        {
            std::lock_guard lock(mutex_);
            if (closing_) {
                ex.res.set_header("Retry-After", "1");
                return refuse(connection, ex, 503);
            }
            // An urgent request does not wait for a free worker. Its handler runs on the event
            // loop with mutex_ held, so it must be quick and must not call stop() or wait(), which
            // lock the same mutex.
            if (urgent_ && urgent_(ex.req)) {
                run(ex);
                return answer(connection, ex);
            }
            ++inflight_;
            queue_.push_back({connection, &ex});
        }
        MHD_suspend_connection(connection);
        work_.notify_one();
        return MHD_YES;
    }

    void work() {
        for (;;) {
            std::pair<MHD_Connection*, HttpExchange*> job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
                // The queue is tested rather than quit_, so jobs still queued are done before the
                // thread ends.
                if (queue_.empty()) return;
                job = queue_.front();
                queue_.pop_front();
            }
            HttpExchange& ex = *job.second;
            if (ex.streaming) {
                receive(ex);
            } else {
                run(ex);
                ex.ready.store(true, std::memory_order_release);
            }
            // Once resumed, the connection may be answered and the exchange deleted on the event
            // loop, so ex must not be touched after this line.
            MHD_resume_connection(job.first);
            std::lock_guard lock(mutex_);
            // Counted down only after the resume, so that stop() does not go on to the daemon
            // while a worker still needs the connection.
            if (--inflight_ == 0) idle_.notify_all();
        }
    }

    void run(HttpExchange& ex) {
        try {
            // Whatever a throwing handler had put into the response is discarded, so no half-built
            // body or header reaches the client.
            handler_(ex.req, ex.res);
        } catch (...) {
            ex.res = httplib::Response();
            ex.res.status = 500;
            try {
                // Runs while the exception is being handled, so the callback can rethrow it to see
                // its type. refuse() calls the same callback with no exception active, where a
                // bare rethrow would terminate; std::current_exception() tells the two apart.
                refusal_(ex.req, ex.res);
            } catch (...) {
                ex.res.body.clear();
            }
        }
    }

    // One job of a streamed request: open its receiver, or hand it what arrived and, once all did, its answer.
    void receive(HttpExchange& ex) {
        if (!ex.opened) {
            ex.opened = true;
            // A receiver can be refused in two ways: receive_ throws, and guard() builds the
            // answer, or it returns null, and whatever it wrote into res is the answer.
            const bool refused = !guard(ex, [&] { ex.receiver = receive_(ex.req, ex.res); }) || !ex.receiver;
            std::lock_guard lock(ex.bodyMutex);
            if (refused) {
                ex.receiver.reset();
                // A client that waits for "100 Continue" is answered before it sends the body; any other would
                // find its connection reset while it still writes, so its body is read first, as it would be
                // whole.
                if (expectsContinue(ex.req)) ex.ready.store(true, std::memory_order_release);
                else ex.drop = true;
            }
            ex.busy = false;
            return;
        }
        for (;;) {
            std::string piece;
            bool end = false;
            {
                // Taking the data and deciding to stop happen under one lock, so bytes that arrive
                // later find busy cleared and can lead to a new job.
                std::lock_guard lock(ex.bodyMutex);
                piece.swap(ex.pending);
                end = ex.ended;
                if (piece.empty() && !end) {
                    ex.busy = false;
                    return;
                }
            }
            // A receiver that failed is gone; its answer is in res and the rest of the body is dropped.
            if (ex.receiver && !piece.empty() && !guard(ex, [&] { ex.receiver->write(piece.data(), piece.size()); })) {
                ex.receiver.reset();
                std::lock_guard lock(ex.bodyMutex);
                ex.drop = true;
                ex.pending.clear();
            }
            if (end) {
                // The receiver is destroyed before ready is raised, so whatever its destructor
                // does is done before the client can get the answer.
                if (ex.receiver && !guard(ex, [&] { ex.receiver->finish(ex.res); })) ex.receiver.reset();
                ex.receiver.reset();
                {
                    std::lock_guard lock(ex.bodyMutex);
                    ex.busy = false;
                }
                ex.ready.store(true, std::memory_order_release);
                return;
            }
        }
    }

    // Runs a step of a receiver; one that throws leaves a 500 in res.
    template <typename Step>
    bool guard(HttpExchange& ex, Step&& step) {
        try {
            step();
            return true;
        } catch (...) {
            ex.res = httplib::Response();
            ex.res.status = 500;
            try {
                refusal_(ex.req, ex.res);
            } catch (...) {
                ex.res.body.clear();
            }
            return false;
        }
    }

    // Call without mutex_, which the workers need in order to leave their loop. quit_ goes back to
    // false so that start() can create new ones.
    void stopWorkers() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_.notify_all();
        for (auto& t : workers_) t.join();
        workers_.clear();
        std::lock_guard lock(mutex_);
        quit_ = false;
    }

    // Answers from the event loop without a handler: refusal_ gets the status and fills in the
    // response, and if it throws, the status goes out with an empty body.
    MHD_Result refuse(MHD_Connection* connection, HttpExchange& ex, int status) {
        ex.res.status = status;
        try {
            refusal_(ex.req, ex.res);
        } catch (...) {
            ex.res.body.clear();
        }
        // The rest of a refused body is not read; the connection cannot carry another request.
        ex.res.set_header("Connection", "close");
        return answer(connection, ex);
    }

    MHD_Result answer(MHD_Connection* connection, HttpExchange& ex) {
        ex.answered = true;
        // Without this, a further callback for the same request would take the ready branch in
        // onRequest and answer twice.
        ex.ready.store(false, std::memory_order_relaxed);
        httplib::Response& res = ex.res;
        // A status that is not an HTTP one, such as -1 or 600, becomes 500.
        if (res.status < 100 || res.status > 599) res.status = 500;
        MHD_Response* response = nullptr;
        if (res.content_provider_) {
            // The response moves into the stream because MHD goes on reading from it after this
            // function has returned.
            auto* stream = new HttpStream(std::move(res));
            res.content_provider_ = nullptr;  // a moved-from function need not be empty
            // If it were still set here, the releaser could run twice, once with the stream and
            // once with the exchange.
            res.content_provider_resource_releaser_ = nullptr;
            response = MHD_create_response_from_callback(
                stream->sized() ? stream->res.content_length_ : MHD_SIZE_UNKNOWN, 64u << 10, readHttpStream, stream,
                [](void* p) { delete static_cast<HttpStream*>(p); });
            // MHD has not taken over the stream when creation fails, so its free callback will not
            // run and the stream is deleted here.
            if (!response) {
                delete stream;
                return MHD_NO;
            }
            return queueWithHeaders(connection, ex, stream->res, response);
        }
        // The body is moved, not copied, into a string that MHD frees when the response is done
        // with. The logger therefore finds no usable body in res.
        auto* body = new std::string(std::move(res.body));
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
        if (!response) {
            delete body;
            return MHD_NO;
        }
        return queueWithHeaders(connection, ex, res, response);
    }

    MHD_Result queueWithHeaders(MHD_Connection* connection, HttpExchange& ex, const httplib::Response& res,
                                MHD_Response* response) {
        bool close = false;
        for (const auto& [name, value] : res.headers) {
            // Connection headers are merged into one flag. Only the exact value "close" counts;
            // others, such as "keep-alive", are dropped and MHD decides.
            if (asciiEqualNoCase(name, "Connection")) {
                close = close || value == "close";
                continue;
            }
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
            const auto* count = static_cast<const HttpConnectionCount*>(info->socket_context);
            // begin() has already counted this request, so with a limit of 100 the hundredth
            // answer carries the close.
            if (count && count->requests >= limits_.requestsPerConnection) close = true;
        }
        if (close) MHD_add_response_header(response, "Connection", "close");
        // Must come before MHD_destroy_response, because for a streamed answer res lives inside
        // the stream, which goes away with the last reference. It runs on the event loop, so a
        // slow logger delays other connections.
        if (logger_) logger_(ex.req, res);
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
        // Gives up this function's reference; a queued response is kept alive by MHD until it has
        // been sent.
        MHD_destroy_response(response);
        return queued;
    }

    HttpLimits limits_;
    Handler handler_;
    Refusal refusal_;
    BodyLimit bodyLimit_;
    Logger logger_;
    std::function<bool(const httplib::Request&)> urgent_;
    std::function<bool(const httplib::Request&)> streams_;
    Receive receive_;
    MHD_Daemon* daemon_ = nullptr;
    std::mutex stopMutex_;
    // Guards the queue, inflight_ and the closing_, quit_ and running_ flags. Where stopMutex_ is
    // needed too, that one is locked first.
    std::mutex mutex_;
    // work_ wakes workers for a job or for quitting, idle_ tells stop() that no job is left, and
    // stopped_ releases wait().
    std::condition_variable work_, idle_, stopped_;
    std::deque<std::pair<MHD_Connection*, HttpExchange*>> queue_;
    std::vector<std::thread> workers_;
    // Jobs queued or running, counted from the push until after the resume.
    int inflight_ = 0;
    bool closing_ = false;
    bool quit_ = false;
    bool running_ = false;
};

HttpService::HttpService(HttpLimits limits, Handler handler, Refusal refusal, BodyLimit bodyLimit, Logger logger)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(refusal), std::move(bodyLimit),
                                   std::move(logger))) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it. Destroying the
// service stops it.
HttpService::~HttpService() = default;
int HttpService::start(const std::string& host, int port) { return impl_->start(host, port); }
void HttpService::stop() { impl_->stop(); }
void HttpService::wait() { impl_->wait(); }
void HttpService::receiveBodies(std::function<bool(const httplib::Request&)> which, Receive receive) {
    impl_->receiveBodies(std::move(which), std::move(receive));
}
void HttpService::answerOnLoop(std::function<bool(const httplib::Request&)> urgent) {
    impl_->answerOnLoop(std::move(urgent));
}

}  // namespace qv::cloud
