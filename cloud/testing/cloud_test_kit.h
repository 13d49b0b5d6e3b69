/*
 * Runs the cloud server inside the test process and reaches it over loopback HTTP, so that tests
 * go through real sockets, headers and JSON. A test builds the running service, which ties a
 * store, a movable clock and a port picked by the system together, signs in, and hands the
 * session's token to later calls. The store stays reachable next to the server, so state can be
 * read without a request. A service on a file store should be declared after the temporary
 * directory that holds the file, so that it is destroyed first.
 */
#pragma once

// An in-process cloud service on 127.0.0.1 (port 0) with a clock the test moves, and a plain HTTP client for it.
#include "cloud_server.h"
#include "cloud_store.h"
#include "cloud_text.h"
#include "sqlite_cloud_store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace qv::cloud::testing {

// A store file in a directory of its own, removed with it.
class TempStoreFile {
public:
    TempStoreFile() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("qv-cloud-" + intText(rd()) + intText(rd()));
        std::filesystem::create_directories(dir_);
    }
    // The `error_code` overload keeps a failed removal from throwing out of a destructor, which
    // would end the test process.
    ~TempStoreFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy would delete the directory while the other object still uses it.
    TempStoreFile(const TempStoreFile&) = delete;
    TempStoreFile& operator=(const TempStoreFile&) = delete;
    std::string path() const { return (dir_ / "cloud.sqlite").string(); }

private:
    std::filesystem::path dir_;
};

// `status` stays 0 when no HTTP answer arrived at all, which tells a transport failure from an
// error the service reported.
struct CloudReply {
    int status = 0;
    nlohmann::json body;
    std::string raw;
    httplib::Headers headers;

    std::string errorCode() const {
        return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
    }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class RunningCloud {
public:
    // Without `keepAlive` every connection closes after one answer, so that stopping never waits for idle ones.
    explicit RunningCloud(CloudOptions options = {}, std::string storePath = ":memory:", bool keepAlive = false)
        : RunningCloud(std::make_shared<SqliteCloudStore>(storePath), std::move(options), keepAlive) {}

    // `testPasswordCost` is set whatever the caller passed, whereas `nowMs` is filled in only when
    // empty. With a clock of the caller's own, `advanceSeconds` does not reach the server.
    RunningCloud(std::shared_ptr<CloudStore> cloudStore, CloudOptions options, bool keepAlive = false)
        : store(std::move(cloudStore)) {
        clockMs = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000);
        options.testPasswordCost = true;
        if (!keepAlive) options.keepAliveMaxCount = 1;
        // The lambda holds its own share of the clock, so the server can read the time for as long
        // as it keeps the options.
        if (!options.nowMs) options.nowMs = [clock = clockMs] { return clock->load(); };
        server = std::make_unique<CloudServer>(store, options);
        port = server->start("127.0.0.1", 0);
    }

    // Atomic, since server threads may read the clock meanwhile; 90 seconds add 90,000 ms.
    void advanceSeconds(std::int64_t seconds) { *clockMs += seconds * 1000; }

    CloudReply call(const std::string& method, const std::string& path, const std::string& token = "",
                    const std::optional<nlohmann::json>& body = std::nullopt) const {
        return send(method, path, token, body ? body->dump() : std::string(), "application/json");
    }

    // Any method other than GET, DELETE and PUT goes out as POST, and a GET drops the body. A new
    // client per call means no connection is shared between calls.
    CloudReply send(const std::string& method, const std::string& path, const std::string& token,
                    const std::string& body, const std::string& contentType) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        httplib::Result result = method == "GET"      ? client.Get(path, headers)
                                 : method == "DELETE" ? client.Delete(path, headers, body, contentType)
                                 : method == "PUT"    ? client.Put(path, headers, body, contentType)
                                                      : client.Post(path, headers, body, contentType);
        CloudReply reply;
        if (!result) return reply;
        reply.status = result->status;
        reply.raw = result->body;
        reply.headers = result->headers;
        // With exceptions off, text that is not JSON gives a discarded value; `raw` still holds
        // it.
        reply.body = nlohmann::json::parse(result->body, nullptr, false);
        return reply;
    }

    // Signs in (creating the account on first use) and returns the session body.
    nlohmann::json signIn(const std::string& account, const std::string& nonce,
                          const std::string& password = "correct horse battery") {
        // The password creates the account only on first use; later calls just send it.
        if (!store->userByAccount(account)) server->addAccount(account, password);
        auto reply = call("POST", "/v1/auth/account", "",
                          nlohmann::json{{"account", account},
                                         {"password", password},
                                         {"device", {{"nonce", nonce}, {"platform", "macos"}, {"name", nonce}}}});
        // A refused sign-in gives a null value, not the error body.
        return reply.status == 200 ? reply.body : nlohmann::json();
    }

    std::shared_ptr<std::atomic<std::int64_t>> clockMs;
    std::shared_ptr<CloudStore> store;
    std::unique_ptr<CloudServer> server;
    int port = 0;
};

// One event as the desktop pushes it.
inline nlohmann::json cloudTestEvent(const std::string& id, const std::string& entityId = "row-1",
                                     const std::string& op = "upsert") {
    return {{"id", id},          {"entity", "activity"}, {"entityId", entityId}, {"op", op},
            {"hlc", "0001-0000-dev"}, {"entityVersion", 1},  {"keyVersion", 1},      {"enc", 0},
            {"ciphertext", "c2VhbGVk"}};
}

}  // namespace qv::cloud::testing
