#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::cloud {

struct MailLimits {
    std::int64_t maxMailBytes = 256 * 1024;  // larger mails keep their envelope only
    int perDay = 100;                        // mails taken per UTC day; the rest are discarded
    int readLimit = 50;
    int unreadLimit = 300;
    std::int64_t maxStorageBytes = 20LL * 1024 * 1024;
};

// A refused mail request: HTTP status, error code and message.
class MailServiceError : public std::runtime_error {
public:
    MailServiceError(int status, std::string code, const std::string& message)
        : std::runtime_error(message), status(status), code(std::move(code)) {}
    int status;
    std::string code;
};

// The users' mailboxes. Each mailbox has a forwarding address "<local>@<domain>" and a Maildir
// "<root>/<local>" where the host's mail server delivers; mails are taken from its new/ into cur/ and
// indexed in "<root>/mail-index.sqlite" whenever the owner asks for the mailbox or its mails. Directory
// entries are only ever named by the service's own listing, never by a request.
class MailService {
public:
    // `root` empty: the service receives no mail and refuses to create mailboxes.
    MailService(std::string root, std::string domain, std::function<std::int64_t()> nowMs, MailLimits limits = {});
    ~MailService();
    MailService(const MailService&) = delete;
    MailService& operator=(const MailService&) = delete;

    bool enabled() const;

    // The answers of the endpoints, as JSON bodies. Unknown mail ids throw MailServiceError 404.
    nlohmann::json mailbox(const std::string& userId);  // {"mailbox": {...} or null}
    nlohmann::json create(const std::string& userId);
    nlohmann::json rotate(const std::string& userId);
    nlohmann::json setEnabled(const std::string& userId, bool enabled);
    nlohmann::json list(const std::string& userId, const std::string& status, int limit,
                        const std::optional<std::string>& cursor);
    nlohmann::json markRead(const std::string& userId, const std::vector<std::string>& ids,
                            const std::optional<std::string>& activityId);
    nlohmann::json detail(const std::string& userId, const std::string& id);
    std::string raw(const std::string& userId, const std::string& id);
    // The status a sync pull carries: {"status","unreadCount"} plus "id" and "address" when there is a mailbox.
    nlohmann::json poll(const std::string& userId);
    // Removes the mailbox, its mails and its Maildir.
    void deleteUser(const std::string& userId);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The envelope fields the service reads from a raw mail's header.
struct MailHeaderFields {
    std::string from;
    std::optional<std::string> fromName;
    std::optional<std::string> subject;  // as sent, RFC 2047 words left encoded
    std::optional<std::string> to;
    std::optional<std::string> returnPath;
    std::optional<std::int64_t> dateMs;
};
MailHeaderFields readMailHeader(const std::string& raw);
// An RFC 5322 date ("Thu, 17 Dec 2026 14:45:51 +0100") as Unix milliseconds; none when unreadable.
std::optional<std::int64_t> parseMailDate(const std::string& text);

}  // namespace qv::cloud
