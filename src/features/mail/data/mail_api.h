#pragma once

#include "features/mail/data/mail_records.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

class HttpClient;

// A failed mailbox request, with the text to show.
class MailApiException : public std::runtime_error {
public:
    explicit MailApiException(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// The client of the cloud mailbox and mail endpoints. Calls run on the thread pool over the shared HTTP client (its
// token, refresh and logging apply); their futures fail with MailApiException when the transport fails.
class MailApi {
public:
    explicit MailApi(std::shared_ptr<HttpClient> client);

    // None when the user has no mailbox yet.
    QFuture<std::optional<MailboxInfo>> fetchMailbox();
    QFuture<MailboxInfo> createMailbox();
    QFuture<MailboxInfo> rotate();
    QFuture<MailboxInfo> setEnabled(bool enabled);
    // `status`: "unread", "read" or "all"; `cursor`: the previous page's nextCursor.
    QFuture<MailPage> list(std::string status, std::optional<std::string> cursor = std::nullopt);
    QFuture<MailReadResult> markRead(std::vector<std::string> ids);
    QFuture<MailReadResult> markReadSingle(std::string id, std::optional<std::string> activityId = std::nullopt);
    QFuture<MailDetail> detail(std::string id);
    // The raw RFC 822 bytes; empty when the answer has no body.
    QFuture<std::string> raw(std::string id);

    static constexpr int kPageSize = 30;

private:
    std::shared_ptr<HttpClient> client_;
};

extern const Provider<std::shared_ptr<MailApi>> mailApiProvider;

}  // namespace qv
