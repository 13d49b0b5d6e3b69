/*
 * Checks the requests MailApi sends and how it reads the replies, against a fake mailbox service.
 * A test sets the answer for a method and path, waits for the call's future, then compares the
 * parsed result or the request the service recorded. An answer can be replaced within a test, and
 * a route without one still gets a reply that MailApi accepts. The replies are often incomplete or
 * oddly typed on purpose, to pin down the defaults.
 */
#include "features/mail/data/mail_api.h"

#include "core/async/continue_on.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"

#include "support/fake_mailbox_service.h"
#include "support/mail_api_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

class MailApiTest : public ::testing::Test {
protected:
    static std::shared_ptr<MailApi> apiFor(const std::string& base) { return testing::mailApiAt(base); }
    testing::FakeMailboxService service;
    // Needs service to be declared first, since the initializer reads its base address.
    std::shared_ptr<MailApi> api = apiFor(service.base());
};

TEST_F(MailApiTest, FetchMailboxReadsLeniently) {
    // A missing mailbox key and an explicit null both mean that there is no mailbox.
    service.answer("GET /v1/mailbox", {200, "{}"});
    EXPECT_FALSE(testing::awaitMailCall(api->fetchMailbox()));
    service.answer("GET /v1/mailbox", {200, R"({"mailbox":null})"});
    EXPECT_FALSE(testing::awaitMailCall(api->fetchMailbox()));

    // Each odd value has its own fallback: the text "12" and the number 12.9 both read as 12,
    // "many" becomes 0, and the unreadable date "soon" leaves graceUntil empty. Limits missing
    // from retention keep their defaults of 300 and 20971520.
    service.answer("GET /v1/mailbox",
                   {200, R"({"mailbox":{"id":"mb1","address":"u1@in.example","status":"active",)"
                         R"("createdAt":"2024-03-05T01:02:03Z","graceUntil":"soon","unreadCount":"12",)"
                         R"("readCount":12.9,"storageBytes":"many","retention":{"readLimit":10}}})"});
    auto mailbox = testing::awaitMailCall(api->fetchMailbox());
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->id, "mb1");
    EXPECT_TRUE(mailbox->isActive());
    EXPECT_EQ(mailbox->createdAt, DateTime::utc(2024, 3, 5, 1, 2, 3).toLocal());
    EXPECT_FALSE(mailbox->graceUntil);
    EXPECT_EQ(mailbox->unreadCount, 12);
    EXPECT_EQ(mailbox->readCount, 12);
    EXPECT_EQ(mailbox->storageBytes, 0);
    EXPECT_EQ(mailbox->retention.readLimit, 10);
    EXPECT_EQ(mailbox->retention.unreadLimit, 300);
    EXPECT_EQ(mailbox->retention.maxStorageBytes, 20971520);

    // The cached form reads back the same.
    EXPECT_EQ(MailboxInfo::fromJson(nlohmann::json::parse(mailbox->toJson().dump())), *mailbox);
}

TEST_F(MailApiTest, MailboxActionsUseTheirPathsAndDefaultWithoutAMailbox) {
    // No answer is set for this route, so the result falls back to a default mailbox: empty id and
    // address, status disabled. The call does not fail.
    auto created = testing::awaitMailCall(api->createMailbox());
    EXPECT_EQ(created.id, "");
    EXPECT_EQ(created.address, "");
    EXPECT_EQ(created.status, "disabled");
    service.answer("POST /v1/mailbox/rotate", {200, R"({"mailbox":{"address":"new@in.example","status":"grace"}})"});
    EXPECT_EQ(testing::awaitMailCall(api->rotate()).address, "new@in.example");
    testing::awaitMailCall(api->setEnabled(true));
    testing::awaitMailCall(api->setEnabled(false));
    std::vector<std::string> targets;
    for (const auto& hit : service.hits()) {
        targets.push_back(hit.method + " " + hit.target);
        if (hit.method == "POST") {
            EXPECT_EQ(hit.body, "");
        }
    }
    // Every call was awaited before the next one started, so the recorded order is fixed.
    EXPECT_EQ(targets, (std::vector<std::string>{"POST /v1/mailbox", "POST /v1/mailbox/rotate",
                                                 "POST /v1/mailbox/enable", "POST /v1/mailbox/disable"}));
}

