#pragma once

#include "endpoint.h"

namespace qv::cloud {

// The signed-in user's mailbox (its forwarding address) and the mails forwarded to it.
class MailboxEndpoints {
public:
    explicit MailboxEndpoints(RequestContext& context) : context_(context) {}

    Endpoint getMailbox, createMailbox, rotateMailbox, enableMailbox, disableMailbox, listMail, markMailRead,
        markOneMailRead, mailDetail, mailRaw;

private:
    template <typename Work>
    void withMail(const httplib::Request& req, Work&& work);

    RequestContext& context_;
};

}  // namespace qv::cloud
