#pragma once

#include "cloud_store.h"
#include "endpoint.h"

#include <string>

namespace qv::cloud {

// Snapshots of a workspace and their sealed objects: prepare, upload through a presigned address, complete,
// and fetch the latest.
class SnapshotEndpoints {
public:
    explicit SnapshotEndpoints(RequestContext& context) : context_(context) {}

    Endpoint prepareSnapshot, completeSnapshot, latestSnapshot, putObject, getObject;

private:
    SnapshotRecord readSnapshotInput(const httplib::Request& req, const Caller& caller);
    std::string presign(const httplib::Request& req, const std::string& method, const std::string& key) const;
    void checkPresigned(const httplib::Request& req, const std::string& method, const std::string& key) const;

    RequestContext& context_;
};

}  // namespace qv::cloud
