#pragma once

#include "core/network/http_transport.h"

namespace qv {

// libcurl under the client. TLS peer and host verification are always on; plain HTTP is sent only
// to the loopback interface; redirects are not followed. The transfer is driven in short slices, so
// that the request's cancel token, the total deadline and the send and receive time-outs end it
// within a few tens of milliseconds, whatever the server does. A response body larger than
// `maxBodyBytes` ends the transfer with an error instead of filling the memory.
class CurlHttpTransport : public HttpTransport {
public:
    explicit CurlHttpTransport(std::size_t maxBodyBytes = kDefaultMaxResponseBodyBytes);
    RawHttpResponse send(const HttpRequest& request, const std::string& url, const HttpTimeouts& timeouts) override;

    // True for http(s) addresses whose scheme may be used: https anywhere, http only to loopback.
    static bool isAllowedAddress(const std::string& url, std::string* reason = nullptr);

private:
    std::size_t maxBodyBytes_;
};

}  // namespace qv
