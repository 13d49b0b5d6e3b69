#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;
struct Caller;

// What every handler of an endpoint group is: it answers the request into the response, or throws ApiError
// for a refusal. A group declares its handlers as `Endpoint pull, push;`.
using Endpoint = void(const httplib::Request& req, httplib::Response& res);

}  // namespace qv::cloud