TEST_F(MailApiTest, ListSendsTheFilterAndReadsItems) {
    // Of the four entries, the 3 and the "x" are not objects and are skipped without failing the
    // page.
    service.answer("GET /v1/mail",
                   {200, R"({"items":[{"id":"m1","from":"a@b.c","fromName":"  ","rawStored":"true","size":"12"},3,"x",)"
                         R"({"id":"m2","receivedAt":"2024-03-05T01:00:00Z","rawState":"too_large","rawStored":true,)"
                         R"("readAt":"2024-03-06","subject":"=?UTF-8?B?5Lit?="}],"nextCursor":"c2","hasMore":true,)"
                         R"("retention":{}})"});
    auto page = testing::awaitMailCall(api->list("unread"));
    EXPECT_EQ(service.lastHit().target, "/v1/mail?status=unread&limit=30");
    ASSERT_EQ(page.items.size(), 2u);
    const auto& first = page.items[0];
    // A missing receivedAt becomes the epoch, in local time.
    EXPECT_EQ(first.receivedAt, DateTime::fromMicrosecondsSinceEpoch(0, true).toLocal());
    // The text "true" does not count as a boolean, although the text "12" is accepted as a number
    // for size.
    EXPECT_FALSE(first.rawStored);
    EXPECT_EQ(first.size, 12);
    EXPECT_EQ(first.rawState, "pending");
    // A sender name of only spaces counts as missing, so the address is shown instead.
    EXPECT_EQ(first.displayFrom(), "a@b.c");
    const auto& second = page.items[1];
    EXPECT_TRUE(second.isTooLarge());
    EXPECT_TRUE(second.rawStored);
    // A date without time or zone is read as local midnight, not as UTC.
    EXPECT_EQ(second.readAt, DateTime::local(2024, 3, 6));
    EXPECT_EQ(second.subject, "=?UTF-8?B?5Lit?=");
    EXPECT_EQ(page.nextCursor, "c2");
    EXPECT_TRUE(page.hasMore);

    // The cursor is percent-encoded: the space becomes %20 and the slash %2F, so neither can break
    // up the query.
    testing::awaitMailCall(api->list("all", std::string("c 2/3")));
    EXPECT_EQ(service.lastHit().target, "/v1/mail?status=all&limit=30&cursor=c%202%2F3");

    // An object where the list should be gives an empty page instead of an error.
    service.answer("GET /v1/mail", {200, R"({"items":{"id":"x"}})"});
    EXPECT_TRUE(testing::awaitMailCall(api->list("read")).items.empty());
}

TEST_F(MailApiTest, DetailRawAndMarkReadAddressOneMail) {
    // The slash in the id must be sent as %2F, or it would split the path into another segment.
    service.answer("GET /v1/mail/a%2Fb%20c", {200, R"({"id":"a/b c","receivedAt":"2024-03-05T01:00:00Z","to":"x"})"});
    auto detail = testing::awaitMailCall(api->detail("a/b c"));
    EXPECT_EQ(service.lastHit().target, "/v1/mail/a%2Fb%20c");
    EXPECT_EQ(detail.id, "a/b c");
    // The answer has no sentAt, so the time of receipt takes its place.
    EXPECT_EQ(detail.sentAt, detail.receivedAt);

    // The explicit length carries the string past the NUL, where a plain C string would end. raw()
    // must return the NUL and the 0xFF byte unchanged.
    const std::string bytes("Subject: x\r\n\r\n\0\xFF body", 19);
    service.answer("GET /v1/mail/m1/raw", {200, bytes, "message/rfc822"});
    EXPECT_EQ(testing::awaitMailCall(api->raw("m1")), bytes);
    service.answer("GET /v1/mail/m2/raw", {200, "", "message/rfc822"});
    EXPECT_EQ(testing::awaitMailCall(api->raw("m2")), "");

    service.answer("POST /v1/mail/read", {200, R"({"updated":2,"unreadCount":"3"})"});
    auto read = testing::awaitMailCall(api->markRead({"m1", "m2"}));
    EXPECT_EQ(read.updated, 2);
    EXPECT_EQ(read.unreadCount, 3);
    EXPECT_EQ(read.trimmedReadCount, 0);
    EXPECT_EQ(nlohmann::json::parse(service.lastHit().body), nlohmann::json::parse(R"({"ids":["m1","m2"]})"));

    testing::awaitMailCall(api->markReadSingle("m1", std::string("act-1")));
    EXPECT_EQ(service.lastHit().target, "/v1/mail/m1/read");
    EXPECT_EQ(nlohmann::json::parse(service.lastHit().body), nlohmann::json::parse(R"({"activityId":"act-1"})"));
    // Without an activity id the body is an empty JSON object, with no null entry for it.
    testing::awaitMailCall(api->markReadSingle("m1"));
    EXPECT_EQ(nlohmann::json::parse(service.lastHit().body), nlohmann::json::object());
}

TEST_F(MailApiTest, FailuresCarryTheServiceMessageOrTheTransportOne) {
    service.answer("GET /v1/mailbox", {403, R"({"error":{"code":"mailbox_disabled","message":"Mailbox is disabled."}})"});
    EXPECT_EQ(testing::mailCallFailure(api->fetchMailbox()), "Mailbox is disabled.");

    // The service's own text is used only when the reply is JSON with an error object holding a
    // message. An HTML page, or an error that is plain text as below, gives the generic text with
    // the status code.
    service.answer("GET /v1/mail", {502, "<html><body>Bad gateway</body></html>", "text/html"});
    EXPECT_EQ(testing::mailCallFailure(api->list("all")), "The request returned an invalid status code of 502.");

    service.answer("POST /v1/mail/read", {500, R"({"error":"plain text"})"});
    EXPECT_EQ(testing::mailCallFailure(api->markRead({"x"})), "The request returned an invalid status code of 500.");

    // Nothing listens on the port of a stopped service.
    std::string deadBase;
    {
        // The scope ends the service after its address has been copied, which leaves an address
        // that was valid but no longer answers.
        testing::FakeMailboxService gone;
        deadBase = gone.base();
    }
    EXPECT_FALSE(testing::mailCallFailure(apiFor(deadBase)->fetchMailbox()).empty());
}

TEST(MailPollJson, ReadsStatusAndCount) {
    auto poll = MailPoll::fromJson(nlohmann::json::parse(R"({"id":"x","status":"grace","unreadCount":"7"})"));
    EXPECT_EQ(poll.status, "grace");
    EXPECT_EQ(poll.unreadCount, 7);
    // JSON that is not an object gives the default poll instead of throwing.
    EXPECT_EQ(MailPoll::fromJson(nlohmann::json::array()), MailPoll{});
}

}  // namespace
}  // namespace qv
