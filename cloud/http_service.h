#pragma once

// The HTTP transport of the cloud service: connections live on event loops, so an idle, slow or waiting client
// costs a socket and a little memory, never a thread; complete requests go to a pool of workers.
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qv::cloud {

struct HttpLimits {
    int workers = 32;
    int ioThreads = 4;
    // A connection that sends or asks nothing for this long is closed: kept-alive ones and stalled requests alike.
    int idleSeconds = 5;
    int requestsPerConnection = 1000;
    unsigned maxConnections = 20000;
    unsigned maxConnectionsPerAddress = 256;
    // The request line and headers together; larger requests are refused before anything is parsed.
    std::size_t maxHeaderBytes = 32u << 10;
    std::size_t maxHeaderCount = 64;
};

// True when `host` is a Host header a client may send: a name or address with an optional port, nothing else.
bool validHostHeader(const std::string& host);

class HttpService {
public:
    // Answers a complete request on a worker thread.
    using Handler = std::function<void(httplib::Request&, httplib::Response&)>;
    // Fills the error body of a request refused before it reached a handler (res.status is set).
    using Refusal = std::function<void(const httplib::Request&, httplib::Response&)>;
    // The largest body a request may carry, known from its method and path before the body is read.
    using BodyLimit = std::function<std::size_t(const httplib::Request&)>;
    // Told of every answer, on the thread that gave it.
    using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;

    // A request body taken in pieces as it arrives, so that a large upload is never whole in memory. Every call
    // comes on a worker, one at a time, in order; an exception ends the request with 500 (the rest of the body is
    // read and dropped).
    class BodyReceiver {
    public:
        virtual ~BodyReceiver() = default;
        virtual void write(const char* data, std::size_t size) = 0;
        // The body is complete: answer into res.
        virtual void finish(httplib::Response& res) = 0;
    };
    // Called on a worker once the headers are in (req.body stays empty); null when it answered into res at once.
    using Receive = std::function<std::unique_ptr<BodyReceiver>(httplib::Request&, httplib::Response&)>;

    HttpService(HttpLimits limits, Handler handler, Refusal refusal, BodyLimit bodyLimit, Logger logger = {});
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Requests for which this is true are answered at once on the event loop, never queued behind others for
    // a worker (health checks, which must tell that the service answers even while it is busy); their handling
    // must not block. Set before start().
    void answerOnLoop(std::function<bool(const httplib::Request&)> urgent);

    // Requests for which `which` is true have their bodies handed to `receive` in pieces instead of to the
    // handler whole. Set before start().
    void receiveBodies(std::function<bool(const httplib::Request&)> which, Receive receive);

    // Binds (port 0: one of the system's choosing) and serves; returns the port. Throws when it cannot bind.
    int start(const std::string& host, int port);
    // Stops accepting, lets requests in progress finish, closes every connection. Idempotent.
    void stop();
    // Blocks until stop().
    void wait();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::cloud
