#pragma once

#include "core/time/date_time.h"
#include "features/mail/data/mail_records.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <exception>
#include <memory>
#include <optional>

namespace qv {

// The mailbox status and unread count that the badge, the settings and the data-sync views watch.
struct MailUnreadState {
    std::optional<MailPoll> poll;  // none until the first update, or when the user has no mailbox
    bool loading = false;
    std::exception_ptr error;  // of the last refresh
    std::optional<DateTime> updatedAt;  // UTC, when `poll` was last set

    std::int64_t unreadCount() const { return poll ? poll->unreadCount : 0; }
    friend bool operator==(const MailUnreadState& a, const MailUnreadState& b) {
        return a.poll == b.poll && a.loading == b.loading && a.error == b.error && a.updatedAt == b.updatedAt;
    }
};

class Clock;

class MailUnreadController : public Notifier<MailUnreadState> {
public:
    MailUnreadState build() override { return {}; }

    // The poll of a sync pull (none when the pull carried no mail object).
    void updateFromSync(std::optional<MailPoll> poll);
    // A mailbox the inbox fetched (none: the user has no mailbox).
    void updateFromMailbox(const std::optional<MailboxInfo>& mailbox);
    // Fetches the mailbox; a second call while one runs returns at once. A failure is kept in the state and
    // passed on to the caller.
    QFuture<void> refresh();

    // Tests set the clock; the system clock otherwise.
    void setClock(const Clock* clock) { clock_ = clock; }

private:
    DateTime nowUtc() const;
    const Clock* clock_ = nullptr;
};

// Lives as long as the container, so the badge keeps its figure between pages.
extern const NotifierProvider<MailUnreadController> mailUnreadProvider;

// The image-text recognition of the review page's manual mode. The desktop has no recognizer: the service
// reports no support and the page answers its action with the unsupported message.
class OcrService {
public:
    OcrService() = default;
    ~OcrService() { dispose(); }
    OcrService(const OcrService&) = delete;
    OcrService& operator=(const OcrService&) = delete;

    bool isSupported() const { return false; }
    // Closes the recognizer when one was made; none is on this platform.
    void dispose() {}
};

extern const Provider<std::shared_ptr<OcrService>> ocrServiceProvider;

}  // namespace qv
