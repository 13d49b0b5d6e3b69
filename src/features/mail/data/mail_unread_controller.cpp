#include "features/mail/data/mail_unread_controller.h"

#include "core/async/continue_on.h"
#include "core/time/clock.h"
#include "features/mail/data/mail_api.h"

namespace qv {

DateTime MailUnreadController::nowUtc() const { return (clock_ ? *clock_ : systemClock()).nowUtc(); }

void MailUnreadController::updateFromSync(std::optional<MailPoll> poll) {
    MailUnreadState next;
    next.poll = std::move(poll);
    next.loading = false;
    next.updatedAt = nowUtc();
    setState(std::move(next));
}

void MailUnreadController::updateFromMailbox(const std::optional<MailboxInfo>& mailbox) {
    std::optional<MailPoll> poll;
    if (mailbox) poll = MailPoll{mailbox->status, mailbox->unreadCount};
    updateFromSync(std::move(poll));
}

QFuture<void> MailUnreadController::refresh() {
    if (state().loading) return QtFuture::makeReadyFuture();
    MailUnreadState loading = state();
    loading.loading = true;
    loading.error = nullptr;
    setState(std::move(loading));

    QFutureInterface<void> done;
    done.reportStarted();
    QFuture<std::optional<MailboxInfo>> fetched;
    try {
        fetched = ref().read(mailApiProvider)->fetchMailbox();
    } catch (...) {
        fetched = failedFuture<std::optional<MailboxInfo>>(std::current_exception());
    }
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    auto* context = &ref().container();
    whenFinished(
        fetched, context,
        [weak, done](QFuture<std::optional<MailboxInfo>> result) mutable {
            auto self = std::static_pointer_cast<MailUnreadController>(weak.lock());
            std::exception_ptr error;
            std::optional<MailboxInfo> mailbox;
            try {
                result.waitForFinished();
                if (result.resultCount() == 0) throw FutureCanceledError();
                mailbox = result.result();
            } catch (...) {
                error = unwrapFutureException(std::current_exception());
            }
            if (self && self->mounted()) {
                if (error) {
                    MailUnreadState failed = self->state();
                    failed.loading = false;
                    failed.error = error;
                    self->setState(std::move(failed));
                } else {
                    self->updateFromMailbox(mailbox);
                }
            }
            if (error) done.reportException(error);
            done.reportFinished();
        },
        [done]() mutable {
            done.reportException(std::make_exception_ptr(FutureCanceledError()));
            done.reportFinished();
        });
    return done.future();
}

const NotifierProvider<MailUnreadController> mailUnreadProvider{"mailUnreadProvider"};

const Provider<std::shared_ptr<OcrService>> ocrServiceProvider{"ocrServiceProvider", [](Ref& ref) {
                                                                   auto service = std::make_shared<OcrService>();
                                                                   ref.onDispose([service] { service->dispose(); });
                                                                   return service;
                                                               }};

}  // namespace qv
