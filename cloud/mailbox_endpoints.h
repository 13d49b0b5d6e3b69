#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::cloud {

class RequestContext;

// The signed-in user's mailbox (its forwarding address) and the mails forwarded to it.
class MailboxEndpoints {
public:
    explicit MailboxEndpoints(RequestContext& context) : context_(context) {}

    void getMailbox(const httplib::Request& req, httplib::Response& res);
    void createMailbox(const httplib::Request& req, httplib::Response& res);
    void rotateMailbox(const httplib::Request& req, httplib::Response& res);
    void enableMailbox(const httplib::Request& req, httplib::Response& res);
    void disableMailbox(const httplib::Request& req, httplib::Response& res);
    void listMail(const httplib::Request& req, httplib::Response& res);
    void markMailRead(const httplib::Request& req, httplib::Response& res);
    void markOneMailRead(const httplib::Request& req, httplib::Response& res);
    void mailDetail(const httplib::Request& req, httplib::Response& res);
    void mailRaw(const httplib::Request& req, httplib::Response& res);

private:
    template <typename Work>
    void withMail(const httplib::Request& req, Work&& work);

    RequestContext& context_;
};

}  // namespace qv::cloud
