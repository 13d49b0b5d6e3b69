#pragma once

#include <cstdint>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;

// The sealed change log of a workspace: pull, push and acknowledge events, the cursor and status a device
// polls, and the fingerprint of the workspace's sync key.
class SyncEndpoints {
public:
    explicit SyncEndpoints(RequestContext& context) : context_(context) {}

    void pull(const httplib::Request& req, httplib::Response& res);
    void push(const httplib::Request& req, httplib::Response& res);
    void ack(const httplib::Request& req, httplib::Response& res);
    void cursor(const httplib::Request& req, httplib::Response& res);
    void status(const httplib::Request& req, httplib::Response& res);
    void registerKey(const httplib::Request& req, httplib::Response& res);

private:
    std::int64_t snapshotSeq(const std::string& workspaceId);

    RequestContext& context_;
};

}  // namespace qv::cloud
