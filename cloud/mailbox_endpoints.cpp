/*
 * Turns HTTP requests about a mailbox and its mails into MailService calls and writes the results
 * as answers. The handlers all pass through withMail, which authenticates first and then hands the
 * work the service and the user id of the caller's token. The user acted for therefore never comes
 * from the path, query or body. Input is checked inside that work, before the service is called.
 */
#include "mailbox_endpoints.h"

#include "mail_service.h"
#include "request_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qv::cloud {

using json = nlohmann::json;

// Runs a mail request for the signed-in user; the mail service's refusals become error answers.
template <typename Work>
void MailboxEndpoints::withMail(const httplib::Request& req, Work&& work) {
    // Stands outside the try block, so a failed authentication leaves as it was thrown and the
    // work does not run.
    const Caller caller = context_.authenticate(req);
    try {
        work(context_.mail(), caller.token.userId);
    } catch (const MailServiceError& e) {
        throw ApiError{e.status, e.code, e.what()};
    }
}

void MailboxEndpoints::getMailbox(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) { sendJson(res, 200, mail.mailbox(user)); });
}

void MailboxEndpoints::createMailbox(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) { sendJson(res, 200, mail.create(user)); });
}

void MailboxEndpoints::rotateMailbox(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) { sendJson(res, 200, mail.rotate(user)); });
}

void MailboxEndpoints::enableMailbox(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) { sendJson(res, 200, mail.setEnabled(user, true)); });
}

void MailboxEndpoints::disableMailbox(const httplib::Request& req, httplib::Response& res) {
    withMail(req,
             [&](MailService& mail, const std::string& user) { sendJson(res, 200, mail.setEnabled(user, false)); });
}

void MailboxEndpoints::listMail(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) {
        // A missing status means "all", but an empty one (status=) is refused, since it equals
        // none of the three words.
        const std::string status = req.has_param("status") ? req.get_param_value("status") : "all";
        if (status != "unread" && status != "read" && status != "all")
            throw invalid("status", "must be \"unread\", \"read\" or \"all\"");
        const std::int64_t limit = limitParam(req, 30, 100);
        // Stays without a value when the parameter is absent; an empty cursor parameter is passed
        // on as an empty string instead.
        std::optional<std::string> cursor;
        if (req.has_param("cursor")) cursor = req.get_param_value("cursor");
        sendJson(res, 200, mail.list(user, status, static_cast<int>(limit), cursor));
    });
}

void MailboxEndpoints::markMailRead(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) {
        const json body = context_.parseBody(req);
        const json& ids = field(body, "ids");
        // Needed before the loop: nlohmann's iterators also walk the values of an object, so {"a":
        // "x"} would otherwise pass for a list.
        if (!ids.is_array()) throw invalid("ids", "must be an array");
        // A list of 500 is accepted and one of 501 refused, before an identifier is copied.
        if (ids.size() > 500) throw invalid("ids", "holds too many identifiers");
        std::vector<std::string> list;
        for (const auto& id : ids) {
            // is_string comes first because get<std::string> throws a JSON type error on other
            // values. The 128 counts bytes. One bad entry refuses the whole request, with no mail
            // marked.
            if (!id.is_string() || id.get<std::string>().size() > 128) throw invalid("ids", "must hold identifiers");
            list.push_back(id.get<std::string>());
        }
        sendJson(res, 200, mail.markRead(user, list, std::nullopt));
    });
}

void MailboxEndpoints::markOneMailRead(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) {
        const std::string id = req.matches[1];
        const json body = context_.parseBody(req);
        auto activityId = optionalText(body, "activityId", "activityId");
        json answer = mail.markRead(user, {id}, activityId);
        // The default of 0 makes an answer without "updated" count as nothing changed, so both
        // cases give 404.
        if (answer.value("updated", 0) == 0) throw ApiError{404, "not_found", "No such mail."};
        sendJson(res, 200, answer);
    });
}

void MailboxEndpoints::mailDetail(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) {
        sendJson(res, 200, mail.detail(user, req.matches[1]));
    });
}

void MailboxEndpoints::mailRaw(const httplib::Request& req, httplib::Response& res) {
    withMail(req, [&](MailService& mail, const std::string& user) {
        // The message goes out as it is, not wrapped in JSON, so the status is set here instead of
        // by sendJson.
        res.status = 200;
        res.set_content(mail.raw(user, req.matches[1]), "message/rfc822");
    });
}

}  // namespace qv::cloud
