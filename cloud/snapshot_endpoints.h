#pragma once

#include "cloud_store.h"

#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;
struct Caller;

// Snapshots of a workspace and their sealed objects: prepare, upload through a presigned address, complete,
// and fetch the latest.
class SnapshotEndpoints {
public:
    explicit SnapshotEndpoints(RequestContext& context) : context_(context) {}

    void prepareSnapshot(const httplib::Request& req, httplib::Response& res);
    void completeSnapshot(const httplib::Request& req, httplib::Response& res);
    void latestSnapshot(const httplib::Request& req, httplib::Response& res);
    void putObject(const httplib::Request& req, httplib::Response& res);
    void getObject(const httplib::Request& req, httplib::Response& res);

private:
    SnapshotRecord readSnapshotInput(const httplib::Request& req, const Caller& caller);
    std::string presign(const httplib::Request& req, const std::string& method, const std::string& key) const;
    void checkPresigned(const httplib::Request& req, const std::string& method, const std::string& key) const;

    RequestContext& context_;
};

}  // namespace qv::cloud
