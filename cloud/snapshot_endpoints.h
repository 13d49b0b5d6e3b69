#pragma once

#include "cloud_store.h"
#include "endpoint.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qv::cloud {

// An object upload taken in pieces as it arrives; each step throws ApiError to refuse it. Dropped before
// finish(), it leaves nothing stored.
class ObjectUpload {
public:
    virtual ~ObjectUpload() = default;
    virtual void write(const char* data, std::size_t size) = 0;
    virtual void finish(httplib::Response& res) = 0;
};

// Snapshots of a workspace and their sealed objects: prepare, upload through a presigned address, complete,
// and fetch the latest.
class SnapshotEndpoints {
public:
    explicit SnapshotEndpoints(RequestContext& context) : context_(context) {}

    Endpoint prepareSnapshot, completeSnapshot, latestSnapshot, getObject;
    // The upload to a prepared snapshot's presigned address (req.matches[1]: its key), checked before any of the
    // body is read; only a body of the prepared size and checksum becomes the object.
    std::unique_ptr<ObjectUpload> beginObjectUpload(const httplib::Request& req);

private:
    SnapshotRecord readSnapshotInput(const httplib::Request& req, const Caller& caller);
    std::string presign(const httplib::Request& req, const std::string& method, const std::string& key) const;
    void checkPresigned(const httplib::Request& req, const std::string& method, const std::string& key) const;

    RequestContext& context_;
};

}  // namespace qv::cloud
