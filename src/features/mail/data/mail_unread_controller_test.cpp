#include "features/mail/data/mail_unread_controller.h"

#include "core/async/continue_on.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "features/mail/data/mail_api.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_mailbox_service.h"
#include "support/mail_api_client.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::waitUntil;

class MailUnreadControllerTest : public ::testing::Test {
protected:
    MailUnreadControllerTest() {
        api = testing::mailApiAt(service.base());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{mailApiProvider.overrideWithValue(api)});
        controller()->setClock(&clock);
    }
    std::shared_ptr<MailUnreadController> controller() { return container->read(mailUnreadProvider.notifier()); }
    const MailUnreadState& state() { return controller()->state(); }
    int mailboxRequests() {
        int n = 0;
        for (const auto& hit : service.hits()) n += hit.target == "/v1/mailbox";
        return n;
    }
    // Waits on the event loop for a refresh's end; its failure, if any.
    std::exception_ptr finish(QFuture<void> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        try {
            future.waitForFinished();
        } catch (...) {
            return unwrapFutureException(std::current_exception());
        }
        return nullptr;
    }

    testing::FakeMailboxService service;
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    std::shared_ptr<MailApi> api;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(MailUnreadControllerTest, UpdatesFromSyncAndFromTheInbox) {
    EXPECT_FALSE(state().poll);
    EXPECT_EQ(state().unreadCount(), 0);
    EXPECT_FALSE(state().loading);

    controller()->updateFromSync(MailPoll{"active", 4});
    EXPECT_EQ(state().unreadCount(), 4);
    EXPECT_EQ(state().updatedAt, DateTime::utc(2024, 3, 5, 12));

    MailboxInfo mailbox;
    mailbox.status = "grace";
    mailbox.unreadCount = 9;
    controller()->updateFromMailbox(mailbox);
    EXPECT_EQ(state().poll, (MailPoll{"grace", 9}));

    controller()->updateFromSync(std::nullopt);
    EXPECT_FALSE(state().poll);
    EXPECT_EQ(state().unreadCount(), 0);
}

TEST_F(MailUnreadControllerTest, RefreshFetchesOnceAtATime) {
    service.answer("GET /v1/mailbox", {200, R"({"mailbox":{"status":"active","unreadCount":3}})"});
    auto first = controller()->refresh();
    EXPECT_TRUE(state().loading);
    auto second = controller()->refresh();
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(finish(first), nullptr);
    EXPECT_EQ(mailboxRequests(), 1);
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().poll, (MailPoll{"active", 3}));

    service.answer("GET /v1/mailbox", {200, "{}"});
    EXPECT_EQ(finish(controller()->refresh()), nullptr);
    EXPECT_FALSE(state().poll);
}

TEST_F(MailUnreadControllerTest, FailedRefreshKeepsTheCountAndPassesTheError) {
    controller()->updateFromSync(MailPoll{"active", 5});
    service.answer("GET /v1/mailbox", {503, R"({"error":{"code":"down","message":"Mail is resting."}})"});
    auto error = finish(controller()->refresh());
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const MailApiException& e) {
        EXPECT_EQ(e.message(), "Mail is resting.");
    }
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().unreadCount(), 5);
    EXPECT_TRUE(state().error);

    controller()->updateFromSync(MailPoll{"active", 6});
    EXPECT_FALSE(state().error);
}

TEST(OcrServiceDesktop, ReportsNoSupport) {
    ProviderContainer container;
    auto service = container.read(ocrServiceProvider);
    EXPECT_FALSE(service->isSupported());
}

}  // namespace
}  // namespace qv
